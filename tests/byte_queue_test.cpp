// The bounded byte queue the card's queues are made of.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "pc/byte_queue.h"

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
        const uint8_t head[2] = {1, 2}, body[4] = {3, 4, 5, 6};
        ASSERT_TRUE(q.push_both(head, 2, body, 4));
        EXPECT_FALSE(q.push_both(head, 2, body, 4)) << "both or nothing";
        EXPECT_EQ(q.size(), 6u);
        EXPECT_EQ(q.pop(out.data(), 16), 6u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{1, 2, 3, 4, 5, 6}));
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

// Records of a length byte and as many bytes behind it, put in as one: a
// consumer that sees the length always finds the whole record behind it.
TEST(ByteQueue, ARecordPutInAsOneIsSeenWhole) {
    pc::ByteQueue q(300);
    constexpr int kRecords = 200000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        Bytes body(255);
        for (int i = 0; i < kRecords; ++i) {
            const uint8_t len = uint8_t(1 + i % 255);
            std::fill(body.begin(), body.begin() + len, len);
            while (!q.push_both(&len, 1, body.data(), len)) {
            }
        }
        done = true;
    });
    Bytes got(255);
    bool torn = false;
    for (int i = 0; i < kRecords && !torn;) {
        uint8_t len;
        if (q.peek(&len, 1) == 0) continue;
        q.drop(1);
        const size_t n = q.pop(got.data(), len);
        torn = n != len || got[0] != len || got[len - 1] != len;
        ++i;
    }
    while (!done) q.clear();  // a torn stream: let the producer finish
    producer.join();
    EXPECT_FALSE(torn);
}

}  // namespace
