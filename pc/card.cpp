// The MPU-401 card model.
//
// Threads and what they own:
// - the program's thread: the ports (in(), out()), irq_asserted(), the mode
//   changes, and the consumer end of the presented queue;
// - the input thread: moves received MIDI bytes from the cable queue into the
//   presented queue at cable speed, and sends the clock-to-host ticks;
// - the output thread: drains the output queue into the transport, pacing it
//   when asked to;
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
#include "pc/card.h"
#include "pc/pacer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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
// How long remove_card() lets queued output leave before it discards the rest.
constexpr int kRemoveDrainMs = 5000;

std::unique_ptr<Mpu401> g_card;
uint16_t g_card_base = 0;
int g_card_irq = -1;
std::string g_install_error;
}  // namespace

struct Mpu401::Impl {
    uint16_t base = 0x330;
    int irq = 2;
    std::unique_ptr<MidiTransport> transport;
    CardOptions opt;

    std::atomic<bool> uart{false};
    uint8_t latched = 0xFF;  // what the data port shows with nothing waiting

    // ---- presented queue
    // Queues are allocated without being cleared: the input queue is large, and
    // touching all of it would cost milliseconds at start-up.
    std::unique_ptr<uint8_t[]> fifo;
    size_t fifo_cap = 0;
    std::atomic<uint64_t> fifo_head{0};  // consumer (program thread)
    std::atomic<uint64_t> fifo_tail{0};  // producers, under in_m
    // The interrupt line rises when a byte reaches an empty queue and after each
    // read of the data port that leaves a byte waiting; the 8259 taking the
    // interrupt clears this (edge-triggered ISA line).
    std::atomic<bool> irq_edge{true};

    // ---- input side, under in_m
    std::mutex in_m;
    std::condition_variable in_cv;
    std::unique_ptr<uint8_t[]> cable;
    size_t cable_cap = 0;
    uint64_t cable_head = 0, cable_tail = 0;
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
    std::unique_ptr<uint8_t[]> outq;
    size_t out_cap = 0;
    size_t out_head = 0;
    std::atomic<size_t> out_count{0};
    size_t in_flight = 0;
    bool stop_out = false;
    std::thread out_thread;

    // ---- statistics
    std::atomic<uint64_t> received{0}, input_overflow{0}, sent{0}, send_failed{0}, ignored{0};

    bool alive() const { return transport && transport->alive(); }

    // ---- presented queue
    bool fifo_push(uint8_t b) {  // caller holds in_m
        uint64_t t = fifo_tail.load(std::memory_order_relaxed);
        uint64_t h = fifo_head.load(std::memory_order_acquire);
        if (t - h >= fifo_cap) return false;
        fifo[t % fifo_cap] = b;
        if (t == h) irq_edge.store(true, std::memory_order_release);
        fifo_tail.store(t + 1, std::memory_order_release);
        return true;
    }
    bool fifo_empty() const {
        return fifo_head.load(std::memory_order_relaxed) == fifo_tail.load(std::memory_order_acquire);
    }
    bool fifo_pop(uint8_t& b) {
        uint64_t h = fifo_head.load(std::memory_order_relaxed);
        if (h == fifo_tail.load(std::memory_order_acquire)) return false;
        b = fifo[h % fifo_cap];
        fifo_head.store(h + 1, std::memory_order_release);
        irq_edge.store(true, std::memory_order_release);
        // A byte still waits: the line rises again, the next delivery point sees it.
        if (h + 1 != fifo_tail.load(std::memory_order_acquire)) irq_changed();
        return true;
    }
    void answer(uint8_t b) {  // caller holds in_m
        if (!fifo_push(b)) input_overflow.fetch_add(1);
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
                size_t ok = 0;
                for (size_t i = 0; i < count; ++i) ok += fifo_push(data[i]) ? 1 : 0;
                received.fetch_add(ok);
                if (ok < count) input_overflow.fetch_add(count - ok);
            } else {
                bool was_empty = cable_head == cable_tail;
                const size_t ok = std::min<size_t>(count, cable_cap - (cable_tail - cable_head));
                for (size_t done = 0; done < ok;) {
                    const size_t at = cable_tail % cable_cap;
                    const size_t n = std::min(ok - done, cable_cap - at);
                    std::memcpy(&cable[at], data + done, n);
                    done += n;
                    cable_tail += n;
                }
                received.fetch_add(ok);
                if (ok < count) input_overflow.fetch_add(count - ok);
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

    // The program's pace (program thread): one byte from the cable at a new
    // keyboard test once the byte presented before has been read.
    void present_at_poll() {
        const uint64_t polls = keyboard_polls();
        if (polls == presented_at_poll) return;
        std::lock_guard lk(in_m);
        if (cable_head == cable_tail || !fifo_empty()) return;
        if (!fifo_push(cable[cable_head % cable_cap])) return;
        ++cable_head;
        ++poll_presents;
        presented_at_poll = polls;
        if (cable_head == cable_tail) cable_drained();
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
            if (cable_head != cable_tail && next_due <= now && poll_presents != seen_poll_presents) {
                // The program took bytes at its own pace during the last byte
                // time: the line is ahead of cable speed already.
                seen_poll_presents = poll_presents;
                next_due = now + byte_time;
            }
            bool fifo_full = false;
            while (cable_head != cable_tail && next_due <= now) {
                if (!fifo_push(cable[cable_head % cable_cap])) {
                    fifo_full = true;
                    break;
                }
                ++cable_head;
                next_due += byte_time;
                moved = true;
                if (cable_head == cable_tail) cable_drained();
            }
            if (moved) {
                lk.unlock();
                wake();
                lk.lock();
                continue;
            }
            auto until = Clock::time_point::max();
            if (clock_on) until = next_tick;
            if (cable_head != cable_tail)
                until = std::min(until, fifo_full ? now + milliseconds(1) : next_due);
            if (until == Clock::time_point::max())
                in_cv.wait(lk);
            else
                in_cv.wait_until(lk, until);
        }
    }

    // ---- MIDI OUT
    void output_thread() {
        std::vector<uint8_t> buf(512);
        std::unique_lock lk(out_m);
        Pacer pacer(opt.pace_cable, opt.pace_sysex_ms);
        for (;;) {
            out_cv.wait(lk, [&] { return stop_out || out_count.load() > 0; });
            if (stop_out) break;
            if (!alive()) {
                // Nothing plugged in any more: what waits is lost, and counted.
                send_failed.fetch_add(out_count.load());
                out_head = (out_head + out_count.load()) % out_cap;
                out_count.store(0);
                space_cv.notify_all();
                drained_cv.notify_all();
                continue;
            }
            if (Clock::now() < pacer.next()) {
                out_cv.wait_until(lk, pacer.next(), [&] { return stop_out; });
                continue;
            }
            size_t n = std::min(out_count.load(), opt.pace_cable ? size_t(1) : buf.size());
            for (size_t i = 0; i < n; ++i) buf[i] = outq[(out_head + i) % out_cap];
            const size_t taken = pacer.piece(buf.data(), n);
            bool was_full = out_count.load() == out_cap;
            out_head = (out_head + taken) % out_cap;
            out_count.fetch_sub(taken);
            in_flight = taken;
            if (was_full) space_cv.notify_all();
            lk.unlock();
            size_t failed = transport->send(buf.data(), taken);
            lk.lock();
            failed = std::min(failed, taken);
            sent.fetch_add(taken);
            send_failed.fetch_add(failed);
            in_flight = 0;
            pacer.sent(buf.data(), taken, Clock::now());
            if (out_count.load() == 0) drained_cv.notify_all();
        }
    }

    void write_data(uint8_t b) {
        if (!uart.load()) return;  // data bytes of intelligent-mode commands: not modelled
        if (!alive()) {
            send_failed.fetch_add(1);
            return;
        }
        std::unique_lock lk(out_m);
        if (out_count.load() == out_cap) {
            bool room = space_cv.wait_for(lk, kFullWriteWait, [&] {
                return out_count.load() < out_cap || !alive() || stop_out;
            });
            if (!room || out_count.load() == out_cap) {
                send_failed.fetch_add(1);
                return;
            }
        }
        bool was_empty = out_count.load() == 0;
        outq[(out_head + out_count.load()) % out_cap] = b;
        out_count.fetch_add(1);
        if (was_empty) out_cv.notify_one();
    }

    bool busy() {
        if (out_count.load(std::memory_order_relaxed) < out_cap) return false;
        if (!alive()) return false;
        std::unique_lock lk(out_m);
        space_cv.wait_for(lk, kBusyWait, [&] { return out_count.load() < out_cap || stop_out; });
        return out_count.load() == out_cap && alive();
    }

    uint8_t read_status() {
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

    void reset() {  // caller holds in_m
        if (cable_head != cable_tail) cable_drained();
        cable_head = cable_tail;
        fifo_head.store(fifo_tail.load());
        clock_on = false;
        uart.store(false);
        answer(kAck);
    }

    void command(uint8_t c) {
        {
            std::lock_guard lk(in_m);
            if (uart.load()) {
                if (c != 0xFF) return;  // UART mode obeys the reset only
                reset();
            } else {
                switch (c) {
                case 0xFF:
                    reset();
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
    std::unique_lock lk(d.out_m);
    return d.drained_cv.wait_for(lk, milliseconds(std::max(timeout_ms, 0)), [&] {
        return (d.out_count.load() == 0 && d.in_flight == 0) || d.stop_out;
    }) && d.out_count.load() == 0 && d.in_flight == 0;
}

Mpu401* install_card(uint16_t base, int irq, std::unique_ptr<MidiTransport> transport,
                     const CardOptions& options) {
    remove_card();
    g_install_error.clear();
    auto impl = std::make_unique<Mpu401::Impl>();
    Mpu401::Impl* d = impl.get();
    d->base = base;
    d->irq = irq;
    d->transport = std::move(transport);
    d->opt = options;
    d->opt.pace_sysex_ms = std::clamp(d->opt.pace_sysex_ms, 0, 1000);
    d->opt.input_byte_us = std::clamp(d->opt.input_byte_us, 0, 1000000);
    size_t queue = std::max<size_t>(d->opt.input_queue_bytes, 16);
    if (d->opt.input_byte_us > 0) {
        d->cable_cap = queue;
        d->cable = std::make_unique_for_overwrite<uint8_t[]>(queue);
        d->fifo_cap = kPresentedQueuePaced;
    } else {
        d->fifo_cap = queue;
    }
    d->fifo = std::make_unique_for_overwrite<uint8_t[]>(d->fifo_cap);
    d->out_cap = std::max<size_t>(d->opt.output_queue_bytes, 1);
    d->outq = std::make_unique_for_overwrite<uint8_t[]>(d->out_cap);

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
    g_card->drain_output(kRemoveDrainMs);
    unmap_ports(g_card_base, 2);
    detach_irq(g_card_irq);
    g_card.reset();
    watch_keyboard_polls(false);
}

Mpu401* card() { return g_card.get(); }

}  // namespace pc
