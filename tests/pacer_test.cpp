// MIDI OUT pacing: the pieces output is cut into and when each may go.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pc/pacer.h"

namespace {

using pc::Pacer;
// Microseconds, in the machine's nanoseconds.
constexpr int64_t us(int64_t n) { return n * 1000; }

TEST(Pacer, PiecesAndTheTimeEachMayGo) {
    const std::vector<uint8_t> data = {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7};
    const int64_t t0 = 1000000000;  // any moment
    struct Case {
        bool cable;
        int pause_ms;
        size_t piece;    // of all six bytes
        int64_t after_piece;  // next() - t0 once that piece went at t0
    };
    const std::vector<Case> cases = {
        {false, 0, 6, us(0)},       // nothing paces: all at once, at once
        {true, 0, 1, us(0)},        // cable speed: a byte (the line stood idle: no wait yet)
        {false, 20, 3, us(20000)},  // up to the first F7, then the pause
        {true, 20, 1, us(0)},       // both: a byte at a time
    };
    for (const Case& c : cases) {
        Pacer p(c.cable, c.pause_ms);
        EXPECT_EQ(p.paces(), c.cable || c.pause_ms > 0);
        const size_t n = p.piece(data.data(), data.size());
        EXPECT_EQ(n, c.piece) << c.cable << " " << c.pause_ms;
        p.sent(data.data(), n, t0);
        EXPECT_EQ(std::max(p.next(), t0) - t0, c.after_piece) << c.cable << " " << c.pause_ms;
    }
    // At cable speed an F7 is followed by the pause as well, and byte times
    // follow one another: a line that stood idle saves up one byte time, no more.
    Pacer p(true, 5);
    p.sent(&data[2], 1, t0);
    EXPECT_EQ(p.next() - t0, us(5000));
    Pacer q(true, 0);
    for (int i = 0; i < 3; ++i) q.sent(&data[1], 1, t0);
    EXPECT_EQ(q.next() - t0, us(640));
    q.sent(&data[1], 1, t0 + us(10000));
    EXPECT_EQ(q.next() - t0, us(10000));
    // The pause is at most a minute (instruments that write each message to
    // flash take seconds).
    Pacer r(false, 5000);
    r.sent(&data[2], 1, t0);
    EXPECT_EQ(r.next() - t0, us(5000000));
    Pacer s(false, 90000);
    s.sent(&data[2], 1, t0);
    EXPECT_EQ(s.next() - t0, us(60000000));
}

}  // namespace
