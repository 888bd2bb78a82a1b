// MIDI IN on a real JACK server (jackd, or PipeWire's JACK under pw-jack): a
// burst far larger than the card's input queue, and what could not be kept
// told in the window title and at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/jack_transport.h"
#include "mcc/mcc.h"
#include "midi/midi.h"
#include "pc/card.h"
#include "host/notices.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "tests/support/midi_rig.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<unsigned char>;

host::Options jack_options() {
    host::Options o;
    o.midi = host::midi_connection("none");
    o.sound = false;
    return o;
}

// A capture while the peer sends 256 KiB at once into an input queue of 16 KiB:
// what the queue could not take is lost, counted exactly, and told; what it
// took arrives in order.
TEST(MidiJackIn, ABurstLargerThanTheInputQueueIsToldAsLost) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiRig r(jack_options());
    std::string error;
    auto transport = host::make_jack_transport("", error);
    ASSERT_TRUE(transport) << error;
    pc::CardOptions small;
    small.input_queue_bytes = 16 * 1024;
    small.report = host::notices::card_loss;
    ASSERT_TRUE(pc::install_card(0x330, 2, std::move(transport), small));
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_NOSLIH();
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax"});
    ASSERT_TRUE(peer.ready());
    Bytes burst;
    for (int m = 0; m < 64; ++m) {
        burst.push_back(0xF0);
        for (int i = 0; i < 4094; ++i) burst.push_back(static_cast<unsigned char>((m + i) & 0x7F));
        burst.push_back(0xF7);
    }
    const std::string syx = r.machine.path("burst.syx");
    r.machine.write("burst.syx", std::string(burst.begin(), burst.end()));
    std::string answer;
    uint64_t lost = 0;
    r.screen.until([&r] { return r.capturing(); })
        .then([&] { answer = peer.command("syx " + syx); })
        .until(
            [&] {
                lost = host::notices::losses(host::notices::Loss::InputOverflow);
                return lost > 0 && pc::card()->stats().received + lost >= burst.size() &&
                       r.count_is(long(pc::card()->stats().received));
            },
            60000)
        .text(" ")
        .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
        .text("n");
    run(r, MIDIREADER);
    EXPECT_EQ(answer, "sent " + std::to_string(burst.size()));
    const Bytes got = hex_file_bytes(r.file("MidiFile.HEX"));
    EXPECT_EQ(got.size() + lost, burst.size()) << "every byte either kept or counted as lost";
    // What was kept is the burst with pieces missing, in order.
    size_t at = 0;
    for (unsigned char b : got) {
        while (at < burst.size() && burst[at] != b) ++at;
        ASSERT_LT(at++, burst.size()) << "a byte out of order";
    }
    EXPECT_NE(host::notices::title().find(std::to_string(lost) + " bytes IN lost"), std::string::npos)
        << host::notices::title();
    EXPECT_EQ(host::notices::exit_lines().front(),
              "MIDI IN bytes lost: the card's input queue was full: " + std::to_string(lost));
}

// A client that makes the graph late while a capture receives: the cycles
// the program could not see into (an xrun the server reports, cycles its own
// callback missed) are counted and told, in the window title while it runs
// and in a line at the end; before the transfer, nothing is told.
TEST(MidiJackIn, ACycleTheGraphWasLateInDuringATransferIsTold) {
    // PipeWire's graph waits for a late client without an xrun for the others
    // (nothing is lost, nothing reported): jackd's cycles are the case here.
    if (JackServer::pipewire()) GTEST_SKIP() << "PipeWire reports no xrun to the other clients of a late one";
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiRig r(jack_options());
    std::string error;
    auto transport = host::make_jack_transport("", error);
    ASSERT_TRUE(transport) << error;
    ASSERT_TRUE(pc::install_card(0x330, 2, std::move(transport), pc::CardOptions{}));
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_NOSLIH();
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax", "--cycle-bytes", "256"});
    MidiPeer staller({"--jack", "staller"});
    ASSERT_TRUE(peer.ready() && staller.ready());
    // Late before any transfer: no bytes are at stake, nothing is told.
    EXPECT_EQ(staller.command("stall 60"), "stalled 60");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(host::notices::late(host::notices::Late::Xrun) + host::notices::late(host::notices::Late::OwnCycle), 0u)
        << host::notices::title();
    Bytes stream;
    for (int m = 0; m < 64; ++m) {
        stream.push_back(0xF0);
        for (int i = 0; i < 1022; ++i) stream.push_back(static_cast<unsigned char>((m + i) & 0x7F));
        stream.push_back(0xF7);
    }
    const std::string syx = r.machine.path("stream.syx");
    r.machine.write("stream.syx", std::string(stream.begin(), stream.end()));
    std::thread sending;
    r.screen.until([&r] { return r.capturing(); })
        .then([&] { sending = std::thread([&] { peer.command("syx " + syx); }); })
        .until([&r] { return pc::card()->stats().received > 4096; }, 20000)
        .then([&] { staller.command("stall 60"); })
        .until(
            [] {
                return host::notices::late(host::notices::Late::Xrun) + host::notices::late(host::notices::Late::OwnCycle) > 0;
            },
            20000)
        .text(" ")
        .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
        .text("n");
    run(r, MIDIREADER);
    if (sending.joinable()) sending.join();
    const std::string title = host::notices::title();
    EXPECT_TRUE(title.find("xruns") != std::string::npos || title.find("late JACK cycles") != std::string::npos)
        << title;
    bool line = false;
    for (const std::string& l : host::notices::exit_lines())
        line = line || (l.rfind("MIDI connection: ", 0) == 0 && l.find("may be lost") != std::string::npos);
    EXPECT_TRUE(line) << "a line at the end";
}

}  // namespace
