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
#pragma once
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
// A read-only port whose reads alternate between two values, first then second
// then first again (the colour adapter's status port: retrace, display, ...),
// served by the bus itself without a device call; writes to it vanish. One
// such port at a time; unmap_ports() and reset_machine() take it off as any
// device. Mapping it again keeps its place in the alternation.
void map_alternating_port(uint16_t port, uint8_t first, uint8_t second);
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

// Interrupt flag.
void cli();
void sti();
bool interrupts_enabled();
void restore_interrupts(bool enabled);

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
void delivery_point();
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

}  // namespace pc
