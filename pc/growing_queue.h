// A queue of bytes that grows as bytes come, a block at a time, up to a
// limit, and gives each block back to the system once it has been emptied
// (one is kept for the next burst). What a push finds no room for (past the
// limit, or when the system has no more memory to give) is not taken: the
// push says how much it took, as a full ring would.
//
// Threads: one producer (push) and one consumer (pop, clear) may work on it
// at the same time; each call takes the queue's lock for a copy at the most,
// so the consumer should take bytes a block of its own at a time, not one by
// one. size() and empty() take no lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace pc {

class GrowingQueue {
public:
    static constexpr size_t kBlock = 1u << 20;

    GrowingQueue() = default;
    ~GrowingQueue();
    GrowingQueue(const GrowingQueue&) = delete;
    GrowingQueue& operator=(const GrowingQueue&) = delete;

    // Empty, holding at most limit bytes (no other thread may be using it).
    void reset(size_t limit);
    size_t limit() const { return limit_; }
    size_t size() const { return size_.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }
    // The most it has held since reset(), and the memory it holds now (its
    // blocks and the spare).
    size_t peak() const { return peak_.load(std::memory_order_relaxed); }
    size_t memory() const;

    // As many of the n bytes as the limit and the memory allow; how many.
    size_t push(const uint8_t* data, size_t n);
    // Up to n bytes into out; how many.
    size_t pop(uint8_t* out, size_t n);
    // Takes everything; how many bytes that was.
    size_t clear();

private:
    static uint8_t* new_block();
    static void free_block(uint8_t* block);
    void let_go_front();  // under m_

    mutable std::mutex m_;
    std::deque<uint8_t*> blocks_;
    size_t head_ = 0;  // the next byte to take, in the front block
    size_t tail_ = 0;  // bytes in the back block
    uint8_t* spare_ = nullptr;
    size_t limit_ = 0;
    std::atomic<size_t> size_{0};
    std::atomic<size_t> peak_{0};
};

}  // namespace pc
