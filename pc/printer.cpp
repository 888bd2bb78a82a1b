// The first parallel port: BIOS printer service and the LPT1/PRN device over one sink.
#include "pc/printer.h"

#include <utility>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::printer {
namespace {

// The port's state: the sink behind it, the last failure and what it took.
struct Port : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Printer;
    std::unique_ptr<Sink> sink;
    // Set by a failure, with its status (which may have no bit set), until the
    // printer is tried again; meanwhile the device takes nothing.
    bool failed = false;
    uint8_t failure = 0;
    uint64_t taken = 0;
    bool devices_registered = false;
};

Port& port() { return machine().part<Port>(); }

void fail(uint8_t status) {
    Port& p = port();
    p.failed = true;
    p.failure = status;
}

// Sends bytes through the sink, counts what it took and records a failure.
// Returns the bytes taken.
size_t send(const uint8_t* data, size_t count) {
    Port& p = port();
    if (!p.sink) {
        fail(kNotAttached);
        return 0;
    }
    size_t taken = 0;
    uint8_t st = p.sink->write(data, count, taken);
    if (taken > count) taken = count;
    p.taken += taken;
    p.failed = false;
    if (st != kReady || taken < count) {
        fail(st == kReady ? kIoError : st);
        const uint64_t lost = p.sink->take_lost();
        p.taken -= lost < p.taken ? lost : p.taken;
    }
    return taken;
}

// A status test or an initialisation: first any failure the sink found on its
// own (reported once, nothing printed), otherwise a fresh attempt.
uint8_t attempt(const uint8_t* data, size_t count) {
    Port& p = port();
    if (!p.sink) {
        fail(kNotAttached);
        return p.failure;
    }
    // What stands on the screen while the printer is asked (a wait text) is shown
    // first: a printer that does not answer may take a while.
    if (pc::FrontEnd* fe = pc::front_end()) fe->refresh(true);
    if (uint8_t f = p.sink->take_failure()) {
        fail(f);
        return f;
    }
    send(data, count);
    return p.failed ? p.failure : kReady;
}

// The DOS device: every write is handed on at once; the result is what the
// printer took, so that a failure reaches the writer.
size_t device_write(const char* data, size_t count) {
    if (port().failed || count == 0) return 0;
    return send(reinterpret_cast<const uint8_t*>(data), count);
}

void register_devices() {
    Port& p = port();
    if (p.devices_registered) return;
    p.devices_registered = true;
    pc::dos::register_device("LPT1", device_write);
    pc::dos::register_device("PRN", device_write);
}

}  // namespace

void set_sink(std::unique_ptr<Sink> sink) {
    register_devices();
    Port& p = port();
    if (p.sink) p.sink->finish();
    p.sink = std::move(sink);
    p.failed = false;
    p.failure = 0;
}

Sink* sink() { return port().sink.get(); }

uint8_t print_char(uint8_t c) {
    pc::note_activity();
    register_devices();
    return attempt(&c, 1);
}

uint8_t initialise() {
    register_devices();
    static const uint8_t reset[2] = {0x1B, '@'};  // ESC @: the Epson printer reset
    return attempt(reset, sizeof reset);
}

uint64_t taken() { return port().taken; }

uint8_t end_job() {
    register_devices();
    Port& p = port();
    if (!p.sink) {
        fail(kNotAttached);
        return p.failure;
    }
    if (p.failed) return p.failure;
    if (pc::FrontEnd* fe = pc::front_end()) fe->refresh(true);  // a job may take a while to end
    p.sink->finish();
    if (uint8_t f = p.sink->take_failure()) {
        fail(f);
        return f;
    }
    return kReady;
}

uint8_t status() {
    register_devices();
    const Port& p = port();
    if (!p.sink) return kNotAttached;
    return p.failed ? p.failure : kReady;
}

void bios_printer(Registers& regs) {
    if (regs.DX != 0) {
        regs.AH = kNotAttached;
        return;
    }
    switch (regs.AH) {
        case 0:
            regs.AH = print_char(regs.AL);
            break;
        case 1:
            regs.AH = initialise();
            break;
        case 2:
            regs.AH = status();
            break;
        default:
            break;  // no such service: registers unchanged
    }
}

}  // namespace pc::printer
