// The MPU-401 card model and what stands behind its MIDI connectors.
//
// Data port at the base, status (read) / command (write) at base + 1. Status bit 6
// low = ready to accept a byte, bit 7 low = a byte is waiting; other bits read 1.
// After power-on or reset the card is in intelligent mode: it acknowledges commands
// with 0xFE, answers 0xAC with the acknowledge and the version byte 0x15, sends
// 0xFD at a steady rate between 0x95 and 0x94, and enters UART mode on 0x3F. In
// UART mode data written is MIDI output, received MIDI is read from the data port,
// and only the reset 0xFF is obeyed (and acknowledged). Outside UART mode received
// MIDI does not reach the host (counted in CardStats::ignored). The clock-to-host
// 0xFD comes every 5 ms, the first right behind the acknowledge of 0x95. A reset
// drops received bytes the host has not read yet; bytes written for MIDI OUT
// still leave, and the reset is acknowledged once they have (while the program
// is ending the acknowledge comes at once and the exit waits for them). MIDI
// OUT goes through a queue of a few bytes: the card is busy (status bit 6
// high) while it is full, so whatever the pace, what the program has written
// has left the port within a few bytes. Bytes written while the transport is
// gone are counted as not sent and reported (CardOptions::report: in the
// program, the host's notices), and never make the card busy.
//
// The card has no thread of its own: what it does later (the next received
// byte at cable speed, a clock tick, a paced piece of output, the reset's
// acknowledge) is an event in machine time (pc/events.h), and a transport
// that has room again asks for the card's service (pc/machine.h).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace pc {

// What the card's MIDI IN and MIDI OUT are connected to, as the card sees
// it. Implementations live in host/ (sim/loop/JACK/ALSA/raw: host/midi_port.h,
// with what the host commands ask of a connection besides).
class MidiTransport {
public:
    using Receiver = std::function<void(const uint8_t* data, size_t count)>;
    using Notifier = std::function<void()>;
    virtual ~MidiTransport() = default;

    // Starts the transport; bytes received from then on go to the receiver, from
    // any thread. Returns false (with a message in error()) when it cannot start.
    virtual bool start(Receiver receiver) = 0;
    virtual void stop() = 0;

    // The card's way to send (the program's thread): takes as many of the
    // bytes as it can without waiting, in order, and returns how many; of
    // those, the ones it could not deliver (a data byte that cannot be framed,
    // a connection that is gone) are added to failed. A transport whose port
    // blocks keeps a thread of its own for it. Called from one thread at a
    // time.
    virtual size_t try_send(const uint8_t* data, size_t count, size_t& failed) = 0;
    // Blocks until every byte that was taken has left the port, or until
    // timeout_ms passes; true when nothing is left waiting. drain(0) only
    // asks.
    virtual bool drain(int timeout_ms) {
        (void)timeout_ms;
        return true;
    }
    // How long what waits in the transport still needs to leave, at its pace.
    virtual int pending_ms() const { return 0; }

    // The card asks to be told (once, from any thread) when the transport
    // may take more than try_send took, or when something it held has left.
    // The notifier is set before start() and does little (it wakes the
    // machine).
    void set_room_notifier(Notifier notifier) { room_notifier_ = std::move(notifier); }
    void want_room() { room_wanted_.store(true, std::memory_order_seq_cst); }

    // False once the transport has gone away (a JACK server that stopped).
    virtual bool alive() const { return true; }
    virtual std::string error() const { return {}; }
    virtual std::string describe() const = 0;

protected:
    // The transport's threads: room came, or output left. Tells the card
    // when it asked for it; costs one atomic load otherwise.
    void notify_room() {
        if (room_wanted_.load(std::memory_order_seq_cst) && room_wanted_.exchange(false) && room_notifier_)
            room_notifier_();
    }

private:
    Notifier room_notifier_;
    std::atomic<bool> room_wanted_{false};
};

struct CardStats {
    uint64_t received = 0;        // bytes from the transport into the input queue
    uint64_t input_overflow = 0;  // bytes lost because the input queue was full
    uint64_t sent = 0;            // bytes handed to the transport
    uint64_t send_failed = 0;     // bytes the transport could not deliver
    uint64_t ignored = 0;         // MIDI IN bytes that arrived outside UART mode
};

// Bytes the card loses: received bytes its input queue had no room for, and
// output dropped because the transport had gone.
enum class CardLoss { InputOverflow, NotSent };
using LossReport = void (*)(CardLoss kind, uint64_t bytes);

struct CardOptions {
    // The most the MIDI IN queue grows to while the program is behind (it
    // takes memory as bytes wait, and gives it back as they are read).
    size_t input_queue_bytes = size_t(512) << 20;
    // The card's own output queue: a few bytes, as on the card itself, so that
    // what the program counts as sent has left the port within a few bytes.
    size_t output_queue_bytes = 16;
    bool pace_cable = false;  // hold MIDI OUT to 3,125 bytes a second
    int pace_sysex_ms = 0;    // pause after each F7 sent (0..60000)
    // MIDI IN is a 31,250 baud line: received bytes reach the data port one per
    // this many microseconds (320 = cable speed) at the least, however fast the
    // transport hands them over. Beyond that, each keyboard test of the program
    // presents the next byte at once when the one before has been read, so a
    // loop that takes a byte per keyboard test receives at its own pace and the
    // driver's ring never sees a burst it could not take. 0: every byte is
    // presented as it comes (tests).
    int input_byte_us = 320;
    // Who is told of the bytes the card loses (also counted in CardStats).
    LossReport report = nullptr;
};

class Mpu401;

// Installs a card on the machine: ports base and base + 1, interrupt line irq.
// The card takes ownership of the transport. Only one card at a time.
Mpu401* install_card(uint16_t base, int irq, std::unique_ptr<MidiTransport> transport, const CardOptions& options = {});
// When install_card returns nullptr (the transport did not start), the reason.
std::string install_card_error();
// remove_card() first lets output still queued leave (for as long as it needs at
// its pace: the card's few bytes, a pause after F7, what the transport holds),
// then discards what is left (counted as not sent) and stops the transport.
void remove_card();
Mpu401* card();  // nullptr when none is installed

class Mpu401 : public PortDevice, public IrqSource {
public:
    ~Mpu401() override;
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;
    bool irq_asserted() override;
    void irq_acknowledged() override;

    bool uart_mode() const;
    CardStats stats() const;
    MidiTransport* transport();
    // Blocks until every byte written so far has left through the transport
    // (or the timeout passes). For tests and clean shutdown.
    bool drain_output(int timeout_ms);
    // True while written bytes have not left yet; and how long, at the pace
    // they go out with, they still need.
    bool output_pending();
    int output_pending_ms();

    struct Impl;
    explicit Mpu401(std::unique_ptr<Impl> impl);
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
