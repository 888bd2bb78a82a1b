// Machine time and the queue of due events.
//
// What a device does later (a received byte due on the cable, a clock-to-host
// tick, a paced piece of output, the disk cache's write-behind) is a
// TimedEvent with a due time in machine time, the host's monotonic clock in
// nanoseconds. The queue belongs to the program's thread: events are
// scheduled, cancelled and run there only, so a device's state is never
// touched from another thread. The machine runs what is due:
// - while the program waits (a key wait, a delay, a device waiting for room):
//   the wait sleeps until the earliest due time at the latest;
// - at the program's keyboard tests, where the run loop reads the clock
//   (pc/run_loop.h);
// - at device port accesses, which look at the clock every so many accesses
//   while anything is scheduled (a loop that only reads a card's status port
//   still sees its events come).
// An event runs once for each schedule(); it may schedule itself again.
//
// Host threads never touch the queue: they hand work to a device (its own
// thread-safe queue) and wake the machine (pc/machine.h).
#pragma once
#include <cstdint>
#include <limits>

namespace pc {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The machine's clock: the host's monotonic clock, in nanoseconds.
int64_t machine_now();

class EventQueue;

class TimedEvent {
public:
    using Handler = void (*)(void* context, int64_t now);
    TimedEvent(Handler handler, void* context) : handler_(handler), context_(context) {}
    ~TimedEvent() { cancel(); }
    TimedEvent(const TimedEvent&) = delete;
    TimedEvent& operator=(const TimedEvent&) = delete;

    // Runs the handler at the first chance from due on; an event already
    // scheduled is moved to the new time. It goes into the current machine's
    // queue, and stays with that machine until it runs or is cancelled.
    void schedule(int64_t due);
    // Moves it earlier only (a due time it already has that comes sooner stays).
    void schedule_by(int64_t due) {
        if (!scheduled() || due < due_) schedule(due);
    }
    void cancel();
    bool scheduled() const { return due_ != kNever; }
    int64_t due() const { return due_; }

private:
    friend class EventQueue;
    Handler handler_;
    void* context_;
    int64_t due_ = kNever;
    TimedEvent* next_ = nullptr;  // in due order
    EventQueue* queue_ = nullptr;
};

// A machine's due events: a short list in due order (a handful of devices
// schedule at most a few events each), owned by the program's thread.
class EventQueue {
public:
    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    int64_t next_due() const;
    bool run_due(int64_t now);

private:
    friend class TimedEvent;
    void insert(TimedEvent* e);
    void remove(TimedEvent* e);
    TimedEvent* first_ = nullptr;
};

// Of the current machine (pc/machine.h): the earliest due time, or kNever.
int64_t next_due();
// Runs every event due by now, earliest first (events a handler schedules for
// now or earlier run too). True when any ran.
bool run_due_events(int64_t now);
// Runs what is due when anything is (one clock read; nothing when the queue
// is empty). True when any ran.
bool run_due_events();

}  // namespace pc
