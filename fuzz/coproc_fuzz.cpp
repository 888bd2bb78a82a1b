// The intelligent-mode decoder fed any byte stream with any recording size.
//
// Input: two bytes recording size (little endian), one byte of options, two
// bytes of a second size, then the stream handed to the decoder byte by byte.
// Options: bit 0 reads the overflow flag every 8th byte, bit 1 starts a new
// recording (second size, new buffer) halfway, bit 2 calls every reader every
// 16th byte, bit 3 runs two timer requests on the clock ticks.
//
// The recording buffer is a heap block of exactly the size given, so a write
// outside it is caught by the address sanitizer. Checked after every byte:
//  - REC_BYTES never exceeds the size, and once anything is recorded the end
//    mark still fits behind it;
//  - what was recorded stays as it was; each newly recorded message is exactly
//    the last bytes of the stream (the message as the card sent it), 1 to 16
//    bytes, starting like a message of the recording;
//  - once the recording is full (overflow), the end mark follows the last message;
//  - nothing beyond the end mark is ever written;
//  - the bookkeeping adds up: REC_BYTES + space left = size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "mcc/coproc.h"
#include "pc/machine.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

struct Recording {
    std::unique_ptr<uint8_t[]> mem;
    std::unique_ptr<uint8_t[]> shadow;  // what the recording held after the last check
    uint16_t size = 0;
    uint16_t count = 0;

    void start(uint16_t n) {
        mem.reset(new uint8_t[n]);
        shadow.reset(new uint8_t[n]);
        std::memset(mem.get(), kUntouched, n);
        std::memset(shadow.get(), kUntouched, n);
        size = n;
        count = 0;
        REC_INIT(mem.get(), n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    pc::reset_machine();
    COPROC_POWER_ON();
    TRQ_POWER_ON();

    const uint16_t size1 = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint8_t options = data[2];
    const uint16_t size2 = static_cast<uint16_t>(data[3] | (data[4] << 8));
    const uint8_t* stream = data + 5;
    const size_t n = size - 5;

    Recording rec;
    rec.start(size1);

    uint16_t trq_flag[2] = {0, 0};
    if (options & 8) {
        MCLK_INIT(static_cast<uint16_t>(1 + (size2 & 7)));
        CHECK(SET_TRQ(trq_flag[0], 3) == 0);
        CHECK(SET_TRQ(trq_flag[1], size2) == 7);
    }

    for (size_t i = 0; i < n; ++i) {
        if ((options & 2) && i == n / 2) rec.start(size2);

        pc::cli();
        COPROC_SLIH(stream[i]);
        pc::sti();

        const uint16_t now = static_cast<uint16_t>(REC_BYTES());
        const COPROC_SNAPSHOT s = COPROC_INSPECT();
        CHECK(s.msg_len <= MSG_BUFFER_SIZE);
        CHECK(now <= rec.size);
        CHECK(static_cast<uint32_t>(now) + s.rec_space == rec.size);
        CHECK(now >= rec.count);
        // The old part of the recording is left alone.
        CHECK(std::memcmp(rec.mem.get(), rec.shadow.get(), rec.count) == 0);
        if (now > rec.count) {
            const size_t d = now - rec.count;
            CHECK(d <= MSG_BUFFER_SIZE);
            CHECK(d <= i + 1);
            CHECK(std::memcmp(rec.mem.get() + rec.count, stream + i + 1 - d, d) == 0);
            const uint8_t first = rec.mem[rec.count];
            CHECK(first <= 0xEF || first == 0xF8 || first == 0xFF);
            if (first == 0xF8) CHECK(d == 1);
            std::memcpy(rec.shadow.get() + rec.count, rec.mem.get() + rec.count, d);
            rec.count = now;
        }
        if (rec.count > 0) CHECK(rec.count + 2u <= rec.size);
        if (s.rec_overflow_flag != 0 && rec.size >= 2) {
            CHECK(rec.mem[rec.count] == REC_END_MARK[0]);
            CHECK(rec.mem[rec.count + 1] == REC_END_MARK[1]);
        }
        // Nothing behind the place of the end mark is ever written.
        // (A window behind it after each byte, the whole rest at the end.)
        for (size_t k = rec.count + 2u; k < rec.size && k < rec.count + 40u; ++k) CHECK(rec.mem[k] == kUntouched);

        if ((options & 1) && (i % 8) == 7) (void)REC_OVERFLOW();
        if ((options & 4) && (i % 16) == 15) {
            for (uint16_t t = 0; t < 8; ++t) CHECK(TRACK_EFW(t) <= 1);
            CHECK(CONDUCTOR_EFW() <= 1);
            (void)CLOCK_EFW();
            (void)ACKN_EFW();
            CHECK(PLAYEND_EFW() <= 1);
            CHECK(RECORDEND_EFW() <= 1);
            CHECK(MEASUREND_EFW() <= 1);
            CHECK(CUEPOINT_EFW() <= 1);
            const int16_t rt = REALTIME_EFW();
            CHECK(rt == 0 || rt == 0xFA || rt == 0xFB || rt == 0xFC);
            CHECK(STRK_END_EFW() <= 1);
            int16_t flag = 0;
            uint16_t pos = 0;
            SPP_EFW(flag, pos);
            CHECK(flag == 0 || flag == 1);
            SMPTE_FID frame;
            SMPTE_EFW(flag, frame);
            CHECK(flag == 0 || flag == 1);
        }
        if (options & 8) {
            for (uint16_t f : trq_flag) CHECK(f == 0 || f == 0x00FF);
            if (trq_flag[0] != 0) CLEAR_EFW(trq_flag[0]);
        }
    }
    for (size_t k = rec.count + 2u; k < rec.size; ++k) CHECK(rec.mem[k] == kUntouched);
    if (options & 8) {
        END_TRQ(0);
        END_TRQ(7);
    }
    // The recording buffer goes away with this input: no recording from now on.
    REC_INIT(nullptr, 0);
    return 0;
}
