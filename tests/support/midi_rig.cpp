#include "tests/support/midi_rig.h"

#include <cstdio>

#include "host/notices.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/console.h"
#include "shell/zemprax.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace testing_support {

namespace {
host::Options no_card() {
    host::Options o;
    o.midi = host::midi_connection("none");
    o.sound = false;
    return o;
}
void start_up() {
    STARTUP();
    MCC_OPEN(0x330, 2);
    MCC_SET_NOSLIH();
}
}  // namespace

namespace {
pc::CardOptions direct_input() {
    pc::CardOptions opt;
    opt.input_byte_us = 0;
    opt.report = host::notices::card_loss;
    return opt;
}
}  // namespace

MidiRig::MidiRig() : MidiRig(direct_input()) {}

MidiRig::MidiRig(const pc::CardOptions& card_options) : machine(no_card()), screen(machine.screen) {
    auto t = std::make_unique<FakeTransport>();
    // Taken before the move empties t; ownership goes to install_card, so fake only observes.
    fake = t.get();
    pc::install_card(0x330, 2, std::move(t), card_options);
    start_up();
}

MidiRig::MidiRig(host::Options options) : machine(std::move(options)), screen(machine.screen) { start_up(); }

MidiRig::~MidiRig() {
    if (pc::card()) pc::card()->drain_output(2000);
}

bool MidiRig::capturing() const {
    return screen.row(2).find(" Press any key to stop Midi Reader ") != std::string::npos && pc::card() &&
           pc::card()->uart_mode();
}

bool MidiRig::count_is(long n) const {
    char want[48];
    // The number is right-aligned in 15 columns, so 42 is padded with 13 blanks.
    std::snprintf(want, sizeof want, "Total bytes received = %15ld", n);
    return screen.row(1).rfind(want, 0) == 0;
}

}  // namespace testing_support
