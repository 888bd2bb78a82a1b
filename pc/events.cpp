// Machine time and the queue of due events.
#include "pc/events.h"

#include "pc/host_clock.h"
#include "pc/machine.h"

namespace pc {

int64_t machine_now() { return now_ns(); }

void TimedEvent::schedule(int64_t due) {
    cancel();
    due_ = due;
    machine().events.insert(this);
}

void TimedEvent::cancel() {
    if (!scheduled()) return;
    if (queue_) queue_->remove(this);
    next_ = nullptr;
    due_ = kNever;
}

EventQueue::~EventQueue() {
    // Events still scheduled belong to nobody now.
    while (TimedEvent* e = first_) {
        first_ = e->next_;
        e->next_ = nullptr;
        e->queue_ = nullptr;
        e->due_ = kNever;
    }
}

void EventQueue::insert(TimedEvent* e) {
    TimedEvent** at = &first_;
    while (*at && (*at)->due_ <= e->due_) at = &(*at)->next_;
    e->next_ = *at;
    e->queue_ = this;
    *at = e;
}

void EventQueue::remove(TimedEvent* e) {
    for (TimedEvent** at = &first_; *at; at = &(*at)->next_) {
        if (*at == e) {
            *at = e->next_;
            break;
        }
    }
    e->queue_ = nullptr;
}

int64_t EventQueue::next_due() const { return first_ ? first_->due_ : kNever; }

bool EventQueue::run_due(int64_t now) {
    bool ran = false;
    while (first_ && first_->due_ <= now) {
        TimedEvent* e = first_;
        first_ = e->next_;
        e->next_ = nullptr;
        e->queue_ = nullptr;
        e->due_ = kNever;
        e->handler_(e->context_, now);
        ran = true;
    }
    return ran;
}

int64_t next_due() { return machine().events.next_due(); }

bool run_due_events(int64_t now) { return machine().events.run_due(now); }

bool run_due_events() {
    EventQueue& q = machine().events;
    return q.next_due() != kNever && q.run_due(now_ns());
}

}  // namespace pc
