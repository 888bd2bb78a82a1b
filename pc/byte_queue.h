// A bounded queue of bytes: a ring of fixed capacity, filled at one end and
// emptied at the other, a byte or a block at a time. It never grows, never
// overwrites and never hands a byte out twice: a push that finds it full takes
// only what fits and says how much that was.
//
// Threads: one producer (push) and one consumer (pop, peek, drop, clear) may
// work on it at the same time from two threads without a lock. Anything more
// (two producers, two consumers) needs the callers' own lock. size() is exact
// for the producer and the consumer and a fair estimate for anyone else.
//
// The storage is allocated without being cleared: a large queue costs nothing
// until it is used.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace pc {

class ByteQueue {
public:
    explicit ByteQueue(size_t capacity = 0) { reset(capacity); }
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // A new, empty queue of this capacity (no other thread may be using it).
    void reset(size_t capacity) {
        cap_ = capacity;
        mask_ = (capacity && (capacity & (capacity - 1)) == 0) ? capacity - 1 : 0;
        buf_ = capacity ? std::make_unique_for_overwrite<uint8_t[]>(capacity) : nullptr;
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

    // Writes over the whole storage once, so that no later push meets a page
    // the system has yet to provide (a real-time thread's ring). Before use.
    void touch() {
        if (cap_) std::memset(buf_.get(), 0, cap_);
    }

    size_t capacity() const { return cap_; }
    size_t size() const {
        const uint64_t t = tail_.load(std::memory_order_acquire);
        const uint64_t h = head_.load(std::memory_order_acquire);
        return static_cast<size_t>(t - h);
    }
    bool empty() const { return size() == 0; }
    bool full() const { return size() >= cap_; }
    size_t room() const { return cap_ - size(); }

    // ---- producer
    bool push(uint8_t b) {
        const uint64_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) >= cap_) return false;
        buf_[at(t)] = b;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    // As many of the n bytes as fit, in order; returns how many.
    size_t push(const uint8_t* data, size_t n) {
        const uint64_t t = tail_.load(std::memory_order_relaxed);
        const size_t free = cap_ - static_cast<size_t>(t - head_.load(std::memory_order_acquire));
        n = std::min(n, free);
        copy_in(t, data, n);
        tail_.store(t + n, std::memory_order_release);
        return n;
    }

    // Two pieces as one: both or neither (false when they do not fit). The
    // consumer sees none of it until all of it is in, so a record (a length,
    // then the bytes) is never found half written.
    bool push_all(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
        const uint64_t t = tail_.load(std::memory_order_relaxed);
        const size_t free = cap_ - static_cast<size_t>(t - head_.load(std::memory_order_acquire));
        if (na + nb > free) return false;
        copy_in(t, a, na);
        copy_in(t + na, b, nb);
        tail_.store(t + na + nb, std::memory_order_release);
        return true;
    }

    // ---- consumer
    bool pop(uint8_t& b) {
        const uint64_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return false;
        b = buf_[at(h)];
        head_.store(h + 1, std::memory_order_release);
        return true;
    }
    // Up to n bytes into out; returns how many.
    size_t pop(uint8_t* out, size_t n) {
        n = peek(out, n);
        drop(n);
        return n;
    }
    // Copies up to n of the oldest bytes into out without taking them.
    size_t peek(uint8_t* out, size_t n) const {
        const uint64_t h = head_.load(std::memory_order_relaxed);
        n = std::min(n, static_cast<size_t>(tail_.load(std::memory_order_acquire) - h));
        copy_out(h, out, n);
        return n;
    }
    // The oldest byte; the queue must not be empty.
    uint8_t front() const { return buf_[at(head_.load(std::memory_order_relaxed))]; }
    // Takes n bytes (at most size()) without looking at them.
    void drop(size_t n) {
        const uint64_t h = head_.load(std::memory_order_relaxed);
        n = std::min(n, static_cast<size_t>(tail_.load(std::memory_order_acquire) - h));
        head_.store(h + n, std::memory_order_release);
    }
    // Takes everything there is; returns how many bytes that was.
    size_t clear() {
        const uint64_t h = head_.load(std::memory_order_relaxed);
        const uint64_t t = tail_.load(std::memory_order_acquire);
        head_.store(t, std::memory_order_release);
        return static_cast<size_t>(t - h);
    }

private:
    size_t at(uint64_t i) const { return mask_ ? static_cast<size_t>(i & mask_) : static_cast<size_t>(i % cap_); }
    void copy_in(uint64_t from, const uint8_t* data, size_t n) {
        if (!n) return;
        const size_t a = at(from);
        const size_t first = std::min(n, cap_ - a);
        std::memcpy(&buf_[a], data, first);
        if (first < n) std::memcpy(&buf_[0], data + first, n - first);
    }
    void copy_out(uint64_t from, uint8_t* out, size_t n) const {
        if (!n) return;
        const size_t a = at(from);
        const size_t first = std::min(n, cap_ - a);
        std::memcpy(out, &buf_[a], first);
        if (first < n) std::memcpy(out + first, &buf_[0], n - first);
    }

    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_ = 0;
    uint64_t mask_ = 0;
    std::atomic<uint64_t> head_{0};  // the consumer's: next byte to take
    std::atomic<uint64_t> tail_{0};  // the producer's: where the next byte goes
};

}  // namespace pc
