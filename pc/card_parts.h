// The MPU-401 card's parts, each with a job of its own (the card itself,
// pc/card.cpp, holds them together: the ports, the commands, the reset):
// - CardInput: received MIDI from the transport to the data port, presented a
//   byte at a time at the program's pace or the cable's;
// - HostClock: the clock-to-host ticks between 0x95 and 0x94;
// - CardOutput: written MIDI from the data port to the transport, through a
//   queue of a few bytes, at its pace, and the busy status the queue gives.
// Everything here runs on the program's thread, but CardInput::on_receive(),
// which a transport's thread calls.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "pc/byte_queue.h"
#include "pc/growing_queue.h"
#include "pc/card.h"
#include "pc/events.h"
#include "pc/pacer.h"

namespace pc::card_parts {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
// The most the machine sleeps at one status read before it looks again.
constexpr int64_t kBusySleep = 5 * kMs;
// The largest output queue a card may be given.
constexpr size_t kMaxOutputQueue = 4096;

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

// Received MIDI. Bytes from the transport wait in the cable queue (large: a
// long dump must fit); the data port shows the presented queue, one byte at a
// time, and the line is asserted while it holds a byte. One mover, the
// program's own thread, presents the next byte from the cable, at its
// delivery points (line_up) and status reads, once the byte presented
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
// makes every byte due at once (tests). The card's own answers (acknowledges,
// the version, clock ticks) wait in the presented queue too.
class CardInput {
public:
    void setup(Machine& machine, const CardOptions& options);
    // From a transport's thread: bytes received on MIDI IN.
    void on_receive(const uint8_t* data, size_t count);
    // UART mode: received MIDI reaches the host (outside it, it is counted
    // as ignored and dropped).
    void accept(bool on) { accepting_.store(on); }
    bool accepting() const { return accepting_.load(); }

    // The data port: the byte presented (the last one again when none waits).
    uint8_t read();
    // Whether a byte waits at the data port, after presenting what is due.
    bool waiting() {
        if (presented_.empty() && cable_waiting_.load(std::memory_order_relaxed)) present_due();
        return !presented_.empty();
    }
    // The line: up when a byte waits that the 8259 has not taken yet.
    bool line_up() { return waiting() && edge_; }
    void line_taken() { edge_ = false; }
    // One of the card's own answers, behind what waits.
    void answer(uint8_t b);
    // A reset: received bytes not read yet are dropped, and nothing more
    // reaches the cable until UART mode again.
    void reset();
    void stop();

    uint64_t received() const { return received_.load(); }
    uint64_t overflow() const { return overflow_.load(); }
    uint64_t ignored() const { return ignored_.load(); }

private:
    static constexpr size_t kPresented = 4096;
    static constexpr size_t kCableBlock = 4096;  // taken off the cable at once
    bool push_presented(uint8_t b);
    bool cable_byte_due() const;
    bool cable_empty() const { return staged_at_ == staged_end_ && cable_.empty(); }
    uint8_t cable_take();
    [[gnu::noinline]] void stage();
    void lost(uint64_t n);
    void present_due();
    [[gnu::noinline]] void start_cable_timer();
    static void on_cable_timer(void* self, int64_t now);
    [[gnu::noinline]] bool cable_ran_empty();

    Machine* machine_ = nullptr;
    CardOptions opt_;
    std::atomic<bool> accepting_{false};
    uint8_t latched_ = 0xFF;  // what the data port shows with nothing waiting
    PlainRing<kPresented> presented_;
    // Grows with a burst, up to CardOptions::input_queue_bytes. Producer: the
    // transport (under in_m_); consumer: the program's thread.
    GrowingQueue cable_;
    std::mutex in_m_;
    // What the program's thread has taken off the cable and not presented yet
    // (the cable's shared ends are touched once a block, not once a byte).
    uint8_t staged_[kCableBlock];
    uint32_t staged_at_ = 0, staged_end_ = 0;
    // The interrupt line rises when a byte reaches an empty queue and after
    // each read of the data port that leaves a byte waiting; the 8259 taking
    // the interrupt clears this (edge-triggered ISA line).
    bool edge_ = true;
    // True while the cable queue may hold bytes (set by the producer after a
    // push, cleared by the consumer when it finds the queue empty).
    std::atomic<bool> cable_waiting_{false};
    // The keyboard test at which the card last presented a byte.
    uint64_t presented_at_poll_ = ~uint64_t(0);
    // A byte time passed in which the program took nothing: the next byte is
    // due without a keyboard test. The cable timer comes every byte time
    // while bytes wait on the cable; from_cable_ counts the bytes handed out,
    // and from_cable_at_timer_ what it was when the timer came before.
    bool cable_due_ = false;
    TimedEvent cable_timer_{&CardInput::on_cable_timer, this};
    uint64_t from_cable_ = 0, from_cable_at_timer_ = 0;
    std::atomic<uint64_t> received_{0}, overflow_{0}, ignored_{0};
};

// The clock-to-host: one 0xFD every 5 ms (200 a second), what the card sends
// at its default tempo and clock-to-host setting; the first one follows the
// acknowledge of 0x95 at once, so a tick counter starts at a tick.
class HostClock {
public:
    explicit HostClock(CardInput& input) : input_(input) {}
    void start();
    void stop();

private:
    static constexpr int64_t kPeriod = 5 * kMs;
    static void on_tick(void* self, int64_t now);
    CardInput& input_;
    bool on_ = false;
    int64_t next_ = 0;
    TimedEvent timer_{&HostClock::on_tick, this};
};

// A count that only the program's thread adds to and any thread reads: a
// plain add published by a relaxed store, without the locked instruction of a
// fetch_add (a tenth of a dump's processor time when it was one a byte).
inline void add_own(std::atomic<uint64_t>& count, uint64_t n) {
    count.store(count.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// How written MIDI leaves (UART mode). A data byte goes into the output
// queue, which holds a few bytes (output_queue_bytes); the card is busy while
// it is full. The program's thread moves the queue on to the transport
// (try_send) as each byte is written, at each status read while busy, when a
// paced piece's time comes, and when the transport says it has room again;
// the transport takes no more than its next cycles carry (or, for a port that
// blocks, a few bytes for a thread of its own), so the card stays busy
// exactly while the transport is full. Pacing (pc/pacer.h) holds each piece
// back until its time has come.
//
// A status read while the card is busy stands for a moment of the card's
// (kBusyRead): the machine sleeps through such reads in bulk until the
// transport has room, so a driver's wait of 65,535 reads spans more than 1.6
// seconds of a card that does not move, and costs no processor time while
// the card waits for a transport's next cycle or a paced piece's time.
class CardOutput {
public:
    void setup(MidiTransport* transport, const CardOptions& options);
    bool alive() const { return transport_ && transport_->alive(); }
    // A data byte written in UART mode.
    void write(uint8_t b);
    // Hands over what waits, as far as the pace and the transport allow; when
    // the transport is full it is asked to say when it has room again.
    void pump();
    // A status read: the queue is full (after a pump), and the card busy.
    bool busy() { return queue_.full(limit_) && busy_read(); }
    // Written bytes that have not left the port yet (the queue, what the
    // transport still holds), and how long, at their pace, they still need.
    bool pending();
    int pending_ms();
    // Lets what was written leave: true once it has (or the transport is gone).
    bool drain(int timeout_ms);
    // Everything waiting goes nowhere (counted as not sent).
    void discard();
    void stop();
    uint64_t sent() const { return sent_.load(); }
    uint64_t failed() const { return failed_.load(); }

private:
    void not_sent(uint64_t n);
    [[gnu::always_inline]] size_t hand_over(const uint8_t* data, size_t n);
    [[gnu::noinline]] bool busy_read();
    static void on_pace_timer(void* self, int64_t) { static_cast<CardOutput*>(self)->pump(); }

    MidiTransport* transport_ = nullptr;
    CardOptions opt_;
    PlainRing<kMaxOutputQueue> queue_;
    size_t limit_ = 16;
    Pacer pacer_{false, 0};
    TimedEvent pace_timer_{&CardOutput::on_pace_timer, this};
    // Busy status reads still to be answered from a sleep already slept.
    int64_t busy_reads_slept_ = 0;
    std::atomic<uint64_t> sent_{0}, failed_{0};  // added to with add_own()
};

}  // namespace pc::card_parts
