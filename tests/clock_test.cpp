// The MIDI clock and the timer requests: counted down on clock-to-host ticks,
// first handed straight to the decoder, then from the card model's own clock
// through the driver with the decoder selected.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "mcc/coproc.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/machine.h"
#include "tests/support/fake_transport.h"

namespace {

// One clock-to-host message, as the interrupt entry hands it to the decoder.
void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
        bool was = pc::interrupts_enabled();
        pc::cli();
        COPROC_SLIH(0xFD);
        pc::restore_interrupts(was);
    }
}

// ---- the clock accumulator ------------------------------------------------------

TEST(MidiClock, AccumulatesTheStepPerTickAndIsClearedByTheRead) {
    MCLK_INIT(5);
    tick(3);
    EXPECT_EQ(MIDI_CLOCK(), 15);
    EXPECT_EQ(MIDI_CLOCK(), 0);
    tick();
    EXPECT_EQ(MIDI_CLOCK(), 5);
}

TEST(MidiClock, WrapsAtSixteenBits) {
    MCLK_INIT(0x8000);
    tick(3);
    EXPECT_EQ(static_cast<uint16_t>(MIDI_CLOCK()), 0x8000);
    MCLK_INIT(7);  // a new step also clears what was accumulated
    EXPECT_EQ(MIDI_CLOCK(), 0);
}

// ---- the request table ------------------------------------------------------------

TEST(TimerRequests, HandlesAreSevenTimesTheSlotAndFreedSlotsAreReused) {
    uint16_t flags[17] = {};
    EXPECT_EQ(SET_TRQ(flags[0], 100), 0);
    EXPECT_EQ(SET_TRQ(flags[1], 100), 7);
    EXPECT_EQ(SET_TRQ(flags[2], 100), 14);
    END_TRQ(7);
    EXPECT_FALSE(TRQ_INSPECT(1).active);
    EXPECT_EQ(SET_TRQ(flags[3], 100), 7);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(SET_TRQ(flags[i + 1], 100), i * 7);
    // All sixteen in use: -1, and nothing changes (the flag word is not cleared).
    uint16_t extra = 0x1234;
    EXPECT_EQ(SET_TRQ(extra, 0), -1);
    EXPECT_EQ(extra, 0x1234);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(TRQ_INSPECT(i).active) << i;
    END_TRQ(105);
    EXPECT_EQ(SET_TRQ(extra, 3), 105);
    EXPECT_EQ(extra, 0);
}

TEST(TimerRequests, ZeroTimeRaisesTheFlagAtOnceAndKeepsTheSlot) {
    uint16_t flag = 0x5555;
    int16_t h = SET_TRQ(flag, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(flag, 0x00FF);
    EXPECT_TRUE(TRQ_INSPECT(0).active);
    uint16_t other = 0x5555;
    EXPECT_EQ(SET_TRQ(other, 9), 7);
    EXPECT_EQ(other, 0);  // a running request starts with its flag cleared
}

struct CountDownCase {
    const char* name;
    uint16_t step;
    uint16_t time;
    std::vector<int> fires;  // tick numbers (1-based) after which the flag is 255; cleared after each
    int ticks;
};

TEST(TimerRequests, TickCountDownFiresOnZeroOrOnBorrow) {
    const CountDownCase cases[] = {
        {"step 4, time 10: 10, 6, 2, then the borrow, and not again", 4, 10, {3}, 10},
        {"step 1, time 2: exactly 0, then the borrow, then silence", 1, 2, {2, 3}, 40},
        {"step 5, time 5: exactly 0, then the borrow", 5, 5, {1, 2}, 6},
        {"step 0 never counts down", 0, 3, {}, 10},
    };
    for (const CountDownCase& c : cases) {
        SCOPED_TRACE(c.name);
        MCLK_INIT(c.step);
        uint16_t flag = 0;
        int16_t h = SET_TRQ(flag, c.time);
        ASSERT_GE(h, 0);
        std::vector<int> fired;
        for (int t = 1; t <= c.ticks; ++t) {
            tick();
            if (flag == 0x00FF) {
                fired.push_back(t);
                CLEAR_EFW(flag);
            } else {
                EXPECT_EQ(flag, 0);
            }
        }
        EXPECT_EQ(fired, c.fires);
        END_TRQ(h);
    }
}

TEST(TimerRequests, StepOneFiresAgainWhenTheTimeWrapsToZero) {
    MCLK_INIT(1);
    uint16_t flag = 0;
    SET_TRQ(flag, 2);
    tick(3);  // fires on 2 (zero) and 3 (borrow): time is now 0xFFFF
    EXPECT_EQ(TRQ_INSPECT(0).time, 0xFFFF);
    CLEAR_EFW(flag);
    tick(65534);
    EXPECT_EQ(flag, 0);
    tick();
    EXPECT_EQ(flag, 0x00FF);
    EXPECT_TRUE(TRQ_INSPECT(0).active);  // running out does not free the slot
}

TEST(TimerRequests, EndedRequestsNoLongerCountAndKeepTheirFlag) {
    MCLK_INIT(1);
    uint16_t a = 0, b = 0;
    int16_t ha = SET_TRQ(a, 1);
    int16_t hb = SET_TRQ(b, 5);
    tick();
    EXPECT_EQ(a, 0x00FF);
    END_TRQ(ha);
    END_TRQ(hb);
    tick(10);
    EXPECT_EQ(a, 0x00FF);  // not touched by the end
    EXPECT_EQ(b, 0);
    EXPECT_EQ(TRQ_INSPECT(1).time, 4);
}

TEST(TimerRequests, SetAndAddTimeUseTheirOwnTests) {
    MCLK_INIT(1);
    uint16_t flag = 0;
    int16_t h = SET_TRQ(flag, 10);

    SET_TRQ_TIME(h, 3);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(TRQ_INSPECT(0).time, 3);
    SET_TRQ_TIME(h, 0);
    EXPECT_EQ(flag, 0x00FF);
    CLEAR_EFW(flag);

    SET_TRQ_TIME(h, 10);
    ADD_TRQ_TIME(h, -4);  // 6: still positive
    EXPECT_EQ(flag, 0);
    ADD_TRQ_TIME(h, -6);  // exactly 0
    EXPECT_EQ(flag, 0x00FF);
    CLEAR_EFW(flag);
    ADD_TRQ_TIME(h, 1);
    EXPECT_EQ(flag, 0);
    ADD_TRQ_TIME(h, -3);  // -2: signed test
    EXPECT_EQ(flag, 0x00FF);
    CLEAR_EFW(flag);

    // The signed test differs from the tick's: 0x8000 is negative to ADD_TRQ_TIME,
    // a large remaining time to the tick.
    SET_TRQ_TIME(h, 0x7FFF);
    ADD_TRQ_TIME(h, 1);
    EXPECT_EQ(flag, 0x00FF);
    CLEAR_EFW(flag);
    tick();
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(TRQ_INSPECT(0).time, 0x7FFF);
}

TEST(TimerRequests, ValuesThatAreNoHandleChangeNothing) {
    uint16_t flag = 0;
    SET_TRQ(flag, 10);
    for (int16_t bad : {-1, 1, 6, 8, 112, 119, 32767, -32768}) {
        SET_TRQ_TIME(bad, 0);
        ADD_TRQ_TIME(bad, -100);
        END_TRQ(bad);
    }
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(TRQ_INSPECT(0).active);
    EXPECT_EQ(TRQ_INSPECT(0).time, 10);
    // A slot never in use has no flag word: its time is stored, nothing is written.
    SET_TRQ_TIME(14, 0);
    EXPECT_EQ(TRQ_INSPECT(2).time, 0);
    EXPECT_FALSE(TRQ_INSPECT(2).active);
}

TEST(MidiClock, StartWithoutACardReturnsAfterItsBoundedWait) {
    // No card: the command times out, no tick comes, the wait ends by its count.
    pc::reset_machine();
    MCLK_INIT(3);
    MCLK_START();
    EXPECT_EQ(MIDI_CLOCK(), 0);
    MCLK_STOP();
}

// ---- against the card model's clock-to-host ------------------------------------------

// A card on the machine (nothing on its MIDI connectors matters here) and the
// driver open on it.
struct OpenCard {
    OpenCard() { pc::install_card(0x330, 2, std::make_unique<testing_support::FakeTransport>()); }
    ~OpenCard() {
        MCC_SET_NOSLIH();
        MCC_CLOSE();
        pc::remove_card();
    }
};

using testing_support::wait_until;

// Takes pending interrupts for a while.
void quiet(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) pc::wait_for_event(1);
}

TEST(CardClock, StartSynchronisesOnATickAndTicksDriveTheRequests) {
    OpenCard card;
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    uint8_t rec[64];
    REC_INIT(rec, sizeof rec);
    MCC_SET_COPROCSLIH();
    MCLK_INIT(2);
    MCLK_START();
    // The start waited for the first tick: it came through the decoder.
    EXPECT_GE(CLOCK_EFW(), 1);

    uint16_t flag = 0;
    int16_t h = SET_TRQ(flag, 10);  // five ticks of step 2
    ASSERT_EQ(h, 0);
    EXPECT_TRUE(wait_until([&] { return flag == 0x00FF; }));
    int16_t clock = MIDI_CLOCK();
    EXPECT_GE(clock, 10);
    EXPECT_EQ(clock % 2, 0);
    END_TRQ(h);

    // The acknowledges of 0x95 were taken by the command wait, not counted.
    EXPECT_EQ(ACKN_EFW(), 0);
    EXPECT_EQ(REC_BYTES(), 0);  // ticks are never recorded

    // After the stop the card sends no more ticks.
    MCLK_STOP();
    quiet(50);
    (void)MIDI_CLOCK();
    (void)CLOCK_EFW();
    quiet(200);
    EXPECT_EQ(CLOCK_EFW(), 0);
    EXPECT_EQ(MIDI_CLOCK(), 0);
}

TEST(CardClock, StartWithTheDecoderNotSelectedEndsByItsCount) {
    OpenCard card;
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);  // leaves the discarding handler selected
    MCLK_INIT(1);
    MCLK_START();  // the ticks come but are thrown away
    EXPECT_EQ(MIDI_CLOCK(), 0);
    MCLK_STOP();
}

TEST(CardClock, EveryTickOfTheCardReachesTheClockOnce) {
    OpenCard card;
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    MCC_SET_COPROCSLIH();
    MCLK_INIT(1);
    // Clock to host on and off through the plain command: every 0xFD between the
    // two goes through the decoder (counted) and CLOCK_TIC (accumulated).
    ASSERT_EQ(MCC_COMMAND(0x95), 1);
    EXPECT_TRUE(wait_until([] { return CLOCK_EFW() != 0; }));
    int clock = MIDI_CLOCK();
    EXPECT_TRUE(wait_until([&] { return (clock += MIDI_CLOCK()) >= 20; }));
    ASSERT_EQ(MCC_COMMAND(0x94), 1);
    quiet(50);
    (void)MIDI_CLOCK();
    (void)CLOCK_EFW();
    MCC_COMMAND(0x95);
    quiet(150);
    MCC_COMMAND(0x94);
    quiet(50);
    int ticks = CLOCK_EFW();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(MIDI_CLOCK(), ticks);
}

}  // namespace
