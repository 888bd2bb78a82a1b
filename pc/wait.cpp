#include "pc/wait.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "pc/machine.h"

namespace pc {

namespace {
// Closer than this, a deadline has come: a sleep would cost more than it saves.
constexpr int64_t kSleepAtLeastNs = 1000;
}  // namespace

WaitResult wait(const WaitSources& s) {
    WaitResult r;
    int64_t until = s.until;
    if (s.hold_input_until) until = std::min(until, s.hold_input_until);
    const int64_t left = until == kNever ? -1 : until - machine_now();
    if (left >= 0 && left < kSleepAtLeastNs) return r;
    if (left < -1) return r;
    hold_input_wakes(s.hold_input_until);
    if (!begin_sleep()) {
        hold_input_wakes(0);
        r.woken = true;
        return r;
    }
    pollfd pfd[2] = {{wake_fd(), POLLIN, 0}, {s.fd, POLLIN, 0}};
    const timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
    const int n = ppoll(pfd, s.fd >= 0 ? 2 : 1, left < 0 ? nullptr : &ts, nullptr);
    const int error = errno;
    end_sleep();
    hold_input_wakes(0);
    r.slept = true;
    if (n < 0) {
        r.interrupted = error == EINTR;
        return r;
    }
    if (pfd[0].revents & POLLIN) {
        consume_wake();
        r.woken = true;
    }
    if (s.fd >= 0) r.fd_events = pfd[1].revents;
    return r;
}

}  // namespace pc
