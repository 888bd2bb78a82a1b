// Sleep and wake: the program's thread sleeps on the machine's wake-up
// descriptor (pc/wait.h); host threads (and signal handlers) mark the machine
// and write the descriptor only while it sleeps, so a busy machine costs its
// wakers no system call.
#include <unistd.h>

#include "pc/events.h"
#include "pc/machine_parts.h"

namespace pc {

void signal_wake_fd(HostLink& link) {
    if (link.wake_fd < 0) return;
    uint64_t one = 1;
    // write() is async-signal-safe; a full counter (EAGAIN) is readable anyway.
    ssize_t r = write(link.wake_fd, &one, sizeof one);
    (void)r;
}

void wake() { wake(machine()); }

void wake(Machine& m) {
    // Sequentially consistent with begin_sleep(): either the sleeper sees the
    // mark and does not sleep, or this sees it sleeping and writes.
    m.cpu().attention.store(true, std::memory_order_seq_cst);
    if (m.link.sleeping.load(std::memory_order_seq_cst)) signal_wake_fd(m.link);
}

void wake_for_input(size_t bytes) { wake_for_input(machine(), bytes); }

void wake_for_input(Machine& m, size_t bytes) {
    m.cpu().attention.store(true, std::memory_order_seq_cst);
    if (!m.link.sleeping.load(std::memory_order_seq_cst)) return;
    const int64_t hold = m.link.input_hold.load(std::memory_order_seq_cst);
    if (hold && machine_now() < hold && m.link.input_held.fetch_add(bytes) + bytes < kHeldInputBytes)
        return;  // a trickle: the sleeper wakes by then
    signal_wake_fd(m.link);
}

void hold_input_wakes(int64_t until) {
    HostLink& link = machine().link;
    if (until) link.input_held.store(0, std::memory_order_seq_cst);
    link.input_hold.store(until, std::memory_order_seq_cst);
}

int64_t input_wakes_held_until() {
    HostLink& link = machine().link;
    if (!link.sleeping.load(std::memory_order_relaxed)) return 0;
    const int64_t hold = link.input_hold.load(std::memory_order_relaxed);
    return hold && machine_now() < hold ? hold : 0;
}

int wake_fd() { return machine().link.wake_fd; }

bool begin_sleep() {
    Machine& m = machine();
    HostLink& link = m.link;
    link.sleeping.store(true, std::memory_order_seq_cst);
    // (While the program ends, its exit hooks may wait: the card lets its
    // output leave.)
    const bool exit_pending = link.exit_requested.load() && !link.exiting;
    if ((m.cpu().interrupts() && m.cpu().attention.load(std::memory_order_seq_cst) && !link.exiting) ||
        m.cpu().own_attention || exit_pending) {
        link.sleeping.store(false, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void end_sleep() { machine().link.sleeping.store(false, std::memory_order_relaxed); }

void consume_wake() {
    const int fd = machine().link.wake_fd;
    if (fd < 0) return;
    uint64_t value;
    ssize_t r = read(fd, &value, sizeof value);
    (void)r;
}

}  // namespace pc
