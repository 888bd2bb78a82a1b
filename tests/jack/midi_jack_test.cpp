// The MIDI commands on real JACK MIDI ports: a JACK server of the test's own on
// its dummy driver, the card's transport as client "zemprax", and the peer
// program connected to zemprax:in and zemprax:out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mcc/mcc.h"
#include "midi/midi.h"
#include "pc/card.h"
#include "support/jack_places.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "tests/support/midi_rig.h"

namespace {

using namespace testing_support;

host::Options jack_options(const std::string& midi = "jack") {
    host::Options o;
    o.midi = host::midi_connection(midi);
    o.sound = false;
    return o;
}

// Equal byte strings, or where they part.
::testing::AssertionResult same_bytes(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    auto around = [i](const std::vector<unsigned char>& v) {
        size_t from = i < 8 ? 0 : i - 8;
        return to_hex(
            std::vector<unsigned char>(v.begin() + std::min(from, v.size()), v.begin() + std::min(i + 8, v.size())));
    };
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size() << "; they part at "
                                         << i << ": got ..." << around(got) << "... want ..." << around(want) << "...";
}
std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// A capture of what the peer sends on `peer_command`, ended once `count` bytes
// are shown.
void capture_from_peer(MidiRig& r, MidiPeer& peer, const std::string& peer_command, long count) {
    std::string answer;
    r.screen.until([&r] { return r.capturing(); })
        .then([&] { answer = peer.command(peer_command); })
        .until([&r, count] { return r.count_is(count); }, 60000)
        .text(" ")
        .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
        .text("n");
    run(r, MIDIREADER);
    EXPECT_EQ(answer.rfind("sent", 0), 0u) << answer;
}

struct JackRig {
    JackServer server;
    MidiRig rig{jack_options()};
    MidiPeer peer{{"--jack", "peer", "--connect", "zemprax"}};
};

TEST(MidiJack, SixBytesFromThePeerGiveTheNineteenByteFile) {
    JackRig j;
    ASSERT_TRUE(j.server.running()) << j.server.error();
    ASSERT_TRUE(j.peer.ready());
    capture_from_peer(j.rig, j.peer, "hex F0 41 10 42 12 F7", 6);
    EXPECT_EQ(j.rig.file("MidiFile.HEX"), "F0 41 10 42 12 F7 \r");
}

TEST(MidiJack, Dx7BankIsCapturedAndSentBackByteForByte) {
    JackRig j;
    ASSERT_TRUE(j.peer.ready());
    std::vector<unsigned char> bank = voice_bank();
    ASSERT_EQ(bank.size(), 4104u);
    j.rig.machine.write("BANK.SYX", std::string(bank.begin(), bank.end()));
    capture_from_peer(j.rig, j.peer, "syx " + j.rig.machine.path("BANK.SYX"), 4104);
    EXPECT_TRUE(same_bytes(hex_file_bytes(j.rig.file("MidiFile.HEX")), bank));
    EXPECT_TRUE(j.peer.recorded().empty());

    j.rig.screen.text("C:\\MIDIFILE.HEX")
        .enter()
        .until([&j] { return j.rig.screen.row(24).find("Press any key to continue...") != std::string::npos; }, 60000)
        .text(" ");
    run(j.rig, BULKDATA);
    ASSERT_TRUE(j.peer.wait_received(4104));
    EXPECT_TRUE(same_bytes(bytes_of(j.peer.recorded()), bank));
}

TEST(MidiJack, NotesOfAMidiFileAreCapturedInOrder) {
    JackRig j;
    ASSERT_TRUE(j.peer.ready());
    const std::vector<unsigned char> smf = midi_file();
    j.rig.machine.write("SONG.MID", std::string(smf.begin(), smf.end()));
    std::string file = j.rig.machine.path("SONG.MID");
    std::string notes = j.peer.command("notes " + file);
    ASSERT_EQ(notes, midi_file_notes());
    long count = static_cast<long>((notes.size() + 1) / 3);
    capture_from_peer(j.rig, j.peer, "mid " + file, count);
    // PipeWire's JACK hands a note-on of velocity 0 on as a note-off of
    // velocity 64 (9n kk 00 -> 8n kk 40): the same note, other bytes.
    if (JackServer::pipewire()) {
        for (size_t i = 0; i + 8 <= notes.size(); i += 9) {
            if (notes[i] == '9' && notes.compare(i + 6, 2, "00") == 0) {
                notes[i] = '8';
                notes.replace(i + 6, 2, "40");
            }
        }
    }
    EXPECT_EQ(to_hex(hex_file_bytes(j.rig.file("MidiFile.HEX"))).substr(0, 200), notes.substr(0, 200));
    EXPECT_TRUE(to_hex(hex_file_bytes(j.rig.file("MidiFile.HEX"))) == notes);
}

// PipeWire's JACK now and then drops what passes between two freshly linked
// clients (see the README): there the command may be tried three times, and
// the request and its answer must pass whole in one of them.
TEST(MidiJack, DefaultSysExReachesThePeerAndItsAnswerIsCaptured) {
    JackServer server;
    MidiRig r(jack_options());
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax", "--answer",
                   "F0 06 05 30 00 00 00 00 00 F7=F0 06 05 11 22 33 44 F7 F8"});
    ASSERT_TRUE(peer.ready());
    const std::string request("\xF0\x06\x05\x30\x00\x00\x00\x00\x00\xF7", 10);
    const int tries = JackServer::pipewire() ? 3 : 1;
    for (int t = 0; t < tries; ++t) {
        std::remove(r.machine.path("MidiFile.HEX").c_str());
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(t + 1 < tries ? 5 : 30);
        for (int i = 0; i < 11; ++i) r.screen.enter();
        r.screen.until([&r] { return r.capturing(); })
            .until([&r, give_up] { return r.count_is(9) || std::chrono::steady_clock::now() > give_up; }, 35000)
            .text(" ")
            .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
            .text("n");
        run(r, MIDICOMMAND);
        if (r.file("MidiFile.HEX") == "F0 06 05 11 22 33 44 F7 \rF8 ") break;
    }
    const std::string recorded = peer.recorded();
    EXPECT_TRUE(recorded.size() >= request.size() &&
                recorded.compare(recorded.size() - request.size(), request.size(), request) == 0);
    if (tries == 1) {
        EXPECT_EQ(recorded, request);
    }
    // Timing clock (F8) is received too.
    EXPECT_EQ(r.file("MidiFile.HEX"), "F0 06 05 11 22 33 44 F7 \rF8 ");
}

TEST(MidiJack, ProgramChangeReachesThePeer) {
    JackRig j;
    ASSERT_TRUE(j.peer.ready());
    j.rig.screen.text("110").enter().enter();  // channel 10, program 1
    run(j.rig, PROGRAMCHANGE);
    ASSERT_TRUE(j.peer.wait_received(2));
    EXPECT_EQ(j.peer.recorded(), std::string("\xC9\x00", 2));
}

TEST(MidiJack, APatternConnectsToAnExistingPortAndAMissOrNoServerIsAClearError) {
    JackServer server;
    MidiPeer peer({"--jack", "synth"});
    ASSERT_TRUE(peer.ready());
    {
        MidiRig r(jack_options("jack:synth"));
        r.screen.text("1").text("1").text("0").enter().enter();
        run(r, PROGRAMCHANGE);
        ASSERT_TRUE(peer.wait_received(2));
        EXPECT_EQ(peer.recorded(), std::string("\xC9\x00", 2));
    }
    // --list-midi shows the peer's ports.
    std::string listing;
    if (FILE* p = popen((std::string(ZEMPRAX_BINARY) + " --list-midi 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) listing.append(buf, n);
        EXPECT_EQ(pclose(p), 0);
    }
    EXPECT_NE(listing.find("synth:out"), std::string::npos) << listing;
    EXPECT_NE(listing.find("synth:in"), std::string::npos) << listing;

    std::string error;
    host::Options o = jack_options("jack:no-such-port");
    o.drives = {{'C', "/tmp"}};
    EXPECT_FALSE(host::boot(o, error));
    EXPECT_NE(error.find("no MIDI port matches \"no-such-port\""), std::string::npos) << error;
    server.stop();
    error.clear();
    o.midi = host::midi_connection("jack");
    EXPECT_FALSE(host::boot(o, error));
    EXPECT_NE(error.find("no JACK server is running"), std::string::npos) << error;
}

// The server goes away in the middle of a capture: the capture goes on and ends
// normally with what arrived, and the card then behaves as one with nothing
// plugged in.
TEST(MidiJack, AServerThatStopsMidCaptureLeavesTheProgramRunning) {
    JackRig j;
    ASSERT_TRUE(j.peer.ready());
    j.rig.screen.until([&j] { return j.rig.capturing(); })
        .then([&j] { j.peer.command("hex 90 3C 64"); })
        .until([&j] { return j.rig.count_is(3); }, 30000)
        .then([&j] { j.server.stop(); })
        .until([] { return !pc::card()->transport()->alive(); }, 30000)
        .text(" ")
        .text("n");
    run(j.rig, MIDIREADER);
    EXPECT_EQ(j.rig.file("MidiFile.HEX"), "90 3C 64 ");
    EXPECT_FALSE(pc::card()->uart_mode());
    // Sending now goes nowhere, quickly, and nothing breaks.
    j.rig.screen.enter().enter();
    run(j.rig, PROGRAMCHANGE);
    EXPECT_TRUE(pc::card()->drain_output(5000));
    EXPECT_TRUE(j.rig.screen.script_done());
}

// The card's byte stream framed into JACK messages: running status expanded,
// real time inside System Exclusive, and a data byte with no status counted.
TEST(MidiJack, TheOutputIsFramedAndWhatCannotBeFramedIsCounted) {
    JackRig j;
    ASSERT_TRUE(j.peer.ready());
    j.rig.machine.write("MIX.HEX", "90 3C 40 3E 40 F0 01 F8 02 F7 12 C0 05");
    j.rig.screen.text("C:\\MIX.HEX")
        .enter()
        .until([&j] { return j.rig.screen.row(24).find("Press any key to continue...") != std::string::npos; })
        .text(" ");
    run(j.rig, BULKDATA);
    ASSERT_TRUE(j.peer.wait_received(13));
    // The System Exclusive is one event, so the timing clock inside it goes first.
    EXPECT_EQ(to_hex(bytes_of(j.peer.recorded())), "90 3C 40 90 3E 40 F8 F0 01 02 F7 C0 05");
    EXPECT_TRUE(pc::card()->drain_output(3000));
    EXPECT_EQ(pc::card()->stats().send_failed, 1u);
}

// Pacing for slow instruments: cable speed and a pause after each F7; the dump
// arrives whole.
TEST(MidiJack, APacedDumpArrivesWhole) {
    JackServer server;
    host::Options o = jack_options();
    o.pace = host::Pace::Cable;
    o.pace_sysex_ms = 20;
    MidiRig r(o);
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax"});
    ASSERT_TRUE(peer.ready());
    std::vector<unsigned char> bank = voice_bank();
    // Two messages, so that the pause after F7 comes between them.
    std::string text;
    char g[4];
    for (int k = 0; k < 2; ++k)
        for (unsigned char b : bank) {
            std::snprintf(g, sizeof g, "%02X ", b);
            text += g;
        }
    r.machine.write("BANK.HEX", text);
    r.screen.text("C:\\BANK.HEX")
        .enter()
        .until([&r] { return r.screen.row(24).find("Press any key to continue...") != std::string::npos; }, 60000)
        .text(" ");
    run(r, BULKDATA);
    ASSERT_TRUE(peer.wait_received(2 * 4104, 30000));
    std::vector<unsigned char> expect = bank;
    expect.insert(expect.end(), bank.begin(), bank.end());
    EXPECT_TRUE(same_bytes(bytes_of(peer.recorded()), expect));
    EXPECT_EQ(pc::card()->stats().send_failed, 0u);
}

// A killed jackd keeps its place in the machine-wide table of eight servers;
// with eight such leftovers no jackd starts at all, for these tests or a user.
// The tests' servers take the places of servers that no longer run back.
TEST(MidiJack, PlacesThatKilledServersLeftAreTakenBack) {
    if (JackServer::pipewire()) GTEST_SKIP() << "jackd only";
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    auto held = [&server] {
        auto e = jack_registry::entries();
        return std::any_of(e.begin(), e.end(), [&](const auto& x) { return x.name == server.name(); });
    };
    ASSERT_TRUE(held());
    server.stop(true);
    ASSERT_TRUE(held()) << "a killed server keeps its place";
    EXPECT_GE(jack_registry::reclaim_stale_jack_servers(), 1);
    EXPECT_FALSE(held());
    EXPECT_TRUE(server.restart()) << server.error();
}

}  // namespace
