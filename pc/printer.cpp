// The first parallel port: BIOS printer service and the LPT1/PRN device over one sink.
#include "pc/printer.h"

#include <utility>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::printer {
namespace {

std::unique_ptr<Sink> g_sink;
// Set by a failure, with its status (which may have no bit set), until the
// printer is tried again; meanwhile the device takes nothing.
bool g_failed = false;
uint8_t g_failure = 0;
uint64_t g_taken = 0;

void fail(uint8_t status) {
    g_failed = true;
    g_failure = status;
}

// Sends bytes through the sink, counts what it took and records a failure.
// Returns the bytes taken.
size_t send(const uint8_t* data, size_t count) {
    if (!g_sink) {
        fail(kNotAttached);
        return 0;
    }
    size_t taken = 0;
    uint8_t s = g_sink->write(data, count, taken);
    if (taken > count) taken = count;
    g_taken += taken;
    g_failed = false;
    if (s != kReady || taken < count) {
        fail(s == kReady ? kIoError : s);
        const uint64_t lost = g_sink->take_lost();
        g_taken -= lost < g_taken ? lost : g_taken;
    }
    return taken;
}

// A status test or an initialisation: first any failure the sink found on its
// own (reported once, nothing printed), otherwise a fresh attempt.
uint8_t attempt(const uint8_t* data, size_t count) {
    if (!g_sink) {
        fail(kNotAttached);
        return g_failure;
    }
    // What stands on the screen while the printer is asked (a wait text) is shown
    // first: a printer that does not answer may take a while.
    if (pc::FrontEnd* fe = pc::front_end()) fe->refresh(true);
    if (uint8_t f = g_sink->take_failure()) {
        fail(f);
        return f;
    }
    send(data, count);
    return g_failed ? g_failure : kReady;
}

// The DOS device: every write is handed on at once; the result is what the
// printer took, so that a failure reaches the writer.
size_t device_write(const char* data, size_t count) {
    if (g_failed || count == 0) return 0;
    return send(reinterpret_cast<const uint8_t*>(data), count);
}

void register_devices() {
    static bool done = false;
    if (done) return;
    done = true;
    pc::dos::register_device("LPT1", device_write);
    pc::dos::register_device("PRN", device_write);
}

}  // namespace

void set_sink(std::unique_ptr<Sink> sink) {
    register_devices();
    if (g_sink) g_sink->finish();
    g_sink = std::move(sink);
    g_failed = false;
    g_failure = 0;
}

Sink* sink() { return g_sink.get(); }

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

uint64_t taken() { return g_taken; }

uint8_t end_job() {
    register_devices();
    if (!g_sink) {
        fail(kNotAttached);
        return g_failure;
    }
    if (g_failed) return g_failure;
    if (pc::FrontEnd* fe = pc::front_end()) fe->refresh(true);  // a job may take a while to end
    g_sink->finish();
    if (uint8_t f = g_sink->take_failure()) {
        fail(f);
        return f;
    }
    return kReady;
}

uint8_t status() {
    register_devices();
    if (!g_sink) return kNotAttached;
    return g_failed ? g_failure : kReady;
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
