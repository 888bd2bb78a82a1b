#include "support/fake_transport.h"

#include <algorithm>
#include <chrono>

#include "mcc/mcc.h"

namespace testing_support {

bool FakeTransport::start(Receiver receiver) {
    if (fail_start) return false;
    std::lock_guard lk(m_);
    receiver_ = std::move(receiver);
    return true;
}

void FakeTransport::stop() {
    std::lock_guard lk(m_);
    receiver_ = nullptr;
    held_ = false;
    cv_.notify_all();
}

size_t FakeTransport::send(const uint8_t* data, size_t count) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !held_; });
    sent_.insert(sent_.end(), data, data + count);
    cv_.notify_all();
    return std::min(fail_each, count);
}

void FakeTransport::inject(const std::vector<uint8_t>& bytes) {
    Receiver r;
    {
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

}  // namespace testing_support

namespace testing_support {

std::vector<uint8_t> receive(size_t n, int timeout_ms) {
    std::vector<uint8_t> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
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
