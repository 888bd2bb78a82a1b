// MIDI OUT pacing: cable speed (one byte every 320 microseconds, 3,125 bytes a
// second) and a pause after each End of Exclusive (F7). The card's output
// thread and the host commands that send on their own both ask it how much of
// what waits may go next, and when.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pc {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kCableByte{320};
    static constexpr int kMaxSysexPauseMs = 60000;

    // cable: hold output to cable speed; sysex_pause_ms: pause after each F7
    // (clamped to 0..60000).
    Pacer(bool cable, int sysex_pause_ms);

    bool paces() const { return cable_ || pause_ms_ > 0; }
    // Of the count bytes waiting at data, how many go out as the next piece:
    // one byte at cable speed; otherwise up to and including the first F7 when
    // a pause follows it; otherwise all of them.
    size_t piece(const uint8_t* data, size_t count) const;
    // The piece went out at now (after the transport took it).
    void sent(const uint8_t* data, size_t count, Clock::time_point now);
    // When the next piece may go.
    Clock::time_point next() const { return next_; }

private:
    bool cable_;
    int pause_ms_;
    Clock::time_point next_{};
};

}  // namespace pc
