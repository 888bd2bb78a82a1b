// A machine for driving the MIDI commands directly: drive C: on a temporary
// directory, the headless front end, the console and keyboard started, and a
// card on a FakeTransport (or on a transport of the --midi option) that the
// driver has opened, as the program's start-up leaves it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/headless.h"
#include "pc/card.h"
#include "support/machine.h"
#include "tests/support/fake_transport.h"

namespace testing_support {

struct MidiRig {
    // A card on a FakeTransport; MIDI IN bytes reach the data port at once.
    MidiRig();
    // A card on a FakeTransport with these card options.
    explicit MidiRig(const pc::CardOptions& card_options);
    // A card on the transport that --midi gives (jack, raw:..., loop, sim).
    explicit MidiRig(host::Options options);
    ~MidiRig();

    TestMachine machine;
    host::Headless& screen;
    FakeTransport* fake = nullptr;  // null unless on a FakeTransport

    // True while the capture stage is running: its screen is up and the card is
    // in UART mode, so that received bytes are taken.
    bool capturing() const;
    // The count line of the capture shows n.
    bool count_is(long n) const;
    std::vector<uint8_t> sent() const { return fake ? fake->sent() : std::vector<uint8_t>{}; }
    std::string file(const std::string& name) const { return machine.read(name); }
};

// Runs a command; a script that could not go on fails the test with the screen.
template <class F>
void run(MidiRig& r, F command) {
    try {
        command();
    } catch (const host::ScriptEnded&) {
        ADD_FAILURE() << "the key script could not go on; the screen:\n" << r.screen.dump();
    }
}

}  // namespace testing_support
