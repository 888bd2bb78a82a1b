// Framing the card's MIDI OUT byte stream into whole messages for the
// message-based MIDI APIs.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "formats/midi_stream.h"
#include "support/midi_data.h"

namespace {

using Msgs = std::vector<std::vector<unsigned char>>;

void collect(void* context, const uint8_t* message, size_t size) {
    static_cast<Msgs*>(context)->emplace_back(message, message + size);
}

std::string show(const Msgs& m) {
    std::string s;
    for (const auto& x : m) s += "[" + testing_support::to_hex(x) + "]";
    return s;
}

TEST(MidiFramer, MessagesRunningStatusRealTimeAndWhatCannotBeFramed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        std::string out;  // with at most 8 bytes of System Exclusive in one message
        uint64_t unframed;
        std::string split;  // the same with longer System Exclusive sent in pieces ("=": as out)
        uint64_t split_unframed;
    };
    const Case cases[] = {
        {"note on, running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, "[90 3C 40][90 3E 40]", 0, "=", 0},
        {"program change and channel pressure take one data byte",
         {0xC9, 0x00, 0x05, 0xD0, 0x10},
         "[C9 00][C9 05][D0 10]",
         0,
         "=",
         0},
        {"real time between the bytes of a message and inside System Exclusive",
         {0x90, 0x3C, 0xF8, 0x40, 0xF0, 0x01, 0xFE, 0x02, 0xF7},
         "[F8][90 3C 40][FE][F0 01 02 F7]",
         0,
         "=",
         0},
        {"system common ends running status", {0x90, 0x3C, 0x40, 0xF3, 0x05, 0x3E}, "[90 3C 40][F3 05]", 1, "=", 1},
        {"tune request has no data", {0xF6}, "[F6]", 0, "=", 0},
        {"data with no status and a stray F7", {0x10, 0x20, 0xF7}, "", 3, "=", 3},
        {"an unfinished message meets a new status: its status and data byte are not sent",
         {0x90, 0x3C, 0xB0, 0x07, 0x64},
         "[B0 07 64]",
         2,
         "=",
         2},
        {"a System Exclusive cut short by a status", {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40}, "[90 3C 40]", 3, "=", 3},
        {"System Exclusive longer than the limit",
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7, 0xF0, 1, 0xF7},
         "[F0 01 F7]",
         9,
         "[F0 01 02 03 04 05 06 07][F7][F0 01 F7]",
         0},
        {"exactly the limit is one message", {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, "[F0 01 02 03 04 05 06 F7]", 0, "=", 0},
        {"pieces as large as the limit, real time between them",
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF8, 10, 11, 12, 13, 14, 15, 16, 17, 0xF7},
         "[F8]",
         19,
         "[F0 01 02 03 04 05 06 07][F8][08 09 0A 0B 0C 0D 0E 0F][10 11 F7]",
         0},
        {"a long one cut short: the pieces sent are out, the rest is counted",
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xC0, 5},
         "[C0 05]",
         10,
         "[F0 01 02 03 04 05 06 07][C0 05]",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool split : {false, true}) {
            Msgs got;
            formats::MidiFramer f(collect, &got, 8, split);
            f.feed(c.in.data(), c.in.size());
            const std::string want = split && std::string(c.split) != "=" ? c.split : c.out;
            EXPECT_EQ(show(got), want) << (split ? "in pieces" : "whole");
            EXPECT_EQ(f.unframed(), split ? c.split_unframed : c.unframed) << (split ? "in pieces" : "whole");
            EXPECT_EQ(f.held(), 0u);
        }
    }
}

TEST(MidiFramer, BytesMayArriveOneAtATime) {
    Msgs got;
    formats::MidiFramer f(collect, &got, 1024);
    const std::vector<uint8_t> in = {0xF0, 0x43, 0x00, 0x09, 0xF7, 0xB0, 0x07, 0x64, 0x0A, 0x40};
    for (uint8_t b : in) f.feed(&b, 1);
    EXPECT_EQ(show(got), "[F0 43 00 09 F7][B0 07 64][B0 0A 40]");
    f.feed(in.data(), 2);  // an unfinished System Exclusive is held ...
    EXPECT_EQ(f.held(), 2u);
    f.discard();  // ... and counted when it is thrown away
    EXPECT_EQ(f.unframed(), 2u);
    EXPECT_EQ(f.held(), 0u);
    EXPECT_EQ(formats::MidiFramer::data_bytes(0xE3), 2);
    EXPECT_EQ(formats::MidiFramer::data_bytes(0xF2), 2);
    EXPECT_EQ(formats::MidiFramer::data_bytes(0xF7), -1);
}

// The counter counts what the framer makes, and the framer makes the same
// messages whatever the pieces: random streams of every kind of byte, fed
// whole and in pieces of random sizes (or a byte at a time), with long System Exclusive messages
// split at the limit and not split (counted).
TEST(MidiFramer, PiecesAndTheCounterAgreeWithTheWholeStream) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> in(1 + next() % 3000);
        for (uint8_t& b : in) {
            const uint32_t r = next() % 100;
            b = r < 80 ? uint8_t(next() % 0x80) : r < 85 ? 0xF0 : r < 90 ? 0xF7 : uint8_t(0x80 + next() % 0x80);
        }
        for (const bool split : {false, true}) {
            Msgs whole, pieces;
            formats::MidiFramer a(collect, &whole, 64, split), b(collect, &pieces, 64, split);
            a.feed(in.data(), in.size());
            for (size_t at = 0; at < in.size();) {
                // A round in four a byte at a time, as a dump writes them.
                const size_t n = std::min<size_t>(in.size() - at, round % 4 == 0 ? 1 : 1 + next() % 100);
                b.feed(in.data() + at, n);
                at += n;
            }
            ASSERT_EQ(show(pieces), show(whole)) << round;
            EXPECT_EQ(b.unframed(), a.unframed()) << round;
            formats::MidiFramer unlimited(collect, &pieces, std::numeric_limits<size_t>::max());
            pieces.clear();
            unlimited.feed(in.data(), in.size());
            formats::MessageCounter counter;
            for (size_t at = 0; at < in.size(); at += 7)
                counter.feed(in.data() + at, std::min<size_t>(7, in.size() - at));
            EXPECT_EQ(counter.messages(), pieces.size()) << round;
        }
    }
}

}  // namespace
