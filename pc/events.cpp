// The queue of due events: a short list in due order (a handful of devices
// schedule at most a few events each), owned by the program's thread.
#include "pc/events.h"

#include "pc/host_clock.h"

namespace pc {
namespace {

TimedEvent* g_first = nullptr;

}  // namespace

int64_t machine_now() { return now_ns(); }

void TimedEvent::schedule(int64_t due) {
    cancel();
    due_ = due;
    TimedEvent** at = &g_first;
    while (*at && (*at)->due_ <= due) at = &(*at)->next_;
    next_ = *at;
    *at = this;
}

void TimedEvent::cancel() {
    if (!scheduled()) return;
    for (TimedEvent** at = &g_first; *at; at = &(*at)->next_) {
        if (*at == this) {
            *at = next_;
            break;
        }
    }
    next_ = nullptr;
    due_ = kNever;
}

int64_t next_due() { return g_first ? g_first->due_ : kNever; }

bool run_due_events(int64_t now) {
    bool ran = false;
    while (g_first && g_first->due_ <= now) {
        TimedEvent* e = g_first;
        g_first = e->next_;
        e->next_ = nullptr;
        e->due_ = kNever;
        e->handler_(e->context_, now);
        ran = true;
    }
    return ran;
}

bool run_due_events() { return g_first && run_due_events(now_ns()); }

}  // namespace pc
