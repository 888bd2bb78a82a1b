// Framing the card's MIDI OUT byte stream into whole messages for the
// message-based MIDI APIs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/rtmidi_transport.h"
#include "support/jack.h"

namespace {

using Msgs = std::vector<std::vector<unsigned char>>;

// Passed to the framer with a `Msgs` object as context, so the cast holds only if that pointer
// really is a `Msgs*`. The bytes are copied into a vector of their own, one per call, so the
// checks don't depend on the framer's buffer.
void collect(void* context, const uint8_t* message, size_t size) {
    static_cast<Msgs*>(context)->emplace_back(message, message + size);
}

// Brackets keep the message boundaries visible: `[F0 01][F7]` and `[F0 01 F7]` hold the same bytes
// but compare as different. No messages give an empty string.
std::string show(const Msgs& m) {
    std::string s;
    for (const auto& x : m) s += "[" + testing_support::to_hex(x) + "]";
    return s;
}

TEST(MidiFramer, MessagesRunningStatusRealTimeAndWhatCannotBeFramed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        std::string out;
        uint64_t unframed;
    };
    const Case cases[] = {
        {"note on, running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, "[90 3C 40][90 3E 40]", 0},
        {"program change and channel pressure take one data byte", {0xC9, 0x00, 0x05, 0xD0, 0x10},
         "[C9 00][C9 05][D0 10]", 0},
        {"real time between the bytes of a message and inside System Exclusive",
         {0x90, 0x3C, 0xF8, 0x40, 0xF0, 0x01, 0xFE, 0x02, 0xF7}, "[F8][90 3C 40][FE][F0 01 02 F7]", 0},
        {"system common ends running status", {0x90, 0x3C, 0x40, 0xF3, 0x05, 0x3E}, "[90 3C 40][F3 05]", 1},
        {"tune request has no data", {0xF6}, "[F6]", 0},
        {"data with no status and a stray F7", {0x10, 0x20, 0xF7}, "", 3},
        {"an unfinished message meets a new status", {0x90, 0x3C, 0xB0, 0x07, 0x64}, "[B0 07 64]", 1},
        {"a System Exclusive cut short by a status", {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40}, "[90 3C 40]", 3},
        {"System Exclusive longer than the limit", {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7, 0xF0, 1, 0xF7},
         "[F0 01 F7]", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msgs got;
        host::MidiFramer f(collect, &got, 8);
        f.feed(c.in.data(), c.in.size());
        EXPECT_EQ(show(got), c.out);
        EXPECT_EQ(f.unframed(), c.unframed);
    }
}

TEST(MidiFramer, BytesMayArriveOneAtATime) {
    Msgs got;
    host::MidiFramer f(collect, &got, 1024);
    const std::vector<uint8_t> in = {0xF0, 0x43, 0x00, 0x09, 0xF7, 0xB0, 0x07, 0x64, 0x0A, 0x40};
    for (uint8_t b : in) f.feed(&b, 1);
    EXPECT_EQ(show(got), "[F0 43 00 09 F7][B0 07 64][B0 0A 40]");
    f.feed(in.data(), 2);  // an unfinished System Exclusive is held ...
    f.discard();           // ... and counted when it is thrown away
    EXPECT_EQ(f.unframed(), 2u);
}

}  // namespace
