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
// is ending the acknowledge comes at once and the exit waits for them). MIDI OUT goes through a queue of a few bytes:
// the card is busy (status bit 6 high) while it is full, so whatever the pace, what the program has written has left
// the port within a few bytes. Bytes written while the transport is gone are counted as not sent and told
// (pc/notices.h), and never make the card busy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/machine.h"

namespace pc {

// What the card's MIDI IN and MIDI OUT are connected to. Implementations live
// in host/ (none/sim/loop/RtMidi/raw).
class MidiTransport {
public:
    using Receiver = std::function<void(const uint8_t* data, size_t count)>;
    virtual ~MidiTransport() = default;

    // Starts the transport; bytes received from then on go to the receiver, from
    // any thread. Returns false (with a message in error()) when it cannot start.
    virtual bool start(Receiver receiver) = 0;
    virtual void stop() = 0;

    // Bytes from the card's MIDI OUT, in order, as a raw stream (a message-based
    // transport frames them itself). Called from one thread at a time; it blocks
    // while the transport is slow, until every byte is taken. Returns the number
    // of bytes it could not deliver (0 when all went out): bytes that cannot be
    // framed, bytes for a connection that is gone.
    virtual size_t send(const uint8_t* data, size_t count) = 0;

    // Blocks until every byte that send() took has left the port, or until
    // timeout_ms passes; true when nothing is left waiting. A transport whose
    // send() returns only once its bytes are out has nothing to wait for.
    virtual bool drain(int timeout_ms) {
        (void)timeout_ms;
        return true;
    }

    // The card's way to send without a thread of its own in between, for a
    // transport that can take bytes without waiting (JACK: it prepares the
    // messages for the next process cycles). try_send takes as many of the
    // bytes as it can without blocking, in order, and returns how many; of
    // those, the ones it could not deliver are added to failed. A transport
    // that only has the blocking send() says false in sends_without_waiting()
    // and is driven by the card's output thread instead.
    virtual bool sends_without_waiting() const { return false; }
    virtual size_t try_send(const uint8_t* data, size_t count, size_t& failed) {
        (void)data;
        (void)count;
        (void)failed;
        return 0;
    }
    // Waits (at most timeout_ms) until try_send may take more.
    virtual void wait_room(int timeout_ms) { (void)timeout_ms; }
    // How long what waits in the transport still needs to leave, at its pace.
    virtual int pending_ms() const { return 0; }

    // False once the transport has gone away (a JACK server that stopped).
    virtual bool alive() const { return true; }
    virtual std::string error() const { return {}; }
    virtual std::string describe() const = 0;
};

struct CardStats {
    uint64_t received = 0;        // bytes from the transport into the input queue
    uint64_t input_overflow = 0;  // bytes lost because the input queue was full
    uint64_t sent = 0;            // bytes handed to the transport
    uint64_t send_failed = 0;     // bytes the transport could not deliver
    uint64_t ignored = 0;         // MIDI IN bytes that arrived outside UART mode
};

struct CardOptions {
    size_t input_queue_bytes = 8u << 20;  // a long dump must fit
    // The card's own output queue: a few bytes, as on the card itself, so that
    // what the program counts as sent has left the port within a few bytes.
    size_t output_queue_bytes = 16;
    bool pace_cable = false;  // hold MIDI OUT to 3,125 bytes a second
    int pace_sysex_ms = 0;    // pause after each F7 sent (0..1000)
    // MIDI IN is a 31,250 baud line: received bytes reach the data port one per
    // this many microseconds (320 = cable speed) at the least, however fast the
    // transport hands them over. Beyond that, each keyboard test of the program
    // presents the next byte at once when the one before has been read, so a
    // loop that takes a byte per keyboard test receives at its own pace and the
    // driver's ring never sees a burst it could not take. 0: every byte is
    // presented as it comes (tests).
    int input_byte_us = 320;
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

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
