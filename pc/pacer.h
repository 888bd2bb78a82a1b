// MIDI OUT pacing: cable speed (one byte every 320 microseconds, 3,125 bytes a
// second) and a pause after each End of Exclusive (F7). The card and the host
// commands that send on their own both ask it how much of what waits may go
// next, and when. Times are the machine's (pc/events.h: the host's monotonic
// clock in nanoseconds).
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

class Pacer {
public:
    static constexpr int64_t kCableByteNs = 320 * 1000;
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
    void sent(const uint8_t* data, size_t count, int64_t now);
    // When the next piece may go.
    int64_t next() const { return next_; }

private:
    bool cable_;
    int pause_ms_;
    int64_t next_ = 0;
};

}  // namespace pc
