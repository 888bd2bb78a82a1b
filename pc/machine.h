// The PC the application runs on: I/O port bus, interrupt flag, 8259 interrupt
// controller and interrupt vector table.
//
// Interrupt delivery is deterministic and single-threaded. A device asserts its
// line; pending interrupts are taken at delivery points only: after every port
// access, after every enable or restore of the interrupt flag, at every keyboard
// test or read, and while the program waits for an event. At each point, while the
// flag is set, the line is unmasked, not in service, and the device asserts it, the
// handler on the line's vector (line + 8) runs with the flag cleared. The 8259
// marks the line in service until an end-of-interrupt (0x20 written to port 0x20).
// The default handler of every hardware vector sends the end-of-interrupt, as the
// BIOS does. Host threads never touch this state: they call wake().
//
// The common cases (a read of the colour adapter's status port, the flag, a
// delivery point with nothing pending) are inline at the end of this header: a
// screen write makes two status reads and two flag changes per cell.
#pragma once
#include <atomic>
#include <cstdint>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

// A device that can raise an interrupt line. Asked at each delivery point.
// The lines are edge-triggered as on the ISA bus: a device that keeps its line up
// after the 8259 took the interrupt (irq_acknowledged) is not interrupted again
// until the line falls and rises; a device models that by answering false to
// irq_asserted() until then (the MPU-401 does, until its data port is read).
class IrqSource {
public:
    virtual ~IrqSource() = default;
    virtual bool irq_asserted() = 0;
    // The interrupt of this line is being taken (the 8259's acknowledge cycle).
    virtual void irq_acknowledged() {}
};

// Port bus. An unmapped port reads 0xFF (floating bus); writes to it vanish.
void map_ports(uint16_t first, uint16_t count, PortDevice* device);
void unmap_ports(uint16_t first, uint16_t count);
// The colour adapter's status port, served by the bus itself without a device
// call (a screen write reads it twice per cell): bit 0 set during a retrace,
// bit 3 during a vertical retrace. Its reads alternate strictly between a
// vertical retrace and display, a retrace first after it is put on the bus, so
// every retrace wait of a careful writer ends after one or two reads. Writes to
// it vanish. map_ports(), unmap_ports() and reset_machine() take it off as any
// device; putting it back keeps its place in the alternation. A read made with
// the interrupt flag set is a delivery point; one made with the flag clear
// takes nothing anyway (an exit request waits for the next delivery point with
// the flag set, a few reads later at most).
inline constexpr uint16_t kAdapterStatusPort = 0x3DA;
inline constexpr uint8_t kStatusRetrace = 0x09;
inline constexpr uint8_t kStatusDisplay = 0x00;
void map_adapter_status_port();
inline uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

// Interrupt flag.
inline void cli();
inline void sti();
inline bool interrupts_enabled();
inline void restore_interrupts(bool enabled);

// Interrupt lines 0..7 of the first 8259 (mask register port 0x21, EOI port 0x20).
void attach_irq(int line, IrqSource* source);
void detach_irq(int line);

// Vector table.
using InterruptHandler = void (*)();
InterruptHandler get_vector(uint8_t vector);
void set_vector(uint8_t vector, InterruptHandler handler);
// Runs a saved handler as the interrupt would have (passing an interrupt on).
void chain(InterruptHandler handler);

// Takes pending interrupts now (see above).
inline void delivery_point();
// Blocks until wake() is called or the timeout passes, then takes pending
// interrupts. Used while the program has nothing to do (waiting for a key).
void wait_for_event(int timeout_ms);
// Thread-safe: a host thread has new input for a device (or for the keyboard).
void wake();
// Thread-safe and cheap (one atomic store): a device's interrupt line may have
// changed; the next delivery point looks at the lines again. wake() implies it.
// A device that asserts its line from the program's own thread calls this.
void irq_changed();
// A file descriptor that becomes readable after wake(); a front end that waits on
// its own input polls it too, and calls consume_wake() once it has seen it.
int wake_fd();
void consume_wake();
// What wait_for_event() does; a front end installs its own waiting, which must
// poll wake_fd() beside the terminal. nullptr restores the default.
using IdleWait = void (*)(int timeout_ms);
void set_idle_wait(IdleWait wait);

// Keyboard tests. The console counts every keyboard test of the program (the
// point in a polling loop where it has finished with what it took before); a
// device may pace itself by this count. keyboard_polls() belongs to the
// program's thread. While a device watches the tests (watch_keyboard_polls(true),
// thread-safe), each test also makes the next delivery point look at the lines;
// otherwise a test costs one counter increment and one atomic load.
void note_keyboard_poll();
uint64_t keyboard_polls();
void watch_keyboard_polls(bool on);

// Orderly end of the program from outside (SIGTERM, SIGHUP, SIGINT).
// request_exit() is async-signal-safe: it records the code and wakes the machine.
// At the next delivery point (the program reaches one within microseconds in
// every loop and wait) the exit hooks run on the program's own thread, newest
// first (open files are flushed and closed, the card is reset, the terminal is
// restored), and the process exits with the code.
void request_exit(int exit_code);
bool exit_requested();
void add_exit_hook(void (*hook)());
// Runs the hooks now (also used on a normal end); each runs at most once.
void run_exit_hooks();

// Back to power-on state: all ports unmapped, flag set, mask register 0xB8 (lines
// 0, 1, 2 and 6 open, as the BIOS leaves them), vectors at their defaults. For tests.
void reset_machine();

// ---- the inline common cases --------------------------------------------------
namespace cpu {

// The state the inline paths use; the rest of the machine lives in machine.cpp.
struct Fast {
    // Look at the lines at the next delivery point: set by host threads (wake(),
    // irq_changed(), request_exit()) and by the program's own (an end of
    // interrupt, a new mask, a watched keyboard test).
    std::atomic<bool> attention{false};
    bool interrupts = true;  // the interrupt flag
    // What the last read of the adapter's status port gave; kStatusOff while
    // the port is not on the bus.
    uint8_t status_last = kStatusOff;
    static constexpr uint8_t kStatusOff = 0xFF;
};
extern Fast g_fast;

// The part of a delivery point that looks at the lines (and the exit request).
void deliver();
// A read of the adapter's status port that is not the usual one (below), or
// of that port while it is off the bus.
[[gnu::cold, gnu::noinline]] uint8_t status_read_other();
// A read of any other port (device, 8259 or floating bus), with its delivery point.
uint8_t inb_other(uint16_t port);

inline bool pending() { return g_fast.attention.load(std::memory_order_acquire); }

}  // namespace cpu

inline void delivery_point() {
    if (cpu::pending()) [[unlikely]] cpu::deliver();
}

// The usual read of the status port: a careful writer waits for the display
// with interrupts on and for a retrace with them off, so the value follows from
// the flag and needs no look at the one before beyond a check.
inline uint8_t inb(uint16_t port) {
    if (port == kAdapterStatusPort) [[likely]] {
        cpu::Fast& s = cpu::g_fast;
        const bool on = s.interrupts;
        if (s.status_last != (on ? kStatusRetrace : kStatusDisplay)) [[unlikely]]
            return cpu::status_read_other();
        const uint8_t value = on ? kStatusDisplay : kStatusRetrace;
        s.status_last = value;
        if (on) delivery_point();
        return value;
    }
    return cpu::inb_other(port);
}

inline void cli() { cpu::g_fast.interrupts = false; }

inline void sti() {
    cpu::g_fast.interrupts = true;
    delivery_point();
}

inline bool interrupts_enabled() { return cpu::g_fast.interrupts; }

inline void restore_interrupts(bool enabled) {
    cpu::g_fast.interrupts = enabled;
    delivery_point();
}

}  // namespace pc
