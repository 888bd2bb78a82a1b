// The first parallel port: BIOS printer service and the LPT1/PRN device over one sink.
#include "pc/printer.h"

#include <utility>

#include "pc/console.h"
#include "pc/dos.h"

namespace pc::printer {
namespace {

std::unique_ptr<Sink> g_sink;
// Status of the last failure, 0 while the printer takes what it is given. While
// it is set, device writes are dropped.
uint8_t g_failure = 0;

// Sends bytes through the sink and records a failure.
uint8_t send(const uint8_t* data, size_t count) {
    if (!g_sink) {
        g_failure = kNotAttached;
        return g_failure;
    }
    uint8_t s = g_sink->write(data, count);
    g_failure = (s == kReady) ? 0 : s;
    return s;
}

// A status test or an initialisation: first any failure the sink found on its
// own (reported once, nothing printed), otherwise a fresh attempt.
uint8_t attempt(const uint8_t* data, size_t count) {
    if (!g_sink) {
        g_failure = kNotAttached;
        return g_failure;
    }
    // What stands on the screen while the printer is asked (a wait text) is shown
    // first: a printer that does not answer may take a while.
    if (pc::FrontEnd* fe = pc::front_end()) fe->refresh(true);
    if (uint8_t f = g_sink->take_failure()) {
        g_failure = f;
        return f;
    }
    return send(data, count);
}

// The DOS device: every write is handed on at once. A failure is not reported to
// the file (the program goes on, as after "Ignore"); the next status test shows it.
size_t device_write(const char* data, size_t count) {
    if (g_failure == 0 && count > 0) send(reinterpret_cast<const uint8_t*>(data), count);
    return count;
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
    g_failure = 0;
}

Sink* sink() { return g_sink.get(); }

uint8_t print_char(uint8_t c) {
    register_devices();
    return attempt(&c, 1);
}

uint8_t initialise() {
    register_devices();
    static const uint8_t reset[2] = {0x1B, '@'};  // ESC @: the Epson printer reset
    return attempt(reset, sizeof reset);
}

uint8_t status() {
    register_devices();
    if (!g_sink) return kNotAttached;
    return g_failure ? g_failure : kReady;
}

void bios_printer(Registers& regs) {
    if (regs.DX != 0) {
        regs.AH = kNotAttached;
        return;
    }
    switch (regs.AH) {
        case 0: regs.AH = print_char(regs.AL); break;
        case 1: regs.AH = initialise(); break;
        case 2: regs.AH = status(); break;
        default: break;  // no such service: registers unchanged
    }
}

}  // namespace pc::printer
