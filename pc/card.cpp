// The MPU-401 card model.
//
// Threads and what they own:
// - the program's thread: the ports (in(), out()), irq_asserted(), the mode
//   changes, and the consumer end of the presented queue;
// - the input thread: moves received MIDI bytes from the cable queue into the
//   presented queue at cable speed, and sends the clock-to-host ticks;
// - the output thread: moves the output queue on to the transport when the
//   program does not (see below), pacing it when asked to;
// - the transport's own threads: call the receiver with MIDI IN bytes.
//
// The presented queue is what the data port shows, one byte at a time; the line
// is asserted while it holds a byte. Its producers (receiver, input thread, the
// card's own answers) hold in_m; its one consumer, the data port read, takes
// bytes without a lock. The cable queue is wholly under in_m.
//
// How received MIDI reaches the data port (input_byte_us > 0). Bytes from the
// transport wait in the cable queue. Two things move them on, one byte at a
// time, into the presented queue:
// - the cable: the input thread presents one byte every input_byte_us (320 us,
//   a 31,250 baud line), whatever the program does (it skips a byte time in
//   which the program took bytes at its own pace: the line is ahead then). This
//   is the slowest pace, the one a program that never tests the keyboard sees.
// - the program's own pace: each time the program tests the keyboard (the
//   point in its polling loops where it is done with the byte it took before),
//   the card presents the next byte at once, provided the byte presented before
//   has been read (the presented queue is empty). It does so at its interrupt
//   test, on the program's thread, under in_m; while bytes wait on the cable the
//   card watches the keyboard tests, so that each test makes the next delivery
//   point ask it, and an idle card costs a delivery point nothing.
// A loop that takes one byte per keyboard test therefore receives exactly as
// fast as it runs, the driver's ring never holds more than the cable added,
// and a burst far larger than the ring is received whole.
// input_byte_us == 0 skips the cable queue: bytes are presented as they come.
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
// The presented queue when received bytes are paced to cable speed; the cable
// queue behind it is the large one.
constexpr size_t kPresentedQueuePaced = 64 * 1024;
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

    // ---- presented queue (producers under in_m, consumer the data port)
    ByteQueue fifo;
    // The interrupt line rises when a byte reaches an empty queue and after each
    // read of the data port that leaves a byte waiting; the 8259 taking the
    // interrupt clears this (edge-triggered ISA line).
    std::atomic<bool> irq_edge{true};

    // ---- input side, under in_m
    std::mutex in_m;
    std::condition_variable in_cv;
    ByteQueue cable;
    // True while the cable queue holds bytes (written under in_m); the program's
    // thread reads it without the lock at every interrupt test.
    std::atomic<bool> cable_waiting{false};
    // The keyboard test at which the card last presented a byte (program thread).
    uint64_t presented_at_poll = ~uint64_t(0);
    // Bytes presented at keyboard tests so far (under in_m): while it grows the
    // line runs ahead of cable speed and the input thread need not add to it.
    uint64_t poll_presents = 0;
    Clock::time_point next_due{};
    bool clock_on = false;
    Clock::time_point next_tick{};
    bool stop_in = false;
    std::thread in_thread;

    // ---- output side, under out_m
    std::mutex out_m;
    std::condition_variable out_cv;    // the output thread waits for bytes
    std::condition_variable space_cv;  // writers wait for room
    std::condition_variable drained_cv;
    ByteQueue outq;                    // producer: data port writes; consumer: the movers
    size_t in_flight = 0;              // taken from outq, inside a blocking send()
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

    // ---- presented queue
    bool fifo_push(uint8_t b) {  // caller holds in_m
        const bool was_empty = fifo.empty();
        if (!fifo.push(b)) return false;
        if (was_empty) {
            irq_edge.store(true, std::memory_order_release);
        }
        return true;
    }
    bool fifo_empty() const { return fifo.empty(); }
    bool fifo_pop(uint8_t& b) {
        if (!fifo.pop(b)) return false;
        irq_edge.store(true, std::memory_order_release);
        // A byte still waits: the line rises again, the next delivery point sees it.
        if (!fifo.empty()) irq_changed();
        return true;
    }
    void lost_input(uint64_t n) {
        if (!n) return;
        input_overflow.fetch_add(n);
        notices::add_loss(notices::Loss::InputOverflow, n);
    }
    void answer(uint8_t b) {  // caller holds in_m
        if (!fifo_push(b)) lost_input(1);
    }

    // ---- MIDI IN, from any thread
    void on_receive(const uint8_t* data, size_t count) {
        if (!count) return;
        bool direct = false;
        {
            std::lock_guard lk(in_m);
            if (!uart.load()) {
                ignored.fetch_add(count);
                return;
            }
            if (opt.input_byte_us <= 0) {
                direct = true;
                const bool was_empty = fifo.empty();
                const size_t ok = fifo.push(data, count);
                if (was_empty && ok) irq_edge.store(true, std::memory_order_release);
                received.fetch_add(ok);
                lost_input(count - ok);
            } else {
                const bool was_empty = cable.empty();
                const size_t ok = cable.push(data, count);
                received.fetch_add(ok);
                lost_input(count - ok);
                if (was_empty && ok) {
                    cable_waiting.store(true, std::memory_order_relaxed);
                    watch_keyboard_polls(true);
                    next_due = std::max(next_due, Clock::now());
                    in_cv.notify_one();
                }
            }
        }
        if (direct) wake();
    }

    // The cable queue ran empty (caller holds in_m).
    void cable_drained() {
        cable_waiting.store(false, std::memory_order_relaxed);
        watch_keyboard_polls(false);
    }

    // Moves one byte from the cable to the data port (caller holds in_m).
    bool present_from_cable() {
        if (cable.empty() || !fifo_push(cable.front())) return false;
        cable.drop(1);
        if (cable.empty()) cable_drained();
        return true;
    }

    // The program's pace (program thread): one byte from the cable at a new
    // keyboard test once the byte presented before has been read.
    void present_at_poll() {
        const uint64_t polls = keyboard_polls();
        if (polls == presented_at_poll) return;
        std::lock_guard lk(in_m);
        if (!fifo_empty() || !present_from_cable()) return;
        ++poll_presents;
        presented_at_poll = polls;
    }

    void input_thread() {
        std::unique_lock lk(in_m);
        const auto byte_time = microseconds(std::max(opt.input_byte_us, 0));
        uint64_t seen_poll_presents = 0;
        while (!stop_in) {
            auto now = Clock::now();
            bool moved = false;
            if (clock_on && now >= next_tick) {
                answer(kClockToHost);
                next_tick += kClockPeriod;
                if (next_tick <= now) next_tick = now + kClockPeriod;
                moved = true;
            }
            if (!cable.empty() && next_due <= now && poll_presents != seen_poll_presents) {
                // The program took bytes at its own pace during the last byte
                // time: the line is ahead of cable speed already.
                seen_poll_presents = poll_presents;
                next_due = now + byte_time;
            }
            bool fifo_full = false;
            while (!cable.empty() && next_due <= now) {
                if (!present_from_cable()) {
                    fifo_full = true;
                    break;
                }
                next_due += byte_time;
                moved = true;
            }
            if (moved) {
                lk.unlock();
                wake();
                lk.lock();
                continue;
            }
            auto until = Clock::time_point::max();
            if (clock_on) until = next_tick;
            if (!cable.empty()) until = std::min(until, fifo_full ? now + milliseconds(1) : next_due);
            if (until == Clock::time_point::max())
                in_cv.wait(lk);
            else
                in_cv.wait_until(lk, until);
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

    bool busy() {
        if (!outq.full()) return false;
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
            std::lock_guard lk(in_m);
            answer(kAck);
            return;
        }
        reset_ack_due = true;
        reset_ack_deadline =
            Clock::now() + milliseconds(std::min(output_pending_ms() + kDrainSlackMs, kResetDrainMaxMs));
    }
    // At a status read while a reset's acknowledge waits: gives it once the
    // output has left (or its time is up); until then each read takes a moment.
    void settle_reset() {
        if (output_pending() && Clock::now() < reset_ack_deadline && !exit_requested()) {
            std::this_thread::sleep_for(microseconds(20));
            return;
        }
        reset_ack_due = false;
        {
            std::lock_guard lk(in_m);
            answer(kAck);
        }
        irq_changed();
    }

    uint8_t read_status() {
        if (reset_ack_due) settle_reset();
        uint8_t st = 0x3F;
        if (busy()) st |= 0x40;
        if (fifo_empty()) st |= 0x80;
        return st;
    }

    uint8_t read_data() {
        uint8_t b;
        if (fifo_pop(b)) latched = b;
        return latched;
    }

    void reset() {  // caller holds in_m; the acknowledge is the caller's
        if (!cable.empty()) cable_drained();
        cable.clear();
        fifo.clear();
        clock_on = false;
        uart.store(false);
    }

    void command(uint8_t c) {
        if (reset_ack_due) {  // a new command: the reset before it is done
            reset_ack_due = false;
            std::lock_guard lk(in_m);
            answer(kAck);
        }
        bool was_reset = false;
        {
            std::lock_guard lk(in_m);
            if (uart.load()) {
                if (c != 0xFF) return;  // UART mode obeys the reset only
                reset();
                was_reset = true;
            } else {
                switch (c) {
                case 0xFF:
                    reset();
                    was_reset = true;
                    break;
                case 0xAC:
                    answer(kAck);
                    answer(kVersion);
                    break;
                case 0x3F:
                    answer(kAck);
                    clock_on = false;
                    uart.store(true);
                    break;
                case 0x95:
                    answer(kAck);
                    answer(kClockToHost);
                    clock_on = true;
                    next_tick = Clock::now() + kClockPeriod;
                    in_cv.notify_one();
                    break;
                case 0x94:
                    answer(kAck);
                    clock_on = false;
                    break;
                default:
                    answer(kAck);
                    break;
                }
            }
        }
        if (was_reset) ack_reset_when_sent();
        irq_changed();
    }

    void start_threads() {
        in_thread = std::thread([this] { input_thread(); });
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
            if (alive()) not_sent(outq.clear());
            else discard_output();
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

Mpu401::Mpu401(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Mpu401::~Mpu401() {
    if (impl_) impl_->stop_all();
}

uint8_t Mpu401::in(uint16_t port) {
    return port == impl_->base ? impl_->read_data() : impl_->read_status();
}

void Mpu401::out(uint16_t port, uint8_t value) {
    if (port == impl_->base)
        impl_->write_data(value);
    else
        impl_->command(value);
}

bool Mpu401::irq_asserted() {
    Impl& d = *impl_;
    if (d.cable_waiting.load(std::memory_order_relaxed) && d.fifo_empty()) d.present_at_poll();
    return d.irq_edge.load(std::memory_order_acquire) && !d.fifo_empty();
}

void Mpu401::irq_acknowledged() { impl_->irq_edge.store(false, std::memory_order_release); }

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

Mpu401* install_card(uint16_t base, int irq, std::unique_ptr<MidiTransport> transport,
                     const CardOptions& options) {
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
    const size_t queue = std::max<size_t>(d->opt.input_queue_bytes, 16);
    if (d->opt.input_byte_us > 0) {
        d->cable.reset(queue);
        d->fifo.reset(kPresentedQueuePaced);
    } else {
        d->fifo.reset(queue);
    }
    d->outq.reset(std::max<size_t>(d->opt.output_queue_bytes, 1));

    auto card = std::make_unique<Mpu401>(std::move(impl));
    d->start_threads();
    if (d->transport &&
        !d->transport->start([d](const uint8_t* data, size_t count) { d->on_receive(data, count); })) {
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
