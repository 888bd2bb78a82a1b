// Work of a device for the program's thread, asked for by a host thread: the
// handler runs at the next delivery point that looks at the lines.
#include "pc/machine_parts.h"

namespace pc {

int add_service(ServiceHandler handler, void* context) {
    HostLink& link = machine().link;
    for (int i = 0; i < HostLink::kServices; ++i) {
        if (!link.services[i].handler) {
            link.services[i] = {handler, context};
            return i;
        }
    }
    return -1;
}

void remove_service(int service) {
    if (service < 0 || service >= HostLink::kServices) return;
    HostLink& link = machine().link;
    link.service_requests.fetch_and(~(1u << service));
    link.services[service] = {};
}

void request_service(int service) { request_service(machine(), service); }

void request_service(Machine& m, int service) {
    if (service < 0 || service >= HostLink::kServices) return;
    m.link.service_requests.fetch_or(1u << service, std::memory_order_release);
    wake(m);
}

// At a delivery point (interrupts.cpp).
[[gnu::noinline]] void run_services() {
    HostLink& link = machine().link;
    uint32_t asked = link.service_requests.exchange(0, std::memory_order_acq_rel);
    while (asked) {
        const int i = __builtin_ctz(asked);
        asked &= asked - 1;
        if (link.services[i].handler) link.services[i].handler(link.services[i].context);
    }
}

}  // namespace pc
