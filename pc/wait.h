// The machine's one way to sleep.
//
// Whatever waits on the program's thread (the host's run loop, a front end
// waiting for typed input, the machine's own loop, a child program's end)
// sleeps here, until the first of:
// - a deadline in machine time (the next due event, a paint owed, the
//   caller's own limit);
// - a wake() of the machine: a transport's bytes or room, a service a host
//   thread asked for, an exit request, a notice for the user (host/notices);
// - input on one descriptor of the caller's (the terminal, a child's pidfd).
// So what ends a sleep is decided in one place: anything that must reach the
// user while the machine sleeps wakes it through wake(), and the caller,
// woken, looks at what it owes (a front end paints a changed window title).
#pragma once
#include <cstdint>

#include "pc/events.h"

namespace pc {

struct WaitSources {
    int64_t until = kNever;  // machine time
    int fd = -1;             // also woken by input (or a hang-up) on it
    // Wakes for received input held until then (0: not held; see
    // hold_input_wakes()): the sleep ends by then itself.
    int64_t hold_input_until = 0;
};

struct WaitResult {
    bool slept = false;      // false: a wake was pending already, or the deadline had come
    bool woken = false;      // a wake() came (or was pending)
    short fd_events = 0;     // what the descriptor had (POLLIN, POLLHUP, POLLERR)
    bool interrupted = false;  // a signal ended the sleep
};

// Sleeps until the first of the sources (above). A deadline less than a
// microsecond away is taken as come: nothing sleeps.
WaitResult wait(const WaitSources& sources);

}  // namespace pc
