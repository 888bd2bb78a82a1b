// The PC's port bus, interrupt flag, 8259 interrupt controller and vector table.
//
// Everything here belongs to the program's own thread, except three things that
// host threads (and signal handlers) may touch: the host's attention flag (set
// by wake(), irq_changed() and request_exit()), the exit request, and the
// eventfd behind wake_fd(). A delivery point costs a load or two while the
// attention flags are clear (machine.h, cpu::Fast); only when one is set are
// the interrupt lines looked at.
#include "pc/machine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "pc/events.h"
#include "pc/run_loop.h"

namespace pc {
namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicData = 0x21;
constexpr uint8_t kPowerOnMask = 0xB8;
// Interrupts taken in one delivery point before the main line gets a turn again:
// only a device that asserts its line for ever, with a handler that does not
// clear it, comes near this.
constexpr int kMaxDeliveriesPerPoint = 1 << 20;

PortDevice* g_ports[65536];

// The state the inline paths in the header share with the rest of the machine.
constexpr cpu::Fast& g_cpu = cpu::g_fast;
uint8_t g_mask = kPowerOnMask;
uint8_t g_in_service = 0;
IrqSource* g_sources[8];
uint8_t g_attached = 0;  // lines with a source
bool g_in_handler = false;

void default_handler() {}
void default_hardware_handler() { outb(kPicCommand, 0x20); }

InterruptHandler g_vectors[256];
bool g_vectors_ready = false;

void init_vectors() {
    for (int v = 0; v < 256; ++v) g_vectors[v] = default_handler;
    for (int v = 8; v < 16; ++v) g_vectors[v] = default_hardware_handler;
    g_vectors_ready = true;
}

std::atomic<bool> g_watch_polls{false};
// True while the program's thread sleeps on the wake descriptor.
std::atomic<bool> g_sleeping{false};
// Until when a sleeper holds wakes for input (0: it does not).
std::atomic<int64_t> g_input_hold{0};
std::atomic<bool> g_exit_requested{false};
std::atomic<int> g_exit_code{0};
bool g_exiting = false;

int make_eventfd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
int g_wake_fd = make_eventfd();

std::vector<void (*)()>& exit_hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

// Device work asked for by host threads (request_service()).
constexpr int kServices = 32;
struct Service {
    ServiceHandler handler = nullptr;
    void* context = nullptr;
};
Service g_services[kServices];
std::atomic<uint32_t> g_service_requests{0};

[[gnu::noinline]] void run_services() {
    uint32_t asked = g_service_requests.exchange(0, std::memory_order_acq_rel);
    while (asked) {
        const int i = __builtin_ctz(asked);
        asked &= asked - 1;
        if (g_services[i].handler) g_services[i].handler(g_services[i].context);
    }
}

// Port accesses between two looks at the clock while events are scheduled: a
// loop that does nothing but read a status port sees its device's events come
// within a few microseconds, and a busy loop pays a count and a compare.
constexpr int kAccessesPerClockLook = 256;
int g_accesses_to_clock_look = kAccessesPerClockLook;

[[gnu::noinline]] void look_at_the_clock() {
    g_accesses_to_clock_look = kAccessesPerClockLook;
    if (run_due_events()) note_activity();
}

inline void count_access() {
    if (--g_accesses_to_clock_look <= 0) [[unlikely]]
        look_at_the_clock();
}

void signal_eventfd() {
    if (g_wake_fd < 0) return;
    uint64_t one = 1;
    // write() is async-signal-safe; a full counter (EAGAIN) is readable anyway.
    ssize_t r = write(g_wake_fd, &one, sizeof one);
    (void)r;
}

void end_program() {
    g_exiting = true;
    run_exit_hooks();
    std::fflush(nullptr);
    _exit(g_exit_code.load());
}

void run_handler(InterruptHandler handler) {
    bool saved_if = g_cpu.interrupts();
    g_cpu.set_interrupts(false);
    g_in_handler = true;
    if (handler) handler();
    g_in_handler = false;
    g_cpu.set_interrupts(saved_if);
}

// The line the 8259 would present now, or -1. Fixed priority, line 0 highest; a
// line in service holds back itself and every line of lower priority.
int next_line() {
    // Only lines with a source, open in the mask, above the first in service.
    const unsigned below_service = (g_in_service & -g_in_service) - 1u;  // all lines when none
    unsigned candidates = g_attached & uint8_t(~g_mask) & below_service;
    while (candidates) {
        const int line = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        if (g_sources[line]->irq_asserted()) return line;
    }
    return -1;
}

// Where the status port's alternation stands while the port is off the bus
// (cpu::Fast::kLastRetrace or 0).
uint8_t g_status_place = 0;  // the display was last: a retrace comes first

void take_status_port_off() {
    if (!(g_cpu.state & cpu::Fast::kOffBus)) g_status_place = g_cpu.state & cpu::Fast::kLastRetrace;
    g_cpu.state |= cpu::Fast::kOffBus;
}

// The program's own thread raises its own attention flag with a plain store,
// inside an operation that ends with a delivery point (see cpu::Fast).
void attend() { g_cpu.own_attention = true; }

// The program's own thread, where no delivery point of its own follows: the
// flag every delivery point reads.
void attend_anywhere() { g_cpu.attention.store(true, std::memory_order_relaxed); }

// Clears both attention flags before the lines are looked at; the host's with a
// read-modify-write, and only when it is set: a line that a host thread raises
// after this point raises the flag again for the next delivery point.
void clear_attention() {
    g_cpu.own_attention = false;
    if (g_cpu.attention.load(std::memory_order_relaxed)) g_cpu.attention.exchange(false, std::memory_order_acq_rel);
}

void pic_command(uint8_t value) {
    if ((value & 0xE0) == 0x20) {                   // non-specific EOI: highest priority in service
        g_in_service &= uint8_t(g_in_service - 1);  // the lowest line in service
    } else if ((value & 0xE0) == 0x60) {            // specific EOI
        g_in_service &= uint8_t(~(1u << (value & 7)));
    }
    // A line held back by the one in service may go now (at the delivery point
    // that ends the write). Inside a handler the delivery loop looks at the
    // lines anyway once the handler returns (and chain() looks again when it
    // was called from the main line).
    if (!g_in_handler) attend();
}

}  // namespace

namespace cpu {

constinit Fast g_fast;
uint64_t g_activity = 0;
uint64_t g_keyboard_polls = 0;

void deliver() {
    // Pairs with the release store of a host thread's mark, read relaxed.
    std::atomic_thread_fence(std::memory_order_acquire);
    // In a handler: the delivery loop outside looks at the lines again when it
    // returns (an own mark left standing costs one look more, later).
    if (g_in_handler || g_exiting) return;
    if (g_exit_requested.load(std::memory_order_acquire)) end_program();
    if (!g_cpu.interrupts()) {
        // Still pending: looked at again after sti, whose delivery point
        // reads only the host's flag.
        if (g_cpu.own_attention) {
            g_cpu.own_attention = false;
            attend_anywhere();
        }
        return;
    }
    if (!g_vectors_ready) init_vectors();
    clear_attention();
    if (g_service_requests.load(std::memory_order_relaxed)) run_services();
    for (int n = 0; n < kMaxDeliveriesPerPoint; ++n) {
        int line = next_line();
        if (line < 0) return;
        const uint8_t bit = uint8_t(1u << line);
        g_in_service |= bit;
        g_sources[line]->irq_acknowledged();
        note_activity();
        run_handler(g_vectors[line + 8]);
        // Nothing can have changed that the lines would show now: no mark came
        // while the handler ran, the line's source marks every rise of its
        // line, and no other line is open.
        const IrqSource* const source = g_sources[line];
        if (!cpu::pending() && source && source->marks_every_rise && !(g_attached & uint8_t(~g_mask) & uint8_t(~bit)))
            return;
    }
    attend_anywhere();
}

uint8_t status_read_other() {
    if (g_cpu.state & Fast::kOffBus) return inb_other(kAdapterStatusPort);
    const bool retrace = !(g_cpu.state & Fast::kLastRetrace);  // they alternate
    g_cpu.state = (g_cpu.state & Fast::kFlag) | (retrace ? Fast::kLastRetrace : 0u);
    if (g_cpu.interrupts()) delivery_point();
    return retrace ? kStatusRetrace : kStatusDisplay;
}

uint8_t inb_other(uint16_t port) {
    uint8_t value;
    PortDevice* const dev = g_ports[port];
    if (port == kPicData) {
        value = g_mask;
    } else if (port == kPicCommand) {
        value = g_in_service;
    } else if (dev) {
        value = dev->in(port);
        count_access();
    } else {
        value = 0xFF;
    }
    delivery_point();
    return value;
}

}  // namespace cpu

void map_ports(uint16_t first, uint16_t count, PortDevice* device) {
    for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; ++p) {
        g_ports[p] = device;
        if (p == kAdapterStatusPort) take_status_port_off();
    }
}

void unmap_ports(uint16_t first, uint16_t count) { map_ports(first, count, nullptr); }

void map_adapter_status_port() {
    g_ports[kAdapterStatusPort] = nullptr;
    if (g_cpu.state & cpu::Fast::kOffBus) g_cpu.state = (g_cpu.state & cpu::Fast::kFlag) | g_status_place;
}

void outb(uint16_t port, uint8_t value) {
    if (port == kPicData) {
        g_mask = value;
        attend();
    } else if (port == kPicCommand) {
        pic_command(value);
    } else if (PortDevice* dev = g_ports[port]) {
        dev->out(port, value);
        note_activity();
        count_access();
    }
    delivery_point();
}

void attach_irq(int line, IrqSource* source) {
    if (line < 0 || line > 7) return;
    g_sources[line] = source;
    if (source)
        g_attached |= uint8_t(1u << line);
    else
        g_attached &= uint8_t(~(1u << line));
    attend_anywhere();
}

void detach_irq(int line) {
    if (line < 0 || line > 7) return;
    g_sources[line] = nullptr;
    g_attached &= uint8_t(~(1u << line));
}

InterruptHandler get_vector(uint8_t vector) {
    if (!g_vectors_ready) init_vectors();
    return g_vectors[vector];
}

void set_vector(uint8_t vector, InterruptHandler handler) {
    if (!g_vectors_ready) init_vectors();
    g_vectors[vector] = handler ? handler : default_handler;
}

void chain(InterruptHandler handler) {
    bool was_in_handler = g_in_handler;
    bool saved_if = g_cpu.interrupts();
    g_in_handler = true;
    g_cpu.set_interrupts(false);
    if (handler) handler();
    g_cpu.set_interrupts(saved_if);
    g_in_handler = was_in_handler;
    if (!was_in_handler) attend_anywhere();
}

void wait_for_event(int timeout_ms) {
    delivery_point();
    if (!(g_cpu.interrupts() && cpu::pending()))
        run_loop().wait_for_event(machine_now() + int64_t(std::max(timeout_ms, 0)) * 1000000);
    delivery_point();
}

void irq_changed() { g_cpu.attention.store(true, std::memory_order_release); }

void irq_changed_here() { attend(); }

void note_keyboard_poll() {
    ++cpu::g_keyboard_polls;
    if (g_watch_polls.load(std::memory_order_relaxed)) attend();
}

void watch_keyboard_polls(bool on) {
    g_watch_polls.store(on, std::memory_order_relaxed);
    if (on) g_cpu.attention.store(true, std::memory_order_release);
}

void wake() {
    // Sequentially consistent with begin_sleep(): either the sleeper sees the
    // mark and does not sleep, or this sees it sleeping and writes.
    g_cpu.attention.store(true, std::memory_order_seq_cst);
    if (g_sleeping.load(std::memory_order_seq_cst)) signal_eventfd();
}

void wake_for_input() {
    g_cpu.attention.store(true, std::memory_order_seq_cst);
    if (!g_sleeping.load(std::memory_order_seq_cst)) return;
    const int64_t hold = g_input_hold.load(std::memory_order_seq_cst);
    if (hold && machine_now() < hold) return;  // the sleeper wakes by then
    signal_eventfd();
}

void hold_input_wakes(int64_t until) { g_input_hold.store(until, std::memory_order_seq_cst); }

int64_t input_wakes_held_until() {
    if (!g_sleeping.load(std::memory_order_relaxed)) return 0;
    const int64_t hold = g_input_hold.load(std::memory_order_relaxed);
    return hold && machine_now() < hold ? hold : 0;
}

int wake_fd() { return g_wake_fd; }

bool begin_sleep() {
    g_sleeping.store(true, std::memory_order_seq_cst);
    // (While the program ends, its exit hooks may wait: the card lets its
    // output leave.)
    if ((g_cpu.interrupts() && g_cpu.attention.load(std::memory_order_seq_cst) && !g_exiting) || g_cpu.own_attention ||
        (g_exit_requested.load() && !g_exiting)) {
        g_sleeping.store(false, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void end_sleep() { g_sleeping.store(false, std::memory_order_relaxed); }

void consume_wake() {
    if (g_wake_fd < 0) return;
    uint64_t value;
    ssize_t r = read(g_wake_fd, &value, sizeof value);
    (void)r;
}

int add_service(ServiceHandler handler, void* context) {
    for (int i = 0; i < kServices; ++i) {
        if (!g_services[i].handler) {
            g_services[i] = {handler, context};
            return i;
        }
    }
    return -1;
}

void remove_service(int service) {
    if (service < 0 || service >= kServices) return;
    g_service_requests.fetch_and(~(1u << service));
    g_services[service] = {};
}

void request_service(int service) {
    if (service < 0 || service >= kServices) return;
    g_service_requests.fetch_or(1u << service, std::memory_order_release);
    wake();
}

uint64_t activity() { return cpu::g_activity; }

void request_exit(int exit_code) {
    g_exit_code.store(exit_code);
    g_exit_requested.store(true);
    g_cpu.attention.store(true);
    signal_eventfd();
}

bool exit_requested() { return g_exit_requested.load(); }

void add_exit_hook(void (*hook)()) {
    if (hook) exit_hooks().push_back(hook);
}

void run_exit_hooks() {
    auto& hooks = exit_hooks();
    // Newest first; a hook is taken off the list before it runs, so each runs
    // once even when a hook ends up here again.
    while (!hooks.empty()) {
        void (*hook)() = hooks.back();
        hooks.pop_back();
        hook();
    }
}

void reset_machine() {
    for (auto& p : g_ports) p = nullptr;
    for (auto& s : g_sources) s = nullptr;
    g_attached = 0;
    take_status_port_off();
    g_cpu.set_interrupts(true);
    g_mask = kPowerOnMask;
    g_in_service = 0;
    g_in_handler = false;
    init_vectors();
    g_exit_requested.store(false);
    g_exit_code.store(0);
    g_exiting = false;
    cpu::g_keyboard_polls = 0;
    g_watch_polls.store(false);
    g_cpu.attention.store(false);
    g_cpu.own_attention = false;
    g_service_requests.store(0);
    consume_wake();
}

}  // namespace pc
