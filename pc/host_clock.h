// The host's monotonic clock, in nanoseconds: what the console's waits and the
// front ends' paint and input deadlines are measured with.
#pragma once
#include <time.h>

#include <cstdint>

namespace pc {

inline int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace pc
