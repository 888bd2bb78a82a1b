// What a dump file holds, in words: list (a line a message, the checksums
// checked, stray bytes told, the exit code saying whether the file is whole),
// split (a file a message), and identify on the simulated instrument and on a
// loop cable that answers nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/midi_data.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Roland Data Set whose checksum is right, and the same with it wrong.
const std::string kRolandGood = bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
const std::string kRolandBad = bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40, 0xF7});
const std::string kIdentityRequest = bytes({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});

// A Yamaha bulk dump of a DX7 voice (155 data bytes), checksum and all.
std::string yamaha_voice() {
    std::string s = bytes({0xF0, 0x43, 0x00, 0x00, 0x01, 0x1B});
    unsigned sum = 0;
    for (int i = 0; i < 155; ++i) {
        s.push_back(static_cast<char>(i % 100));
        sum += i % 100;
    }
    s.push_back(static_cast<char>((128 - sum % 128) % 128));
    s.push_back(static_cast<char>(0xF7));
    return s;
}

TEST(List, EachMessageALineWithItsMakerAndChecksumAndTheExitSaysWhetherTheFileIsWhole) {
    TempDir d;
    d.write("good.syx", yamaha_voice() + kRolandGood + kIdentityRequest);
    d.write("bad.syx", kRolandGood + kRolandBad);
    d.write("stray.bin", bytes({0x12, 0x34}) + kIdentityRequest + bytes({0x90, 0x3C, 0x64, 0x3E, 0x00, 0xF7}));
    d.write("cut.syx", kRolandGood + bytes({0xF0, 0x43, 0x00}));
    struct Case {
        const char* file;
        int code;
        std::vector<std::string> lines;  // a part of each line, in order
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"good.syx",
         0,
         {"     1           0  163 bytes  Yamaha Corporation (43)  Yamaha bulk dump, checksum OK",
          "     2         163   11 bytes  Roland Corporation (41)  Roland Data Set (DT1), checksum OK",
          "     3         174    6 bytes  Universal Non-Real Time: General Information: Identity Request (device 7F)"},
         "good.syx: 3 messages; checksums: 2 OK, 0 BAD; no stray bytes"},
        {"bad.syx",
         1,
         {"checksum OK", "    2          11   11 bytes  Roland Corporation (41)  Roland Data Set (DT1), checksum BAD "
                         "(40, expected 41)"},
         "bad.syx: 2 messages; checksums: 1 OK, 1 BAD; no stray bytes"},
        {"stray.bin",
         1,
         {"     -           0    2 bytes  stray bytes, in no message: 12 34", "Identity Request",
          "     2           8    3 bytes  ch 1  Note On  C4 (60)  velocity 100",
          "     3          11    2 bytes  ch 1  Note Off  D4 (62)  (Note On, velocity 0)",
          "     -          13     1 byte  stray bytes, in no message: F7"},
         "stray.bin: 3 messages (1 System Exclusive); 3 stray bytes"},
        {"cut.syx", 1, {"checksum OK", "     -          11    3 bytes  a message cut short: F0 43 00"},
         "cut.syx: 1 message; checksums: 1 OK, 0 BAD; 1 message cut short; no stray bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramResult r = run_zemprax({"list", c.file}, d.path);
        EXPECT_EQ(r.code, c.code) << shown(r);
        const std::vector<std::string> got = lines_of(r.out);
        ASSERT_EQ(got.size(), c.lines.size()) << r.out;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(has(got[i], c.lines[i])) << got[i] << "\n" << c.lines[i];
        EXPECT_TRUE(has(r.err, std::string("list: ") + c.summary)) << r.err;
    }

    // The same bytes as HEX text list the same, offsets counting bytes, not
    // characters; several files name each; --quiet keeps the summary of a
    // whole file back and tells the other.
    ASSERT_EQ(run_zemprax({"convert", "good.syx", "good.hex", "-q"}, d.path).code, 0);
    ProgramResult r = run_zemprax({"list", "good.hex", "bad.syx", "-q"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_TRUE(has(r.out, "good.hex:\n     1           0  163 bytes  Yamaha")) << r.out;
    EXPECT_TRUE(has(r.out, "bad.syx:\n")) << r.out;
    EXPECT_FALSE(has(r.err, "good.hex")) << r.err;
    EXPECT_TRUE(has(r.err, "bad.syx: 2 messages")) << r.err;

    // --json: an object a line, with the file, index, offset and length.
    r = run_zemprax({"list", "--json", "stray.bin"}, d.path);
    EXPECT_EQ(r.code, 1);
    const std::vector<std::string> json = lines_of(r.out);
    ASSERT_EQ(json.size(), 5u) << r.out;
    EXPECT_EQ(json[0], "{\"file\":\"stray.bin\",\"offset\":0,\"length\":2,\"stray\":true,\"bytes\":\"12 34\"}");
    EXPECT_EQ(json[2].rfind("{\"file\":\"stray.bin\",\"offset\":8,\"length\":3,\"index\":2,\"kind\":\"note_on\",", 0), 0u)
        << json[2];

    // What cannot be read is an error of its own.
    r = run_zemprax({"list", "missing.syx"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_TRUE(has(r.err, "missing.syx: No such file or directory")) << r.err;
    r = run_zemprax({"list", "good.txt"}, d.path);
    EXPECT_EQ(r.code, 2) << shown(r);
}

// A Standard MIDI File that mido wrote: every event, running status and all,
// a line each; split takes its System Exclusive messages as convert does.
TEST(List, AMidiFileThatMidoWroteListsEveryEvent) {
    TempDir d;
    const ProgramResult made =
        run_program({"/usr/bin/python3", std::string(ZEMPRAX_TEST_SOURCE_DIR) + "/jack/every_kind.py", "write",
                     d.at("song.mid"), "90 3C 64", "90 3C 00", "B0 40 7F", "C0 05", "E0 00 40",
                     "F0 41 10 42 12 40 00 7F 00 41 F7", "91 40 50"});
    ASSERT_EQ(made.code, 0) << shown(made);
    ProgramResult r = run_zemprax({"list", "song.mid"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    const std::vector<std::string> want = {
        "ch 1  Note On  C4 (60)  velocity 100",      "ch 1  Note Off  C4 (60)  (Note On, velocity 0)",
        "ch 1  Control Change  64 Sustain Pedal  value 127", "ch 1  Program Change  program 6 (byte 05)",
        "ch 1  Pitch Bend  0",                       "Roland Corporation (41)  Roland Data Set (DT1), checksum OK",
        "ch 2  Note On  E4 (64)  velocity 80",
    };
    const std::vector<std::string> got = lines_of(r.out);
    ASSERT_EQ(got.size(), want.size()) << r.out;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(has(got[i], want[i])) << got[i];

    r = run_zemprax({"split", "song.mid", "parts"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(d.read("parts/0001-Roland.syx"), bytes({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
}

TEST(Split, EachMessageIntoAFileOfItsOwnNamedByIndexAndMaker) {
    TempDir d;
    d.write("bank.syx", yamaha_voice() + kIdentityRequest + kRolandBad + bytes({0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7}));
    ProgramResult r = run_zemprax({"split", "bank.syx", "out"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_TRUE(has(r.err, "split: bank.syx: 4 messages into out (out/0001-Yamaha.syx ... out/0004-Focusrite-Novation.syx)"))
        << r.err;
    EXPECT_EQ(d.read("out/0001-Yamaha.syx"), yamaha_voice());
    EXPECT_EQ(d.read("out/0002-Universal.syx"), kIdentityRequest);
    EXPECT_EQ(d.read("out/0003-Roland.syx"), kRolandBad);  // kept as it came: list says it is bad
    EXPECT_EQ(d.read("out/0004-Focusrite-Novation.syx"), bytes({0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7}));

    // Stray bytes are told and fail it; the messages are written all the same.
    d.write("stray.syx", kIdentityRequest + bytes({0x01, 0x02}));
    r = run_zemprax({"split", "stray.syx", "out2", "-q"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_TRUE(has(r.err, "2 stray bytes")) << r.err;
    EXPECT_EQ(d.read("out2/0001-Universal.syx"), kIdentityRequest);

    // A directory that cannot be made.
    d.write("file", "");
    r = run_zemprax({"split", "bank.syx", "file/sub"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_TRUE(has(r.err, "file/sub: Not a directory")) << r.err;
}

TEST(Identify, TheSimulatedInstrumentAnswersAndALoopCableDoesNot) {
    TempDir d;
    ProgramResult r = run_zemprax({"identify", "--midi", "sim"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(r.out,
              "device 00 (0): Lexicon Inc. (06), family 0x0005 (05 00), member 0x0001 (01 00), software revision "
              "01 02 00 00\n");
    EXPECT_TRUE(has(r.err, "identify: 1 device answered the Identity Request to all devices on simulated instrument"))
        << r.err;
    r = run_zemprax({"identify", "--midi", "sim", "--json", "-q"}, d.path);
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(r.out,
              "{\"device\":0,\"maker_id\":\"06\",\"maker\":\"Lexicon Inc.\",\"family\":5,\"member\":1,\"revision\":"
              "\"01 02 00 00\"}\n");
    EXPECT_EQ(r.err, "");

    // The request comes back on a loop cable: it is no reply.
    r = run_zemprax({"identify", "--midi", "loop", "--idle", "0.2", "--device", "16"}, d.path);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "identify: nothing answered the Identity Request to device 10 on loop")) << r.err;
    EXPECT_EQ(run_zemprax({"identify", "--device", "128", "--midi", "sim"}, d.path).code, 2);
}

}  // namespace
