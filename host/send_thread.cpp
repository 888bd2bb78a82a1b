#include "host/send_thread.h"

#include <algorithm>
#include <chrono>

namespace host {

SendThread::SendThread(Write write, std::function<void()> room, size_t capacity)
    : write_(std::move(write)), room_(std::move(room)), capacity_(std::max<size_t>(capacity, 1)), ring_(capacity_) {
    thread_ = std::thread([this] { run(); });
}

SendThread::~SendThread() { stop(); }

size_t SendThread::pending() const { return ring_.size() + in_flight_.load(); }

// After bytes went into the ring: the thread hears of them if it had gone
// idle. (It says so before it looks at the ring a last time, and this looks
// at what it said after the bytes went in: one of the two sees the other.)
void SendThread::wake_if_idle() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!idle_.load(std::memory_order_seq_cst)) return;
    std::lock_guard lk(m_);
    cv_.notify_one();
}

size_t SendThread::try_send(const uint8_t* data, size_t count, size_t& failed) {
    const uint64_t f = failed_.load(std::memory_order_acquire);
    failed += size_t(f - failed_told_);
    failed_told_ = f;
    if (stop_.load(std::memory_order_relaxed)) return 0;
    const size_t used = pending();
    const size_t n = ring_.push(data, std::min(count, capacity_ - std::min(capacity_, used)));
    if (n) wake_if_idle();
    return n;
}

bool SendThread::drain(int timeout_ms) {
    std::unique_lock lk(m_);
    return done_cv_.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                             [&] { return stop_.load() || pending() == 0; }) &&
           pending() == 0;
}

void SendThread::wait_room(int timeout_ms) {
    std::unique_lock lk(m_);
    done_cv_.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                      [&] { return stop_.load() || pending() < capacity_; });
}

void SendThread::when_written(int timeout_ms, const std::function<void()>& work) {
    std::unique_lock lk(m_);
    if (!done_cv_.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                           [&] { return stop_.load() || pending() == 0; }))
        return;
    if (!stop_.load()) work();
}

size_t SendThread::stop() {
    {
        std::lock_guard lk(m_);
        stop_.store(true);
    }
    cv_.notify_all();
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return ring_.clear();
}

void SendThread::run() {
    std::vector<uint8_t> piece(capacity_);
    while (!stop_.load()) {
        // in_flight_ first, so that pending() never misses the bytes on their way.
        const size_t peeked = ring_.peek(piece.data(), piece.size());
        if (peeked == 0) {
            std::unique_lock lk(m_);
            idle_.store(true, std::memory_order_seq_cst);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            cv_.wait(lk, [&] { return stop_.load() || !ring_.empty(); });
            idle_.store(false, std::memory_order_relaxed);
            if (stop_.load()) break;
            continue;
        }
        in_flight_.store(peeked);
        ring_.drop(peeked);
        const size_t failed = write_(piece.data(), peeked);
        failed_.fetch_add(std::min(failed, peeked), std::memory_order_release);
        {
            std::lock_guard lk(m_);
            in_flight_.store(0);
        }
        done_cv_.notify_all();
        if (room_) room_();
    }
}

}  // namespace host
