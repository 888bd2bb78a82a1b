// Standard MIDI Files: reading (formats, running status, meta events, F0 and F7
// events, times through the tempo map), its errors, and the writer's round trip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "formats/smf.h"
#include "support/midi_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using formats::smf::EventKind;
using testing_support::to_hex;

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string two;
    while (in >> two) out.push_back(static_cast<uint8_t>(std::stoul(two, nullptr, 16)));
    return out;
}
std::string hex_of(const Bytes& b) { return to_hex(std::vector<unsigned char>(b.begin(), b.end())); }

void be(Bytes& out, uint32_t v, int n) {
    while (n-- > 0) out.push_back(static_cast<uint8_t>(v >> (8 * n)));
}

// A file with the given header fields and tracks (each the hex of its events).
Bytes smf(int format, uint16_t division, const std::vector<std::string>& tracks, int announced = -1) {
    Bytes f = {'M', 'T', 'h', 'd'};
    be(f, 6, 4);
    be(f, uint32_t(format), 2);
    be(f, uint32_t(announced < 0 ? int(tracks.size()) : announced), 2);
    be(f, division, 2);
    for (const std::string& t : tracks) {
        Bytes events = hex(t);
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        be(f, uint32_t(events.size()), 4);
        f.insert(f.end(), events.begin(), events.end());
    }
    return f;
}

formats::smf::Song parse(const Bytes& file) {
    formats::smf::Song song;
    std::string error;
    EXPECT_TRUE(formats::smf::read(file.data(), file.size(), song, error)) << error;
    return song;
}

std::string listing(const formats::smf::Song& song) {
    std::string s;
    for (const auto& e : song.events) {
        if (!s.empty()) s += " | ";
        s += std::to_string(e.tick) + ":" + hex_of(Bytes(song.data(e), song.data(e) + e.size));
    }
    return s;
}

TEST(MidiFile, FormatZeroWithRunningStatusMetaAndBothKindsOfSystemExclusive) {
    // Tempo and a track name (meta, not sent), a note with running status, an
    // F0 event, an F7 escape holding a real-time byte, a two-byte-length F0
    // event, and End of Track with bytes after it that are not read.
    std::string long_sysex = "00 F0 81 00";  // a length of 128 in two bytes
    for (int i = 0; i < 127; ++i) long_sysex += " 11";
    auto song = parse(smf(0, 96,
                          {"00 FF 51 03 07 A1 20 00 FF 03 02 41 42 00 90 3C 64 60 3C 00 00 F0 03 43 10 F7 "
                           "10 F7 01 F8 " +
                           long_sysex + " F7 00 FF 2F 00 00 90 01 02"}));
    EXPECT_EQ(song.format, 0);
    ASSERT_EQ(song.events.size(), 5u);
    EXPECT_EQ(listing(song).substr(0, 59), "0:90 3C 64 | 96:90 3C 00 | 96:F0 43 10 F7 | 112:F8 | 112:F0");
    EXPECT_EQ(song.events[0].kind, EventKind::Channel);
    EXPECT_EQ(song.events[2].kind, EventKind::SysEx);
    EXPECT_EQ(song.events[3].kind, EventKind::Escape);
    EXPECT_EQ(song.events[4].size, 129u);  // F0, 127 data bytes, F7
    // 500,000 us a quarter (07 A1 20) at 96 ticks a quarter: tick 96 is 0.5 s.
    EXPECT_DOUBLE_EQ(song.events[1].seconds, 0.5);
    Bytes sysex = formats::smf::sysex_bytes(song);
    EXPECT_EQ(hex_of(Bytes(sysex.begin(), sysex.begin() + 6)), "F0 43 10 F7 F8 F0");
    EXPECT_EQ(sysex.size(), 4u + 1u + 129u);
}

TEST(MidiFile, TracksMergeByTimeTheTempoMapGivesSecondsAndFormatTwoPlaysTracksInTurn) {
    // Format 1: the tempo track doubles the speed at tick 96; events at the same
    // tick keep the order of their tracks.
    auto song = parse(smf(1, 96,
                          {"00 FF 51 03 07 A1 20 60 FF 51 03 03 D0 90 00 FF 2F 00", "00 F0 02 01 F7 81 40 F0 02 03 F7",
                           "00 F0 02 02 F7 60 C0 05"}));
    EXPECT_EQ(song.tracks, 3);
    EXPECT_EQ(listing(song), "0:F0 01 F7 | 0:F0 02 F7 | 96:C0 05 | 192:F0 03 F7");
    EXPECT_DOUBLE_EQ(song.events[2].seconds, 0.5);
    EXPECT_DOUBLE_EQ(song.events[3].seconds, 0.75);  // 96 ticks more at 250,000 us a quarter

    // Format 2: the second track starts where the first ended.
    auto two = parse(smf(2, 96, {"00 90 3C 64 60 FF 2F 00", "10 80 3C 00"}));
    EXPECT_EQ(listing(two), "0:90 3C 64 | 112:80 3C 00");

    // SMPTE: 25 frames of 40 ticks, a millisecond a tick.
    auto smpte = parse(smf(0, 0xE728, {"00 90 3C 64 83 60 80 3C 00"}));
    EXPECT_DOUBLE_EQ(smpte.events[1].seconds, 0.48);
}

TEST(MidiFile, BadAndCutShortFilesAreErrorsWithTheirPlace) {
    const Bytes good = smf(0, 96, {"00 F0 02 01 F7 00 FF 2F 00"});
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    Bytes cut(good.begin(), good.end() - 3);
    Bytes not_midi = hex("F0 43 10 F7 00 00 00 00 00 00 00 00 00 00");
    const std::vector<Case> cases = {
        {"raw bytes", not_midi, "not a Standard MIDI File"},
        {"cut short", cut, "cut short: track 1 announces 9 bytes, the file holds 6 more (at byte 14)"},
        {"five-byte number", smf(0, 96, {"81 81 81 81 01 90 3C 64"}), "longer than four bytes (at byte 22)"},
        {"no running status", smf(0, 96, {"00 3C 64"}), "data byte 3C with no running status (at byte 23)"},
        {"status in the data", smf(0, 96, {"00 90 3C 90"}), "status byte 90 where a data byte belongs (at byte 25)"},
        {"sysex past the end", smf(0, 96, {"00 F0 05 01 F7"}), "track 1: a System Exclusive event runs past"},
        {"note past the end", smf(0, 96, {"00 90 3C"}), "a channel message runs past the end of its track"},
        {"real time in a track", smf(0, 96, {"00 F8"}), "status byte F8 is not a Standard MIDI File event"},
        {"format 3", smf(3, 96, {"00 FF 2F 00"}), "unknown format 3"},
        {"missing track", smf(1, 96, {"00 FF 2F 00"}, 2), "announces 2 tracks but the file holds 1"},
        {"time with no event", smf(0, 96, {"00 C0 05 10"}), "an event time with no event after it"},
    };
    for (const Case& c : cases) {
        formats::smf::Song song;
        std::string error;
        EXPECT_FALSE(formats::smf::read(c.file.data(), c.file.size(), song, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST(MidiFile, AWrittenStreamReadsBackByteForByte) {
    // One System Exclusive message is one F0 event after the header.
    const Bytes one = hex("F0 41 10 42 12 F7");
    const Bytes file = formats::smf::write_stream(one.data(), one.size());
    EXPECT_EQ(hex_of(file),
              "4D 54 68 64 00 00 00 06 00 00 00 01 00 60 4D 54 72 6B 00 00 00 0C "
              "00 F0 05 41 10 42 12 F7 00 FF 2F 00");
    const std::vector<std::string> streams = {
        "",
        "F0 41 10 42 12 F7 F0 43 00 F7",
        // Notes with running status, real time inside a System Exclusive, a
        // message cut short, stray data and F7, a message that never ends.
        "90 3C 64 3E 64 F0 01 F8 02 F7 12 F7 F0 05 06 C0 05 FE F0 01 02",
    };
    for (const std::string& text : streams) {
        const Bytes stream = hex(text);
        const Bytes written = formats::smf::write_stream(stream.data(), stream.size());
        auto song = parse(written);
        EXPECT_EQ(hex_of(formats::smf::sysex_bytes(song)), hex_of(stream)) << text;
        for (const auto& e : song.events) EXPECT_NE(e.kind, EventKind::Channel) << text;
    }
}

}  // namespace
