// The byte queues the card's queues are made of: the bounded ring, and the
// queue that grows with a burst up to its limit and gives its memory back.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "pc/byte_queue.h"
#include "pc/growing_queue.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Blocks and single bytes across the end of the ring, for a capacity that is a
// power of two and one that is not: order kept, a full queue takes what fits.
TEST(ByteQueue, KeepsOrderAcrossTheEndAndTakesOnlyWhatFits) {
    for (size_t cap : {8u, 7u}) {
        SCOPED_TRACE(cap);
        pc::ByteQueue q(cap);
        Bytes out(16);
        uint8_t next_in = 0, next_out = 0;
        for (int round = 0; round < 20; ++round) {
            Bytes block(5);
            for (auto& b : block) b = next_in++;
            ASSERT_EQ(q.push(block.data(), block.size()), 5u);
            ASSERT_EQ(q.size(), 5u);
            ASSERT_TRUE(q.push(next_in++));
            ASSERT_EQ(q.pop(out.data(), 4), 4u);
            for (int i = 0; i < 4; ++i) ASSERT_EQ(out[i], next_out++);
            uint8_t b;
            ASSERT_TRUE(q.pop(b));
            ASSERT_EQ(b, next_out++);
            ASSERT_EQ(q.front(), next_out);
            ASSERT_EQ(q.pop(out.data(), 16), 1u);
            ASSERT_EQ(out[0], next_out++);
            ASSERT_TRUE(q.empty());
        }
        Bytes many(cap + 3, 0x55);
        EXPECT_EQ(q.push(many.data(), many.size()), cap);
        EXPECT_TRUE(q.full());
        EXPECT_EQ(q.room(), 0u);
        EXPECT_FALSE(q.push(uint8_t(1)));
        EXPECT_EQ(q.peek(out.data(), 2), 2u);
        EXPECT_EQ(q.size(), cap) << "peek takes nothing";
        q.drop(3);
        EXPECT_EQ(q.size(), cap - 3);
        EXPECT_EQ(q.clear(), cap - 3);
        EXPECT_TRUE(q.empty());
        uint8_t b;
        EXPECT_FALSE(q.pop(b));
    }
}

// One producer thread and one consumer thread, no lock: every byte once, in order.
TEST(ByteQueue, OneProducerAndOneConsumerThreadNeedNoLock) {
    pc::ByteQueue q(1000);
    constexpr size_t kTotal = 3'000'000;
    std::thread producer([&] {
        Bytes block(97);
        size_t sent = 0;
        while (sent < kTotal) {
            const size_t n = std::min(block.size(), kTotal - sent);
            for (size_t i = 0; i < n; ++i) block[i] = uint8_t((sent + i) * 7);
            size_t done = 0;
            while (done < n) done += q.push(block.data() + done, n - done);
            sent += n;
        }
    });
    Bytes got(61);
    size_t received = 0, wrong = 0;
    while (received < kTotal) {
        const size_t n = q.pop(got.data(), got.size());
        for (size_t i = 0; i < n; ++i) wrong += got[i] != uint8_t((received + i) * 7);
        received += n;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(q.empty());
}

// Records (a length, then that many bytes) pushed whole: a consumer that sees
// a length always finds all of its bytes behind it, and a record that does not
// fit is refused as a whole.
TEST(ByteQueue, ARecordPushedWholeIsNeverSeenHalfWritten) {
    pc::ByteQueue q(256);
    Bytes big(300);
    EXPECT_FALSE(q.push_all(big.data(), 4, big.data(), 253));
    EXPECT_TRUE(q.empty());
    constexpr int kRecords = 200000;
    std::thread producer([&] {
        Bytes body(64);
        for (int r = 0; r < kRecords;) {
            const uint32_t len = 1 + uint32_t(r % 60);
            for (uint32_t i = 0; i < len; ++i) body[i] = uint8_t(r + i);
            if (q.push_all(reinterpret_cast<const uint8_t*>(&len), 4, body.data(), len)) ++r;
        }
    });
    size_t half_written = 0, wrong = 0;
    Bytes got(64);
    for (int r = 0; r < kRecords;) {
        uint32_t len;
        if (q.peek(reinterpret_cast<uint8_t*>(&len), 4) < 4) continue;
        half_written += q.size() < 4 + len;
        q.drop(4);
        const size_t n = q.pop(got.data(), len);
        for (size_t i = 0; i < n; ++i) wrong += got[i] != uint8_t(r + i);
        wrong += n != len || len != 1 + uint32_t(r % 60);
        ++r;
    }
    producer.join();
    EXPECT_EQ(half_written, 0u);
    EXPECT_EQ(wrong, 0u);
}

// Bytes far past one block, in pieces of every size: all of them, in order,
// up to the limit and not one more; the memory goes back as they are taken.
TEST(GrowingQueue, GrowsUpToItsLimitKeepsOrderAndGivesTheMemoryBack) {
    constexpr size_t kBlock = pc::GrowingQueue::kBlock;
    pc::GrowingQueue q;
    q.reset(3 * kBlock + 5);
    Bytes in(4 * kBlock);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + i / 251);
    size_t pushed = 0;
    const size_t pieces[] = {1, 4095, kBlock + 3};
    for (int i = 0; pushed < in.size(); ++i) {
        const size_t n = std::min(pieces[i % 3], in.size() - pushed);
        const size_t took = q.push(in.data() + pushed, n);
        pushed += took;
        if (took < n) break;
    }
    EXPECT_EQ(pushed, 3 * kBlock + 5);
    EXPECT_EQ(q.push(in.data(), 1), 0u);  // at the limit
    EXPECT_EQ(q.size(), pushed);
    EXPECT_EQ(q.peak(), pushed);
    EXPECT_EQ(q.memory(), 4 * kBlock);
    Bytes out(pushed + 10);
    size_t got = 0;
    for (size_t piece = 1; got < pushed; piece = piece * 3 + 1) got += q.pop(out.data() + got, piece);
    EXPECT_EQ(got, pushed);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(got), in.begin()));
    EXPECT_TRUE(q.empty());
    EXPECT_LE(q.memory(), 2 * kBlock);  // the last block and one spare at the most
    // Room again once taken.
    EXPECT_EQ(q.push(in.data(), 10), 10u);
    EXPECT_EQ(q.clear(), 10u);
    EXPECT_EQ(q.pop(out.data(), 1), 0u);
}

TEST(GrowingQueue, AProducerThreadFasterThanTheConsumerLosesNothingWithinTheLimit) {
    pc::GrowingQueue q;
    q.reset(size_t(64) << 20);
    constexpr size_t kTotal = size_t(24) << 20;
    std::thread producer([&] {
        uint8_t piece[3000];
        uint64_t n = 0;
        while (n < kTotal) {
            const size_t k = std::min(sizeof piece, size_t(kTotal - n));
            for (size_t i = 0; i < k; ++i) piece[i] = uint8_t((n + i) * 31 >> 3);
            ASSERT_EQ(q.push(piece, k), k);
            n += k;
        }
    });
    uint64_t taken = 0;
    bool in_order = true;
    uint8_t block[4096];
    while (taken < kTotal) {
        const size_t k = q.pop(block, sizeof block);
        for (size_t i = 0; i < k; ++i) in_order = in_order && block[i] == uint8_t((taken + i) * 31 >> 3);
        taken += k;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(taken, kTotal);
    EXPECT_TRUE(q.empty());
}

}  // namespace
