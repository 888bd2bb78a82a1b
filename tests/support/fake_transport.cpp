#include "tests/support/fake_transport.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "pc/events.h"
#include "pc/run_loop.h"

#include "mcc/mcc.h"

namespace testing_support {

bool FakeTransport::start(Receiver receiver) {
    if (fail_start) return false;
    program_thread_ = std::this_thread::get_id();
    std::lock_guard lk(m_);
    receiver_ = std::move(receiver);
    return true;
}

FakeTransport::FakeTransport()
    : sender_([this](const uint8_t* data, size_t count) { return blocking_write(data, count); },
              [this] { notify_room(); }, 1) {}

FakeTransport::~FakeTransport() { stop(); }

void FakeTransport::stop() {
    {
        std::lock_guard lk(m_);
        receiver_ = nullptr;
        held_ = false;
        cv_.notify_all();
    }
    sender_.stop();
}

size_t FakeTransport::blocking_write(const uint8_t* data, size_t count) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !held_; });
    sent_.insert(sent_.end(), data, data + count);
    cv_.notify_all();
    return std::min(fail_each, count);
}

size_t FakeTransport::try_send(const uint8_t* data, size_t count, size_t& failed) {
    if (room_ == 0) return sender_.try_send(data, count, failed);
    std::lock_guard lk(m_);
    const size_t n = std::min(count, room_ - std::min(room_, held_bytes_.size()));
    held_bytes_.insert(held_bytes_.end(), data, data + n);
    return n;
}

size_t FakeTransport::release_held() {
    size_t n;
    {
        std::lock_guard lk(m_);
        n = held_bytes_.size();
        sent_.insert(sent_.end(), held_bytes_.begin(), held_bytes_.end());
        held_bytes_.clear();
        cv_.notify_all();
    }
    notify_room();
    return n;
}

bool FakeTransport::drain(int timeout_ms) {
    if (room_ == 0) return sender_.drain(timeout_ms);
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return held_bytes_.empty(); });
}

void FakeTransport::inject(const std::vector<uint8_t>& bytes) {
    Receiver r;
    {
        // Copied under the lock but called outside it, so the receiver can call back into this
        // object without deadlock.
        std::lock_guard lk(m_);
        r = receiver_;
    }
    if (r && !bytes.empty()) r(bytes.data(), bytes.size());
}

std::vector<uint8_t> FakeTransport::sent() const {
    std::lock_guard lk(m_);
    return sent_;
}

size_t FakeTransport::sent_count() const {
    std::lock_guard lk(m_);
    return sent_.size();
}

bool FakeTransport::wait_sent(size_t n, int timeout_ms) const {
    if (std::this_thread::get_id() == program_thread_) {
        // The card moves its output on the program's thread: the machine runs
        // meanwhile (its own pauses: no key script is asked).
        const int64_t until = pc::machine_now() + int64_t(timeout_ms) * 1000000;
        while (sent_count() < n) {
            if (pc::machine_now() >= until) return false;
            pc::run_loop().sleep(std::min(until, pc::machine_now() + 1000000));
            pc::delivery_point();
        }
        return true;
    }
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return sent_.size() >= n; });
}

void FakeTransport::hold() {
    std::lock_guard lk(m_);
    held_ = true;
}

void FakeTransport::release() {
    std::lock_guard lk(m_);
    held_ = false;
    cv_.notify_all();
}

void FakeTransport::set_alive(bool alive) {
    alive_.store(alive);
    if (!alive) notify_room();  // nothing plugged in: the card is not busy any more
}

}  // namespace testing_support

namespace testing_support {

std::vector<uint8_t> receive(size_t n, int timeout_ms) {
    std::vector<uint8_t> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // On timeout the caller gets fewer than n bytes.
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        int16_t v = MCC_GET();
        if (v >= 0)
            got.push_back(static_cast<uint8_t>(v));
        else
            pc::wait_for_event(5);
    }
    return got;
}

}  // namespace testing_support
