// The host commands, run as the real program: convert between the file kinds,
// request and receive on the simulated instrument and on a loop cable, send,
// the progress line on a terminal, and the errors (message, exit code, no file).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "formats/smf.h"
#include "host/sim_instrument.h"
#include "midi/midi.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "tests/support/midi_rig.h"

namespace {

using namespace testing_support;

using testing_support::bytes;
std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::string hex_of(const std::string& s) { return to_hex(std::vector<unsigned char>(s.begin(), s.end())); }

// The simulated instrument answers this message with its built-in patch 0, one System Exclusive
// message of 272 bytes. The pty test gives its peer the same ten bytes as the request to answer.
const std::string kDumpRequest = "F0 06 05 30 00 00 00 00 00 F7";


// A mixed stream: System Exclusive messages, notes with running status, real time.
std::string mixed_stream() {
    // These 20 bytes are a complete 11-byte message, two notes under one 90 status, a clock byte
    // F8, and the first three bytes of a second message that the loop below continues.
    std::string s = bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41,
                           0xF7, 0x90, 0x3C, 0x64, 0x3E, 0x64, 0xF8, 0xF0, 0x43, 0x00});
    // The values run 0, 3, 6 up to 117, all below 0x80, so they stay data bytes inside the open
    // System Exclusive message until F7 closes it. The whole stream comes to 20 + 40 + 4 = 64
    // bytes.
    for (int i = 0; i < 40; ++i) s.push_back(static_cast<char>(i * 3 % 128));
    s += bytes({0xF7, 0xFE, 0xC0, 0x05});
    return s;
}

// The full-screen program's own capture is the reference: the same 64 bytes go through it and
// through the command, and the two HEX files must match character for character, carriage returns
// included.
TEST(Convert, HexIsWrittenExactlyAsACaptureWritesTheSameBytes) {
    // The capture of the full-screen program, receiving the stream...
    const std::string stream = mixed_stream();
    // The script is laid down before the program starts. Each step waits for a state on the rig:
    // the stream goes in once capturing has begun, and the blank is typed after the count has
    // reached the full length, so that no byte is missing from the reference file.
    MidiRig rig;
    rig.screen.until([&rig] { return rig.capturing(); })
        .then([&] { rig.fake->inject(std::vector<uint8_t>(stream.begin(), stream.end())); })
        .until([&] { return rig.count_is(long(stream.size())); })
        .text(" ")
        .until([&rig] { return rig.screen.row(2).find("Scan through") != std::string::npos; })
        .text("n");
    run(rig, MIDIREADER);
    const std::string captured = rig.file("MidiFile.HEX");
    ASSERT_FALSE(captured.empty());

    // ...and convert on the same bytes, from raw bytes and from a MIDI file.
    TempDir d;
    d.write("stream.syx", stream);
    ProgramResult r = run_zemprax({"convert", "stream.syx", "stream.hex"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read("stream.hex"), captured);
    r = run_zemprax({"convert", "stream.syx", "stream.mid"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    // The detour through a MIDI file must give the same text as the direct conversion, which shows
    // that running status and the real-time bytes F8 and FE survive the container.
    r = run_zemprax({"convert", "stream.mid", "again.HEX"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read("again.HEX"), captured);

    // The format's own examples: 14 bytes give 43, 17 without F7 give 52.
    d.write("a.bin", bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7, 0x90, 0x3C, 0x64}));
    ASSERT_EQ(run_zemprax({"convert", "a.bin", "a.hex"}, d.path).code, 0);
    // Every byte takes three characters, and F7 ends its line with a carriage return: 11 × 3 + 1 =
    // 34 for the first line, then 3 × 3 = 9, together 43.
    EXPECT_EQ(d.read("a.hex"), "F0 41 10 42 12 40 00 7F 00 41 F7 \r90 3C 64 ");
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(char(0x20 + i));
    d.write("b.syx", seventeen);
    ASSERT_EQ(run_zemprax({"convert", "b.syx", "b.hex"}, d.path).code, 0);
    EXPECT_EQ(d.read("b.hex").size(), 52u);
    // Without an F7 the line breaks after 16 bytes. Those fill positions 0 to 47, the carriage
    // return sits at 48 and the 17th byte, 0x30, at 49 to 51, which makes 17 × 3 + 1 = 52. The
    // seven characters from 45 on therefore span the break.
    EXPECT_EQ(d.read("b.hex").substr(45, 7), "2F \r30 ");
}

TEST(Convert, EveryKindRoundTripsAndHexIsReadByTheProgramsRule) {
    TempDir d;
    const std::string stream = mixed_stream();
    d.write("s.syx", stream);
    const std::vector<std::vector<std::string>> chains = {
        {"s.syx", "a.hex", "a.SYX"},
        {"s.syx", "b.MID", "b.bin"},
        {"s.syx", "c.Hex", "c.midi", "c.hex", "c.syx"},
    };
    for (const auto& chain : chains) {
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            ProgramResult r = run_zemprax({"convert", chain[i], chain[i + 1], "-q"}, d.path);
            ASSERT_EQ(r.code, 0) << chain[i] << " -> " << chain[i + 1] << ": " << shown(r);
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
        EXPECT_EQ(hex_of(d.read(chain.back())), hex_of(stream)) << chain.back();
    }
    // Lower case, no blanks, LF and CR LF line ends, and the end-of-file mark
    // of DOS text as the last character.
    d.write("loose.hex", "f0 4110\n42 12\r\nf7\x1A");
    ProgramResult r = run_zemprax({"convert", "loose.hex", "loose.syx"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(hex_of(d.read("loose.syx")), "F0 41 10 42 12 F7");
    EXPECT_NE(r.err.find("loose.syx: 6 bytes, 1 message"), std::string::npos) << r.err;
}

TEST(Convert, BadInputIsAClearErrorAndLeavesNoFile) {
    TempDir d;
    d.write("good.syx", bytes({0xF0, 0x01, 0xF7}));
    d.write("binary.hex", bytes({0xF0, 0x01, 0xF7}));
    d.write("letters.hex", "F0 41\r10 4G F7 \r");
    d.write("odd.hex", "F0 4 1 F7");
    std::string mid = bytes(formats::smf::write_stream(reinterpret_cast<const uint8_t*>("\xF0\x01\x02\xF7"), 4));
    d.write("cut.mid", mid.substr(0, mid.size() - 5));
    d.write("notes.mid", bytes({'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                                96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0x90, 0x3C, 0x64}));
    d.write("keep.hex", "precious");
    d.write("marked.hex", "F0 41\r\x1A 90 3C F7");  // what follows the mark would be left out
    d.write("nuls.hex", std::string(65536, '\0'));
    d.write("empty.syx", "");
    // Two tracks, each with a message in packets (F0 ... then F7 ... F7),
    // their packets between each other's in time.
    d.write("mixed.mid", bytes({'M',  'T',  'h',  'd',  0,    0,    0,   6,    0,    1,   0,    2,    0,  96,   'M',
                                'T',  'r',  'k',  0,    0,    0,    14,  0,    0xF0, 2,   0x41, 0x10, 10, 0xF7, 2,
                                0x42, 0xF7, 0,    0xFF, 0x2F, 0,    'M', 'T',  'r',  'k', 0,    0,    0,  14,   5,
                                0xF0, 2,    0x7E, 0x7F, 10,   0xF7, 2,   0x09, 0xF7, 0,   0xFF, 0x2F, 0}));
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
        const char* out;
    };
    const std::vector<Case> cases = {
        {{"missing.syx", "x.hex"}, 1, "missing.syx: No such file or directory", "x.hex"},
        {{"good.syx", "x.txt"}, 2, "x.txt: unknown kind of file '.txt' (name it .hex, .syx, .bin or .mid)", "x.txt"},
        {{"good.txt", "x.hex"}, 2, "good.txt: unknown kind of file", "x.hex"},
        {{"binary.hex", "x.syx"}, 1, "binary.hex: line 1, column 1: \"\\xF0\" is not HEX text", "x.syx"},
        {{"letters.hex", "x.syx"}, 1, "letters.hex: line 2, column 4: \"4G\" is not a byte", "x.syx"},
        {{"odd.hex", "x.syx"}, 1, "odd.hex: line 1, column 4: \"4\" is not a byte", "x.syx"},
        {{"marked.hex", "x.syx"},
         1,
         "marked.hex: line 2, column 1: an end-of-file mark (\\x1A) before the end",
         "x.syx"},
        {{"nuls.hex", "x.syx"}, 1, "nuls.hex: line 1, column 1: \"\\x00\" is not HEX text", "x.syx"},
        {{"empty.syx", "x.mid"}, 1, "empty.syx: holds no bytes; nothing to convert, no file written", "x.mid"},
        {{"mixed.mid", "x.syx"},
         1,
         "mixed.mid: track 2: a System Exclusive packet between the packets of track 1's message",
         "x.syx"},
        {{"cut.mid", "x.syx"}, 1, "cut.mid: cut short: track 1 announces", "x.syx"},
        {{"notes.mid", "x.syx"},
         1,
         "notes.mid: no System Exclusive events in this MIDI file; nothing to convert, no file written",
         "x.syx"},
        {{"letters.hex", "keep.hex"}, 1, "is not a byte", nullptr},
        {{"good.syx", "no-such-dir/x.hex"}, 1, "no-such-dir/x.hex: No such file or directory", nullptr},
        {{"good.syx", "."}, 2, "unknown kind of file", nullptr},
    };
    const std::vector<std::string> before = d.names();
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = run_zemprax(args, d.path);
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << shown(r);
        EXPECT_EQ(r.err.rfind("zemprax: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
        if (c.out) {
            EXPECT_FALSE(d.exists(c.out)) << c.out;
        }
        EXPECT_EQ(d.names(), before) << c.args[0] << ": a file was left behind";
    }
    EXPECT_EQ(d.read("keep.hex"), "precious");
}

TEST(Convert, DriveLettersNameFilesAsTheFullScreenProgramDoes) {
    TempDir d, e;
    // Stored as Bank.SYX but asked for as BANK.SYX: on a mapped drive the name is found without
    // regard to case. The command itself runs in the other directory, so a result in this one
    // shows that the drive mapping was used.
    e.write("Bank.SYX", bytes({0xF0, 0x01, 0xF7}));
    ProgramResult r = run_zemprax({"--drive", "D=" + e.path, "convert", "D:\\BANK.SYX", "d:\\bank.hex"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(e.read("bank.hex"), "F0 01 F7 \r");
    // Host paths beside them still start where the command started, also
    // when C: is mapped elsewhere; an unmapped drive is an error.
    r = run_zemprax({"convert", "D:\\bank.hex", "here.syx", "--drive", "D=" + e.path, "--drive", "C=" + e.path},
                    d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(hex_of(d.read("here.syx")), "F0 01 F7");
    r = run_zemprax({"convert", "Q:\\bank.hex", "x.syx"}, d.path);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Q:\\bank.hex: drive Q: is not mapped (--drive Q=DIR)"), std::string::npos) << r.err;
}

TEST(Request, TheSimulatedInstrumentAnswersTheDefaultRequestAndTheIdentityRequest) {
    TempDir d;
    ProgramResult r = run_zemprax({"request", kDumpRequest, "-o", "patch.syx", "--midi", "sim"}, d.path);
    ASSERT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read("patch.syx"), bytes(host::SimInstrument::builtin_patch(0)));
    EXPECT_NE(r.err.find("patch.syx: 1 System Exclusive message, 272 bytes"), std::string::npos) << r.err;

    // Into a MIDI file as well.
    r = run_zemprax({"request", kDumpRequest, "-o", "patch.mid", "-q", "--midi", "sim"}, d.path);
    ASSERT_EQ(r.code, 0) << shown(r);
    ASSERT_EQ(run_zemprax({"convert", "patch.mid", "again.syx", "-q"}, d.path).code, 0);
    EXPECT_EQ(d.read("again.syx"), bytes(host::SimInstrument::builtin_patch(0)));

    r = run_zemprax({"--midi", "sim", "request", "F0 7E 7F 06 01 F7", "-o", "id.hex", "--messages", "1"}, d.path);
    ASSERT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(hex_file_bytes(d.read("id.hex")), hex_file_bytes(hex_of(bytes(host::SimInstrument::identity_reply()))));
    EXPECT_EQ(d.read("id.hex").back(), '\r');
}

TEST(Request, ALoopCableGivesTheMessageBackWithTheOptionsOnEitherSide) {
    TempDir d;
    // Blanks, commas, digits run together as in 0203, lower case and 0x prefixes must all give the
    // same five bytes. The recordings end in different ways too: after one message, after 0.2 s of
    // silence, or by the defaults.
    const std::vector<std::vector<std::string>> forms = {
        {"--midi", "loop", "request", "F0 01 02 03 F7", "-o", "a.syx", "--messages", "1"},
        {"request", "f0,01,0203,f7", "--midi", "loop", "-o", "b.syx", "--idle", "0.2"},
        {"request", "0xF0 0x01 0x02 0x03 0xF7", "-o", "c.syx", "--pace", "cable", "--midi", "loop", "-q"},
    };
    for (const auto& args : forms) {
        ProgramResult r = run_zemprax(args, d.path);
        EXPECT_EQ(r.code, 0) << args[1] << ": " << shown(r);
    }
    for (const char* name : {"a.syx", "b.syx", "c.syx"}) EXPECT_EQ(hex_of(d.read(name)), "F0 01 02 03 F7") << name;
    EXPECT_EQ(run_zemprax({"request", "F0 01 02 03 F7", "-o", "d.syx", "--midi", "loop", "-q"}, d.path).err, "");
}

TEST(Request, BadMessagesAndMissingConnectionsAreErrors) {
    TempDir d;
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"request", "F0 4G F7", "-o", "x.syx"}, 2, "the message: \"4G\" is not bytes of two hexadecimal digits"},
        {{"request", "F0 012 F7", "-o", "x.syx"}, 2, "the message: \"012\" is not bytes"},
        {{"request", " ", "-o", "x.syx"}, 2, "the message: no bytes in \" \""},
        {{"request", "43 10 F7", "-o", "x.syx"}, 2, "must start with a status byte"},
        {{"request", "F0 43 90 F7", "-o", "x.syx"},
         2,
         "a System Exclusive message is F0, data bytes (00 to 7F), then F7"},
        {{"request", "F0 43", "-o", "x.syx"}, 2, "a System Exclusive message is F0"},
        {{"request", "F0 43 F7", "-o", "x.txt"}, 2, "x.txt: unknown kind of file"},
        {{"request", "F0 43 F7", "-o", "x.syx", "--midi", "none"}, 2, "--midi none: there is no MIDI connection"},
        {{"receive", "x.syx", "--midi", "raw:/no/such/device"}, 2, "raw: /no/such/device: No such file or directory"},
        {{"receive", "no-such-dir/x.syx", "--midi", "loop"}, 1, "no-such-dir/x.syx: No such file or directory"},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_zemprax(c.args, d.path);
        EXPECT_EQ(r.code, c.code) << c.args[1] << ": " << shown(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[1] << ": " << r.err;
    }
    EXPECT_TRUE(d.names().empty());
}

TEST(Receive, ATimeOutWithNothingIsAFailureAndWritesNoFile) {
    TempDir d;
    ProgramResult r = run_zemprax({"receive", "x.syx", "--timeout", "0.3", "--midi", "loop"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("time-out after 0.3 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing arrived"), std::string::npos) << r.err;
    // A request nobody answers ends at its time-out as well.
    r = run_zemprax({"request", "F0 43 10 F7", "-o", "y.hex", "--timeout", "0.3", "--midi", "sim"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_TRUE(d.names().empty());
}

TEST(Receive, ASignalEndsTheRecordingAndKeepsWhatCame) {
    TempDir d;
    // The simulated instrument answers the request; the recording then waits
    // for more until the signal.
    Program p({"request", kDumpRequest, "-o", "kept.hex", "--idle", "0", "--timeout", "0", "--midi", "sim"}, d.path,
              true);
    ASSERT_TRUE(p.wait_for("receiving: 272 bytes, 1 System Exclusive message"));
    p.signal(SIGINT);
    ProgramResult r = p.wait();
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_NE(r.out.find("stopped by a signal"), std::string::npos) << r.out;
    const std::vector<uint8_t> patch = host::SimInstrument::builtin_patch(0);
    EXPECT_EQ(hex_file_bytes(d.read("kept.hex")), std::vector<unsigned char>(patch.begin(), patch.end()));
    EXPECT_EQ(d.names(), std::vector<std::string>{"kept.hex"});
}

TEST(Send, FilesOfEveryKindGoOutAndTheExitSaysAllLeft) {
    TempDir d;
    const std::vector<uint8_t> patch = host::SimInstrument::builtin_patch(1);
    d.write("p.syx", bytes(patch));
    ASSERT_EQ(run_zemprax({"convert", "p.syx", "p.hex", "-q"}, d.path).code, 0);
    ASSERT_EQ(run_zemprax({"convert", "p.syx", "p.mid", "-q"}, d.path).code, 0);
    ProgramResult r = run_zemprax({"send", "p.syx", "p.hex", "p.mid", "--pace-sysex", "10", "--midi", "sim"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_NE(r.err.find("sent 816 bytes, 3 messages to simulated instrument"), std::string::npos) << r.err;
    r = run_zemprax({"send", "p.syx", "--midi", "loop", "-q"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(r.err, "");
}

TEST(Send, FilesThatCannotBeSentStopItBeforeTheFirstByte) {
    TempDir d;
    d.write("good.syx", bytes({0xF0, 0x01, 0xF7}));
    d.write("text.syx", "F0 01 F7 \r");
    d.write("empty.syx", "");
    d.write("notes.mid", bytes({'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                                96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0x90, 0x3C, 0x64}));
    struct Case {
        std::vector<std::string> files;
        int code;
        const char* message;
    };
    // In the lists of two the sendable file comes first, so a command that opened its files one at
    // a time while sending would already have sent it. The text file fails because its first
    // character, F, is 0x46 and thus below 0x80.
    const std::vector<Case> cases = {
        {{"good.syx", "text.syx"},
         1,
         "text.syx: does not start with a MIDI status byte; if it is HEX text, name it .hex"},
        {{"good.syx", "missing.hex"}, 1, "missing.hex: No such file or directory"},
        {{"notes.mid"}, 1, "notes.mid: no System Exclusive events in this MIDI file (--timing sends all its events)"},
        {{"empty.syx"}, 1, "nothing to send"},
        {{"good.syx", "notes.txt"}, 2, "notes.txt: unknown kind of file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"send", "--midi", "loop"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        ProgramResult r = run_zemprax(args, d.path);
        EXPECT_EQ(r.code, c.code) << c.files.back() << ": " << shown(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.files.back() << ": " << r.err;
        // The closing summary starts with this word, so its absence shows that the command stopped
        // before reporting anything as sent.
        EXPECT_EQ(r.err.find("sent "), std::string::npos) << r.err;
    }
    // An empty file among others is told, and the rest goes.
    ProgramResult r = run_zemprax({"send", "good.syx", "empty.syx", "--midi", "loop"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_NE(r.err.find("empty.syx: empty, nothing to send"), std::string::npos) << r.err;
}

TEST(RawDevice, SendAndRequestOverAPty) {
    MidiPeer peer({"--pty", "--answer", "F0 06 05 30 00 00 00 00 00 F7=F0 06 05 11 0D 0A 03 F7"});
    ASSERT_TRUE(peer.ready());
    TempDir d;
    const std::string raw = "--midi=raw:" + peer.ready_info();
    std::string bank;
    for (int i = 0; i < 4; ++i) bank += bytes(host::SimInstrument::builtin_patch(i));
    d.write("bank.syx", bank);
    ProgramResult r = run_zemprax({"send", "bank.syx", raw, "--pace-sysex", "5"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    ASSERT_TRUE(peer.wait_received(bank.size()));
    EXPECT_TRUE(peer.recorded() == bank);
    // --hex bytes in their place among the files; a pause between the files;
    // a bank in chunks for a small input buffer.
    r = run_zemprax({"send", "--hex", "C0 05", "bank.syx", "--hex", "C0 06", "bank.syx", raw, "--pause-files", "0.1",
                     "--chunk", "100", "--chunk-pause", "2"},
                    d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_NE(r.err.find("sent 2,180 bytes, 10 messages to "), std::string::npos) << r.err;
    const std::string sequence = bank + "\xC0\x05" + bank + "\xC0\x06" + bank;
    ASSERT_TRUE(peer.wait_received(sequence.size()));
    EXPECT_TRUE(peer.recorded() == sequence) << hex_of(peer.recorded().substr(bank.size(), 8));
    // Line-discipline characters in the answer pass untouched.
    r = run_zemprax({"request", kDumpRequest, "-o", "answer.hex", raw, "--messages", "1"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read("answer.hex"), "F0 06 05 11 0D 0A 03 F7 \r");
}

TEST(Progress, ABarOnATerminalAndNoneOtherwise) {
    TempDir d;
    std::string bank;
    for (int i = 0; i < 4; ++i) bank += bytes(host::SimInstrument::builtin_patch(i));
    d.write("bank.syx", bank);  // 1,088 bytes: a third of a second at cable speed
    Program tty({"send", "bank.syx", "--pace", "cable", "--midi", "sim"}, d.path, true);
    ProgramResult t = tty.wait();
    EXPECT_EQ(t.code, 0) << shown(t);
    EXPECT_NE(t.out.find("bytes  "), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("/1,088 bytes  "), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("100%  1,088/1,088 bytes  4/4 messages"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\r["), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("sent 1,088 bytes, 4 messages"), std::string::npos) << t.out;

    ProgramResult p = run_zemprax({"send", "bank.syx", "--pace", "cable", "--midi", "sim"}, d.path);
    EXPECT_EQ(p.code, 0) << shown(p);
    EXPECT_EQ(p.err.find('\r'), std::string::npos) << p.err;
    EXPECT_EQ(p.err.rfind("sent 1,088 bytes, 4 messages", 0), 0u) << p.err;

    // Receiving shows its counts on a terminal too.
    Program rx({"request", kDumpRequest, "-o", "p.syx", "--idle", "0.3", "--midi", "sim"}, d.path, true);
    ProgramResult x = rx.wait();
    EXPECT_EQ(x.code, 0) << shown(x);
    EXPECT_NE(x.out.find("\rreceiving: 272 bytes, 1 System Exclusive message"), std::string::npos) << x.out;
}

TEST(Ports, TheSameListAsListMidi) {
    ProgramResult a = run_zemprax({"ports"});
    ProgramResult b = run_zemprax({"--list-midi"});
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out, b.out);
    // Two empty lists would also be equal, so one expected word makes sure that something was
    // printed.
    EXPECT_NE(a.out.find("JACK"), std::string::npos) << a.out;
}

// Outputs as users have them: through a symbolic link the file it points to
// is written and the link stays; a device or a FIFO is written through, never
// replaced; names as long as the file system takes; a file-size limit, a full
// disk or a bad drive is an error that leaves nothing behind.
TEST(Convert, OutputsAreWrittenWhereTheyPointAndLimitsAreErrors) {
    TempDir d;
    d.write("good.syx", bytes({0xF0, 0x01, 0xF7}));
    ASSERT_EQ(symlink("real.hex", d.at("link.hex").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", d.at("null.syx").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", d.at("full.hex").c_str()), 0);
    ProgramResult r = run_zemprax({"convert", "good.syx", "link.hex", "-q"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read("real.hex"), "F0 01 F7 \r");
    r = run_zemprax({"convert", "good.syx", "null.syx", "-q"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    r = run_zemprax({"convert", "good.syx", "full.hex"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("full.hex: the disk takes no more"), std::string::npos) << r.err;
    struct stat st {};
    for (const char* link : {"link.hex", "null.syx", "full.hex"}) {
        ASSERT_EQ(lstat(d.at(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }

    // A FIFO: its reader gets the bytes, and it stays a FIFO.
    ASSERT_EQ(mkfifo(d.at("pipe.hex").c_str(), 0600), 0);
    int from_cat = -1;
    const pid_t cat = spawn({"cat", d.at("pipe.hex")}, nullptr, &from_cat);
    ASSERT_GT(cat, 0);
    r = run_zemprax({"convert", "good.syx", "pipe.hex", "-q"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(from_cat, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(from_cat);
    EXPECT_TRUE(wait_exit(cat, 10000));
    EXPECT_EQ(got, "F0 01 F7 \r");
    ASSERT_EQ(lstat(d.at("pipe.hex").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // The longest name a directory takes.
    const std::string longest = std::string(251, 'n') + ".syx";
    r = run_zemprax({"convert", "real.hex", longest, "-q"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read(longest), bytes({0xF0, 0x01, 0xF7}));

    // A file-size limit (ulimit -f) part way through.
    std::string big;
    for (int i = 0; i < 4000; ++i) big += bytes({0xF0, i % 128, 0xF7});
    d.write("big.syx", big);
    const std::vector<std::string> before = d.names();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim{4096, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    r = run_zemprax({"convert", "big.syx", "big.hex"}, d.path);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("big.hex: the file size limit is reached (ulimit -f)"), std::string::npos) << r.err;
    EXPECT_EQ(d.names(), before) << "a file was left behind";

    // A drive that is not there, used or not.
    for (const char* drive : {"C=no-such-dir", "Q=no-such-dir"}) {
        r = run_zemprax({"--drive", drive, "convert", "good.syx", "x.hex"}, d.path);
        EXPECT_EQ(r.code, 2) << drive << ": " << shown(r);
        EXPECT_NE(r.err.find("directory 'no-such-dir' does not exist"), std::string::npos) << r.err;
    }
    EXPECT_EQ(d.names(), before);
}

// The commands that use MIDI take their connection from --midi or from
// ZEMPRAX_MIDI, never the simulated instrument unasked; the summary counts
// the bytes and messages as they are in the files.
TEST(Commands, TheConnectionIsNamedAndTheSummaryIsWhatWasInTheFiles) {
    TempDir d;
    d.write("a.syx", bytes({0xF0, 0x01, 0x02, 0xF7, 0x90, 0x3C, 0x64, 0x3E, 0x64}));
    // Ten notes, nine of them in running status: 21 bytes, 10 messages.
    std::string running = bytes({0x90, 0x3C, 0x64});
    for (int i = 0; i < 9; ++i) running += bytes({0x3D + i, 0x64});
    d.write("running.syx", running);
    d.write("unended.syx", bytes({0x90, 0x40, 0x7F, 0xF0, 0x01, 0x02, 0x03}));
    struct Case {
        const char* midi_variable;  // nullptr: not set
        std::vector<std::string> args;
        int code;
        const char* told;  // on standard error
    };
    const char* const kNoConnection =
        "no MIDI connection is named: give one with --midi (e.g. --midi jack:DX7), or set ZEMPRAX_MIDI; 'zemprax "
        "ports' lists the ports there are";
    const std::vector<Case> cases = {
        {nullptr, {"send", "a.syx"}, 2, kNoConnection},
        {nullptr, {"receive", "x.syx"}, 2, kNoConnection},
        {nullptr, {"request", kDumpRequest, "-o", "x.syx"}, 2, kNoConnection},
        {"", {"send", "a.syx"}, 2, kNoConnection},
        {"loop", {"send", "a.syx"}, 0, "sent 9 bytes, 3 messages to loop (MIDI OUT to MIDI IN) in "},
        {"bogus", {"send", "a.syx"}, 2, "ZEMPRAX_MIDI: unknown MIDI connection 'bogus'"},
        {"loop", {"send", "a.syx", "--midi", "sim"}, 0, "sent 9 bytes, 3 messages to simulated instrument in "},
        {nullptr, {"send", "running.syx", "--midi", "loop"}, 0, "sent 21 bytes, 10 messages to loop"},
        {nullptr,
         {"send", "--hex", "F0 43 20 09 F7", "a.syx", "--hex", "C0 05", "--hex", "f8fe", "--midi", "loop"},
         0,
         "sent 18 bytes, 7 messages to loop"},
        {nullptr,
         {"send", "--hex", "F0 43", "--midi", "loop"},
         2,
         "--hex \"F0 43\": the last System Exclusive message has no end (F7)"},
        {nullptr,
         {"send", "--hex", "4G", "--midi", "loop"},
         2,
         "--hex \"4G\": \"4G\" is not bytes of two hexadecimal digits"},
        {nullptr,
         {"send", "unended.syx", "--midi", "loop"},
         1,
         "unended.syx: the last System Exclusive message has no end (F7)"},
        {nullptr, {"send", "--midi", "loop"}, 2, "nothing to send: name FILEs or give --hex BYTES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.midi_variable ? std::string(" ZEMPRAX_MIDI=") + c.midi_variable : ""));
        if (c.midi_variable)
            setenv("ZEMPRAX_MIDI", c.midi_variable, 1);
        else
            unsetenv("ZEMPRAX_MIDI");
        ProgramResult r = run_zemprax(c.args, d.path);
        unsetenv("ZEMPRAX_MIDI");
        EXPECT_EQ(r.code, c.code) << shown(r);
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        if (c.code != 0) {
            EXPECT_EQ(r.err.find("sent "), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(d.names(), (std::vector<std::string>{"a.syx", "running.syx", "unended.syx"}));
    EXPECT_EQ(run_zemprax({"-V"}).out.rfind("zemprax ", 0), 0u);
}

// What arrives, to standard output: a message a line in hex, with the
// seconds since the first byte when asked; --all with the filters of the
// real-time bytes.
TEST(Receive, ADumpToStandardOutputIsAMessageALine) {
    TempDir d;
    ProgramResult r = run_zemprax({"request", kDumpRequest, "--midi", "sim", "--timestamps"}, d.path);
    ASSERT_EQ(r.code, 0) << shown(r);
    const std::vector<uint8_t> patch = host::SimInstrument::builtin_patch(0);
    EXPECT_EQ(r.out, "0.000000 " + to_hex(std::vector<unsigned char>(patch.begin(), patch.end())) + "\n");
    EXPECT_NE(r.err.find("standard output: 1 System Exclusive message, 272 bytes"), std::string::npos) << r.err;
    EXPECT_TRUE(d.names().empty());

    // An instrument that answers with messages of every kind.
    MidiPeer peer({"--pty", "--answer", "F0 7E 7F 06 01 F7=F0 01 F7 F8 90 3C 64 FE 3E 64 F0 02 F7"});
    ASSERT_TRUE(peer.ready());
    struct Case {
        std::vector<std::string> options;
        const char* out;
    };
    const std::vector<Case> cases = {
        {{"-o", "-"}, "F0 01 F7\nF0 02 F7\n"},
        {{"--dump", "--all"}, "F0 01 F7\nF8\n90 3C 64\nFE\n90 3E 64\nF0 02 F7\n"},
        {{"--dump", "--ignore-clock"}, "F0 01 F7\n90 3C 64\nFE\n90 3E 64\nF0 02 F7\n"},
        {{"--dump", "--ignore-realtime"}, "F0 01 F7\n90 3C 64\n90 3E 64\nF0 02 F7\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"request", "F0 7E 7F 06 01 F7", "--midi=raw:" + peer.ready_info(), "--idle",
                                         "0.3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = run_zemprax(args, d.path);
        EXPECT_EQ(r.code, 0) << c.options[1] << ": " << shown(r);
        EXPECT_EQ(r.out, c.out) << c.options[1];
    }
}

// A receive killed outright leaves the whole messages it had in OUT.part.
TEST(Receive, AKilledReceiveLeavesWhatCameInThePartFile) {
    TempDir d;
    d.write("kept.syx", "the old file");
    Program p({"request", kDumpRequest, "-o", "kept.syx", "--idle", "0", "--timeout", "0", "--midi", "sim"}, d.path,
              true);
    ASSERT_TRUE(p.wait_for("receiving: 272 bytes, 1 System Exclusive message"));
    p.signal(SIGKILL);
    p.wait();
    EXPECT_EQ(d.read("kept.syx"), "the old file");
    EXPECT_EQ(d.read("kept.syx.part"), bytes(host::SimInstrument::builtin_patch(0)));
}

}  // namespace

namespace {

// Bytes that cannot leave as a message are refused before anything is sent:
// a restore that stops half-way through a message, or sends stray data,
// would leave the instrument in a state nobody asked for.
TEST(Send, BytesThatCannotLeaveAsAMessageAreRefusedBeforeAnythingIsSent) {
    TempDir d;
    struct Case {
        const char* what;
        std::string file;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"a file that ends inside a note", bytes({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF7, 0x90, 0x40}),
         "it ends inside a message: the 90 message from byte 10 lacks 1 data byte"},
        {"a note alone, cut short", bytes({0x90, 0x40}), "it ends inside a message: the 90 message from byte 1 lacks 1 data byte"},
        {"data after a System Exclusive message (no running status)", bytes({0xF0, 0x01, 0xF7, 0x40, 0x41}),
         "byte 4 (40) is a data byte with no status before it"},
        {"a note cut short by another", bytes({0x90, 0x40, 0x80, 0x40, 0x00}),
         "the 90 message from byte 1 is cut short by the status byte 80 at byte 3"},
        {"an F7 that ends nothing", bytes({0x90, 0x40, 0x7F, 0xF7}), "byte 4 (F7) ends no System Exclusive message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.write("x.syx", c.file);
        ProgramResult r = run_zemprax({"send", "x.syx", "--midi", "loop"}, d.path);
        EXPECT_EQ(r.code, 1) << shown(r);
        EXPECT_NE(r.err.find(std::string("x.syx: ") + c.told + "; nothing was sent"), std::string::npos) << r.err;
        EXPECT_NE(r.err.rfind("sent ", 0), 0u) << r.err;
    }
    // The same bytes given on the command line are a wrong command line.
    ProgramResult r = run_zemprax({"send", "--hex", "F0 01 F7 90 40", "--midi", "loop"}, d.path);
    EXPECT_EQ(r.code, 2) << shown(r);
    EXPECT_NE(r.err.find("lacks 1 data byte; nothing was sent"), std::string::npos) << r.err;
}

// "12,345"
std::string grouped(size_t n) {
    std::string s = std::to_string(n);
    for (int at = int(s.size()) - 3; at > 0; at -= 3) s.insert(size_t(at), ",");
    return s;
}

// A file-size limit for what the test starts next (ulimit -f), as long as
// it lives.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

// Writes bytes into a FIFO once its reader has it open (10 s at most).
bool feed_fifo(const std::string& path, const std::string& data) {
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; ++i) {
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) usleep(10000);
    }
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, 0);
    const bool all = write(fd, data.data(), data.size()) == ssize_t(data.size());
    close(fd);
    return all;
}

// A small file system of its own (root only): a disk that fills up.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    explicit SmallDisk(const std::string& at, const char* size) : path(at) {
        mkdir(path.c_str(), 0755);
        if (geteuid() == 0)
            mounted = system(("cd / && mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + path + "'").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted && system(("cd / && umount '" + path + "'").c_str()) != 0) {
        }
    }
};

// Whatever stops the writing (a full disk, a file-size limit), OUT.part holds
// whole messages only, the summary names it and says what is in it, and OUT
// is left as it was.
TEST(Receive, WhatStopsTheWritingLeavesWholeMessagesInThePartFile) {
    TempDir d;
    std::string bank;
    for (int i = 0; i < 40; ++i) bank += bytes(host::SimInstrument::builtin_patch(i % 4));  // 10,880 bytes
    SmallDisk disk(d.at("disk"), "12k");
    struct Case {
        const char* where;  // "limit": ulimit -f; "disk": a full file system
        const char* out;
    };
    const std::vector<Case> cases = {{"limit", "out.syx"}, {"limit", "out.hex"}, {"limit", "out.mid"},
                                     {"disk", "disk/out.syx"}, {"disk", "disk/out.hex"}, {"disk", "disk/out.mid"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + " " + c.out);
        if (std::string(c.where) == "disk" && !disk.mounted) {
            std::printf("(no small file system of its own: the full disk case needs root)\n");
            continue;
        }
        const std::string fifo = d.at("in.fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        d.write(std::string(c.out), "the old file");
        std::unique_ptr<Program> p;
        {
            FileSizeLimit limit(std::string(c.where) == "limit" ? 5000 : RLIM_INFINITY);
            p = std::make_unique<Program>(std::vector<std::string>{"receive", c.out, "--midi", "raw:" + fifo, "--idle", "1"},
                                          d.path);
        }
        // What an instrument sends: the whole bank, into the FIFO the receive reads.
        EXPECT_TRUE(feed_fifo(fifo, bank));
        ProgramResult r = p->wait();
        EXPECT_EQ(r.code, 1) << shown(r);
        EXPECT_TRUE(d.read(c.out) == "the old file");
        const std::string part = std::string(c.out) + ".part";
        ASSERT_TRUE(d.exists(part)) << shown(r);
        // The part file as bytes: whole messages, the first of the bank.
        d.write("part-copy" + std::string(strrchr(c.out, '.')), d.read(part));
        ASSERT_EQ(run_zemprax({"convert", "part-copy" + std::string(strrchr(c.out, '.')), "part.syx", "-q"}, d.path).code,
                  0)
            << "the part file does not read back";
        const std::string kept = d.read("part.syx");
        ASSERT_GT(kept.size(), 0u) << shown(r);
        EXPECT_EQ(kept.size() % 272, 0u) << kept.size();
        EXPECT_TRUE(kept == bank.substr(0, kept.size()));
        const std::string summary = "zemprax: " + part + ": " + grouped(kept.size() / 272) +
                                    " System Exclusive messages, " + grouped(kept.size()) + " bytes from raw MIDI " +
                                    fifo;
        EXPECT_EQ(r.err.rfind(summary, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string(c.where) == "limit" ? "the file size limit is reached (ulimit -f)"
                                                             : "the disk takes no more"),
                  std::string::npos)
            << r.err;
        unlink(d.at(part).c_str());
        unlink(d.at(c.out).c_str());
    }
}

// A FIFO nobody reads is waited for only as long as the receive may last.
TEST(Receive, AFifoNobodyReadsIsBoundedByTheCommandsOwnLimits) {
    TempDir d;
    ASSERT_EQ(mkfifo(d.at("out.syx").c_str(), 0600), 0);
    Program p({"receive", "out.syx", "--timeout", "1", "--midi", "loop"}, d.path);
    ProgramResult r = p.wait(30000);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("out.syx: nobody opened the FIFO for reading"), std::string::npos) << r.err;
}

// --dump alone writes to standard output; with a file named, both.
TEST(Receive, TheDumpGoesToStandardOutputAndBesideAFileNamedToo) {
    TempDir d;
    const std::vector<uint8_t> patch = host::SimInstrument::builtin_patch(0);
    const std::string line = to_hex(std::vector<unsigned char>(patch.begin(), patch.end())) + "\n";
    const std::vector<std::vector<std::string>> forms = {
        {"request", kDumpRequest, "--dump", "--midi", "sim"},
        {"request", kDumpRequest, "-o", "r.hex", "--dump", "--midi", "sim"},
        {"request", kDumpRequest, "-o", "r.syx", "--dump", "--midi", "sim"},
    };
    for (const auto& args : forms) {
        SCOPED_TRACE(args.size() > 3 ? args[3] : "");
        ProgramResult r = run_zemprax(args, d.path);
        EXPECT_EQ(r.code, 0) << shown(r);
        EXPECT_EQ(r.out, line);
    }
    EXPECT_EQ(d.read("r.syx"), bytes(patch));
    EXPECT_EQ(hex_file_bytes(d.read("r.hex")), std::vector<unsigned char>(patch.begin(), patch.end()));
    // receive --dump needs no OUT; without either it is told what to give.
    Program p({"receive", "--dump", "--timeout", "0.3", "--midi", "loop"}, d.path);
    EXPECT_NE(p.wait().err.find("time-out after 0.3 s"), std::string::npos);
    ProgramResult r = run_zemprax({"receive", "--midi", "loop"}, d.path);
    EXPECT_EQ(r.code, 2) << shown(r);
    EXPECT_NE(r.err.find("OUT: is required"), std::string::npos) << r.err;
}

// Runs the program to its end; its exit status, and its peak resident
// memory in kB.
int run_measured(std::vector<std::string> args, const std::string& dir, long& peak_kb) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        args.insert(args.begin(), ZEMPRAX_BINARY);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    peak_kb = use.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A MIDI file to a FIFO (or any device) is written in bounded memory, though
// its track's length comes first: the same bytes as to a file, in about the
// memory a file takes (a track held whole would take the file's size more).
TEST(Convert, AMidiFileToAFifoNeedsNoMoreMemoryThanToAFile) {
    TempDir d;
    std::string big;
    for (int i = 0; i < 120000; ++i) big += bytes(host::SimInstrument::builtin_patch(i % 4));  // 32 MiB
    d.write("big.syx", big);
    big.clear();
    big.shrink_to_fit();
    long to_file = 0, to_fifo = 0;
    ASSERT_EQ(run_measured({"convert", "big.syx", "file.mid", "-q"}, d.path, to_file), 0);
    ASSERT_EQ(mkfifo(d.at("pipe.mid").c_str(), 0600), 0);
    const pid_t cmp_pid = spawn({"cmp", "-s", d.at("pipe.mid"), d.at("file.mid")}, nullptr, nullptr);
    ASSERT_GT(cmp_pid, 0);
    EXPECT_EQ(run_measured({"convert", "big.syx", "pipe.mid", "-q"}, d.path, to_fifo), 0);
    int how = 0;
    ASSERT_TRUE(wait_exit(cmp_pid, 60000, &how));
    EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << "the FIFO's reader got other bytes than the file has";
    EXPECT_LT(to_fifo, to_file + 16 * 1024) << "kB resident at the most, against " << to_file << " to a file";
}

// The options say what they do and refuse what they cannot do, in a line.
TEST(Commands, OptionsAreReadAsTheirHelpSays) {
    TempDir d;
    d.write("a.syx", bytes({0xF0, 0x01, 0xF7}));
    // A ZEMPRAX_MIDI that does not parse stops only the commands that use MIDI.
    setenv("ZEMPRAX_MIDI", "bogus", 1);
    EXPECT_EQ(run_zemprax({"convert", "a.syx", "a.hex", "-q"}, d.path).code, 0);
    EXPECT_EQ(run_zemprax({"ports"}, d.path).code, 0);
    EXPECT_EQ(run_zemprax({"send", "a.syx"}, d.path).code, 2);
    unsetenv("ZEMPRAX_MIDI");
    ProgramResult r = run_zemprax({"send", "a.syx", "--pace-sysex", "1.5", "--midi", "loop"}, d.path);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("'1.5' is not a whole number of milliseconds from 0 to 60000"), std::string::npos) << r.err;
    // A long argument that is refused is not repeated whole.
    r = run_zemprax({"send", "--hex", std::string(100000, 'G'), "--midi", "loop"}, d.path);
    EXPECT_EQ(r.code, 2);
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
    EXPECT_NE(r.err.find("(100000 characters)"), std::string::npos) << r.err.substr(0, 400);
    // --chunk-pause 0: no pause at all (a thousand chunks of one byte).
    d.write("many.syx", bytes({0x90}) + std::string(1000, '\x40'));  // 500 notes in running status
    Program p({"send", "many.syx", "--chunk", "1", "--chunk-pause", "0", "--midi", "loop"}, d.path);
    r = p.wait(30000);
    EXPECT_EQ(r.code, 0) << shown(r);
}

}  // namespace
