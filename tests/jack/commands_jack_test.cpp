// The host commands on real JACK MIDI ports: a JACK server of the test's own on
// its dummy driver (or a PipeWire graph), the peer program as the instrument,
// and `--midi jack:peer` connecting the command to it before the first byte.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/smf.h"
#include "host/sim_instrument.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::string hex_of(const std::string& s) { return to_hex(std::vector<unsigned char>(s.begin(), s.end())); }
std::string from_hex(const std::string& h) {
    const std::vector<unsigned char> b = hex_file_bytes(h);
    return std::string(b.begin(), b.end());
}

// A run in which the graph was late (an xrun the server reported, a cycle our
// client missed) fails, as it must, with the lateness told: on a machine busy
// with other tests that says how busy the machine was, not what is tested
// here. Such a run is made again (three runs at most), and only then: when the
// run failed telling lateness and the server itself named a late cycle in it
// (jackd's log; PipeWire's JACK keeps none, and there the lateness the
// command told came from the server's own xrun report). Any other result
// stands, and every run made again is shown. What lateness does is the
// late-cycle tests' (midi_jack_in_test).
bool told_lateness(const ProgramResult& r) {
    return r.code == 1 &&
           (r.err.find(" xrun") != std::string::npos || r.err.find("JACK client was late in") != std::string::npos);
}
bool server_named_lateness(const JackServer& server, size_t mark) {
    return JackServer::pipewire() || server.late_cycles(mark) > 0;
}
// runs: how many runs it took (a peer then holds what the late ones sent too).
template <class Run>
ProgramResult on_time(const JackServer& server, Run run, int* runs = nullptr) {
    size_t mark = server.log_mark();
    ProgramResult r = run();
    int n = 1;
    for (; n < 3 && told_lateness(r) && server_named_lateness(server, mark); ++n) {
        std::printf("run %d was late (the server named it), so it runs again:\n%s\n", n, r.err.c_str());
        mark = server.log_mark();
        r = run();
    }
    if (runs) *runs += n;
    return r;
}
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A server that keeps what it says (the late cycles it names); synchronous
// unless asked, or as users start it.
testing_support::JackOptions logged(bool asynchronous = false) {
    testing_support::JackOptions o;
    o.asynchronous = asynchronous;
    o.keep_log = true;
    return o;
}

struct JackPeer {
    JackServer server;
    TempDir dir;
    MidiPeer peer;
    explicit JackPeer(std::vector<std::string> args = {"--jack", "peer"}, bool asynchronous = false)
        : server(logged(asynchronous)), peer(std::move(args)) {}
};

// True once zemprax:in takes what peer:out sends; a moment more lets the
// command start listening behind the connection it made.
bool connected_to_peer() {
    jack_status_t st;
    jack_client_t* c = jack_client_open("probe", JackNoStartServer, &st);
    if (!c) return false;
    bool ok = false;
    for (int i = 0; i < 3000 && !ok; ++i) {
        jack_port_t* in = jack_port_by_name(c, "zemprax:in");
        ok = in && jack_port_connected_to(in, "peer:out");
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_client_close(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return ok;
}

// A bank of System Exclusive messages: the simulated instrument's patches again and again.
std::string bank(int messages) {
    std::string s;
    for (int i = 0; i < messages; ++i) s += bytes(host::SimInstrument::builtin_patch(i % 4));
    return s;
}

TEST(CommandsJack, SendDeliversEveryKindOfFileWholeBeforeItEnds) {
    JackPeer j;
    ASSERT_TRUE(j.server.running()) << j.server.error();
    ASSERT_TRUE(j.peer.ready());
    const std::string big = bank(241);  // 65,552 bytes: more than the transport holds at once
    j.dir.write("big.syx", big);
    j.dir.write("one.syx", bytes(host::SimInstrument::builtin_patch(2)));
    ASSERT_EQ(run_zemprax({"convert", "one.syx", "one.hex", "-q"}, j.dir.path).code, 0);
    ASSERT_EQ(run_zemprax({"convert", "one.syx", "one.mid", "-q"}, j.dir.path).code, 0);

    int runs = 0;
    ProgramResult r = on_time(
        j.server, [&] {
            return run_zemprax({"send", "one.hex", "big.syx", "one.mid", "--midi", "jack:peer"}, j.dir.path);
        },
        &runs);
    ASSERT_EQ(r.code, 0) << shown(r);
    EXPECT_NE(r.err.find("sent 66,096 bytes, 243 messages to peer:in in "), std::string::npos) << r.err;
    const std::string one = bytes(host::SimInstrument::builtin_patch(2));
    const std::string want = one + big + one;
    // The command ended once every byte had left: the peer has them all.
    ASSERT_TRUE(j.peer.wait_received(want.size(), 20000)) << j.peer.recorded().size();
    if (runs == 1) {
        EXPECT_TRUE(j.peer.recorded() == want);
    } else {
        EXPECT_TRUE(ends_with(j.peer.recorded(), want));
    }
}

TEST(CommandsJack, TimingSendsEveryEventOfAMidiFileInTheOrderOfTheirTimes) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    // Two tracks: notes with running status, and a System Exclusive between them.
    auto be = [](std::vector<uint8_t>& f, uint32_t v, int n) {
        while (n-- > 0) f.push_back(uint8_t(v >> (8 * n)));
    };
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd'};
    be(f, 6, 4), be(f, 1, 2), be(f, 2, 2), be(f, 480, 2);
    const std::vector<std::vector<uint8_t>> tracks = {
        {0x00, 0x90, 0x3C, 0x64, 0x60, 0x3E, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00},
        {0x50, 0xF0, 0x03, 0x43, 0x10, 0xF7, 0x20, 0xC0, 0x05, 0x00, 0xFF, 0x2F, 0x00},
    };
    for (const auto& t : tracks) {
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        be(f, uint32_t(t.size()), 4);
        f.insert(f.end(), t.begin(), t.end());
    }
    j.dir.write("song.mid", bytes(f));
    int runs = 0;
    ProgramResult r = on_time(
        j.server, [&] {
            return run_zemprax({"--midi", "jack:peer", "send", "--timing", "song.mid"}, j.dir.path);
        },
        &runs);
    ASSERT_EQ(r.code, 0) << shown(r);
    ASSERT_TRUE(j.peer.wait_received(15));
    // Ticks 0, 80, 96, 112, 192.
    const std::string sent = hex_of(j.peer.recorded());
    const std::string want = "90 3C 64 F0 43 10 F7 90 3E 64 C0 05 80 3C 00";
    if (runs == 1) {
        EXPECT_EQ(sent, want);
    } else {
        EXPECT_TRUE(ends_with(sent, want)) << sent;
    }
}

// A receive from the peer: the command starts, connects, and then the peer
// sends `peer_hex`.
ProgramResult receive_from_peer(JackPeer& j, std::vector<std::string> args, const std::string& peer_hex) {
    args.insert(args.end(), {"--midi", "jack:peer"});
    return on_time(j.server, [&] {
        Program p(args, j.dir.path);
        EXPECT_TRUE(connected_to_peer());
        j.peer.command("hex " + peer_hex);
        return p.wait();
    });
}

TEST(CommandsJack, ReceiveKeepsSystemExclusiveOrEverythingAndTellsWhatWasCutShort) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    ProgramResult r =
        receive_from_peer(j, {"receive", "two.syx", "--messages", "2"}, "F0 01 F7 90 3C 64 F8 F0 02 03 F7 F0 09 F7");
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(hex_of(j.dir.read("two.syx")), "F0 01 F7 F0 02 03 F7");
    EXPECT_NE(r.err.find("two.syx: 2 System Exclusive messages, 7 bytes from peer:out (4 other bytes not kept"),
              std::string::npos)
        << r.err;

    r = receive_from_peer(j, {"receive", "all.hex", "--all", "--idle", "0.5"}, "F0 01 F7 90 3C 64 F8");
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(j.dir.read("all.hex"), "F0 01 F7 \r90 3C 64 F8 ");

    // Not done whole: what came stays in the part file, and OUT is not made.
    r = receive_from_peer(j, {"receive", "cut.syx", "--idle", "0.5"}, "F0 01 02 90 3C 64 F0 05 F7 F0 06");
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_FALSE(j.dir.exists("cut.syx"));
    EXPECT_EQ(hex_of(j.dir.read("cut.syx.part")), "F0 05 F7");
    EXPECT_EQ(r.err.rfind("zemprax: cut.syx.part: 1 System Exclusive message, 3 bytes from peer:out", 0), 0) << r.err;
    EXPECT_NE(r.err.find("1 System Exclusive message was cut short by another status byte (3 bytes, not kept)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the last System Exclusive message had not ended (2 bytes, not kept)"), std::string::npos)
        << r.err;

    // Ctrl-C keeps what came (the progress line on a terminal tells when it came).
    Program p({"receive", "kept.syx", "--midi", "jack:peer"}, j.dir.path, true);
    ASSERT_TRUE(connected_to_peer());
    j.peer.command("hex F0 7E 00 F7");
    ASSERT_TRUE(p.wait_for("receiving: 4 bytes, 1 System Exclusive message"));
    p.signal(SIGINT);
    r = p.wait();
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(hex_of(j.dir.read("kept.syx")), "F0 7E 00 F7");
}

TEST(CommandsJack, RequestSendsTheMessageAndRecordsTheAnswer) {
    JackPeer j({"--jack", "peer", "--answer", "F0 7E 7F 06 01 F7=F0 7E 01 06 02 43 00 41 02 00 F7 FE"});
    ASSERT_TRUE(j.peer.ready());
    int runs = 0;
    ProgramResult r = on_time(
        j.server, [&] {
            return run_zemprax({"request", "F0 7E 7F 06 01 F7", "-o", "id.hex", "--midi", "jack:peer"}, j.dir.path);
        },
        &runs);
    EXPECT_EQ(r.code, 0) << shown(r);
    std::string asked;
    for (int i = 0; i < runs; ++i) asked += std::string("\xF0\x7E\x7F\x06\x01\xF7");
    EXPECT_EQ(j.peer.recorded(), asked);
    EXPECT_EQ(j.dir.read("id.hex"), "F0 7E 01 06 02 43 00 41 02 00 F7 \r");
}

// The command lines a musician types, with their exit codes and what they
// say: the port the bytes reached, or that nothing took them; bytes and
// messages counted as they are in the file; ports named as musicians name
// them.
TEST(CommandsJack, TheSummaryNamesThePortAndIsTheTruth) {
    JackPeer j({"--jack", "DX7-01"});
    ASSERT_TRUE(j.server.running()) << j.server.error();
    ASSERT_TRUE(j.peer.ready());
    MidiPeer other({"--jack", "dx7-02"});
    ASSERT_TRUE(other.ready());
    j.dir.write("a.syx", std::string("\xF0\x01\x02\xF7\x90\x3C\x64\x3E\x64", 9));
    std::string running("\x90\x3C\x64", 3);
    for (int i = 0; i < 9; ++i) running += std::string{char(0x3D + i), 0x64};
    j.dir.write("running.syx", running);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* told;
    };
    const std::vector<Case> cases = {
        {{"send", "a.syx", "--midi", "jack:DX7-01"}, 0, "sent 9 bytes, 3 messages to DX7-01:in in "},
        {{"send", "a.syx", "--midi", "jack:dx7-01"}, 0, "sent 9 bytes, 3 messages to DX7-01:in in "},
        {{"send", "running.syx", "--midi", "jack:DX7-01:in"}, 0, "sent 21 bytes, 10 messages to DX7-01:in in "},
        {{"send", "a.syx", "--midi", "jack"}, 1, "not delivered: 9 bytes, 3 messages: nothing took them"},
        {{"send", "running.syx", "--midi", "jack"}, 1, "not delivered: 21 bytes, 10 messages: nothing took them"},
        {{"send", "a.syx", "--midi", "jack:dx7"},
         2,
         "JACK: \"dx7\" matches several MIDI ports: DX7-01:out, dx7-02:out, DX7-01:in, dx7-02:in"},
        {{"send", "a.syx", "--midi", "jack:TX81Z"}, 2, "JACK: no MIDI port matches \"TX81Z\" (see 'zemprax ports')"},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        ProgramResult r = on_time(j.server, [&] { return run_zemprax(c.args, j.dir.path); }, &runs);
        EXPECT_EQ(r.code, c.code) << shown(r);
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        if (c.code != 0) {
            EXPECT_EQ(r.err.find("sent "), std::string::npos) << r.err;
        }
    }
    // JACK carries whole messages: the notes in running status arrive each with its status.
    std::string expanded;
    for (int i = 0; i < 10; ++i) expanded += std::string{'\x90', char(0x3C + i), 0x64};
    ASSERT_TRUE(j.peer.wait_received(10 + 10 + 30));
    if (runs == int(cases.size())) {
        EXPECT_EQ(hex_of(j.peer.recorded()),
                  hex_of(std::string("\xF0\x01\x02\xF7\x90\x3C\x64\x90\x3E\x64", 10) +
                         std::string("\xF0\x01\x02\xF7\x90\x3C\x64\x90\x3E\x64", 10) + expanded));
    } else {
        EXPECT_TRUE(ends_with(j.peer.recorded(), expanded));  // a late run sent some twice
    }
}

// The receivers a musician's script meets, each closing its port in the very
// cycle that brought it the last byte it wanted: a plain libjack client, a
// python-rtmidi script and another zemprax receive. Started before the send,
// each named by the pattern the send is given.
struct Receiver {
    const char* kind;
    const char* pattern;
    std::function<std::unique_ptr<LineProgram>(JackPeer&, size_t)> start;
    std::function<std::string(JackPeer&, LineProgram&)> got;  // the bytes it received
};

std::vector<Receiver> leaving_receivers() {
    return {
        {"a plain libjack client", "synth",
         [](JackPeer& j, size_t n) {
             return std::make_unique<LineProgram>(std::vector<std::string>{plain_jack_tool(), "receive", "synth",
                                                                           j.dir.at("plain.bin"), "--leave-after",
                                                                           std::to_string(n)},
                                                  "ready");
         },
         [](JackPeer& j, LineProgram& p) {
             p.line(20000);  // "left N", once its file is written
             return j.dir.read("plain.bin");
         }},
        {"a python-rtmidi script", "pyrecv",
         [](JackPeer&, size_t n) {
             return std::make_unique<LineProgram>(
                 std::vector<std::string>{"/usr/bin/python3",
                                          std::string(ZEMPRAX_TEST_SOURCE_DIR) + "/jack/rtmidi_receive.py", "-",
                                          std::to_string(n)},
                 "ready");
         },
         [](JackPeer&, LineProgram& p) {
             std::string all;
             for (std::string line = p.line(20000); !line.empty() && line.rfind("left", 0) != 0; line = p.line(20000))
                 all += from_hex(line);
             return all;
         }},
        {"another zemprax receive --messages N", "zemprax:in",
         [](JackPeer& j, size_t) {
             j.dir.write("count.txt", "");
             auto p = std::make_unique<LineProgram>(std::vector<std::string>{ZEMPRAX_BINARY, "receive",
                                                                             j.dir.at("got.syx"), "--messages", "8",
                                                                             "--midi", "jack", "-q"});
             EXPECT_TRUE(JackServer::port_appears("zemprax:in"));
             return p;
         },
         [](JackPeer& j, LineProgram& p) {
             wait_exit(p.pid(), 20000);
             return j.dir.read("got.syx");
         }},
    };
}

// A receiver that goes once it has every byte is no failure, twenty runs in a
// row for each kind, none made again but for a late cycle the server named;
// on a server started as users start it (jackd asynchronous: a synchronous
// one waits seconds for a client that ends while it is active).
TEST(CommandsJack, AReceiverThatLeavesWithTheLastByteIsNoFailure) {
    JackPeer j({"--jack", "peer"}, true);
    ASSERT_TRUE(j.peer.ready());
    const std::string all = bank(8);
    j.dir.write("bank.syx", all);
    for (const Receiver& kind : leaving_receivers()) {
        for (int run_no = 0; run_no < 20; ++run_no) {
            SCOPED_TRACE(std::string(kind.kind) + ", run " + std::to_string(run_no + 1));
            std::unique_ptr<LineProgram> receiver;
            std::string got;
            ProgramResult r = on_time(j.server, [&] {
                j.dir.write("got.syx", "");
                receiver = kind.start(j, all.size());
                EXPECT_TRUE(receiver->ready() || std::string(kind.pattern) == "zemprax:in");
                ProgramResult sent = run_zemprax({"send", "bank.syx", "--midi", std::string("jack:") + kind.pattern},
                                                 j.dir.path);
                got = kind.got(j, *receiver);
                receiver.reset();
                return sent;
            });
            EXPECT_EQ(r.code, 0) << shown(r);
            EXPECT_EQ(r.err.rfind("sent 2,176 bytes, 8 messages to ", 0), 0) << r.err;
            EXPECT_EQ(hex_of(got), hex_of(all));
            if (r.code != 0) break;
        }
    }
}

// A receiver that goes before the end: what did not reach it is told, and
// the summary says how many messages it had whole.
TEST(CommandsJack, AReceiverThatLeavesEarlyIsToldAsWhatWasNotDelivered) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    const std::string all = bank(8);
    j.dir.write("bank.syx", all);
    std::unique_ptr<LineProgram> receiver;
    std::string got;
    ProgramResult r = on_time(j.server, [&] {
        receiver = leaving_receivers()[0].start(j, 4 * 272);
        ProgramResult sent =
            run_zemprax({"send", "bank.syx", "--midi", "jack:synth", "--pace-sysex", "100"}, j.dir.path);
        got = leaving_receivers()[0].got(j, *receiver);
        receiver.reset();
        return sent;
    });
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_EQ(r.err.rfind("zemprax: 1,088 of 2,176 bytes were not delivered: 4 of 8 messages were sent whole "
                          "(1,088 of 2,176 bytes) to synth:in",
                          0),
              0)
        << r.err;
    EXPECT_NE(r.err.find("MIDI OUT bytes not sent: no connection took them: 1088"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MIDI connection: JACK port synth:in went away"), std::string::npos) << r.err;
    EXPECT_EQ(hex_of(got), hex_of(all.substr(0, 4 * 272)));
}

// A receiver that makes the graph late while the bytes go: the send cannot
// be sure of them, says what it sent and why it is not sure. (PipeWire's
// JACK tells no xrun of it; there a send that says it was whole must be.)
TEST(CommandsJack, AReceiverThatStallsTheGraphMakesTheSendUnsure) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    const std::string all = bank(16);
    j.dir.write("bank.syx", all);
    Program p({"send", "bank.syx", "--midi", "jack:peer", "--pace", "cable"}, j.dir.path);
    ASSERT_TRUE(j.peer.wait_received(272));
    EXPECT_EQ(j.peer.command("stall 200"), "stalled 200");
    ProgramResult r = p.wait();
    if (JackServer::pipewire() && r.code == 0) {
        EXPECT_TRUE(j.peer.wait_received(all.size(), 5000)) << j.peer.recorded().size();
        EXPECT_EQ(hex_of(j.peer.recorded()), hex_of(all));
        return;
    }
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_EQ(r.err.rfind("zemprax: sent 4,352 bytes, 16 messages to peer:in in ", 0), 0) << r.err;
    EXPECT_NE(r.err.find(", but some may have been lost on the way (below)"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find(" xrun") != std::string::npos || r.err.find("JACK client was late in") != std::string::npos)
        << r.err;
}

// --chunk N --chunk-pause MS on JACK: no event larger than N (a System
// Exclusive message in continuation events), and MS of silence at the
// receiver after each chunk has left; the bytes whole.
TEST(CommandsJack, ChunksLeaveAsEventsOfTheirSizeWithTheirSilenceBetween) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    std::string sysex = "\xF0\x43";
    for (int i = 0; i < 997; ++i) sysex += char(i % 128);
    sysex += "\xF7";  // 1,000 bytes
    j.dir.write("big.syx", sysex);
    LineProgram receiver({plain_jack_tool(), "receive", "synth", j.dir.at("got.bin")}, "ready");
    ASSERT_TRUE(receiver.ready());
    ProgramResult r = on_time(j.server, [&] {
        receiver.command("reset");
        return run_zemprax({"send", "big.syx", "--chunk", "256", "--chunk-pause", "150", "--midi", "jack:synth"},
                           j.dir.path);
    });
    ASSERT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(receiver.command("wait 1000 5000").rfind("got 1000", 0), 0u);
    EXPECT_EQ(hex_of(j.dir.read("got.bin")), hex_of(sysex));
    // The events: sizes and frame times (48,000 frames a second).
    const std::string head = receiver.command("events");
    size_t n = 0;
    ASSERT_EQ(std::sscanf(head.c_str(), "events %zu", &n), 1) << head;
    std::vector<std::pair<uint64_t, size_t>> events;
    for (size_t k = 0; k < n; ++k) {
        unsigned long long frame = 0;
        size_t size = 0;
        std::sscanf(receiver.line(5000).c_str(), "%llu %zu", &frame, &size);
        events.emplace_back(frame, size);
    }
    // (Late runs may have left events of their own before the last reset.)
    ASSERT_GE(events.size(), 4u);
    events.erase(events.begin(), events.end() - 4);
    const size_t sizes[] = {256, 256, 256, 232};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(events[k].second, sizes[k]) << "event " << k;
        if (k > 0) {
            EXPECT_GE(events[k].first - events[k - 1].first, 150u * 48) << "silence before event " << k;
        }
    }
}

// Short messages at full speed fill no cycle fuller than the server carries
// on: on PipeWire's JACK a cycle of more than about 1,360 notes arrives as
// nothing at all, where jackd takes what its buffer holds.
TEST(CommandsJack, ManyShortMessagesAtFullSpeedArriveEveryOne) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    std::string notes;
    for (int i = 0; i < 30000; ++i) notes += std::string{char(0x90 | (i % 16)), char(i % 128), char(1 + i % 127)};
    j.dir.write("notes.bin", notes);
    LineProgram receiver({plain_jack_tool(), "receive", "synth", j.dir.at("got.bin"), "--block"}, "ready");
    ASSERT_TRUE(receiver.ready());
    ProgramResult r = on_time(j.server, [&] {
        receiver.command("reset");
        return run_zemprax({"send", "notes.bin", "--pace", "off", "--midi", "jack:synth"}, j.dir.path);
    });
    ASSERT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(receiver.command("wait 90000 10000").rfind("got 90000", 0), 0u);
    EXPECT_TRUE(j.dir.read("got.bin") == notes);
}

// Ctrl-C stops a send between two messages, and the summary says how many
// left whole: exactly what the instrument received.
TEST(CommandsJack, ASignalStopsBetweenMessagesAndSaysWhatWasSent) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    j.dir.write("bank.syx", bank(40));  // 10,880 bytes: 3.5 s at cable speed
    Program p({"send", "bank.syx", "--pace", "cable", "--midi", "jack:peer"}, j.dir.path);
    ASSERT_TRUE(j.peer.wait_received(1000));
    p.signal(SIGINT);
    ProgramResult r = p.wait();
    EXPECT_EQ(r.code, 1) << shown(r);
    const std::string mark = "stopped by a signal: ";
    const size_t at = r.err.find(mark);
    ASSERT_NE(at, std::string::npos) << r.err;
    int whole = 0;
    char bytes_sent[32] = {};
    ASSERT_EQ(std::sscanf(r.err.c_str() + at + mark.size(),
                          "%d of 40 messages were sent whole (%31[0-9,] of 10,880 bytes)", &whole, bytes_sent),
              2)
        << r.err;
    std::string digits(bytes_sent);
    std::erase(digits, ',');
    EXPECT_EQ(std::stoul(digits), size_t(whole) * 272) << r.err;
    EXPECT_GE(whole, 3);
    EXPECT_LT(whole, 40);
    ASSERT_TRUE(j.peer.wait_received(size_t(whole) * 272));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(j.peer.recorded().size(), size_t(whole) * 272);
}

// A server killed while a receive waits for more: the receive did not end by
// its limit, so it is no success; what came is in the part file, and OUT is
// as it was.
TEST(CommandsJack, AServerKilledDuringAReceiveIsAFailureThatKeepsWhatCame) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    j.dir.write("kept.syx", "the old file");
    Program p({"receive", "kept.syx", "--messages", "3", "--midi", "jack:peer"}, j.dir.path);
    ASSERT_TRUE(connected_to_peer());
    j.peer.command("hex F0 01 F7 F0 02 F7");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    j.server.stop(true);
    ProgramResult r = p.wait();
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_EQ(r.err.rfind("zemprax: kept.syx.part: 2 System Exclusive messages, 6 bytes from peer:out", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("the MIDI connection went away"), std::string::npos) << r.err;
    EXPECT_EQ(j.dir.read("kept.syx"), "the old file");
    EXPECT_EQ(hex_of(j.dir.read("kept.syx.part")), "F0 01 F7 F0 02 F7");
}

TEST(CommandsJack, AServerThatStopsMidSendIsAFailureThatSaysWhatWasNotDelivered) {
    JackPeer j;
    ASSERT_TRUE(j.peer.ready());
    j.dir.write("bank.syx", bank(16));  // 4,352 bytes: 1.4 s at cable speed
    Program p({"send", "bank.syx", "--pace", "cable", "--midi", "jack:peer"}, j.dir.path);
    ASSERT_TRUE(j.peer.wait_received(300));
    j.server.stop();
    ProgramResult r = p.wait();
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("the MIDI connection went away"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of 16 messages were sent whole ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nsent "), std::string::npos) << r.err;
    // And with no server at all, the connection cannot be made.
    r = run_zemprax({"send", "bank.syx", "--midi", "jack:peer"}, j.dir.path);
    EXPECT_EQ(r.code, 2) << shown(r);
    EXPECT_NE(r.err.find("JACK: no JACK server is running"), std::string::npos) << r.err;
}

}  // namespace
