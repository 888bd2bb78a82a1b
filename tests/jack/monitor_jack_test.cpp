// monitor and identify on real JACK MIDI ports: musicians' own tools
// (python-rtmidi, mido) sending every kind of message, a plain libjack sender
// putting the wire's running status and real-time bytes inside System
// Exclusive, a burst at the graph's rate, and the peer program answering the
// Identity Request as instruments do.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/jack_server.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string script(const char* name) { return std::string(ZEMPRAX_TEST_SOURCE_DIR) + "/jack/" + name; }

// A monitor on zemprax:in, open before the sender starts; ended with Ctrl-C
// once the sender is done and the last line is out.
class Monitoring {
public:
    explicit Monitoring(std::vector<std::string> options, const std::string& dir) {
        std::vector<std::string> args = {"monitor", "--midi", "jack"};
        args.insert(args.end(), options.begin(), options.end());
        program_ = std::make_unique<Program>(args, dir);
        ready_ = JackServer::port_appears("zemprax:in");
    }
    bool ready() const { return ready_; }
    ProgramResult end(const std::string& last_line_has) {
        program_->wait_for(last_line_has, 30000);
        program_->signal(SIGINT);
        return program_->wait(30000);
    }

private:
    std::unique_ptr<Program> program_;
    bool ready_ = false;
};

// Each kind of message and the words the monitor has for it.
struct Kind {
    const char* hex;
    const char* words;
    bool mido;  // mido has a message for it
};
// PipeWire's JACK hands a Note On of velocity 0 on as a Note Off of
// velocity 64: what arrives there.
const char* const kZeroVelocity = "99 24 00";
const Kind kZeroVelocityOnPipeWire = {"89 24 40", "ch 10  Note Off  C2 (36)  velocity 64", true};
const std::vector<Kind> kEveryKind = {
    {"90 3C 64", "ch 1  Note On  C4 (60)  velocity 100", true},
    {"99 24 00", "ch 10  Note Off  C2 (36)  (Note On, velocity 0)", true},
    {"8F 45 40", "ch 16  Note Off  A4 (69)  velocity 64", true},
    {"A1 3C 20", "ch 2  Polyphonic Pressure  C4 (60)  pressure 32", true},
    {"B0 00 01", "ch 1  Control Change  0 Bank Select  value 1", true},
    {"B0 01 40", "ch 1  Control Change  1 Modulation Wheel  value 64", true},
    {"B2 07 64", "ch 3  Control Change  7 Channel Volume  value 100", true},
    {"B2 0A 00", "ch 3  Control Change  10 Pan  value 0", true},
    {"B2 0B 7F", "ch 3  Control Change  11 Expression  value 127", true},
    {"B0 40 7F", "ch 1  Control Change  64 Sustain Pedal  value 127", true},
    {"B0 65 00", "ch 1  Control Change  101 RPN MSB  value 0", true},
    {"B0 63 01", "ch 1  Control Change  99 NRPN MSB  value 1", true},
    {"B0 79 00", "ch 1  Control Change  121 Reset All Controllers  value 0", true},
    {"C0 00", "ch 1  Program Change  program 1 (byte 00)", true},
    {"C3 7F", "ch 4  Program Change  program 128 (byte 7F)", true},
    {"D5 40", "ch 6  Channel Pressure  pressure 64", true},
    {"E0 00 40", "ch 1  Pitch Bend  0", true},
    {"E0 00 00", "ch 1  Pitch Bend  -8192", true},
    {"E1 7F 7F", "ch 2  Pitch Bend  +8191", true},
    {"F1 35", "MIDI Time Code Quarter Frame  piece 3  value 5", true},
    {"F2 10 01", "Song Position Pointer  beat 144", true},
    {"F3 05", "Song Select  song 5", true},
    {"F6", "Tune Request", true},
    {"F8", "Timing Clock", true},
    {"FA", "Start", true},
    {"FB", "Continue", true},
    {"FC", "Stop", true},
    {"FE", "Active Sensing", true},
    {"FF", "System Reset", true},
    {"F9", "Undefined (F9)", false},
    {"F0 7E 7F 06 01 F7", "System Exclusive  Universal Non-Real Time  6 bytes  device 7F (all)  General Information: "
                          "Identity Request",
     true},
    {"F0 7F 7F 01 01 01 02 03 04 F7", "Universal Real Time  10 bytes  device 7F (all)  MIDI Time Code: Full Message",
     true},
    {"F0 41 10 42 12 40 00 7F 00 41 F7", "41 Roland Corporation  11 bytes  Roland Data Set (DT1), checksum OK", true},
    {"F0 00 20 29 02 0A F7", "00 20 29 Focusrite/Novation  7 bytes", true},
};

TEST(MonitorJack, EveryKindOfMessageFromPythonRtmidiAndMidoIsALineInWords) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    TempDir d;
    for (const char* peer : {"rtmidi", "mido"}) {
        SCOPED_TRACE(peer);
        const bool mido = std::string(peer) == "mido";
        std::vector<std::string> args = {"/usr/bin/python3", script("every_kind.py"), peer, "zemprax:in"};
        std::vector<const Kind*> sent;
        for (const Kind& k : kEveryKind)
            if (k.mido || !mido) {
                args.push_back(k.hex);
                const bool rewritten = JackServer::pipewire() && std::string(k.hex) == kZeroVelocity;
                sent.push_back(rewritten ? &kZeroVelocityOnPipeWire : &k);
            }
        Monitoring monitor({"--hex"}, d.path);
        ASSERT_TRUE(monitor.ready());
        LineProgram sender(args, "ready");
        ASSERT_TRUE(sender.ready());
        EXPECT_EQ(sender.line(30000), "sent " + std::to_string(sent.size()));
        const ProgramResult r = monitor.end(sent.back()->words);
        EXPECT_EQ(r.code, 0) << shown(r);
        const std::vector<std::string> got = lines_of(r.out);
        ASSERT_EQ(got.size(), sent.size()) << r.out;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(has(got[i], sent[i]->words)) << got[i];
            EXPECT_TRUE(has(got[i], std::string("  | ") + sent[i]->hex)) << got[i];
            EXPECT_TRUE(has(got[i], " ms  ")) << got[i];
        }
        EXPECT_TRUE(has(r.err, "monitor: " + std::to_string(sent.size()) + " messages (")) << r.err;
        EXPECT_TRUE(has(r.err, "; stopped by a signal")) << r.err;
        EXPECT_TRUE(has(r.err, "4 System Exclusive")) << r.err;
    }
}

// The bytes as a wire carries them (a plain libjack sender puts them in its
// events as they stand): running status, real-time bytes inside a System
// Exclusive message, data with no status; and the filters.
TEST(MonitorJack, TheWireAsItMeansItAndTheFilters) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    TempDir d;
    const std::string wire("\xF0\x43\xF8\x10\xFE\x01\xF7"  // a clock and active sensing inside
                           "\x90\x3C\x64\x3E\x64"          // running status
                           "\x91\x40\xF8\x40\x41\x40"      // a clock between a note's bytes
                           "\xB1\x07\x10\xC1\x05\xFE\xF8",
                           25);
    d.write("wire.bin", wire);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{},
         {"Timing Clock", "Active Sensing", "System Exclusive  43 Yamaha Corporation  5 bytes",
          "ch 1  Note On  C4 (60)", "ch 1  Note On  D4 (62)", "Timing Clock", "ch 2  Note On  E4 (64)",
          "ch 2  Note On  F4 (65)", "ch 2  Control Change  7 Channel Volume  value 16",
          "ch 2  Program Change  program 6", "Active Sensing", "Timing Clock"}},
        {{"--channel", "2", "--ignore-realtime"},
         {"System Exclusive", "ch 2  Note On  E4 (64)", "ch 2  Note On  F4 (65)", "ch 2  Control Change",
          "ch 2  Program Change"}},
        {{"--ignore-clock"},
         {"Active Sensing", "System Exclusive", "ch 1  Note On  C4", "ch 1  Note On  D4", "ch 2  Note On  E4",
          "ch 2  Note On  F4", "ch 2  Control Change", "ch 2  Program Change", "Active Sensing"}},
        {{"--ignore-active-sensing", "--channel", "1"},
         {"Timing Clock", "System Exclusive", "ch 1  Note On  C4", "ch 1  Note On  D4", "Timing Clock",
          "Timing Clock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "everything" : c.options[0]);
        Monitoring monitor(c.options, d.path);
        ASSERT_TRUE(monitor.ready());
        LineProgram sender({plain_jack_tool(), "send", "wire", d.at("wire.bin"), "--to", "zemprax:in"});
        EXPECT_EQ(sender.line(30000).rfind("sent 25 ", 0), 0u);
        const ProgramResult r = monitor.end(c.lines.back());
        EXPECT_EQ(r.code, 0) << shown(r);
        const std::vector<std::string> got = lines_of(r.out);
        ASSERT_EQ(got.size(), c.lines.size()) << r.out;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(has(got[i], c.lines[i])) << got[i] << "\n" << c.lines[i];
        // Every message is counted, shown or not.
        EXPECT_TRUE(has(r.err, "monitor: 12 messages (")) << r.err;
        if (!c.options.empty()) {
            EXPECT_TRUE(has(r.err, std::to_string(12 - c.lines.size()) + " not shown (the filters)")) << r.err;
        }
    }
}

// A burst at the graph's rate from a plain libjack sender: a line for every
// message, in order, and the count says all of them. JSON lines are objects
// a script can read.
TEST(MonitorJack, EveryMessageOfABurstAtTheGraphsRateIsALine) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    TempDir d;
    constexpr int kNotes = 100000;
    std::string burst;
    for (int i = 0; i < kNotes; ++i) {
        burst.push_back(static_cast<char>(0x90 | (i % 16)));
        burst.push_back(static_cast<char>(i % 128));
        burst.push_back(static_cast<char>(1 + i % 127));
    }
    burst += "\xCF\x7F";  // the last, and the only one of its kind
    d.write("burst.bin", burst);
    Monitoring monitor({"--json"}, d.path);
    ASSERT_TRUE(monitor.ready());
    // PipeWire's JACK passes on no event at all of a cycle in which a client
    // wrote more than a few thousand bytes of short messages (a plain
    // receiver gets none either): there the sender keeps to 1,000 notes a
    // cycle.
    std::vector<std::string> send = {plain_jack_tool(), "send", "burst", d.at("burst.bin"), "--to", "zemprax:in"};
    if (JackServer::pipewire()) send.insert(send.end(), {"--bytes-per-cycle", "3000"});
    LineProgram sender(send);
    EXPECT_EQ(sender.line(60000).rfind("sent " + std::to_string(burst.size()) + " ", 0), 0u);
    const ProgramResult r = monitor.end("program_change");
    EXPECT_EQ(r.code, 0) << shown(r);
    const std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), size_t(kNotes) + 1) << r.err;
    for (int i = 0; i < kNotes; i += 997) {
        const std::string want = "\"kind\":\"note_on\",\"name\":\"Note On\",\"channel\":" + std::to_string(1 + i % 16) +
                                 ",\"note\":" + std::to_string(i % 128) + ",";
        EXPECT_TRUE(has(got[size_t(i)], want)) << i << ": " << got[size_t(i)];
    }
    EXPECT_TRUE(has(got.back(), "\"kind\":\"program_change\",\"name\":\"Program Change\",\"channel\":16,\"program\":128"))
        << got.back();
    EXPECT_TRUE(has(r.err, "monitor: 100,001 messages (100,000 Note On, 1 Program Change)")) << r.err;
    d.write("lines.json", r.out);
    const ProgramResult parsed = run_program(
        {"/usr/bin/python3", "-c",
         "import json, sys\nn = 0\nfor line in open(sys.argv[1]):\n    o = json.loads(line)\n"
         "    assert o['kind'] in ('note_on', 'program_change') and 'time_ms' in o, line\n    n += 1\n"
         "print(n)",
         d.at("lines.json")});
    EXPECT_EQ(parsed.out, std::to_string(kNotes + 1) + "\n") << shown(parsed);
}

// Instruments answering: two on one port (as a MIDI merge brings them), one
// asked alone by its device ID, and none.
TEST(IdentifyJack, EveryDeviceThatAnswersIsNamed) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiPeer peer({"--jack", "synth", "--answer",
                   "F07E7F0601F7=F07E100602414200010001020304F7F07E0006020020330101020000000100F7", "--answer",
                   "F07E100601F7=F07E100602414200010001020304F7"});
    ASSERT_TRUE(peer.ready());
    ProgramResult r = run_zemprax({"identify", "--midi", "jack:synth", "--idle", "0.5"});
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(r.out,
              "device 10 (16): Roland Corporation (41), family 0x0042 (42 00), member 0x0001 (01 00), software "
              "revision 01 02 03 04\n"
              "device 00 (0): Access Music Electronics (00 20 33), family 0x0081 (01 01), member 0x0002 (02 00), "
              "software revision 00 00 01 00\n");
    EXPECT_TRUE(has(r.err, "identify: 2 devices answered the Identity Request to all devices on synth:in")) << r.err;

    r = run_zemprax({"identify", "--midi", "jack:synth", "--device", "16", "--idle", "0.5", "--json"});
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(r.out,
              "{\"device\":16,\"maker_id\":\"41\",\"maker\":\"Roland Corporation\",\"family\":66,\"member\":1,"
              "\"revision\":\"01 02 03 04\"}\n");

    r = run_zemprax({"identify", "--midi", "jack:synth", "--device", "3", "--idle", "0.5"});
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "identify: nothing answered the Identity Request to device 03 on synth:in")) << r.err;
    // The peer heard each request once.
    EXPECT_EQ(peer.recorded(), std::string("\xF0\x7E\x7F\x06\x01\xF7\xF0\x7E\x10\x06\x01\xF7\xF0\x7E\x03\x06\x01\xF7", 18));
}

}  // namespace
