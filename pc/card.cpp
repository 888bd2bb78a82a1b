// The MPU-401 card model.
//
// Threads and what they own:
// - the program's thread: everything the card does: the ports (in(), out()),
//   irq_asserted(), the mode changes, the presented queue, the consumer end of
//   the cable queue, the output queue, and the card's events in machine time
//   (pc/events.h): the next received byte at cable speed, the clock-to-host
//   tick, a paced piece of output, the end of a reset's wait for its output;
// - the transport's own threads: call the receiver with MIDI IN bytes (the
//   producer end of the cable queue, under in_m), and tell the card when they
//   have room for output again (a service of the machine: the card's pump runs
//   on the program's thread at the next delivery point).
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
//   for a program that does not test the keyboard: when the next byte waits
//   for a keyboard test that does not come, an event a byte time later makes
//   it due.
// A loop that takes one byte per keyboard test therefore receives exactly as
// fast as it runs, the driver's ring never holds more than the cable adds,
// and a burst far larger than the ring is received whole. input_byte_us == 0
// makes every byte due at once (tests).
//
// How written MIDI leaves (UART mode). A data byte goes into the output queue,
// which holds a few bytes (output_queue_bytes); the card is busy while it is
// full. The program's thread moves the queue on to the transport (try_send) as
// each byte is written, at each status read while busy, when a paced piece's
// time comes, and when the transport says it has room again; the transport
// takes no more than its next cycles carry (or, for a port that blocks, a few
// bytes for a thread of its own), so the card stays busy exactly while the
// transport is full. Pacing (pc/pacer.h) holds each piece back until its time
// has come.
//
// A status read while the card is busy stands for a moment of the card's
// (kBusyRead): the machine sleeps through such reads in bulk until the
// transport has room, so a driver's wait of 65,535 reads spans more than 1.6
// seconds of a card that does not move, and costs no processor time while the
// card waits for a transport's next cycle or a paced piece's time.
#include "pc/card.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "pc/byte_queue.h"
#include "pc/events.h"
#include "pc/pacer.h"
#include "pc/run_loop.h"

namespace pc {

namespace {
constexpr uint8_t kAck = 0xFE;
constexpr uint8_t kVersion = 0x15;
constexpr uint8_t kClockToHost = 0xFD;
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
// Clock-to-host rate: one 0xFD every 5 ms (200 a second), what the card sends at
// its default tempo and clock-to-host setting; the first one follows the
// acknowledge of 0x95 at once, so a tick counter starts at a tick.
constexpr int64_t kClockPeriod = 5 * kMs;
// The presented queue: the byte on the data port, and the card's own answers
// and clock ticks that wait behind it. The cable queue is the large one.
constexpr size_t kPresentedQueue = 4096;
// Bytes the program's thread takes off the cable queue at once.
constexpr size_t kCableBlock = 256;

// A ring of bytes that only the program's thread touches, so a plain one (no
// ordering between threads to keep, nothing the compiler must read again
// after each access). A push that finds it full takes nothing.
template <size_t N>
class PlainRing {
public:
    static_assert((N & (N - 1)) == 0, "the ring's indices wrap round");
    bool empty() const { return head_ == tail_; }
    size_t size() const { return tail_ - head_; }
    bool full(size_t limit) const { return size() >= limit; }
    bool push(uint8_t b) {
        if (tail_ - head_ == N) return false;
        bytes_[tail_++ % N] = b;
        return true;
    }
    bool pop(uint8_t& b) {
        if (empty()) return false;
        b = bytes_[head_++ % N];
        return true;
    }
    size_t peek(uint8_t* out, size_t n) const {
        n = std::min(n, size());
        for (size_t i = 0; i < n; ++i) out[i] = bytes_[(head_ + i) % N];
        return n;
    }
    void drop(size_t n) { head_ += uint32_t(std::min(n, size())); }
    size_t clear() {
        const size_t n = size();
        head_ = tail_;
        return n;
    }

private:
    uint32_t head_ = 0, tail_ = 0;
    uint8_t bytes_[N];
};

// A status read while the output queue is full stands for this much of the
// card's time: 65,535 such reads span more than 1.6 seconds.
constexpr int64_t kBusyRead = 25 * kUs;
// The most the machine sleeps at one busy status read before it looks again
// (the reads it slept through are counted off).
constexpr int64_t kBusySleep = 5 * kMs;
// A status read while a reset's acknowledge waits for output stands for this
// much (65,535 of them: 1.3 seconds).
constexpr int64_t kSettleRead = 20 * kUs;
// A data byte written while the card is busy (a writer that skipped the status
// test) waits at most this long for room before it is counted as lost.
constexpr int64_t kFullWriteWait = 2000 * kMs;
// The acknowledge of a reset waits at most this long for output to leave, so
// that it comes within the driver's wait of 65,535 status reads.
constexpr int kResetDrainMaxMs = 1200;
// Beyond the time queued output needs at its pace, what its leaving may take
// (a transport's cycle or two, a thread that is woken late).
constexpr int kDrainSlackMs = 100;
// The largest output queue a card may be given.
constexpr size_t kMaxOutputQueue = 4096;

using PacerClock = Pacer::Clock;
PacerClock::time_point pacer_time(int64_t ns) { return PacerClock::time_point(std::chrono::nanoseconds(ns)); }
int64_t machine_time(PacerClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The machine's card socket: the card installed (one at most), and why the
// last install failed.
struct Socket : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Card;
    std::unique_ptr<Mpu401> card;
    std::string install_error;
};

Socket& socket() { return machine().part<Socket>(); }
}  // namespace

struct Mpu401::Impl {
    Machine* machine = nullptr;  // the one it is installed on (its transport's threads reach it)
    uint16_t base = 0x330;
    int irq = 2;
    std::unique_ptr<MidiTransport> transport;
    CardOptions opt;

    std::atomic<bool> uart{false};
    uint8_t latched = 0xFF;  // what the data port shows with nothing waiting

    // ---- input side
    PlainRing<kPresentedQueue> fifo;  // presented: the program's thread only
    ByteQueue cable;                  // producer: the transport (under in_m); consumer: the program's thread
    std::mutex in_m;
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
    // A byte time passed in which the program took nothing: the next byte is
    // due without a keyboard test. The cable timer comes every byte time
    // while bytes wait on the cable; presented counts the bytes handed out,
    // and presented_at_timer what it was when the timer came before.
    bool cable_due = false;
    TimedEvent cable_timer{&Impl::on_cable_timer, this};
    uint64_t presented = 0, presented_at_timer = 0;
    // Clock-to-host: on between 0x95 and 0x94.
    bool clock_on = false;
    TimedEvent clock_timer{&Impl::on_clock_timer, this};

    // ---- output side (the program's thread)
    PlainRing<kMaxOutputQueue> outq;
    size_t outq_limit = 16;
    Pacer pacer{false, 0};
    TimedEvent pace_timer{&Impl::on_pace_timer, this};
    // Busy status reads still to be answered from a sleep already slept.
    int64_t busy_reads_slept = 0;
    // A reset whose acknowledge waits until written output has left.
    bool reset_ack_due = false;
    int64_t settle_reads_slept = 0;
    TimedEvent reset_timer{&Impl::on_reset_timer, this};
    // The transport's room, on the program's thread (pc::request_service).
    int service = -1;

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
        // the cable timer.)
        if (!fifo.empty() || cable_byte_due()) irq_changed_here();
        return true;
    }
    // Whether present_due() would hand the next byte from the cable out now.
    bool cable_byte_due() const {
        if (!cable_waiting.load(std::memory_order_relaxed)) return false;
        return opt.input_byte_us == 0 || keyboard_polls() != presented_at_poll || cable_due;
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
        if (opt.report) opt.report(CardLoss::InputOverflow, n);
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
            if (ok && !cable_waiting.exchange(true)) watch_keyboard_polls(*machine, true);
        }
        received.fetch_add(ok);
        lost_input(count - ok);
        if (ok) wake_for_input(*machine);
    }

    // The program's thread, at a delivery point or a status read: hands out
    // what is due, while the data port has nothing waiting.
    // (It runs at every delivery point that looks at the line and at every
    // status read: the rare work is kept out of line.)
    void present_due() {
        if (!cable_waiting.load(std::memory_order_relaxed) || !fifo.empty()) return;
        if (cable_empty() && cable_ran_empty()) [[unlikely]]
            return;
        if (opt.input_byte_us > 0) {
            if (!cable_timer.scheduled()) [[unlikely]]
                start_cable_timer();
            if (keyboard_polls() == presented_at_poll && !cable_due) return;  // not due yet
        }
        cable_due = false;
        fifo_push(cable_take());
        presented_at_poll = keyboard_polls();
        ++presented;
    }
    // Bytes wait on the cable: one is due a byte time from now at the latest.
    [[gnu::noinline]] void start_cable_timer() {
        presented_at_timer = presented;
        cable_timer.schedule(machine_now() + int64_t(opt.input_byte_us) * kUs);
    }
    // A byte time passed: a byte is due unless the program took one at its own
    // pace meanwhile (the line is ahead then).
    static void on_cable_timer(void* self, int64_t now) {
        auto* d = static_cast<Impl*>(self);
        if (d->presented == d->presented_at_timer) {
            d->cable_due = true;
            irq_changed_here();
        }
        d->presented_at_timer = d->presented;
        d->cable_timer.schedule(now + int64_t(d->opt.input_byte_us) * kUs);
    }

    static void on_clock_timer(void* self, int64_t now) {
        auto* d = static_cast<Impl*>(self);
        if (!d->clock_on) return;  // ticks after 0x94 are not sent
        d->answer(kClockToHost);
        irq_changed_here();
        const int64_t next = d->clock_timer_next + kClockPeriod;
        d->clock_timer_next = next > now ? next : now + kClockPeriod;
        d->clock_timer.schedule(d->clock_timer_next);
    }
    int64_t clock_timer_next = 0;
    void start_clock() {
        clock_on = true;
        clock_timer_next = machine_now() + kClockPeriod;
        clock_timer.schedule(clock_timer_next);
    }
    void stop_clock() {
        clock_on = false;
        clock_timer.cancel();
    }

    // The cable ran empty: stop watching the keyboard tests, unless more came.
    // True when it stays empty.
    [[gnu::noinline]] bool cable_ran_empty() {
        cable_waiting.store(false);
        watch_keyboard_polls(false);
        if (cable_empty()) {
            cable_due = false;
            cable_timer.cancel();
            return true;
        }
        cable_waiting.store(true);
        watch_keyboard_polls(true);
        return false;
    }

    // ---- MIDI OUT
    void not_sent(uint64_t n) {  // bytes dropped here, because the transport is gone
        if (!n) return;
        send_failed.fetch_add(n);
        if (opt.report) opt.report(CardLoss::NotSent, n);
    }

    // Everything waiting goes nowhere: the transport is gone.
    void discard_output() {
        not_sent(outq.clear());
        pace_timer.cancel();
    }

    // Hands over what waits, as far as the pace and the transport allow. When
    // the transport is full it is asked to say when it has room again.
    void pump() {
        if (outq.empty()) return;
        if (!alive()) {
            discard_output();  // nothing plugged in any more: lost, and counted
            return;
        }
        bool asked = false;
        while (!outq.empty()) {
            int64_t now = 0;
            if (pacer.paces()) {
                now = machine_now();
                const int64_t next = machine_time(pacer.next());
                if (now < next) {
                    pace_timer.schedule_by(next);
                    return;
                }
            }
            uint8_t piece[64];
            size_t n = outq.peek(piece, sizeof piece);
            n = pacer.piece(piece, n);
            size_t failed = 0;
            const size_t taken = transport->try_send(piece, n, failed);
            if (taken == 0) {
                if (asked) return;
                // Full until its next cycle: it tells when it has room (and
                // is tried once more, for room that came meanwhile).
                transport->want_room();
                asked = true;
                continue;
            }
            outq.drop(taken);
            sent.fetch_add(taken, std::memory_order_relaxed);
            if (failed) send_failed.fetch_add(std::min(failed, taken), std::memory_order_relaxed);
            if (now) pacer.sent(piece, taken, pacer_time(now));  // (now is read only when it paces)
        }
    }
    static void on_pace_timer(void* self, int64_t) { static_cast<Impl*>(self)->pump(); }

    // The transport has room again, or output left (program thread).
    static void on_room(void* self) {
        auto* d = static_cast<Impl*>(self);
        d->pump();
        if (d->reset_ack_due) d->settle_reset_if_sent();
    }

    void write_data(uint8_t b) {
        if (!uart.load()) return;  // data bytes of intelligent-mode commands: not modelled
        if (!alive()) {
            not_sent(1);
            return;
        }
        if (outq.full(outq_limit)) {
            // A writer that did not wait for the ready bit: a moment for room.
            pump();
            const int64_t give_up = machine_now() + kFullWriteWait;
            while (outq.full(outq_limit) && alive()) {
                const int64_t now = machine_now();
                if (now >= give_up) break;
                run_loop().sleep(std::min(give_up, now + kBusySleep));
                pump();
            }
            if (!alive()) discard_output();
            if (!alive() || outq.full(outq_limit)) {
                not_sent(1);
                return;
            }
        }
        outq.push(b);
        pump();
    }

    // The output queue is full after a pump: the card is busy.
    bool busy() { return outq.full(outq_limit) && busy_read(); }
    // A busy status read (see kBusyRead): answered from a sleep already slept,
    // or after sleeping until the transport has room (a paced piece's time, a
    // wake, at most kBusySleep).
    [[gnu::noinline]] bool busy_read() {
        pump();
        if (!outq.full(outq_limit) || !alive()) return false;
        if (busy_reads_slept > 0) {
            --busy_reads_slept;
            return true;
        }
        const int64_t start = machine_now();
        const int64_t paced_until = pacer.paces() ? machine_time(pacer.next()) : 0;
        if (paced_until > start) {
            // The card's own pause (cable speed, the pause after F7): known to
            // end, and no read is counted off for it.
            run_loop().sleep(paced_until);
            pump();
            return outq.full(outq_limit) && alive();
        }
        run_loop().sleep(start + kBusySleep);
        pump();
        if (!outq.full(outq_limit) || !alive()) return false;
        busy_reads_slept = (machine_now() - start) / kBusyRead - 1;
        return true;
    }

    // Written bytes that have not left the port yet (the card's queue, what
    // the transport still holds).
    bool output_pending() { return alive() && (!outq.empty() || !transport->drain(0)); }

    // How long what waits needs to leave at its pace, in milliseconds.
    int output_pending_ms() {
        if (!alive()) return 0;
        int64_t us = 0;
        const size_t waiting = outq.size();
        if (opt.pace_cable) us += int64_t(waiting) * Pacer::kCableByte.count();
        const int64_t now = machine_now();
        const int64_t next = machine_time(pacer.next());
        if (next > now) us += (next - now) / kUs;
        if (opt.pace_sysex_ms > 0) {
            // One pause for each F7 still in the queue.
            uint8_t q[kMaxOutputQueue];
            const size_t n = outq.peek(q, sizeof q);
            us += int64_t(std::count(q, q + n, uint8_t(0xF7))) * opt.pace_sysex_ms * 1000;
        }
        return int(us / 1000) + transport->pending_ms();
    }

    // Lets what was written leave: true once it has (or the transport is gone).
    bool drain_output(int timeout_ms) {
        const int64_t until = machine_now() + int64_t(std::max(timeout_ms, 0)) * kMs;
        for (;;) {
            pump();
            if (!alive()) {
                discard_output();  // nothing to wait for: it goes nowhere
                return true;
            }
            if (outq.empty()) {
                transport->want_room();
                if (transport->drain(0)) return true;
            }
            const int64_t now = machine_now();
            if (now >= until) return false;
            run_loop().sleep(std::min(until, now + kBusySleep));
        }
    }

    // ---- the reset's acknowledge (program thread)
    void ack_reset_when_sent() {
        if (exit_requested() || !output_pending()) {
            answer(kAck);
            return;
        }
        reset_ack_due = true;
        settle_reads_slept = 0;
        const int wait_ms = std::min(output_pending_ms() + kDrainSlackMs, kResetDrainMaxMs);
        reset_timer.schedule(machine_now() + int64_t(wait_ms) * kMs);
        transport->want_room();
    }
    void give_reset_ack() {
        reset_ack_due = false;
        reset_timer.cancel();
        answer(kAck);
        irq_changed_here();
    }
    // The output has left: the acknowledge comes.
    void settle_reset_if_sent() {
        if (!output_pending() || exit_requested()) {
            give_reset_ack();
        } else {
            transport->want_room();
        }
    }
    static void on_reset_timer(void* self, int64_t) {
        auto* d = static_cast<Impl*>(self);
        if (d->reset_ack_due) d->give_reset_ack();  // its time is up
    }
    // At a status read while a reset's acknowledge waits (see kSettleRead).
    [[gnu::noinline]] void settle_reset() {
        pump();
        settle_reset_if_sent();
        if (!reset_ack_due) return;
        if (settle_reads_slept > 0) {
            --settle_reads_slept;
            return;
        }
        const int64_t start = machine_now();
        run_loop().sleep(std::min(reset_timer.due(), start + kBusySleep));
        pump();
        if (reset_ack_due) settle_reset_if_sent();
        if (reset_ack_due) settle_reads_slept = (machine_now() - start) / kSettleRead - 1;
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
        cable_due = false;
        cable_timer.cancel();
        stop_clock();
    }

    void command(uint8_t c) {
        if (reset_ack_due) give_reset_ack();  // a new command: the reset before it is done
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
                stop_clock();
                uart.store(true);
                break;
            case 0x95:
                answer(kAck);
                answer(kClockToHost);
                start_clock();
                break;
            case 0x94:
                answer(kAck);
                stop_clock();
                break;
            default:
                answer(kAck);
                break;
        }
        irq_changed_here();
    }

    void stop_all() {
        // Whatever did not leave is lost now, and told.
        if (alive())
            not_sent(outq.clear());
        else
            discard_output();
        pace_timer.cancel();
        reset_timer.cancel();
        cable_timer.cancel();
        clock_timer.cancel();
        if (transport) transport->stop();
        if (service >= 0) remove_service(service);
        service = -1;
    }
};

// The card's line rises only with a mark: a byte presented or an answer given
// marks it (irq_changed_here()), and a byte the transport hands over marks it
// from its thread (wake()).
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

bool Mpu401::drain_output(int timeout_ms) { return impl_->drain_output(timeout_ms); }

bool Mpu401::output_pending() { return impl_->output_pending(); }
int Mpu401::output_pending_ms() { return impl_->output_pending_ms(); }

Mpu401* install_card(uint16_t base, int irq, std::unique_ptr<MidiTransport> transport, const CardOptions& options) {
    remove_card();
    Socket& s = socket();
    s.install_error.clear();
    auto impl = std::make_unique<Mpu401::Impl>();
    Mpu401::Impl* d = impl.get();
    d->machine = &machine();
    d->base = base;
    d->irq = irq;
    d->transport = std::move(transport);
    d->opt = options;
    d->opt.pace_sysex_ms = std::clamp(d->opt.pace_sysex_ms, 0, Pacer::kMaxSysexPauseMs);
    d->opt.input_byte_us = std::clamp(d->opt.input_byte_us, 0, 1000000);
    d->pacer = Pacer(d->opt.pace_cable, d->opt.pace_sysex_ms);
    d->cable.reset(std::max<size_t>(d->opt.input_queue_bytes, 16));
    d->outq_limit = std::clamp<size_t>(d->opt.output_queue_bytes, 1, kMaxOutputQueue);
    d->service = add_service(&Mpu401::Impl::on_room, d);

    auto card = std::make_unique<Mpu401>(std::move(impl));
    if (d->transport) {
        const int service = d->service;
        Machine* m = d->machine;
        d->transport->set_room_notifier([m, service] { request_service(*m, service); });
    }
    if (d->transport && !d->transport->start([d](const uint8_t* data, size_t count) { d->on_receive(data, count); })) {
        s.install_error = d->transport->error();
        if (s.install_error.empty()) s.install_error = "MIDI transport could not start";
        return nullptr;  // the card (and the transport) go away here
    }
    map_ports(base, 2, card.get());
    attach_irq(irq, card.get());
    s.card = std::move(card);
    return s.card.get();
}

std::string install_card_error() { return socket().install_error; }

void remove_card() {
    Socket& s = socket();
    if (!s.card) return;
    s.card->drain_output(s.card->output_pending_ms() + kDrainSlackMs);
    unmap_ports(s.card->impl().base, 2);
    detach_irq(s.card->impl().irq);
    s.card.reset();
    watch_keyboard_polls(false);
}

Mpu401* card() { return socket().card.get(); }

}  // namespace pc
