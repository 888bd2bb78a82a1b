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
//
// All of it is the state of one Machine object (below): the bus and the
// interrupt controller, what host threads reach (wake and sleep, services,
// the exit request), the queue of due events, and each device's own state,
// which the machine owns as a part of its own. The functions here work on
// the current machine: the one a process has from the start, or one a test
// makes current while it uses it (Machine::Use). The code is split by job:
// bus.cpp (ports, the status port, the flag), interrupts.cpp (the 8259,
// vectors, delivery points, keyboard tests), wake.cpp (sleep and wake),
// services.cpp, exit.cpp, machine.cpp (the object itself).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/events.h"

namespace pc {

class RunLoop;
class Machine;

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
    // True for a source whose line never rises without a mark (irq_changed(),
    // irq_changed_here()): right after its handler the lines are asked again
    // only when a mark came meanwhile or another line is open. A source that
    // leaves this false is asked again after every handler.
    bool marks_every_rise = false;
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
// device; putting it back keeps its place in the alternation. The two usual
// reads of a careful writer (below) are no delivery points: the one with the
// flag set is followed by cli, the one with it clear could take nothing, and
// the sti after the cell's store is one. Any other read made with the flag
// set is a delivery point.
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
// Waits for an event: until a wake(), typed input or the next due event, at
// most timeout_ms, through the run loop (pc/run_loop.h), then takes pending
// interrupts. Used while the program has nothing to do.
void wait_for_event(int timeout_ms);
// Thread-safe: a host thread has new input for a device (or for the keyboard).
// It marks the lines (irq_changed()) and, when the machine sleeps, wakes it.
void wake();
// Thread-safe: the same for input received (a transport's bytes, how many
// when it knows). While the sleeper holds such wakes (hold_input_wakes(until):
// a front end that would not show anything new before `until` anyway), one
// that comes before then only marks the machine, and the sleeper wakes by
// `until` itself: a trickle of input costs a wake a frame, not a wake a byte.
// Once kHeldInputBytes have come during a hold, input is a burst, not a
// trickle, and wakes the sleeper at once: a burst about as fast as the
// program would otherwise fall a frame behind at every hold, for good.
constexpr size_t kHeldInputBytes = 4096;
void wake_for_input(size_t bytes = 0);
// The sleeper's hold: set before begin_sleep(), cleared (0) after end_sleep().
// Its sleep must end by `until`.
void hold_input_wakes(int64_t until);
// When wakes for input are held until (0: not held), for a transport that
// can leave input in its device's buffer meanwhile.
int64_t input_wakes_held_until();
// Thread-safe and cheap (one atomic store): a device's interrupt line may have
// changed; the next delivery point looks at the lines again. It does not end
// a sleep: wake() does.
void irq_changed();
// The same from the program's own thread, inside a port access (a device whose
// line rises as it is read or written): a plain store, which the access's own
// delivery point takes back without the locked instruction a host thread's
// mark needs.
void irq_changed_here();
// The same three, for a host thread that holds the machine it serves (a
// card's transport): that machine, whichever is current.
void wake(Machine& machine);
void wake_for_input(Machine& machine, size_t bytes = 0);
void watch_keyboard_polls(Machine& machine, bool on);
// Sleeping. A waiter sleeps on wake_fd() (with whatever else it polls)
// between begin_sleep() and end_sleep(): wake() writes the descriptor only
// while the machine sleeps, so a busy machine costs its wakers no system
// call. begin_sleep() is false when something is pending already: do not
// sleep then. After end_sleep(), consume_wake() takes back a wake that came.
int wake_fd();
bool begin_sleep();
void end_sleep();
void consume_wake();

// Work of a device for the program's thread, asked for by a host thread (a
// transport that has room for output again): the handler runs at the next
// delivery point that looks at the lines, on the program's thread.
using ServiceHandler = void (*)(void* context);
// Registers a handler; returns its number (0..31).
int add_service(ServiceHandler handler, void* context);
void remove_service(int service);
// Thread-safe: asks for the handler to run, and wakes the machine.
void request_service(int service);
void request_service(Machine& machine, int service);

// What the program has been doing, for telling a busy program from an idle one
// (the run loop sleeps only when nothing happened for a while): a count that
// grows with every interrupt taken, every write to a device port, every due
// event run and every file, printer or device service a program asks for.
// The program's thread only.
uint64_t activity();
inline void note_activity();

// Keyboard tests. The console counts every keyboard test of the program (the
// point in a polling loop where it has finished with what it took before); a
// device may pace itself by this count. keyboard_polls() belongs to the
// program's thread. While a device watches the tests (watch_keyboard_polls(true),
// thread-safe), each test also makes the delivery point that follows it (the
// console's, right after) look at the lines; otherwise a test costs one
// counter increment and one atomic load.
void note_keyboard_poll();
inline uint64_t keyboard_polls();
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

// ---- the machine ------------------------------------------------------------------
namespace cpu {

// What the inline paths read: the interrupt flag and the adapter status port
// in one word, and the marks that make the next delivery point look at the
// lines. Two marks:
// - attention, which host threads set (wake(), irq_changed(),
//   request_exit()), and the program's own thread on its rare paths; every
//   delivery point reads it;
// - own_attention, which the program's own thread sets inside a machine
//   operation that ends with a delivery point of its own (a port access: an
//   end of interrupt, a new mask, irq_changed_here(); a watched keyboard
//   test). Those delivery points read both; the inline ones (sti,
//   restore_interrupts) read attention only, since an own mark never
//   outlives the operation that made it with the flag set: one that finds
//   the flag clear hands it on to attention for the sti to come.
// Only attention costs a locked instruction to take back.
struct FlagAndMarks {
    std::atomic<bool> attention{false};
    bool own_attention = false;
    // kFlag is the interrupt flag; kLastRetrace says the last read of the
    // status port gave a retrace (else the display); kOffBus that the port is
    // not on the bus. Not a character type, which any byte store might alias:
    // a byte stored into video memory would make the compiler read it again.
    unsigned flag_and_port = kFlag;  // on the bus from power-on (the display last)
    static constexpr unsigned kFlag = 1, kLastRetrace = 2, kOffBus = 4;
    bool interrupts() const { return flag_and_port & kFlag; }
    void set_interrupts(bool on) { flag_and_port = (flag_and_port & ~kFlag) | (on ? kFlag : 0u); }
    // See activity() and keyboard_polls().
    uint64_t activity = 0;
    uint64_t keyboard_polls = 0;
};

}  // namespace cpu

// The port bus and the 8259 (the program's thread only).
struct Bus {
    PortDevice* ports[65536] = {};
    uint8_t mask = 0xB8;  // lines 0, 1, 2 and 6 open, as the BIOS leaves them
    uint8_t in_service = 0;
    IrqSource* sources[8] = {};
    uint8_t attached = 0;  // lines with a source
    bool in_handler = false;
    InterruptHandler vectors[256] = {};
    bool vectors_ready = false;  // the defaults are put in at the first use
    // Where the status port's alternation stands while the port is off the
    // bus (FlagAndMarks::kLastRetrace or 0: the display was last).
    uint8_t status_place = 0;
    // Device port accesses until the clock is looked at again.
    int accesses_to_clock_look = 256;
};

// What host threads (and signal handlers) reach: the wake-up descriptor and
// the sleeper's state, the services asked for, the exit request.
struct HostLink {
    using Handler = void (*)(void* context);
    struct Service {
        Handler handler = nullptr;
        void* context = nullptr;
    };
    static constexpr int kServices = 32;
    HostLink();
    ~HostLink();
    int wake_fd = -1;
    std::atomic<bool> sleeping{false};        // the program's thread sleeps on wake_fd
    std::atomic<int64_t> input_hold{0};       // until when it holds wakes for input (0: it does not)
    std::atomic<size_t> input_held{0};        // bytes come during the hold
    std::atomic<bool> watch_polls{false};     // a device watches the keyboard tests
    std::atomic<uint32_t> service_requests{0};
    Service services[kServices];              // set and run on the program's thread
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_code{0};
    bool exiting = false;                     // the exit hooks run
    std::vector<void (*)()> exit_hooks;
};

namespace cpu {
// The processor: the flag and marks of the machine that runs (the current
// one), in one place the inline paths reach without looking for the machine.
// A machine that is not current keeps its own (Machine::cpu()), and the two
// change places when another becomes current.
extern FlagAndMarks g_processor;
}  // namespace cpu

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The flag and the marks: in the processor while this machine is current.
    cpu::FlagAndMarks& cpu();
    Bus bus;
    HostLink link;
    EventQueue events;
    RunLoop* run_loop = nullptr;  // nullptr: the machine's own (pc/run_loop.h)

    // A device's state (the console's, the drives', the DOS files', the
    // printer's, the card's): one object of the device's own type, defined
    // with the device, made when the device is first used and owned here.
    struct Part {
        virtual ~Part() = default;
    };
    enum class PartId { RunLoop, Console, Drives, Cache, Blocks, Devices, Files, Exec, Printer, Card, kCount };
    template <class T>
    [[gnu::always_inline]] T& part() {
        Part* p = parts_[int(T::kId)].get();
        if (!p) [[unlikely]]
            p = make_part<T>();
        return static_cast<T&>(*p);
    }

    // This machine is the current one while a Use lives; the one before is
    // current again after it.
    class Use {
    public:
        explicit Use(Machine& machine);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Machine* before_;
    };

private:
    friend class Use;
    cpu::FlagAndMarks cpu_away_;  // while another machine is current
    template <class T>
    [[gnu::noinline, gnu::cold]] Part* make_part() {
        parts_[int(T::kId)] = std::make_unique<T>();
        return parts_[int(T::kId)].get();
    }
    // Made in the order of first use, let go of in the reverse order of their ids.
    std::unique_ptr<Part> parts_[int(PartId::kCount)];
};

namespace cpu {
extern Machine* g_machine;
}  // namespace cpu
// The current machine.
inline Machine& machine() { return *cpu::g_machine; }
inline cpu::FlagAndMarks& Machine::cpu() { return this == cpu::g_machine ? cpu::g_processor : cpu_away_; }

// ---- the inline common cases --------------------------------------------------
namespace cpu {

// The part of a delivery point that looks at the lines (and the exit request).
// The handlers it runs leave the interrupt flag as they found it (they run with
// it clear, and it is restored after them); what they read of the adapter's
// status port is theirs: the main line's place in the alternation is stored
// again after an interrupt taken at restore_interrupts() (and sti()).
void deliver();
// A read of the adapter's status port that is not the usual one (below), or
// of that port while it is off the bus.
[[gnu::cold, gnu::noinline]] uint8_t status_read_other();
// A read of any other port (device, 8259 or floating bus), with its delivery point.
uint8_t inb_other(uint16_t port);

// A relaxed load: deliver() begins with the acquire fence that pairs with the
// host thread's release store, so the inline paths need no ordering of their
// own. GCC treats any atomic load as a barrier to everything else in memory,
// which would make it read the flag/port word again after every cell of a
// screen write; on x86, where a byte load is an atomic load, the load is
// written as the instruction itself: never left out or merged (volatile), and
// no barrier to anything else.
inline bool host_pending(const FlagAndMarks& c) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    bool set;
    asm volatile("cmpb $0, %1" : "=@ccnz"(set) : "m"(c.attention));
    return set;
#else
    return c.attention.load(std::memory_order_relaxed);
#endif
}
inline bool pending(const FlagAndMarks& c) { return c.own_attention || host_pending(c); }
inline bool pending() { return pending(g_processor); }

}  // namespace cpu

inline void note_activity() { ++cpu::g_processor.activity; }
inline uint64_t keyboard_polls() { return cpu::g_processor.keyboard_polls; }

inline void delivery_point() {
    if (cpu::pending()) [[unlikely]]
        cpu::deliver();
}

// The usual reads of the status port: a careful writer waits for the display
// with interrupts on (after a retrace) and for a retrace with them off (after
// the display).
inline uint8_t inb(uint16_t port) {
    if (port == kAdapterStatusPort) [[likely]] {
        using F = cpu::FlagAndMarks;
        F& s = cpu::g_processor;
        if (s.flag_and_port == (F::kFlag | F::kLastRetrace)) {
            s.flag_and_port = F::kFlag;
            return kStatusDisplay;
        }
        if (s.flag_and_port == 0) {
            s.flag_and_port = F::kLastRetrace;
            return kStatusRetrace;
        }
        return cpu::status_read_other();
    }
    return cpu::inb_other(port);
}

inline void cli() { cpu::g_processor.set_interrupts(false); }

inline bool interrupts_enabled() { return cpu::g_processor.interrupts(); }

// The new flag and port word are worked out first and stored again after an
// interrupt taken here (see deliver()), so that the compiler knows them
// afterwards on either path.
inline void restore_interrupts(bool enabled) {
    cpu::FlagAndMarks& c = cpu::g_processor;
    const unsigned word = (c.flag_and_port & ~cpu::FlagAndMarks::kFlag) | (enabled ? cpu::FlagAndMarks::kFlag : 0u);
    c.flag_and_port = word;
    if (cpu::host_pending(c)) [[unlikely]] {
        cpu::deliver();
        c.flag_and_port = word;
    }
}

inline void sti() { restore_interrupts(true); }

}  // namespace pc
