// MIDI in words: the makers' list, the controller and universal names, note
// names, the decoder of each kind of message, the checksums, the Identity
// Reply, and a file's stream split into messages with their offsets.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/midi_decode.h"
#include "formats/midi_names.h"

namespace {

namespace midi = formats::midi;
using Bytes = std::vector<uint8_t>;

std::string words(const Bytes& m) {
    std::string s;
    midi::describe(m.data(), m.size(), s);
    return s;
}

std::string json(const Bytes& m) {
    std::string s;
    midi::describe_json(m.data(), m.size(), s);
    return s;
}

TEST(MidiNames, TheMakersListHoldsEachIdOnceInOrderAndNamesTheCommonMakersRight) {
    std::set<std::string> ids, names;
    const midi::Maker* before = nullptr;
    for (const midi::Maker& m : midi::makers()) {
        const std::string id = midi::maker_id_text(m);
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
        EXPECT_TRUE(m.size == 1 ? m.id[0] >= 0x01 && m.id[0] <= 0x5F : m.size == 3 && m.id[0] == 0x00) << id;
        if (before) {
            EXPECT_TRUE(before->size < m.size || (before->size == m.size && midi::maker_id_text(*before) < id));
        }
        before = &m;
    }
    EXPECT_GT(midi::makers().size(), 500u);
    struct Case {
        Bytes id;
        const char* name;
    };
    const std::vector<Case> cases = {
        {{0x01}, "Sequential Circuits"},   {{0x04}, "Moog Music"},
        {{0x0F}, "Ensoniq"},               {{0x18}, "E-mu"},
        {{0x33}, "Clavia Digital Instruments"},
        {{0x3E}, "Waldorf Electronics GmbH"},
        {{0x40}, "Kawai Musical Instruments MFG. CO. Ltd"},
        {{0x41}, "Roland Corporation"},    {{0x42}, "Korg Inc."},
        {{0x43}, "Yamaha Corporation"},    {{0x44}, "Casio Computer Co. Ltd"},
        {{0x47}, "Akai Electric Co. Ltd."},
        {{0x00, 0x00, 0x0E}, "Alesis Studio Electronics"},
        {{0x00, 0x01, 0x0C}, "Line 6 (Fast Forward) (Yamaha)"},
        {{0x00, 0x20, 0x29}, "Focusrite/Novation"},
        {{0x00, 0x20, 0x32}, "Behringer GmbH"},
        {{0x00, 0x20, 0x33}, "Access Music Electronics"},
        {{0x00, 0x20, 0x3C}, "Elektron ESI AB"},
        {{0x00, 0x20, 0x6B}, "Arturia"},
        {{0x00, 0x20, 0x76}, "Teenage Engineering"},
        {{0x00, 0x21, 0x09}, "Native Instruments"},
        {{0x00, 0x21, 0x1D}, "Ableton"},
    };
    for (const Case& c : cases) {
        const midi::Maker* m = midi::maker_of(c.id.data(), c.id.size());
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_STREQ(m->name, c.name);
    }
    EXPECT_EQ(midi::maker_short_name(*midi::maker_of(Bytes{0x41}.data(), 1)), "Roland");
    // Not in the list, or too few bytes for a three-byte ID.
    EXPECT_EQ(midi::maker_of(Bytes{0x45}.data(), 1), nullptr);
    EXPECT_EQ(midi::maker_of(Bytes{0x00, 0x20}.data(), 2), nullptr);
    EXPECT_EQ(midi::maker_of(nullptr, 0), nullptr);
}

TEST(MidiNames, ControllersUniversalMessagesAndNotesHaveTheirStandardNames) {
    std::set<std::string> named;
    for (int c = 0; c < 128; ++c) {
        const std::string n = midi::controller_name(uint8_t(c));
        if (n != "Undefined") {
            EXPECT_TRUE(named.insert(n).second) << c << " " << n;
        }
    }
    const std::vector<std::pair<int, const char*>> controllers = {
        {0, "Bank Select"},        {1, "Modulation Wheel"},   {7, "Channel Volume"},   {10, "Pan"},
        {11, "Expression"},        {32, "Bank Select LSB"},   {64, "Sustain Pedal"},   {66, "Sostenuto"},
        {74, "Brightness"},        {91, "Reverb Send Level"}, {98, "NRPN LSB"},        {99, "NRPN MSB"},
        {100, "RPN LSB"},          {101, "RPN MSB"},          {120, "All Sound Off"},  {121, "Reset All Controllers"},
        {123, "All Notes Off"},    {127, "Poly Mode On"},     {3, "Undefined"},
    };
    for (const auto& [c, name] : controllers) EXPECT_STREQ(midi::controller_name(uint8_t(c)), name) << c;

    struct Universal {
        bool realtime;
        uint8_t sub1;
        int sub2;
        const char* category;
        const char* message;
    };
    const std::vector<Universal> universal = {
        {false, 0x06, 0x01, "General Information", "Identity Request"},
        {false, 0x06, 0x02, "General Information", "Identity Reply"},
        {false, 0x09, 0x01, "General MIDI", "General MIDI 1 System On"},
        {false, 0x01, -1, "Sample Dump Header", nullptr},
        {false, 0x7F, -1, "ACK", nullptr},
        {true, 0x01, 0x01, "MIDI Time Code", "Full Message"},
        {true, 0x04, 0x01, "Device Control", "Master Volume"},
        {true, 0x06, 0x02, "MIDI Machine Control Command", nullptr},
        {false, 0x50, 0x01, nullptr, nullptr},
    };
    for (const Universal& u : universal) {
        const midi::UniversalName n = midi::universal_name(u.realtime, u.sub1, u.sub2);
        EXPECT_STREQ(n.category ? n.category : "", u.category ? u.category : "") << int(u.sub1);
        EXPECT_STREQ(n.message ? n.message : "", u.message ? u.message : "") << int(u.sub1);
    }
    EXPECT_EQ(midi::note_name(60), "C4");
    EXPECT_EQ(midi::note_name(61), "C#4");
    EXPECT_EQ(midi::note_name(0), "C-1");
    EXPECT_EQ(midi::note_name(127), "G9");
    EXPECT_EQ(midi::note_name(69), "A4");
}

TEST(MidiDecode, EveryKindOfMessageInWords) {
    struct Case {
        Bytes message;
        const char* words;
    };
    const std::vector<Case> cases = {
        {{0x90, 0x3C, 0x64}, "ch 1  Note On  C4 (60)  velocity 100"},
        {{0x99, 0x24, 0x00}, "ch 10  Note Off  C2 (36)  (Note On, velocity 0)"},
        {{0x80, 0x45, 0x40}, "ch 1  Note Off  A4 (69)  velocity 64"},
        {{0xA1, 0x3C, 0x20}, "ch 2  Polyphonic Pressure  C4 (60)  pressure 32"},
        {{0xB0, 0x07, 0x64}, "ch 1  Control Change  7 Channel Volume  value 100"},
        {{0xBF, 0x7B, 0x00}, "ch 16  Control Change  123 All Notes Off  value 0"},
        {{0xC0, 0x00}, "ch 1  Program Change  program 1 (byte 00)"},
        {{0xC3, 0x7F}, "ch 4  Program Change  program 128 (byte 7F)"},
        {{0xD0, 0x40}, "ch 1  Channel Pressure  pressure 64"},
        {{0xE0, 0x00, 0x40}, "ch 1  Pitch Bend  0"},
        {{0xE0, 0x7F, 0x7F}, "ch 1  Pitch Bend  +8191"},
        {{0xE0, 0x00, 0x00}, "ch 1  Pitch Bend  -8192"},
        {{0xF1, 0x35}, "MIDI Time Code Quarter Frame  piece 3  value 5"},
        {{0xF2, 0x10, 0x01}, "Song Position Pointer  beat 144"},
        {{0xF3, 0x05}, "Song Select  song 5"},
        {{0xF6}, "Tune Request"},
        {{0xF8}, "Timing Clock"},
        {{0xFA}, "Start"},
        {{0xFB}, "Continue"},
        {{0xFC}, "Stop"},
        {{0xFE}, "Active Sensing"},
        {{0xFF}, "System Reset"},
        {{0xF9}, "Undefined (F9)"},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
         "System Exclusive  Universal Non-Real Time  6 bytes  device 7F (all)  General Information: Identity Request"},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7},
         "System Exclusive  Universal Real Time  8 bytes  device 7F (all)  Device Control: Master Volume"},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
         "System Exclusive  41 Roland Corporation  11 bytes  Roland Data Set (DT1), checksum OK"},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40, 0xF7},
         "System Exclusive  41 Roland Corporation  11 bytes  Roland Data Set (DT1), checksum BAD (40, expected 41)"},
        {{0xF0, 0x00, 0x20, 0x29, 0x02, 0xF7}, "System Exclusive  00 20 29 Focusrite/Novation  6 bytes"},
        {{0xF0, 0x45, 0x01, 0xF7}, "System Exclusive  maker 45 (not in the list)  4 bytes"},
        {{0xF0, 0x7D, 0x01, 0xF7}, "System Exclusive  Non-Commercial (7D)  4 bytes"},
        {{0xF0, 0x43, 0x10}, "System Exclusive  43 Yamaha Corporation  3 bytes  (no F7)"},
    };
    for (const Case& c : cases) EXPECT_EQ(words(c.message), c.words);
    EXPECT_EQ(json({0x90, 0x3C, 0x00}),
              "\"kind\":\"note_off\",\"name\":\"Note Off\",\"channel\":1,\"note\":60,\"note_name\":\"C4\",\"velocity\":0");
    EXPECT_EQ(json({0xB2, 0x40, 0x7F}),
              "\"kind\":\"control_change\",\"name\":\"Control Change\",\"channel\":3,\"controller\":64,"
              "\"controller_name\":\"Sustain Pedal\",\"value\":127");
    EXPECT_EQ(json({0xE0, 0x00, 0x00}), "\"kind\":\"pitch_bend\",\"name\":\"Pitch Bend\",\"channel\":1,\"bend\":-8192");
    EXPECT_EQ(json({0xF0, 0x7E, 0x10, 0x06, 0x02, 0xF7}),
              "\"kind\":\"sysex\",\"name\":\"System Exclusive\",\"length\":6,\"universal\":\"non-real time\","
              "\"device\":16,\"sub_id_1\":6,\"sub_id_2\":2,\"category\":\"General Information\",\"message\":"
              "\"Identity Reply\",\"ended\":true");
}

TEST(MidiDecode, ChecksumsAreCheckedWhereTheMakersFormatDefinesOne) {
    // A Yamaha bulk dump of four data bytes: its checksum makes their sum a multiple of 128.
    Bytes yamaha = {0xF0, 0x43, 0x00, 0x09, 0x00, 0x04, 0x10, 0x20, 0x30, 0x40, 0x00, 0xF7};
    yamaha[10] = uint8_t((128 - (0x10 + 0x20 + 0x30 + 0x40) % 128) % 128);
    midi::SysexFacts f = midi::sysex_facts(yamaha.data(), yamaha.size());
    EXPECT_EQ(f.check, midi::SysexFacts::Check::Ok);
    EXPECT_STREQ(f.format, "Yamaha bulk dump");
    yamaha[8] ^= 1;
    f = midi::sysex_facts(yamaha.data(), yamaha.size());
    EXPECT_EQ(f.check, midi::SysexFacts::Check::Bad);
    // A length that does not match its byte count: no check claimed.
    yamaha.insert(yamaha.begin() + 6, 0x00);
    EXPECT_EQ(midi::sysex_facts(yamaha.data(), yamaha.size()).check, midi::SysexFacts::Check::None);
    // Roland with a model ID of more than one byte (00 ...): a Data Request.
    Bytes rq1 = {0xF0, 0x41, 0x10, 0x00, 0x6A, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0xF7};
    unsigned s = 0;
    for (size_t i = 6; i < rq1.size() - 2; ++i) s += rq1[i];
    rq1[rq1.size() - 2] = uint8_t((128 - s % 128) % 128);
    f = midi::sysex_facts(rq1.data(), rq1.size());
    EXPECT_EQ(f.check, midi::SysexFacts::Check::Ok);
    EXPECT_STREQ(f.format, "Roland Data Request (RQ1)");
}

TEST(MidiDecode, AnIdentityReplyNamesTheDeviceThatAnswered) {
    const Bytes one = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x42, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0xF7};
    midi::Identity id;
    ASSERT_TRUE(midi::identity_reply(one.data(), one.size(), id));
    EXPECT_EQ(id.device, 0x10);
    ASSERT_NE(id.maker, nullptr);
    EXPECT_STREQ(id.maker->name, "Roland Corporation");
    EXPECT_EQ(id.family, 0x42);
    EXPECT_EQ(id.member, 0x01);
    EXPECT_EQ(id.revision[3], 0x04);
    const Bytes three = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x33, 0x01, 0x01, 0x02, 0x00,
                         0x00, 0x00, 0x01, 0x00, 0xF7};
    ASSERT_TRUE(midi::identity_reply(three.data(), three.size(), id));
    EXPECT_STREQ(id.maker->name, "Access Music Electronics");
    EXPECT_EQ(id.family, 0x81);  // 01 01, LSB first
    const Bytes request = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    EXPECT_FALSE(midi::identity_reply(request.data(), request.size(), id));
    const Bytes short_reply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x42, 0xF7};
    EXPECT_FALSE(midi::identity_reply(short_reply.data(), short_reply.size(), id));
}

// A file's stream split into messages, each with its offset.
struct Collected : midi::Splitter::Sink {
    std::vector<std::string> seen;
    void message(uint64_t offset, const uint8_t* data, size_t size, size_t in_stream) override {
        std::string hex;
        midi::append_hex(data, size, hex);
        seen.push_back(std::to_string(offset) + ":" + hex + (in_stream != size ? " (running)" : ""));
    }
    void stray(uint64_t offset, const uint8_t* data, size_t size, bool cut) override {
        std::string hex;
        midi::append_hex(data, size, hex);
        seen.push_back(std::to_string(offset) + (cut ? ":cut " : ":stray ") + hex);
    }
};

TEST(MidiDecode, AStreamSplitsIntoItsMessagesWithTheirOffsetsInAnyPieces) {
    const Bytes stream = {0x40, 0x41, 0xF0, 0x43, 0xF8, 0x01, 0xF7, 0x90, 0x3C, 0x64, 0x3E, 0x64, 0xB0,
                          0x07, 0xF0, 0x01, 0xF7, 0xF7, 0xC0, 0x05, 0xF0, 0x02};
    const std::vector<std::string> want = {
        "0:stray 40 41",      "4:F8",         "2:F0 43 01 F7", "7:90 3C 64", "10:90 3E 64 (running)",
        "12:cut B0 07",       "14:F0 01 F7",  "17:stray F7",   "18:C0 05",   "20:cut F0 02",
    };
    for (size_t piece : {size_t(1), size_t(3), stream.size()}) {
        SCOPED_TRACE(piece);
        Collected c;
        midi::Splitter s(c);
        for (size_t at = 0; at < stream.size(); at += piece)
            s.feed(stream.data() + at, std::min(piece, stream.size() - at));
        s.end();
        EXPECT_EQ(c.seen, want);
    }
}

}  // namespace
