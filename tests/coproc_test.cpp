// The intelligent-mode message decoder: its table, the event flag words and their
// readers, the recording, and the rules that keep it inside its buffers. Fed
// byte by byte as the interrupt entry does, and through the real path: the card
// model and the driver with the decoder selected.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcc/coproc.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/machine.h"
#include "tests/support/fake_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands bytes to the decoder as the interrupt entry does: interrupts disabled.
void feed(const Bytes& bytes) {
    for (uint8_t b : bytes) {
        bool was = pc::interrupts_enabled();
        pc::cli();
        COPROC_SLIH(b);
        pc::restore_interrupts(was);
    }
}

// A recording buffer with guard bytes on both sides: whatever the decoder does,
// the guards must keep their pattern.
struct GuardedBuffer {
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kPattern = 0xA5;
    std::vector<uint8_t> mem;
    uint16_t size;
    explicit GuardedBuffer(uint16_t n) : mem(n + 2 * kGuard, kPattern), size(n) {}
    uint8_t* data() { return mem.data() + kGuard; }
    Bytes recorded() { return Bytes(data(), data() + static_cast<uint16_t>(REC_BYTES())); }
    Bytes at(size_t offset, size_t n) { return Bytes(data() + offset, data() + offset + n); }
    bool guards_intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (mem[i] != kPattern || mem[mem.size() - 1 - i] != kPattern) return false;
        return true;
    }
};

// ---- what is recorded ----------------------------------------------------------

struct RecordCase {
    const char* name;
    Bytes in;
    Bytes recorded;
};

TEST(CoprocDecoder, RecordsEachRecordableMessageAsTheCardSentIt) {
    const RecordCase cases[] = {
        {"running status after a note-on counts two data bytes", {0x10, 0x40, 0x7F}, {0x10, 0x40, 0x7F}},
        {"note on with status", {0x05, 0x90, 0x3C, 0x64}, {0x05, 0x90, 0x3C, 0x64}},
        {"program change then running status with one data byte",
         {0x00, 0xC3, 0x05, 0x20, 0x06},
         {0x00, 0xC3, 0x05, 0x20, 0x06}},
        {"channel pressure has one data byte", {0x01, 0xD0, 0x40}, {0x01, 0xD0, 0x40}},
        {"pitch bend has two", {0x01, 0xE0, 0x00, 0x40}, {0x01, 0xE0, 0x00, 0x40}},
        {"timing overflow alone", {0xF8}, {0xF8}},
        {"measure end after a timing byte", {0x30, 0xF9}, {0x30, 0xF9}},
        {"data end after a timing byte", {0x00, 0xFC}, {0x00, 0xFC}},
        {"song select", {0xFF, 0xF3, 0x07}, {0xFF, 0xF3, 0x07}},
        {"system exclusive with its closing byte",
         {0xFF, 0xF0, 0x43, 0x10, 0x01, 0xF7},
         {0xFF, 0xF0, 0x43, 0x10, 0x01, 0xF7}},
        {"system exclusive closed by any byte from 0x80", {0xFF, 0xF0, 0x01, 0x85}, {0xFF, 0xF0, 0x01, 0x85}},
        {"time code lookalike with a wrong sub-id is an ordinary exclusive",
         {0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0xF7},
         {0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0xF7}},
        {"longest exclusive that fits: 13 data bytes",
         {0xFF, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7},
         {0xFF, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7}},
        {"requests, ticks, acknowledges and ends are not recorded",
         {0xF0, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE},
         {}},
        {"song position, start/continue/stop and other system messages are not recorded",
         {0xFF, 0xF2, 0x10, 0x02, 0xFF, 0xFA, 0xFF, 0xFB, 0xFF, 0xFC, 0xFF, 0xF6,
          0xFF, 0xF8, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0x42},
         {}},
        {"time code full message is not recorded",
         {0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04, 0xF7},
         {}},
        {"messages follow one another without separators",
         {0x00, 0x90, 0x3C, 0x64, 0xF8, 0x08, 0x3C, 0x00, 0xFD, 0x00, 0xF9},
         {0x00, 0x90, 0x3C, 0x64, 0xF8, 0x08, 0x3C, 0x00, 0x00, 0xF9}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from a settled decoder: running status set by a note-on
        // status so the cases do not depend on one another, then a fresh recording.
        GuardedBuffer buf(200);
        REC_INIT(buf.data(), buf.size);
        feed({0x00, 0x90, 0x00, 0x00});
        REC_INIT(buf.data(), buf.size);
        feed(c.in);
        EXPECT_EQ(buf.recorded(), c.recorded);
        EXPECT_EQ(COPROC_INSPECT().state, COPROC_IDLE);
        EXPECT_TRUE(buf.guards_intact());
    }
}

TEST(CoprocDecoder, RunningStatusStartsAtTwoDataBytes) {
    GuardedBuffer buf(100);
    REC_INIT(buf.data(), buf.size);
    feed({0x10, 0x40});
    EXPECT_EQ(REC_BYTES(), 0);  // still waiting for the second data byte
    EXPECT_EQ(COPROC_INSPECT().state, COPROC_DATA);
    feed({0x7F});
    EXPECT_EQ(buf.recorded(), (Bytes{0x10, 0x40, 0x7F}));
}

// ---- event flag words and their readers ------------------------------------------

TEST(CoprocFlags, EachEventRaisesItsWordAndTheReaderClearsIt) {
    GuardedBuffer buf(100);
    REC_INIT(buf.data(), buf.size);

    feed({0xF3, 0xF5, 0xF3});  // track requests: a level, not a queue
    for (uint16_t t = 0; t < 8; ++t) EXPECT_EQ(TRACK_EFW(t), (t == 3 || t == 5) ? 1 : 0) << t;
    EXPECT_EQ(TRACK_EFW(3), 0);
    feed({0xF0});
    EXPECT_EQ(TRACK_EFW(8), 0);  // no such track: reads nothing, clears nothing
    EXPECT_EQ(TRACK_EFW(0), 1);

    feed({0xF9});
    EXPECT_EQ(MEASUREND_EFW(), 0);
    EXPECT_EQ(CONDUCTOR_EFW(), 1);
    EXPECT_EQ(CONDUCTOR_EFW(), 0);
    feed({0x00, 0xF9});
    EXPECT_EQ(CONDUCTOR_EFW(), 0);
    EXPECT_EQ(MEASUREND_EFW(), 1);
    EXPECT_EQ(MEASUREND_EFW(), 0);

    feed({0xFC});
    EXPECT_EQ(RECORDEND_EFW(), 0);
    EXPECT_EQ(PLAYEND_EFW(), 1);
    EXPECT_EQ(PLAYEND_EFW(), 0);
    feed({0x00, 0xFC});
    EXPECT_EQ(PLAYEND_EFW(), 0);
    EXPECT_EQ(RECORDEND_EFW(), 1);
    EXPECT_EQ(RECORDEND_EFW(), 0);

    feed({0xFD, 0xFD, 0xFD});
    EXPECT_EQ(CLOCK_EFW(), 3);
    EXPECT_EQ(CLOCK_EFW(), 0);

    feed({0xFF, 0xFF, 0x00});
    EXPECT_EQ(CUEPOINT_EFW(), 1);
    EXPECT_EQ(CUEPOINT_EFW(), 0);
    feed({0xFF, 0xFF, 0x01});
    EXPECT_EQ(STRK_END_EFW(), 1);
    EXPECT_EQ(STRK_END_EFW(), 0);
    feed({0xFF, 0xFF, 0x02});  // an unknown extended code raises nothing
    EXPECT_EQ(CUEPOINT_EFW(), 0);
    EXPECT_EQ(STRK_END_EFW(), 0);

    for (uint8_t code : {0xFA, 0xFB, 0xFC}) {
        feed({0xFF, code});
        EXPECT_EQ(REALTIME_EFW(), code);
        EXPECT_EQ(REALTIME_EFW(), 0);
    }
    feed({0xFF, 0xF6, 0xFF, 0xF8});  // dropped without any flag
    EXPECT_EQ(REALTIME_EFW(), 0);
    EXPECT_EQ(buf.recorded(), (Bytes{0x00, 0xF9, 0x00, 0xFC}));
}

TEST(CoprocFlags, AcknowledgeCountIsReadDownByOne) {
    feed({0xFE, 0xFE});
    EXPECT_EQ(ACKN_EFW(), 2);
    EXPECT_EQ(ACKN_EFW(), 1);
    EXPECT_EQ(ACKN_EFW(), 0);
    EXPECT_EQ(ACKN_EFW(), 0);
}

TEST(CoprocFlags, SongPositionPointer) {
    int16_t flag = 99;
    uint16_t pos = 0xBEEF;
    SPP_EFW(flag, pos);  // none has come: flag 0, position untouched
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(pos, 0xBEEF);

    feed({0xFF, 0xF2, 0x10, 0x02});
    SPP_EFW(flag, pos);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(pos, 272);
    SPP_EFW(flag, pos);
    EXPECT_EQ(flag, 0);

    // The low byte is masked to 7 bits, the high byte is not.
    feed({0xFF, 0xF2, 0xFF, 0x81});
    SPP_EFW(flag, pos);
    EXPECT_EQ(pos, 0x81 * 128 + 0x7F);
    EXPECT_EQ(REC_BYTES(), 0);
}

TEST(CoprocFlags, TimeCodeFullMessage) {
    GuardedBuffer buf(100);
    REC_INIT(buf.data(), buf.size);
    int16_t flag = 5;
    SMPTE_FID frame = {9, 9, 9, 9};
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(frame[0], 9);

    // Any device number, any closing byte.
    feed({0xFF, 0xF0, 0x7F, 0x33, 0x01, 0x01, 0x21, 0x3B, 0x3A, 0x18, 0xF7});
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{frame[0], frame[1], frame[2], frame[3]}),
              (std::array<uint8_t, 4>{0x21, 0x3B, 0x3A, 0x18}));
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(REC_BYTES(), 0);
}

TEST(CoprocFlags, RecInitClearsTheRequestFlagsOnly) {
    feed({0xF1, 0xF9, 0xFC, 0x00, 0xF9, 0x00, 0xFC, 0xFE,        // cleared by REC_INIT
          0xFD, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFB,  // kept
          0xFF, 0xF2, 0x05, 0x00, 0xFF, 0xF0, 0x7F, 0x00, 0x01, 0x01, 1, 2, 3, 4, 0xF7});
    feed({0x00, 0xC0, 0x01});  // running status now one data byte
    uint8_t buf[64];
    REC_INIT(buf, sizeof buf);
    EXPECT_EQ(TRACK_EFW(1), 0);
    EXPECT_EQ(CONDUCTOR_EFW(), 0);
    EXPECT_EQ(PLAYEND_EFW(), 0);
    EXPECT_EQ(MEASUREND_EFW(), 0);
    EXPECT_EQ(RECORDEND_EFW(), 0);
    EXPECT_EQ(ACKN_EFW(), 0);
    EXPECT_EQ(CLOCK_EFW(), 1);
    EXPECT_EQ(CUEPOINT_EFW(), 1);
    EXPECT_EQ(STRK_END_EFW(), 1);
    EXPECT_EQ(REALTIME_EFW(), 0xFB);
    int16_t flag = 0;
    uint16_t pos = 0;
    SPP_EFW(flag, pos);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(pos, 5);
    SMPTE_FID frame = {};
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(frame[3], 4);
    EXPECT_EQ(COPROC_INSPECT().run_count, 1);
}

TEST(CoprocFlags, DecodingResumesWhereItStoppedAcrossRecInit) {
    uint8_t first[32], second[32];
    REC_INIT(first, sizeof first);
    feed({0x00, 0x90, 0x3C});         // half a message
    REC_INIT(second, sizeof second);  // state and running status kept
    feed({0x64, 0x05, 0x40, 0x00});
    EXPECT_EQ(COPROC_INSPECT().state, COPROC_IDLE);
    // The message cut in two has lost its first bytes: it ends, unrecorded, and
    // the next one is recorded whole with the running status it set.
    EXPECT_EQ(REC_BYTES(), 3);
    EXPECT_EQ(Bytes(second, second + 3), (Bytes{0x05, 0x40, 0x00}));

    // The same for the marks that raise flags, and for an exclusive.
    feed({0x06});
    REC_INIT(second, sizeof second);
    feed({0xFC});
    EXPECT_EQ(RECORDEND_EFW(), 1);
    feed({0xFF, 0xF0, 0x7F, 0x7F});
    REC_INIT(second, sizeof second);
    feed({0x01, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7});
    int16_t flag = 0;
    SMPTE_FID frame = {};
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(REC_BYTES(), 0);
    feed({0xF8});
    EXPECT_EQ(REC_BYTES(), 1);
}

// ---- the recording's end ---------------------------------------------------------

TEST(CoprocRecording, EndMarkAfterTheLastMessageOnceTheReserveIsReached) {
    GuardedBuffer buf(20);
    REC_INIT(buf.data(), buf.size);
    feed({0x00, 0x90, 0x3C, 0x64, 0x01, 0x90, 0x3E, 0x64});
    EXPECT_EQ(REC_BYTES(), 8);
    EXPECT_EQ(COPROC_INSPECT().rec_overflow_flag, 0);
    feed({0x02, 0x90, 0x40, 0x64});
    EXPECT_EQ(COPROC_INSPECT().rec_space, 8);
    EXPECT_EQ(REC_BYTES(), 12);
    EXPECT_EQ(buf.at(12, 2), (Bytes{0x00, 0xFC}));
    // Messages completed while the flag is set are dropped.
    feed({0x03, 0x80, 0x3C, 0x00, 0xF8});
    EXPECT_EQ(REC_BYTES(), 12);
    EXPECT_EQ(buf.at(12, 2), (Bytes{0x00, 0xFC}));
    EXPECT_EQ(REC_OVERFLOW(), 1);
    EXPECT_EQ(REC_OVERFLOW(), 0);
    EXPECT_TRUE(buf.guards_intact());
}

TEST(CoprocRecording, AfterTheOverflowIsReadMessagesThatFitGoOnBeforeANewEndMark) {
    GuardedBuffer buf(20);
    REC_INIT(buf.data(), buf.size);
    feed({0x00, 0x90, 0x3C, 0x64, 0x01, 0x90, 0x3E, 0x64, 0x02, 0x90, 0x40, 0x64});
    ASSERT_EQ(REC_OVERFLOW(), 1);
    // 8 bytes left: a 4-byte message and its end mark fit.
    feed({0x03, 0x80, 0x3C, 0x00});
    EXPECT_EQ(REC_BYTES(), 16);
    EXPECT_EQ(buf.at(12, 6), (Bytes{0x03, 0x80, 0x3C, 0x00, 0x00, 0xFC}));
    ASSERT_EQ(REC_OVERFLOW(), 1);
    // 4 bytes left: a 3-byte message and the end mark do not both fit.
    feed({0x04, 0x3E, 0x00});
    EXPECT_EQ(REC_BYTES(), 16);
    EXPECT_EQ(buf.at(16, 2), (Bytes{0x00, 0xFC}));
    EXPECT_EQ(REC_OVERFLOW(), 1);
    // 4 bytes left: timing overflow (1 byte) still fits, then timing + measure end.
    feed({0xF8});
    EXPECT_EQ(REC_BYTES(), 17);
    EXPECT_EQ(REC_OVERFLOW(), 1);
    feed({0x00, 0xF9});
    EXPECT_EQ(REC_BYTES(), 17);
    EXPECT_EQ(buf.at(16, 3), (Bytes{0xF8, 0x00, 0xFC}));
    EXPECT_TRUE(buf.guards_intact());
}

TEST(CoprocRecording, NoSizeLetsTheRecordingLeaveItsBuffer) {
    // Sizes below the reserve and messages longer than it: a long exclusive
    // arriving with 12..17 bytes left, every tiny buffer.
    for (uint16_t size : {0, 1, 2, 3, 4, 5, 11, 12, 13, 17, 18, 19, 27}) {
        SCOPED_TRACE(size);
        GuardedBuffer buf(size);
        REC_INIT(buf.data(), buf.size);
        for (int round = 0; round < 4; ++round) {
            feed({0x00, 0x90, 0x3C, 0x64});
            feed({0xFF, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7});
            feed({0xF8});
            (void)REC_OVERFLOW();
        }
        EXPECT_TRUE(buf.guards_intact());
        EXPECT_LE(static_cast<uint16_t>(REC_BYTES()), size);
        if (size >= 2) {
            // The recording is closed by the end mark inside the buffer.
            EXPECT_LE(REC_BYTES() + 2, size);
            EXPECT_EQ(buf.at(REC_BYTES(), 2), (Bytes{0x00, 0xFC}));
        }
    }
}

TEST(CoprocRecording, NothingIsWrittenBeforeTheFirstRecInit) {
    feed({0x00, 0x90, 0x3C, 0x64, 0xF8, 0xFF, 0xF3, 0x01, 0x00, 0xFC});
    EXPECT_EQ(REC_BYTES(), 0);
    EXPECT_EQ(REC_OVERFLOW(), 0);
    EXPECT_EQ(RECORDEND_EFW(), 1);  // the events themselves are still seen
    EXPECT_EQ(COPROC_INSPECT().msg_dropped, 4u);
    GuardedBuffer buf(30);
    REC_INIT(buf.data(), buf.size);
    feed({0x05, 0x3C, 0x00});  // running status of the note-on seen before
    EXPECT_EQ(buf.recorded(), (Bytes{0x05, 0x3C, 0x00}));
}

// ---- messages that do not fit the 16-byte message buffer -----------------------------

TEST(CoprocLongMessages, ExclusiveLongerThanTheMessageBufferIsDroppedWhole) {
    GuardedBuffer buf(400);
    REC_INIT(buf.data(), buf.size);
    Bytes sysex = {0xFF, 0xF0};
    for (int i = 0; i < 300; ++i) sysex.push_back(static_cast<uint8_t>(i & 0x7F));
    sysex.push_back(0xF7);
    feed(sysex);
    EXPECT_EQ(COPROC_INSPECT().state, COPROC_IDLE);
    EXPECT_LE(COPROC_INSPECT().msg_len, MSG_BUFFER_SIZE);
    EXPECT_EQ(REC_BYTES(), 0);
    // 14 data bytes: one more than fits.
    feed({0xFF, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xF7});
    EXPECT_EQ(REC_BYTES(), 0);
    EXPECT_EQ(COPROC_INSPECT().msg_dropped, 2u);
    // The next message is decoded normally.
    feed({0x00, 0x90, 0x3C, 0x64});
    EXPECT_EQ(buf.recorded(), (Bytes{0x00, 0x90, 0x3C, 0x64}));
    EXPECT_TRUE(buf.guards_intact());
}

TEST(CoprocLongMessages, LongTimeCodeMessageStillSetsThePosition) {
    Bytes m = {0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04};
    for (int i = 0; i < 20; ++i) m.push_back(0x00);
    m.push_back(0xF7);
    feed(m);
    int16_t flag = 0;
    SMPTE_FID frame = {};
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[3], 4);
}

TEST(CoprocLongMessages, ShortTimeCodeHeaderIsNoFullMessage) {
    // Without its four time bytes there is no position to take: the bytes that
    // would be read belong to an earlier message. Recorded as an exclusive.
    GuardedBuffer buf(100);
    feed({0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x09, 0x09, 0x09, 0x09, 0xF7});
    int16_t flag = 0;
    SMPTE_FID frame = {};
    SMPTE_EFW(flag, frame);
    ASSERT_EQ(flag, 1);
    REC_INIT(buf.data(), buf.size);
    feed({0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0xF7});
    feed({0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x01, 0x02, 0x03, 0xF7});  // three time bytes
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(buf.recorded(), (Bytes{0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0xF7, 0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x01,
                                     0x02, 0x03, 0xF7}));
}

TEST(CoprocLongMessages, SystemByteAfterATimingByteKeepsRunningStatus) {
    GuardedBuffer buf(100);
    REC_INIT(buf.data(), buf.size);
    feed({0x00, 0xC2, 0x05});  // running status: one data byte
    for (uint8_t b : {0xF0, 0xF1, 0xF5, 0xF8, 0xFA, 0xFD, 0xFE, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(b));
        feed({0x07, b});
        EXPECT_EQ(COPROC_INSPECT().state, COPROC_IDLE);
        EXPECT_EQ(COPROC_INSPECT().run_count, 1);
    }
    feed({0x08, 0x06});  // one data byte still ends a running-status message
    EXPECT_EQ(buf.recorded(), (Bytes{0x00, 0xC2, 0x05, 0x08, 0x06}));
}

// ---- through the card and the driver ---------------------------------------------------

// A card whose MIDI IN the test feeds; the driver open on it.
struct CardOnFakeCable {
    testing_support::FakeTransport* cable = nullptr;
    CardOnFakeCable() {
        auto t = std::make_unique<testing_support::FakeTransport>();
        cable = t.get();
        pc::CardOptions o;
        o.input_byte_us = 0;
        pc::install_card(0x330, 2, std::move(t), o);
    }
    ~CardOnFakeCable() {
        MCC_SET_NOSLIH();
        MCC_CLOSE();
        pc::remove_card();
    }
};

using testing_support::wait_until;

TEST(CoprocThroughTheCard, MessagesArrivingByInterruptAreDecodedAndRecorded) {
    CardOnFakeCable card;
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    GuardedBuffer buf(32);  // 21 bytes recorded leave 11: below the reserve
    REC_INIT(buf.data(), buf.size);
    MCC_SET_COPROCSLIH();
    // The card passes its MIDI IN through in UART mode: the stream a card in
    // intelligent mode would send, byte for byte, reaches the decoder through the
    // interrupt entry.
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    EXPECT_EQ(ACKN_EFW(), 0);  // the command's acknowledge was the command's own
    const Bytes stream = {
        0xF2, 0xFE, 0xFE,                                         // track 2 request, two acknowledges
        0x00, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00,                 // note on, running status
        0xFF, 0xF2, 0x10, 0x02,                                   // song position 272
        0xFF, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 1,    2, 3, 4, 0xF7,  // time code
        0xFF, 0xF0, 0x43, 0x10, 0x01, 0xF7,                       // exclusive
        0xF8,                                                     // timing overflow
        0x20, 0xC1, 0x05, 0x08, 0x06,                             // program change, running status
        0x00, 0xFC,                                               // data end: reaches the reserve
        0x00, 0xF9,                                               // dropped: the recording is full
    };
    card.cable->inject(stream);
    ASSERT_TRUE(wait_until([] { return MEASUREND_EFW() != 0; }));
    const Bytes expect = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00, 0xFF, 0xF0, 0x43, 0x10,
                          0x01, 0xF7, 0xF8, 0x20, 0xC1, 0x05, 0x08, 0x06, 0x00, 0xFC};
    EXPECT_EQ(buf.recorded(), expect);
    EXPECT_EQ(buf.at(expect.size(), 2), (Bytes{0x00, 0xFC}));  // the end mark behind it
    EXPECT_EQ(REC_OVERFLOW(), 1);
    EXPECT_EQ(TRACK_EFW(2), 1);
    EXPECT_EQ(ACKN_EFW(), 2);
    EXPECT_EQ(RECORDEND_EFW(), 1);
    int16_t flag = 0;
    uint16_t pos = 0;
    SPP_EFW(flag, pos);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(pos, 272);
    SMPTE_FID frame = {};
    SMPTE_EFW(flag, frame);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(frame[3], 4);
    EXPECT_TRUE(buf.guards_intact());
}

TEST(CoprocThroughTheCard, SelectingAnotherHandlerPausesTheDecoderMidMessage) {
    CardOnFakeCable card;
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    GuardedBuffer buf(64);
    REC_INIT(buf.data(), buf.size);
    MCC_SET_COPROCSLIH();
    ASSERT_EQ(MCC_COMMAND(0x3F), 1);
    card.cable->inject({0x00, 0x90, 0x3C});
    ASSERT_TRUE(wait_until([] { return COPROC_INSPECT().state == COPROC_DATA; }));
    // While the receive handler is selected the bytes go to the ring instead.
    MCC_SET_RECEIVESLIH();
    card.cable->inject({0x11, 0x22});
    ASSERT_TRUE(wait_until([] { return MCC_GET() == 0x11; }));
    ASSERT_TRUE(wait_until([] { return MCC_GET() == 0x22; }));
    MCC_SET_COPROCSLIH();
    card.cable->inject({0x64, 0xF8});
    ASSERT_TRUE(wait_until([] { return REC_BYTES() == 5; }));
    EXPECT_EQ(buf.recorded(), (Bytes{0x00, 0x90, 0x3C, 0x64, 0xF8}));
}

TEST(CoprocThroughTheCard, IntelligentModeAcknowledgesNeverReachTheDecoder) {
    CardOnFakeCable card;
    ASSERT_EQ(MCC_OPEN(0x330, 2), 1);
    uint8_t rec[32];
    REC_INIT(rec, sizeof rec);
    MCC_SET_COPROCSLIH();
    // Commands in intelligent mode: each acknowledge is taken by the command wait.
    EXPECT_EQ(MCC_COMMAND(0xAC), 1);  // version: the version byte 0x15 follows the ack
    ASSERT_TRUE(wait_until([] { return COPROC_INSPECT().state == COPROC_TIMED; }));
    // 0x15 was taken for a timing byte: the next bytes finish that message.
    EXPECT_EQ(MCC_COMMAND(0x94), 1);
    MCC_RESET();
    for (int i = 0; i < 50; ++i) pc::wait_for_event(1);
    EXPECT_EQ(ACKN_EFW(), 0);
    EXPECT_EQ(COPROC_INSPECT().state, COPROC_TIMED);
    EXPECT_EQ(REC_BYTES(), 0);
}

}  // namespace
