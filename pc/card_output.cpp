// The card's MIDI OUT: the output queue, its pace, and the busy status it
// gives (pc/card_parts.h).
#include "pc/card_parts.h"
#include "pc/machine.h"
#include "pc/run_loop.h"

namespace pc::card_parts {

namespace {
// A status read while the output queue is full stands for this much of the
// card's time: 65,535 such reads span more than 1.6 seconds.
constexpr int64_t kBusyRead = 25 * kUs;
// A data byte written while the card is busy (a writer that skipped the status
// test) waits at most this long for room before it is counted as lost.
constexpr int64_t kFullWriteWait = 2000 * kMs;
}  // namespace

void CardOutput::setup(MidiTransport* transport, const CardOptions& options) {
    transport_ = transport;
    opt_ = options;
    pacer_ = Pacer(options.pace_cable, options.pace_sysex_ms);
    limit_ = std::clamp<size_t>(options.output_queue_bytes, 1, kMaxOutputQueue);
}

// Bytes dropped here, because the transport is gone.
void CardOutput::not_sent(uint64_t n) {
    if (!n) return;
    add_own(failed_, n);
    if (opt_.report) opt_.report(CardLoss::NotSent, n);
}

void CardOutput::discard() {
    not_sent(queue_.clear());
    pace_timer_.cancel();
}

// Bytes to the transport: what it took is counted as sent, and what of that
// it could not deliver as failed. How many it took.
inline size_t CardOutput::hand_over(const uint8_t* data, size_t n) {
    size_t failed = 0;
    const size_t taken = transport_->try_send(data, n, failed);
    add_own(sent_, taken);
    if (failed) add_own(failed_, std::min(failed, taken));
    return taken;
}

void CardOutput::pump() {
    if (queue_.empty()) return;
    if (!alive()) {
        discard();  // nothing plugged in any more: lost, and counted
        return;
    }
    bool asked = false;
    while (!queue_.empty()) {
        int64_t now = 0;
        if (pacer_.paces()) {
            now = machine_now();
            const int64_t next = pacer_.next();
            if (now < next) {
                pace_timer_.schedule_by(next);
                return;
            }
        }
        uint8_t piece[64];
        size_t n = queue_.peek(piece, sizeof piece);
        n = pacer_.piece(piece, n);
        const size_t taken = hand_over(piece, n);
        if (taken == 0) {
            if (asked) return;
            // Full until its next cycle: it tells when it has room (and is
            // tried once more, for room that came meanwhile).
            transport_->want_room();
            asked = true;
            continue;
        }
        queue_.drop(taken);
        if (now) pacer_.sent(piece, taken, now);  // (now is read only when it paces)
    }
}

void CardOutput::write(uint8_t b) {
    if (!alive()) {
        not_sent(1);
        return;
    }
    // Unpaced with nothing waiting: straight to the transport, as pump()
    // would hand over a queue of this one byte. A full transport leaves it
    // to the queue below.
    if (queue_.empty() && !pacer_.paces() && hand_over(&b, 1) == 1) [[likely]]
        return;
    if (queue_.full(limit_)) {
        // A writer that did not wait for the ready bit: a moment for room.
        pump();
        const int64_t give_up = machine_now() + kFullWriteWait;
        while (queue_.full(limit_) && alive()) {
            const int64_t now = machine_now();
            if (now >= give_up) break;
            run_loop().sleep(std::min(give_up, now + kBusySleep));
            pump();
        }
        if (!alive()) discard();
        if (!alive() || queue_.full(limit_)) {
            not_sent(1);
            return;
        }
    }
    queue_.push(b);
    pump();
}

// A busy status read (see kBusyRead): answered from a sleep already slept,
// or after sleeping until the transport has room (a paced piece's time, a
// wake, at most kBusySleep).
bool CardOutput::busy_read() {
    pump();
    if (!queue_.full(limit_) || !alive()) return false;
    if (busy_reads_slept_ > 0) {
        --busy_reads_slept_;
        return true;
    }
    const int64_t start = machine_now();
    const int64_t paced_until = pacer_.paces() ? pacer_.next() : 0;
    if (paced_until > start) {
        // The card's own pause (cable speed, the pause after F7): known to
        // end, and no read is counted off for it.
        run_loop().sleep(paced_until);
        pump();
        return queue_.full(limit_) && alive();
    }
    run_loop().sleep(start + kBusySleep);
    pump();
    if (!queue_.full(limit_) || !alive()) return false;
    busy_reads_slept_ = (machine_now() - start) / kBusyRead - 1;
    return true;
}

bool CardOutput::pending() { return alive() && (!queue_.empty() || !transport_->drain(0)); }

int CardOutput::pending_ms() {
    if (!alive()) return 0;
    int64_t us = 0;
    const size_t waiting = queue_.size();
    if (opt_.pace_cable) us += int64_t(waiting) * Pacer::kCableByteNs / kUs;
    const int64_t now = machine_now();
    const int64_t next = pacer_.next();
    if (next > now) us += (next - now) / kUs;
    if (opt_.pace_sysex_ms > 0) {
        // One pause for each F7 still in the queue.
        uint8_t q[kMaxOutputQueue];
        const size_t n = queue_.peek(q, sizeof q);
        us += int64_t(std::count(q, q + n, uint8_t(0xF7))) * opt_.pace_sysex_ms * 1000;
    }
    return int(us / 1000) + transport_->pending_ms();
}

bool CardOutput::drain(int timeout_ms) {
    const int64_t until = machine_now() + int64_t(std::max(timeout_ms, 0)) * kMs;
    for (;;) {
        pump();
        if (!alive()) {
            discard();  // nothing to wait for: it goes nowhere
            return true;
        }
        if (queue_.empty()) {
            transport_->want_room();
            if (transport_->drain(0)) return true;
        }
        const int64_t now = machine_now();
        if (now >= until) return false;
        run_loop().sleep(std::min(until, now + kBusySleep));
    }
}

void CardOutput::stop() {
    // Whatever did not leave is lost now, and told.
    if (alive())
        not_sent(queue_.clear());
    else
        discard();
    pace_timer_.cancel();
}

}  // namespace pc::card_parts
