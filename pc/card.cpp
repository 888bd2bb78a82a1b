// The MPU-401 card: its two ports, its commands and modes, and its reset.
//
// Threads and what they own:
// - the program's thread: everything the card does: the ports (in(), out()),
//   irq_asserted(), the mode changes, the presented queue, the consumer end of
//   the cable queue, the output queue, and the card's events in machine time
//   (pc/events.h): the next received byte at cable speed, the clock-to-host
//   tick, a paced piece of output, the end of a reset's wait for its output;
// - the transport's own threads: call the receiver with MIDI IN bytes (the
//   producer end of the cable queue), and tell the card when they have room
//   for output again (a service of the machine: the card's pump runs on the
//   program's thread at the next delivery point).
//
// Its parts (pc/card_parts.h): MIDI IN (CardInput), the clock-to-host
// (HostClock), MIDI OUT (CardOutput). Here: the status port, the commands,
// and a reset, whose acknowledge waits until written output has left.
#include "pc/card.h"

#include <algorithm>

#include "pc/card_parts.h"
#include "pc/run_loop.h"

namespace pc {

namespace {
using namespace card_parts;

constexpr uint8_t kAck = 0xFE;
constexpr uint8_t kVersion = 0x15;
constexpr uint8_t kClockToHost = 0xFD;
// A status read while a reset's acknowledge waits for output stands for this
// much (65,535 of them: 1.3 seconds).
constexpr int64_t kSettleRead = 20 * kUs;
// The acknowledge of a reset waits at most this long for output to leave, so
// that it comes within the driver's wait of 65,535 status reads.
constexpr int kResetDrainMaxMs = 1200;
// Beyond the time queued output needs at its pace, what its leaving may take
// (a transport's cycle or two, a thread that is woken late).
constexpr int kDrainSlackMs = 100;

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

    CardInput input;
    HostClock clock{input};
    CardOutput output;

    // A reset whose acknowledge waits until written output has left.
    bool reset_ack_due = false;
    int64_t settle_reads_slept = 0;
    TimedEvent reset_timer{&Impl::on_reset_timer, this};
    // The transport's room, on the program's thread (pc::request_service).
    int service = -1;

    bool uart() const { return input.accepting(); }

    // The transport has room again, or output left (program thread).
    static void on_room(void* self) {
        auto* d = static_cast<Impl*>(self);
        d->output.pump();
        if (d->reset_ack_due) d->settle_reset_if_sent();
    }

    // ---- the reset's acknowledge
    void ack_reset_when_sent() {
        if (exit_requested() || !output.pending()) {
            input.answer(kAck);
            return;
        }
        reset_ack_due = true;
        settle_reads_slept = 0;
        const int wait_ms = std::min(output.pending_ms() + kDrainSlackMs, kResetDrainMaxMs);
        reset_timer.schedule(machine_now() + int64_t(wait_ms) * kMs);
        transport->want_room();
    }
    void give_reset_ack() {
        reset_ack_due = false;
        reset_timer.cancel();
        input.answer(kAck);
        irq_changed_here();
    }
    // The output has left: the acknowledge comes.
    void settle_reset_if_sent() {
        if (!output.pending() || exit_requested()) {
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
        output.pump();
        settle_reset_if_sent();
        if (!reset_ack_due) return;
        if (settle_reads_slept > 0) {
            --settle_reads_slept;
            return;
        }
        const int64_t start = machine_now();
        run_loop().sleep(std::min(reset_timer.due(), start + kBusySleep));
        output.pump();
        if (reset_ack_due) settle_reset_if_sent();
        if (reset_ack_due) settle_reads_slept = (machine_now() - start) / kSettleRead - 1;
    }

    // ---- the ports
    uint8_t read_status() {
        if (reset_ack_due) settle_reset();
        uint8_t st = 0x3F;
        if (output.busy()) st |= 0x40;
        if (!input.waiting()) st |= 0x80;
        return st;
    }

    void write_data(uint8_t b) {
        if (!uart()) return;  // data bytes of intelligent-mode commands: not modelled
        output.write(b);
    }

    void reset() {  // the acknowledge is the caller's
        input.reset();
        clock.stop();
    }

    void command(uint8_t c) {
        if (reset_ack_due) give_reset_ack();  // a new command: the reset before it is done
        if (uart()) {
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
                input.answer(kAck);
                input.answer(kVersion);
                break;
            case 0x3F:
                input.answer(kAck);
                clock.stop();
                input.accept(true);
                break;
            case 0x95:
                input.answer(kAck);
                input.answer(kClockToHost);
                clock.start();
                break;
            case 0x94:
                input.answer(kAck);
                clock.stop();
                break;
            default:
                input.answer(kAck);
                break;
        }
        irq_changed_here();
    }

    void stop_all() {
        output.stop();
        reset_timer.cancel();
        input.stop();
        clock.stop();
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

uint8_t Mpu401::in(uint16_t port) { return port == impl_->base ? impl_->input.read() : impl_->read_status(); }

void Mpu401::out(uint16_t port, uint8_t value) {
    if (port == impl_->base)
        impl_->write_data(value);
    else
        impl_->command(value);
}

bool Mpu401::irq_asserted() { return impl_->input.line_up(); }

void Mpu401::irq_acknowledged() { impl_->input.line_taken(); }

bool Mpu401::uart_mode() const { return impl_->uart(); }

CardStats Mpu401::stats() const {
    CardStats s;
    s.received = impl_->input.received();
    s.input_overflow = impl_->input.overflow();
    s.sent = impl_->output.sent();
    s.send_failed = impl_->output.failed();
    s.ignored = impl_->input.ignored();
    return s;
}

MidiTransport* Mpu401::transport() { return impl_->transport.get(); }

bool Mpu401::drain_output(int timeout_ms) { return impl_->output.drain(timeout_ms); }

bool Mpu401::output_pending() { return impl_->output.pending(); }
int Mpu401::output_pending_ms() { return impl_->output.pending_ms(); }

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
    d->input.setup(*d->machine, d->opt);
    d->output.setup(d->transport.get(), d->opt);
    d->service = add_service(&Mpu401::Impl::on_room, d);

    auto card = std::make_unique<Mpu401>(std::move(impl));
    if (d->transport) {
        const int service = d->service;
        Machine* m = d->machine;
        d->transport->set_room_notifier([m, service] { request_service(*m, service); });
    }
    if (d->transport &&
        !d->transport->start([d](const uint8_t* data, size_t count) { d->input.on_receive(data, count); })) {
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
