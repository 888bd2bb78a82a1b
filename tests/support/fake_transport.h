// A MIDI transport for tests: records every byte the card sends, lets the test
// hand the card received bytes, and can play a transport that is slow (its
// port blocks until released; a sending thread of its own holds one byte
// meanwhile) or gone (alive() false).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/send_thread.h"
#include "pc/card.h"
#include "pc/machine.h"

namespace testing_support {

class FakeTransport : public pc::MidiTransport {
public:
    FakeTransport();
    ~FakeTransport() override;
    bool start(Receiver receiver) override;
    void stop() override;
    bool alive() const override { return alive_.load(); }
    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override;
    bool drain(int timeout_ms) override;
    std::string error() const override { return "fake transport refused to start"; }
    std::string describe() const override { return "fake"; }

    // ---- test side (any thread)
    void inject(const std::vector<uint8_t>& bytes);  // as if received on MIDI IN
    std::vector<uint8_t> sent() const;               // everything sent so far
    size_t sent_count() const;
    // Blocks until at least n bytes were sent, or timeout; true when they were.
    // On the program's thread the machine runs meanwhile (the card moves its
    // output there).
    bool wait_sent(size_t n, int timeout_ms = 5000) const;
    void set_alive(bool alive);
    // While held, the port blocks (a slow transport); release() lets it go on.
    void hold();
    void release();
    // Plays a transport that takes bytes without waiting (as JACK does): it
    // holds up to room bytes until release_held() lets them leave.
    void take_without_waiting(size_t room) { room_ = room; }
    size_t release_held();
    bool fail_start = false;  // start() returns false
    size_t fail_each = 0;     // each write to the port reports this many undelivered bytes (capped)

private:
    size_t blocking_write(const uint8_t* data, size_t count);
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    Receiver receiver_;
    std::vector<uint8_t> sent_;
    std::vector<uint8_t> held_bytes_;
    size_t room_ = 0;
    bool held_ = false;
    std::atomic<bool> alive_{true};
    std::thread::id program_thread_;  // the one that started it (the card's)
    host::SendThread sender_;         // last: its thread uses the rest
};

// Takes pending interrupts until cond() holds or the (generous) limit passes.
inline bool wait_until(const std::function<bool()>& cond, int limit_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pc::wait_for_event(1);
    }
    return true;
}

// Collects up to n bytes from the driver's receive ring (MCC_GET), taking
// interrupts meanwhile, until n have come or the timeout passes.
std::vector<uint8_t> receive(size_t n, int timeout_ms = 5000);

}  // namespace testing_support
