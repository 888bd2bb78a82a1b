// The MPU-401 card model.
//
// Threads and what they own:
// - the program's thread: the ports (in(), out()), irq_asserted(), the mode
//   changes, the presented queue and the consumer end of the cable queue;
// - the timer thread: says when a received byte or a clock-to-host tick is due
//   (it moves nothing) and wakes the machine;
// - the output thread: moves the output queue on to the transport when the
//   program does not (see below), pacing it when asked to;
// - the transport's own threads: call the receiver with MIDI IN bytes (the
//   producer end of the cable queue, under in_m).
//
// Received MIDI. Bytes from the transport wait in the cable queue (large: a
// long dump must fit); the data port shows the presented queue, one byte at a
// time, and the line is asserted while it holds a byte. One mover, the
// program's own thread, presents the next byte from the cable, at its
// delivery points (irq_asserted) and status reads, once the byte presented
// before has been read and the next is due:
// - at the program's own pace: each keyboard test (the point in its polling
//   loops where it is done with the byte it took before) makes the next byte
//   due at once. While bytes wait on the cable the card watches the keyboard
//   tests, so that each test makes the next delivery point ask it, and an
//   idle card costs a delivery point nothing;
// - at cable speed at the least (input_byte_us, 320 us: a 31,250 baud line),
//   for a program that does not test the keyboard: the timer thread marks a
//   byte due once a byte time has passed in which the program took none, and
//   wakes the machine.
// A loop that takes one byte per keyboard test therefore receives exactly as
// fast as it runs, the driver's ring never holds more than the cable adds,
// and a burst far larger than the ring is received whole. input_byte_us == 0
// makes every byte due at once (tests). The clock-to-host ticks are due
// events of the same kind: the timer counts them, the program's thread hands
// them to the data port. No byte moves on any other thread, and the program's
// thread takes no lock for them.
//
// How written MIDI leaves (UART mode). A data byte goes into the output queue,
// which holds a few bytes (output_queue_bytes); the card is busy while it is
// full. The queue is moved on to the transport under out_m:
// - with a transport that takes bytes without waiting (JACK), by the program's
//   own thread, at once, as each byte is written and at each status read while
//   busy: the transport prepares the messages for its next cycles and takes no
//   more than those cycles carry, so the card stays busy exactly while the
//   transport is full, and no thread hand-over stands between the program and
//   the port. The output thread only moves what is left when the program stops
//   writing (the last bytes, and paced bytes whose time comes later);
// - with a transport that blocks (the simulated instrument, ALSA, raw devices),
//   by the output thread, a piece at a time (in_flight while it is sent).
// Pacing (pc/pacer.h) holds each piece back until its time has come, on either
// path.
#include "pc/card.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/byte_queue.h"
#include "pc/notices.h"
#include "pc/pacer.h"

namespace pc {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {
constexpr uint8_t kAck = 0xFE;
constexpr uint8_t kVersion = 0x15;
constexpr uint8_t kClockToHost = 0xFD;
// Clock-to-host rate: one 0xFD every 5 ms (200 a second), what the card sends at
// its default tempo and clock-to-host setting; the first one follows the
// acknowledge of 0x95 at once, so a tick counter starts at a tick.
constexpr auto kClockPeriod = milliseconds(5);
// The presented queue: the byte on the data port, and the card's own answers
// and clock ticks that wait behind it. The cable queue is the large one.
constexpr size_t kPresentedQueue = 4096;
// Bytes the program's thread takes off the cable queue at once.
constexpr size_t kCableBlock = 256;

// The presented queue is a ring that only the program's thread touches, so a
// plain one (no ordering between threads to keep, nothing the compiler must
// read again after each access). A push that finds it full takes nothing.
class PresentedQueue {
public:
    bool empty() const { return head_ == tail_; }
    bool push(uint8_t b) {
        if (tail_ - head_ == kPresentedQueue) return false;
        bytes_[tail_++ % kPresentedQueue] = b;
        return true;
    }
    bool pop(uint8_t& b) {
        if (empty()) return false;
        b = bytes_[head_++ % kPresentedQueue];
        return true;
    }
    void clear() { head_ = tail_; }

private:
    uint32_t head_ = 0, tail_ = 0;
    uint8_t bytes_[kPresentedQueue];
};
static_assert((kPresentedQueue & (kPresentedQueue - 1)) == 0, "the ring's indices wrap round");
// A status read while the output queue is full waits at most this long for
// room: 65,535 such reads span more than 1.6 seconds.
constexpr auto kBusyWait = microseconds(25);
// A data byte written while the card is busy (a writer that skipped the status
// test) waits at most this long for room before it is counted as lost.
constexpr auto kFullWriteWait = milliseconds(2000);
// The acknowledge of a reset waits at most this long for output to leave, so
// that it comes within the driver's wait of 65,535 status reads.
constexpr int kResetDrainMaxMs = 1200;
// Beyond the time queued output needs at its pace, what its leaving may take
// (a transport's cycle or two, a thread that is woken late).
constexpr int kDrainSlackMs = 100;
// The largest piece the output thread hands a blocking transport at once.
constexpr size_t kOutPiece = 512;

std::unique_ptr<Mpu401> g_card;
uint16_t g_card_base = 0;
int g_card_irq = -1;
std::string g_install_error;
}  // namespace

struct Mpu401::Impl {
    uint16_t base = 0x330;
    int irq = 2;
    std::unique_ptr<MidiTransport> transport;
    bool direct_out = false;  // transport->sends_without_waiting()
    CardOptions opt;

    std::atomic<bool> uart{false};
    uint8_t latched = 0xFF;  // what the data port shows with nothing waiting

    // ---- input side
    PresentedQueue fifo;  // presented: the program's thread only
    ByteQueue cable;      // producer: the transport (under in_m); consumer: the program's thread
    // What the program's thread has taken off the cable and not presented yet
    // (the cable's shared ends are touched once a block, not once a byte).
    uint8_t staged[kCableBlock];
    uint32_t staged_at = 0, staged_end = 0;
    // The interrupt line rises when a byte reaches an empty queue and after each
    // read of the data port that leaves a byte waiting; the 8259 taking the
    // interrupt clears this (edge-triggered ISA line).
    bool irq_edge = true;
    // True while the cable queue may hold bytes (set by the producer after a
    // push, cleared by the consumer when it finds the queue empty).
    std::atomic<bool> cable_waiting{false};
    // The keyboard test at which the card last presented a byte.
    uint64_t presented_at_poll = ~uint64_t(0);
    // Bytes presented so far (program thread; the timer reads it to see
    // whether the program keeps the pace itself).
    std::atomic<uint64_t> presented{0};
    // A byte time passed in which the program took nothing (timer -> program).
    std::atomic<bool> cable_due{false};
    // Clock-to-host: on between 0x95 and 0x94; ticks counted by the timer,
    // handed out by the program's thread.
    std::atomic<bool> clock_on{false};
    std::atomic<uint64_t> ticks_due{0};
    uint64_t ticks_given = 0;
    // The timer.
    std::mutex in_m;
    std::condition_variable in_cv;
    bool stop_in = false;
    std::thread in_thread;

    // ---- output side, under out_m
    std::mutex out_m;
    std::condition_variable out_cv;    // the output thread waits for bytes
    std::condition_variable space_cv;  // writers wait for room
    std::condition_variable drained_cv;
    ByteQueue outq;        // producer: data port writes; consumer: the movers
    size_t in_flight = 0;  // taken from outq, inside a blocking send()
    Pacer pacer{false, 0};
    bool stop_out = false;
    std::thread out_thread;
    // A reset whose acknowledge waits until written output has left (program
    // thread only).
    bool reset_ack_due = false;
    Clock::time_point reset_ack_deadline{};

    // ---- statistics
    std::atomic<uint64_t> received{0}, input_overflow{0}, sent{0}, send_failed{0}, ignored{0};

    bool alive() const { return transport && transport->alive(); }

    // ---- presented queue (program thread)
    bool fifo_push(uint8_t b) {
        const bool was_empty = fifo.empty();
        if (!fifo.push(b)) return false;
        if (was_empty) irq_edge = true;
        return true;
    }
    bool fifo_pop(uint8_t& b) {
        if (!fifo.pop(b)) return false;
        irq_edge = true;
        // A byte still waits, or the next one from the cable is due already:
        // the line rises again, the next delivery point sees it. (A byte that
        // becomes due later brings its own mark: a watched keyboard test, or
        // the timer's.)
        if (!fifo.empty() || cable_byte_due()) irq_changed_here();
        return true;
    }
    // Whether present_due() would hand the next byte from the cable out now.
    bool cable_byte_due() const {
        if (!cable_waiting.load(std::memory_order_relaxed)) return false;
        return opt.input_byte_us == 0 || keyboard_polls() != presented_at_poll ||
               cable_due.load(std::memory_order_relaxed);
    }
    // The cable, with what was taken off it but not presented yet in front.
    bool cable_empty() const { return staged_at == staged_end && cable.empty(); }
    // The next byte from the cable, which must not be empty.
    uint8_t cable_take() {
        if (staged_at == staged_end) {
            staged_end = uint32_t(cable.pop(staged, kCableBlock));
            staged_at = 0;
        }
        return staged[staged_at++];
    }
    void lost_input(uint64_t n) {
        if (!n) return;
        input_overflow.fetch_add(n);
        notices::add_loss(notices::Loss::InputOverflow, n);
    }
    void answer(uint8_t b) {
        if (!fifo_push(b)) lost_input(1);
    }

    // ---- MIDI IN, from the transport's threads
    void on_receive(const uint8_t* data, size_t count) {
        if (!count) return;
        size_t ok;
        {
            std::lock_guard lk(in_m);
            if (!uart.load()) {
                ignored.fetch_add(count);
                return;
            }
            ok = cable.push(data, count);
            if (ok && !cable_waiting.exchange(true)) {
                watch_keyboard_polls(true);
                in_cv.notify_one();
            }
        }
        received.fetch_add(ok);
        lost_input(count - ok);
        if (ok) wake();
    }

    // The program's thread, at a delivery point or a status read: hands out
    // what is due, while the data port has nothing waiting.
    // (It runs at every delivery point that looks at the line and at every
    // status read: the rare work is kept out of line.)
    void present_due() {
        if (ticks_given != ticks_due.load(std::memory_order_relaxed)) [[unlikely]]
            give_ticks();
        if (!cable_waiting.load(std::memory_order_relaxed) || !fifo.empty()) return;
        if (cable_empty() && cable_ran_empty()) [[unlikely]]
            return;
        const uint64_t polls = keyboard_polls();
        // (The timer's mark is taken back with a locked exchange only when it
        // is there: most calls find it clear.)
        if (opt.input_byte_us > 0 && polls == presented_at_poll &&
            !(cable_due.load(std::memory_order_relaxed) && cable_due.exchange(false)))
            return;
        fifo_push(cable_take());
        presented_at_poll = polls;
        presented.store(presented.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    [[gnu::noinline]] void give_ticks() {
        const uint64_t due = ticks_due.load(std::memory_order_relaxed);
        if (clock_on.load(std::memory_order_relaxed))  // ticks after 0x94 are not sent
            for (; ticks_given < due; ++ticks_given) answer(kClockToHost);
        ticks_given = due;
    }
    // The cable ran empty: stop watching the keyboard tests, unless more came.
    // True when it stays empty.
    [[gnu::noinline]] bool cable_ran_empty() {
        cable_waiting.store(false);
        watch_keyboard_polls(false);
        if (cable_empty()) return true;
        cable_waiting.store(true);
        watch_keyboard_polls(true);
        return false;
    }

    // Says when received bytes and clock ticks are due; moves nothing.
    void timer_thread() {
        std::unique_lock lk(in_m);
        const auto byte_time = microseconds(std::max(opt.input_byte_us, 1));
        auto next_byte = Clock::now() + byte_time;
        auto next_tick = Clock::now() + kClockPeriod;
        bool ticking = false;
        uint64_t seen = presented.load();
        while (!stop_in) {
            const bool bytes = cable_waiting.load() && opt.input_byte_us > 0;
            const bool clock = clock_on.load();
            if (!bytes && !clock) {
                ticking = false;
                in_cv.wait(lk);
                next_byte = Clock::now() + byte_time;
                seen = presented.load();
                continue;
            }
            if (clock && !ticking) {  // the first tick followed the acknowledge of 0x95
                ticking = true;
                next_tick = Clock::now() + kClockPeriod;
            }
            if (!clock) ticking = false;
            auto until = Clock::time_point::max();
            if (bytes) until = next_byte;
            if (clock) until = std::min(until, next_tick);
            in_cv.wait_until(lk, until);
            const auto now = Clock::now();
            bool wanted = false;
            if (bytes && now >= next_byte) {
                // A byte time passed: a byte is due unless the program took one
                // at its own pace meanwhile (the line is ahead then).
                const uint64_t p = presented.load();
                if (p == seen) {
                    cable_due.store(true);
                    wanted = true;
                }
                seen = p;
                next_byte = now + byte_time;
            }
            if (clock && now >= next_tick) {
                ticks_due.fetch_add(1);
                next_tick += kClockPeriod;
                if (next_tick <= now) next_tick = now + kClockPeriod;
                wanted = true;
            }
            if (wanted) {
                irq_changed();
                lk.unlock();
                wake();
                lk.lock();
            }
        }
    }

    // ---- MIDI OUT
    void not_sent(uint64_t n) {  // bytes dropped here, because the transport is gone
        if (!n) return;
        send_failed.fetch_add(n);
        notices::add_loss(notices::Loss::NotSent, n);
    }

    // Everything waiting goes nowhere: the transport is gone (caller holds out_m).
    void discard_output() {
        not_sent(outq.clear());
        space_cv.notify_all();
        drained_cv.notify_all();
    }

    // The program-side mover (caller holds out_m; transport takes bytes
    // without waiting): hands over what waits, as far as the pace and the
    // transport allow. True when it moved anything.
    bool pump() {
        bool moved = false;
        while (!outq.empty()) {
            Clock::time_point now{};
            if (pacer.paces()) {
                now = Clock::now();
                if (now < pacer.next()) break;
            }
            uint8_t piece[64];
            size_t n = outq.peek(piece, sizeof piece);
            n = pacer.piece(piece, n);
            size_t failed = 0;
            const size_t taken = transport->try_send(piece, n, failed);
            if (taken == 0) break;
            outq.drop(taken);
            sent.fetch_add(taken);
            send_failed.fetch_add(std::min(failed, taken));
            pacer.sent(piece, taken, now);
            moved = true;
        }
        if (moved) {
            space_cv.notify_all();
            if (outq.empty()) drained_cv.notify_all();
        }
        return moved;
    }

    void output_thread() {
        std::vector<uint8_t> buf(kOutPiece);
        std::unique_lock lk(out_m);
        for (;;) {
            out_cv.wait(lk, [&] { return stop_out || !outq.empty(); });
            if (stop_out) break;
            if (!alive()) {
                // Nothing plugged in any more: what waits is lost, and counted.
                discard_output();
                continue;
            }
            if (pacer.paces() && Clock::now() < pacer.next()) {
                out_cv.wait_until(lk, pacer.next(), [&] { return stop_out; });
                continue;
            }
            if (direct_out) {
                if (pump() || outq.empty()) continue;
                // The transport is full until its next cycle.
                lk.unlock();
                transport->wait_room(5);
                lk.lock();
                continue;
            }
            size_t n = outq.peek(buf.data(), opt.pace_cable ? size_t(1) : buf.size());
            n = pacer.piece(buf.data(), n);
            outq.drop(n);
            in_flight = n;
            space_cv.notify_all();
            lk.unlock();
            size_t failed = transport->send(buf.data(), n);
            lk.lock();
            sent.fetch_add(n);
            send_failed.fetch_add(std::min(failed, n));
            in_flight = 0;
            pacer.sent(buf.data(), n, Clock::now());
            if (outq.empty()) drained_cv.notify_all();
        }
    }

    void write_data(uint8_t b) {
        if (!uart.load()) return;  // data bytes of intelligent-mode commands: not modelled
        if (!alive()) {
            not_sent(1);
            return;
        }
        std::unique_lock lk(out_m);
        if (outq.full() && !(direct_out && pump())) {
            const bool room = space_cv.wait_for(lk, kFullWriteWait, [&] {
                if (direct_out) pump();
                return !outq.full() || !alive() || stop_out;
            });
            if (!alive()) discard_output();
            if (!alive() || !room || outq.full()) {
                not_sent(1);
                return;
            }
        }
        outq.push(b);
        if (direct_out) pump();
        if (!outq.empty()) out_cv.notify_one();
    }

    bool busy() { return outq.full() && busy_wait(); }
    // The output queue is full: a moment for room (see kBusyWait).
    [[gnu::noinline]] bool busy_wait() {
        if (!alive()) return false;
        std::unique_lock lk(out_m);
        if (direct_out && pump()) return outq.full();
        space_cv.wait_for(lk, kBusyWait, [&] {
            if (direct_out) pump();
            return !outq.full() || stop_out;
        });
        return outq.full() && alive();
    }

    // Written bytes that have not left the port yet (the card's queue, a piece
    // being sent, what the transport still holds).
    bool output_pending() {
        {
            std::lock_guard lk(out_m);
            if (!outq.empty() || in_flight) return alive();
        }
        return alive() && !transport->drain(0);
    }

    // How long what waits needs to leave at its pace, in milliseconds.
    int output_pending_ms() {
        if (!alive()) return 0;
        std::lock_guard lk(out_m);
        int64_t us = 0;
        const size_t waiting = outq.size() + in_flight;
        if (opt.pace_cable) us += int64_t(waiting) * Pacer::kCableByte.count();
        const auto now = Clock::now();
        if (pacer.next() > now) us += std::chrono::duration_cast<microseconds>(pacer.next() - now).count();
        if (opt.pace_sysex_ms > 0) {
            // One pause for each F7 still in the queue.
            std::vector<uint8_t> q(outq.size());
            outq.peek(q.data(), q.size());
            us += int64_t(std::count(q.begin(), q.end(), uint8_t(0xF7))) * opt.pace_sysex_ms * 1000;
        }
        return int(us / 1000) + transport->pending_ms();
    }

    // ---- the reset's acknowledge (program thread)
    void ack_reset_when_sent() {
        if (exit_requested() || !output_pending()) {
            answer(kAck);
            return;
        }
        reset_ack_due = true;
        reset_ack_deadline =
            Clock::now() + milliseconds(std::min(output_pending_ms() + kDrainSlackMs, kResetDrainMaxMs));
    }
    // At a status read while a reset's acknowledge waits: gives it once the
    // output has left (or its time is up); until then each read takes a moment.
    [[gnu::noinline]] void settle_reset() {
        if (output_pending() && Clock::now() < reset_ack_deadline && !exit_requested()) {
            std::this_thread::sleep_for(microseconds(20));
            return;
        }
        reset_ack_due = false;
        answer(kAck);
        irq_changed_here();
    }

    uint8_t read_status() {
        if (reset_ack_due) settle_reset();
        uint8_t st = 0x3F;
        if (busy()) st |= 0x40;
        if (fifo.empty()) present_due();
        if (fifo.empty()) st |= 0x80;
        return st;
    }

    uint8_t read_data() {
        uint8_t b;
        if (fifo_pop(b)) latched = b;
        return latched;
    }

    void reset() {  // the acknowledge is the caller's
        {
            std::lock_guard lk(in_m);  // no transport thread is in the middle of a push
            uart.store(false);         // and nothing more reaches the cable
            cable.clear();
        }
        staged_at = staged_end = 0;
        fifo.clear();
        clock_on.store(false);
        ticks_given = ticks_due.load();
    }

    void command(uint8_t c) {
        if (reset_ack_due) {  // a new command: the reset before it is done
            reset_ack_due = false;
            answer(kAck);
        }
        if (uart.load()) {
            if (c != 0xFF) return;  // UART mode obeys the reset only
            reset();
            ack_reset_when_sent();
            irq_changed_here();
            return;
        }
        switch (c) {
            case 0xFF:
                reset();
                ack_reset_when_sent();
                break;
            case 0xAC:
                answer(kAck);
                answer(kVersion);
                break;
            case 0x3F:
                answer(kAck);
                clock_on.store(false);
                uart.store(true);
                break;
            case 0x95: {
                answer(kAck);
                answer(kClockToHost);
                ticks_given = ticks_due.load();
                std::lock_guard lk(in_m);
                clock_on.store(true);
                in_cv.notify_one();
                break;
            }
            case 0x94:
                answer(kAck);
                clock_on.store(false);
                break;
            default:
                answer(kAck);
                break;
        }
        irq_changed_here();
    }

    void start_threads() {
        in_thread = std::thread([this] { timer_thread(); });
        out_thread = std::thread([this] { output_thread(); });
    }

    void stop_all() {
        {
            std::lock_guard lk(out_m);
            stop_out = true;
        }
        out_cv.notify_all();
        space_cv.notify_all();
        drained_cv.notify_all();
        if (out_thread.joinable()) out_thread.join();
        {
            // Whatever did not leave is lost now, and told.
            std::lock_guard lk(out_m);
            if (alive())
                not_sent(outq.clear());
            else
                discard_output();
        }
        if (transport) transport->stop();
        {
            std::lock_guard lk(in_m);
            stop_in = true;
        }
        in_cv.notify_all();
        if (in_thread.joinable()) in_thread.join();
    }
};

// The card's line rises only with a mark: a byte presented or an answer given
// marks it (irq_changed_here()), and the timer's byte time marks it from its
// thread (wake()).
Mpu401::Mpu401(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { marks_every_rise = true; }

Mpu401::~Mpu401() {
    if (impl_) impl_->stop_all();
}

uint8_t Mpu401::in(uint16_t port) { return port == impl_->base ? impl_->read_data() : impl_->read_status(); }

void Mpu401::out(uint16_t port, uint8_t value) {
    if (port == impl_->base)
        impl_->write_data(value);
    else
        impl_->command(value);
}

bool Mpu401::irq_asserted() {
    Impl& d = *impl_;
    if (d.fifo.empty()) d.present_due();
    return d.irq_edge && !d.fifo.empty();
}

void Mpu401::irq_acknowledged() { impl_->irq_edge = false; }

bool Mpu401::uart_mode() const { return impl_->uart.load(); }

CardStats Mpu401::stats() const {
    CardStats s;
    s.received = impl_->received.load();
    s.input_overflow = impl_->input_overflow.load();
    s.sent = impl_->sent.load();
    s.send_failed = impl_->send_failed.load();
    s.ignored = impl_->ignored.load();
    return s;
}

MidiTransport* Mpu401::transport() { return impl_->transport.get(); }

bool Mpu401::drain_output(int timeout_ms) {
    Impl& d = *impl_;
    const auto until = Clock::now() + milliseconds(std::max(timeout_ms, 0));
    {
        std::unique_lock lk(d.out_m);
        const bool done = d.drained_cv.wait_until(lk, until, [&] {
            if (!d.alive()) {
                d.discard_output();  // nothing to wait for: it goes nowhere
                return true;
            }
            if (d.direct_out) d.pump();
            return (d.outq.empty() && d.in_flight == 0) || d.stop_out;
        });
        if (!d.alive()) return true;
        if (!done || !d.outq.empty() || d.in_flight) return false;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    return d.transport->drain(int(std::max<int64_t>(left, 0)));
}

bool Mpu401::output_pending() { return impl_->output_pending(); }
int Mpu401::output_pending_ms() { return impl_->output_pending_ms(); }

Mpu401* install_card(uint16_t base, int irq, std::unique_ptr<MidiTransport> transport, const CardOptions& options) {
    remove_card();
    g_install_error.clear();
    auto impl = std::make_unique<Mpu401::Impl>();
    Mpu401::Impl* d = impl.get();
    d->base = base;
    d->irq = irq;
    d->transport = std::move(transport);
    d->direct_out = d->transport && d->transport->sends_without_waiting();
    d->opt = options;
    d->opt.pace_sysex_ms = std::clamp(d->opt.pace_sysex_ms, 0, 1000);
    d->opt.input_byte_us = std::clamp(d->opt.input_byte_us, 0, 1000000);
    d->pacer = Pacer(d->opt.pace_cable, d->opt.pace_sysex_ms);
    d->cable.reset(std::max<size_t>(d->opt.input_queue_bytes, 16));
    d->outq.reset(std::max<size_t>(d->opt.output_queue_bytes, 1));

    auto card = std::make_unique<Mpu401>(std::move(impl));
    d->start_threads();
    if (d->transport && !d->transport->start([d](const uint8_t* data, size_t count) { d->on_receive(data, count); })) {
        g_install_error = d->transport->error();
        if (g_install_error.empty()) g_install_error = "MIDI transport could not start";
        return nullptr;  // the card (and the transport) go away here
    }
    map_ports(base, 2, card.get());
    attach_irq(irq, card.get());
    g_card = std::move(card);
    g_card_base = base;
    g_card_irq = irq;
    return g_card.get();
}

std::string install_card_error() { return g_install_error; }

void remove_card() {
    if (!g_card) return;
    g_card->drain_output(g_card->output_pending_ms() + kDrainSlackMs);
    unmap_ports(g_card_base, 2);
    detach_irq(g_card_irq);
    g_card.reset();
    watch_keyboard_polls(false);
}

Mpu401* card() { return g_card.get(); }

}  // namespace pc
