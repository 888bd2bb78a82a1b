// The 8259 interrupt controller, the vector table and the delivery points:
// interrupts are taken at delivery points only, on the program's own thread
// (pc/machine.h); the keyboard tests that devices may pace themselves by.
#include <algorithm>
#include <atomic>

#include "pc/events.h"
#include "pc/machine_parts.h"
#include "pc/run_loop.h"

namespace pc {
namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint8_t kPowerOnMask = 0xB8;
// Interrupts taken in one delivery point before the main line gets a turn again:
// only a device that asserts its line for ever, with a handler that does not
// clear it, comes near this.
constexpr int kMaxDeliveriesPerPoint = 1 << 20;

void default_handler() {}
void default_hardware_handler() { outb(kPicCommand, 0x20); }

void init_vectors(Bus& bus) {
    for (int v = 0; v < 256; ++v) bus.vectors[v] = default_handler;
    for (int v = 8; v < 16; ++v) bus.vectors[v] = default_hardware_handler;
    bus.vectors_ready = true;
}

InterruptHandler* vectors(Bus& bus) {
    if (!bus.vectors_ready) [[unlikely]]
        init_vectors(bus);
    return bus.vectors;
}

// On the current machine, whose flag is the processor's.
void run_handler(Machine& m, InterruptHandler handler) {
    cpu::FlagAndMarks& c = cpu::g_processor;
    const bool saved_if = c.interrupts();
    c.set_interrupts(false);
    m.bus.in_handler = true;
    if (handler) handler();
    m.bus.in_handler = false;
    c.set_interrupts(saved_if);
}

// The line the 8259 would present now, or -1. Fixed priority, line 0 highest; a
// line in service holds back itself and every line of lower priority.
int next_line(const Bus& bus) {
    // Only lines with a source, open in the mask, above the first in service.
    const unsigned below_service = (bus.in_service & -bus.in_service) - 1u;  // all lines when none
    unsigned candidates = bus.attached & uint8_t(~bus.mask) & below_service;
    while (candidates) {
        const int line = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        if (bus.sources[line]->irq_asserted()) return line;
    }
    return -1;
}

// The program's own thread raises its own attention flag with a plain store,
// inside an operation that ends with a delivery point (see cpu::FlagAndMarks).
void attend(Machine& m) { m.cpu().own_attention = true; }

// The program's own thread, where no delivery point of its own follows: the
// flag every delivery point reads.
void attend_anywhere(Machine& m) { m.cpu().attention.store(true, std::memory_order_relaxed); }

// Clears both attention flags before the lines are looked at; the host's with a
// read-modify-write, and only when it is set: a line that a host thread raises
// after this point raises the flag again for the next delivery point.
void clear_attention(cpu::FlagAndMarks& c) {
    c.own_attention = false;
    if (c.attention.load(std::memory_order_relaxed)) c.attention.exchange(false, std::memory_order_acq_rel);
}

}  // namespace

uint8_t pic_read(uint16_t port) {
    const Bus& bus = machine().bus;
    return port == kPicCommand ? bus.in_service : bus.mask;
}

void pic_write(uint16_t port, uint8_t value) {
    Machine& m = machine();
    Bus& bus = m.bus;
    if (port != kPicCommand) {
        bus.mask = value;
        attend(m);
        return;
    }
    if ((value & 0xE0) == 0x20) {                     // non-specific EOI: highest priority in service
        bus.in_service &= uint8_t(bus.in_service - 1);  // the lowest line in service
    } else if ((value & 0xE0) == 0x60) {              // specific EOI
        bus.in_service &= uint8_t(~(1u << (value & 7)));
    }
    // A line held back by the one in service may go now (at the delivery point
    // that ends the write). Inside a handler the delivery loop looks at the
    // lines anyway once the handler returns (and chain() looks again when it
    // was called from the main line).
    if (!bus.in_handler) attend(m);
}

namespace cpu {

void deliver() {
    // Pairs with the release store of a host thread's mark, read relaxed.
    std::atomic_thread_fence(std::memory_order_acquire);
    Machine& m = machine();
    Bus& bus = m.bus;
    FlagAndMarks& c = g_processor;  // the current machine's
    // In a handler: the delivery loop outside looks at the lines again when it
    // returns (an own mark left standing costs one look more, later).
    if (bus.in_handler || m.link.exiting) return;
    if (m.link.exit_requested.load(std::memory_order_acquire)) end_program();
    if (!c.interrupts()) {
        // Still pending: looked at again after sti, whose delivery point
        // reads only the host's flag.
        if (c.own_attention) {
            c.own_attention = false;
            attend_anywhere(m);
        }
        return;
    }
    InterruptHandler* const table = vectors(bus);
    clear_attention(c);
    if (m.link.service_requests.load(std::memory_order_relaxed)) run_services();
    for (int n = 0; n < kMaxDeliveriesPerPoint; ++n) {
        const int line = next_line(bus);
        if (line < 0) return;
        const uint8_t bit = uint8_t(1u << line);
        bus.in_service |= bit;
        bus.sources[line]->irq_acknowledged();
        note_activity();
        run_handler(m, table[line + 8]);
        // Nothing can have changed that the lines would show now: no mark came
        // while the handler ran, the line's source marks every rise of its
        // line, and no other line is open.
        const IrqSource* const source = bus.sources[line];
        if (!cpu::pending(c) && source && source->marks_every_rise &&
            !(bus.attached & uint8_t(~bus.mask) & uint8_t(~bit)))
            return;
    }
    attend_anywhere(m);
}

}  // namespace cpu

void attach_irq(int line, IrqSource* source) {
    if (line < 0 || line > 7) return;
    Machine& m = machine();
    m.bus.sources[line] = source;
    if (source)
        m.bus.attached |= uint8_t(1u << line);
    else
        m.bus.attached &= uint8_t(~(1u << line));
    attend_anywhere(m);
}

void detach_irq(int line) {
    if (line < 0 || line > 7) return;
    Bus& bus = machine().bus;
    bus.sources[line] = nullptr;
    bus.attached &= uint8_t(~(1u << line));
}

InterruptHandler get_vector(uint8_t vector) { return vectors(machine().bus)[vector]; }

void set_vector(uint8_t vector, InterruptHandler handler) {
    vectors(machine().bus)[vector] = handler ? handler : default_handler;
}

void chain(InterruptHandler handler) {
    Machine& m = machine();
    const bool was_in_handler = m.bus.in_handler;
    const bool saved_if = m.cpu().interrupts();
    m.bus.in_handler = true;
    m.cpu().set_interrupts(false);
    if (handler) handler();
    m.cpu().set_interrupts(saved_if);
    m.bus.in_handler = was_in_handler;
    if (!was_in_handler) attend_anywhere(m);
}

void wait_for_event(int timeout_ms) {
    delivery_point();
    if (!(interrupts_enabled() && cpu::pending()))
        run_loop().wait_for_event(machine_now() + int64_t(std::max(timeout_ms, 0)) * 1000000);
    delivery_point();
}

void irq_changed() { cpu::g_processor.attention.store(true, std::memory_order_release); }

void irq_changed_here() { attend(machine()); }

uint64_t activity() { return cpu::g_processor.activity; }

void note_keyboard_poll() {
    cpu::FlagAndMarks& c = cpu::g_processor;  // the current machine's
    ++c.keyboard_polls;
    if (machine().link.watch_polls.load(std::memory_order_relaxed)) c.own_attention = true;
}

void watch_keyboard_polls(bool on) { watch_keyboard_polls(machine(), on); }

void watch_keyboard_polls(Machine& m, bool on) {
    m.link.watch_polls.store(on, std::memory_order_relaxed);
    if (on) m.cpu().attention.store(true, std::memory_order_release);
}

void reset_machine() {
    Machine& m = machine();
    Bus& bus = m.bus;
    for (auto& p : bus.ports) p = nullptr;
    for (auto& s : bus.sources) s = nullptr;
    bus.attached = 0;
    take_adapter_status_port_off();
    m.cpu().set_interrupts(true);
    bus.mask = kPowerOnMask;
    bus.in_service = 0;
    bus.in_handler = false;
    init_vectors(bus);
    m.link.exit_requested.store(false);
    m.link.exit_code.store(0);
    m.link.exiting = false;
    m.cpu().keyboard_polls = 0;
    m.link.watch_polls.store(false);
    m.cpu().attention.store(false);
    m.cpu().own_attention = false;
    m.link.service_requests.store(0);
    consume_wake();
}

}  // namespace pc
