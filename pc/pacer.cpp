#include "pc/pacer.h"

#include <algorithm>
#include <cstring>

namespace pc {

Pacer::Pacer(bool cable, int sysex_pause_ms)
    : cable_(cable), pause_ms_(std::clamp(sysex_pause_ms, 0, kMaxSysexPauseMs)) {}

size_t Pacer::piece(const uint8_t* data, size_t count) const {
    if (count == 0) return 0;
    if (cable_) return 1;
    if (pause_ms_ > 0) {
        if (const void* f7 = std::memchr(data, 0xF7, count))
            return static_cast<size_t>(static_cast<const uint8_t*>(f7) - data) + 1;
    }
    return count;
}

void Pacer::sent(const uint8_t* data, size_t count, int64_t now) {
    if (count == 0) return;
    // A line that stood idle does not save up byte times for a burst later.
    if (cable_) next_ = std::max(next_, now - kCableByteNs) + kCableByteNs * int64_t(count);
    if (pause_ms_ > 0 && data[count - 1] == 0xF7) next_ = std::max(next_, now + int64_t(pause_ms_) * 1000000);
}

}  // namespace pc
