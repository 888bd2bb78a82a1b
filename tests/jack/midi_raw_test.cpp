// The MIDI commands on a raw byte device: a pseudo-terminal whose other side the
// peer program holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/midi.h"
#include "pc/card.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "tests/support/midi_rig.h"

namespace {

using namespace testing_support;

host::Options raw_options(const std::string& pts, bool paced) {
    host::Options o;
    o.midi = host::midi_connection("raw:" + pts);
    o.sound = false;
    if (paced) o.pace = host::Pace::Cable;
    return o;
}

TEST(MidiRaw, CaptureAndProgramChangeOverAPty) {
    MidiPeer peer({"--pty"});
    ASSERT_TRUE(peer.ready());
    ASSERT_FALSE(peer.ready_info().empty());
    MidiRig r(raw_options(peer.ready_info(), false));
    std::string sent;
    r.screen.until([&r] { return r.capturing(); })
        .then([&] { sent = peer.command("hex F0 41 10 42 12 F7 0D 0A 03"); })
        .until([&r] { return r.count_is(9); }, 30000)
        .text(" ")
        .text("n");
    run(r, MIDIREADER);
    EXPECT_EQ(sent, "sent 9");
    // Line-discipline characters (CR, LF, Ctrl+C) pass untouched.
    EXPECT_EQ(r.file("MidiFile.HEX"), "F0 41 10 42 12 F7 \r0D 0A 03 ");

    r.screen.text("1").text("1").text("0").enter().enter();
    run(r, PROGRAMCHANGE);
    ASSERT_TRUE(peer.wait_received(2));
    EXPECT_EQ(peer.recorded(), std::string("\xC9\x00", 2));
}

// The instrument starts its answer while the message is still going out (the
// card holds its output to cable speed): the answer is captured from its first
// byte.
TEST(MidiRaw, AnAnswerThatStartsDuringTheTenSendsIsCapturedWhole) {
    MidiPeer peer({"--pty", "--answer", "F0 06=F0 06 05 7F 01 02 03 04 05 06 F7"});
    ASSERT_TRUE(peer.ready());
    MidiRig r(raw_options(peer.ready_info(), true));
    for (int i = 0; i < 11; ++i) r.screen.enter();
    r.screen.until([&r] { return r.capturing(); }).until([&r] { return r.count_is(11); }, 30000).text(" ").text("n");
    run(r, MIDICOMMAND);
    EXPECT_EQ(r.file("MidiFile.HEX"), "F0 06 05 7F 01 02 03 04 05 06 F7 \r");
    ASSERT_TRUE(peer.wait_received(10));
    EXPECT_EQ(peer.recorded(), std::string("\xF0\x06\x05\x30\x00\x00\x00\x00\x00\xF7", 10));
}

// The device goes away (the other side of the pty closes): the program goes on
// with a card that has nothing plugged in.
TEST(MidiRaw, ADeviceThatGoesAwayLeavesTheProgramRunning) {
    auto peer = std::make_unique<MidiPeer>(std::vector<std::string>{"--pty"});
    ASSERT_TRUE(peer->ready());
    MidiRig r(raw_options(peer->ready_info(), false));
    peer.reset();
    r.screen.until([] { return !pc::card()->transport()->alive(); }, 20000).enter().enter();
    run(r, PROGRAMCHANGE);
    EXPECT_TRUE(pc::card()->drain_output(5000));
    EXPECT_TRUE(r.screen.script_done());
}

TEST(MidiRaw, ADeviceThatDoesNotExistIsAClearError) {
    std::string error;
    host::Options o = raw_options("/nonexistent/midi", false);
    o.drives = {{'C', "/tmp"}};
    EXPECT_FALSE(host::boot(o, error));
    EXPECT_NE(error.find("/nonexistent/midi"), std::string::npos) << error;
}

}  // namespace

namespace {

// An API that is not there (no ALSA sequencer in a container) is a clear
// message at start; where it is there, the ports open.
TEST(MidiApis, AnApiThatIsNotAvailableIsAClearMessage) {
    std::string error;
    host::Options o;
    o.midi = host::midi_connection("alsa");
    o.sound = false;
    o.lpt1 = host::printer_choice("none");
    o.drives = {{'C', "/tmp"}};
    if (host::boot(o, error)) {
        EXPECT_NE(pc::card(), nullptr);
        host::shutdown();
    } else {
        EXPECT_EQ(error.rfind("ALSA: ", 0), 0u) << error;
    }
    error.clear();
    o.midi = host::midi_connection("alsa:no-such-port-anywhere");
    EXPECT_FALSE(host::boot(o, error));
    EXPECT_EQ(error.rfind("ALSA: ", 0), 0u) << error;
}

}  // namespace
