// The card's MIDI IN: the cable queue, and the byte presented at the data
// port (pc/card_parts.h).
#include "pc/card_parts.h"
#include "pc/machine.h"

namespace pc::card_parts {

void CardInput::setup(Machine& machine, const CardOptions& options) {
    machine_ = &machine;
    opt_ = options;
    cable_.reset(std::max<size_t>(options.input_queue_bytes, 16));
}

bool CardInput::push_presented(uint8_t b) {
    const bool was_empty = presented_.empty();
    if (!presented_.push(b)) return false;
    if (was_empty) edge_ = true;
    return true;
}

void CardInput::answer(uint8_t b) {
    if (!push_presented(b)) lost(1);
}

uint8_t CardInput::read() {
    uint8_t b;
    if (!presented_.pop(b)) return latched_;
    latched_ = b;
    edge_ = true;
    // A byte still waits, or the next one from the cable is due already: the
    // line rises again, the next delivery point sees it. (A byte that becomes
    // due later brings its own mark: a watched keyboard test, or the cable
    // timer.)
    if (!presented_.empty() || cable_byte_due()) irq_changed_here();
    return b;
}

// Whether present_due() would hand the next byte from the cable out now.
bool CardInput::cable_byte_due() const {
    if (!cable_waiting_.load(std::memory_order_relaxed)) return false;
    return opt_.input_byte_us == 0 || keyboard_polls() != presented_at_poll_ || cable_due_;
}

// The next byte from the cable, which must not be empty.
uint8_t CardInput::cable_take() {
    if (staged_at_ == staged_end_) [[unlikely]]
        stage();
    return staged_[staged_at_++];
}

// The next block from the cable queue (under its lock), apart from the byte
// path that takes from it.
void CardInput::stage() {
    staged_end_ = uint32_t(cable_.pop(staged_, kCableBlock));
    staged_at_ = 0;
}

void CardInput::lost(uint64_t n) {
    if (!n) return;
    overflow_.fetch_add(n);
    if (opt_.report) opt_.report(CardLoss::InputOverflow, n);
}

void CardInput::on_receive(const uint8_t* data, size_t count) {
    if (!count) return;
    size_t ok;
    {
        std::lock_guard lk(in_m_);
        if (!accepting_.load()) {
            ignored_.fetch_add(count);
            return;
        }
        ok = cable_.push(data, count);
        if (ok && !cable_waiting_.exchange(true)) watch_keyboard_polls(*machine_, true);
    }
    received_.fetch_add(ok);
    lost(count - ok);
    if (ok) wake_for_input(*machine_, ok);
}

// At a delivery point or a status read: hands out what is due, while the
// data port has nothing waiting. (It runs at every delivery point that looks
// at the line and at every status read: the rare work is kept out of line.)
void CardInput::present_due() {
    if (!cable_waiting_.load(std::memory_order_relaxed) || !presented_.empty()) return;
    if (cable_empty() && cable_ran_empty()) [[unlikely]]
        return;
    if (opt_.input_byte_us > 0) {
        if (!cable_timer_.scheduled()) [[unlikely]]
            start_cable_timer();
        if (keyboard_polls() == presented_at_poll_ && !cable_due_) return;  // not due yet
    }
    cable_due_ = false;
    push_presented(cable_take());
    presented_at_poll_ = keyboard_polls();
    ++from_cable_;
}

// Bytes wait on the cable: one is due a byte time from now at the latest.
void CardInput::start_cable_timer() {
    from_cable_at_timer_ = from_cable_;
    cable_timer_.schedule(machine_now() + int64_t(opt_.input_byte_us) * kUs);
}

// A byte time passed: a byte is due unless the program took one at its own
// pace meanwhile (the line is ahead then).
void CardInput::on_cable_timer(void* self, int64_t now) {
    auto* d = static_cast<CardInput*>(self);
    if (d->from_cable_ == d->from_cable_at_timer_) {
        d->cable_due_ = true;
        irq_changed_here();
    }
    d->from_cable_at_timer_ = d->from_cable_;
    d->cable_timer_.schedule(now + int64_t(d->opt_.input_byte_us) * kUs);
}

// The cable ran empty: stop watching the keyboard tests, unless more came.
// True when it stays empty.
bool CardInput::cable_ran_empty() {
    cable_waiting_.store(false);
    watch_keyboard_polls(*machine_, false);
    if (cable_empty()) {
        cable_due_ = false;
        cable_timer_.cancel();
        return true;
    }
    cable_waiting_.store(true);
    watch_keyboard_polls(*machine_, true);
    return false;
}

void CardInput::reset() {
    {
        std::lock_guard lk(in_m_);  // no transport thread is in the middle of a push
        accepting_.store(false);    // and nothing more reaches the cable
        cable_.clear();
    }
    staged_at_ = staged_end_ = 0;
    presented_.clear();
    cable_due_ = false;
    cable_timer_.cancel();
}

void CardInput::stop() { cable_timer_.cancel(); }

void HostClock::start() {
    on_ = true;
    next_ = machine_now() + kPeriod;
    timer_.schedule(next_);
}

void HostClock::stop() {
    on_ = false;
    timer_.cancel();
}

void HostClock::on_tick(void* self, int64_t now) {
    auto* c = static_cast<HostClock*>(self);
    if (!c->on_) return;  // ticks after 0x94 are not sent
    c->input_.answer(0xFD);
    irq_changed_here();
    const int64_t next = c->next_ + kPeriod;
    c->next_ = next > now ? next : now + kPeriod;
    c->timer_.schedule(c->next_);
}

}  // namespace pc::card_parts
