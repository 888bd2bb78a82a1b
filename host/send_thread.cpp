#include "host/send_thread.h"

#include <algorithm>
#include <chrono>

namespace host {

SendThread::SendThread(Write write, std::function<void()> room, size_t capacity)
    : write_(std::move(write)), room_(std::move(room)), capacity_(std::max<size_t>(capacity, 1)) {
    waiting_.reserve(capacity_);
    thread_ = std::thread([this] { run(); });
}

SendThread::~SendThread() { stop(); }

size_t SendThread::try_send(const uint8_t* data, size_t count, size_t& failed) {
    std::lock_guard lk(m_);
    failed += size_t(failed_ - failed_told_);
    failed_told_ = failed_;
    if (stop_) return 0;
    const size_t n = std::min(count, capacity_ - std::min(capacity_, waiting_.size() + in_flight_));
    if (n == 0) return 0;
    waiting_.insert(waiting_.end(), data, data + n);
    cv_.notify_one();
    return n;
}

bool SendThread::drain(int timeout_ms) {
    std::unique_lock lk(m_);
    return done_cv_.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                             [&] { return stop_ || (waiting_.empty() && in_flight_ == 0); }) &&
           waiting_.empty() && in_flight_ == 0;
}

void SendThread::wait_room(int timeout_ms) {
    std::unique_lock lk(m_);
    done_cv_.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                      [&] { return stop_ || waiting_.size() + in_flight_ < capacity_; });
}

void SendThread::when_written(int timeout_ms, const std::function<void()>& work) {
    std::unique_lock lk(m_);
    if (!done_cv_.wait_for(lk, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                           [&] { return stop_ || (waiting_.empty() && in_flight_ == 0); }))
        return;
    if (!stop_) work();
}

size_t SendThread::pending() const {
    std::lock_guard lk(m_);
    return waiting_.size() + in_flight_;
}

size_t SendThread::stop() {
    size_t left;
    {
        std::lock_guard lk(m_);
        stop_ = true;
        left = waiting_.size();
        waiting_.clear();
    }
    cv_.notify_all();
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return left;
}

void SendThread::run() {
    std::vector<uint8_t> piece;
    piece.reserve(capacity_);
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait(lk, [&] { return stop_ || !waiting_.empty(); });
        if (stop_) break;
        piece.swap(waiting_);
        waiting_.clear();
        in_flight_ = piece.size();
        lk.unlock();
        const size_t failed = write_(piece.data(), piece.size());
        lk.lock();
        failed_ += std::min(failed, piece.size());
        in_flight_ = 0;
        piece.clear();
        done_cv_.notify_all();
        lk.unlock();
        if (room_) room_();
        lk.lock();
    }
}

}  // namespace host
