#include "host/rtmidi_transport.h"
#include "host/port_transport.h"
#include "host/send_thread.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

// ---- ALSA through RtMidi ------------------------------------------------------
namespace {

void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

// alsa-lib prints its errors on standard error by default, which would disturb a full-screen
// display. The handler is global to the process, so it is set once.
void quiet_alsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quiet_alsa_handler); });
}

// Opens and closes a sequencer handle as a probe, so that a missing sequencer gives a plain
// message before any RtMidi object is made.
bool alsa_sequencer_present() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
    snd_seq_close(seq);
    return true;
}

// ALSA takes about this much in one System Exclusive event; longer messages are
// refused and counted.
constexpr size_t kAlsaMaxSysex = 16 * 1024;
// How long the end of a chunk waits for the bytes before it to be written.
constexpr int kChunkWaitMs = 30000;

class AlsaTransport : public PortTransport {
public:
    AlsaTransport()
        : framer_(&AlsaTransport::emit, this, kAlsaMaxSysex),
          sender_(std::make_unique<SendThread>([this](const uint8_t* d, size_t n) { return write_out(d, n); },
                                               [this] { notify_room(); })) {}
    ~AlsaTransport() override {
        if (sender_) sender_->stop();
        try {
            if (in_) in_->cancelCallback();
        } catch (...) {
        }
    }

    bool open(const std::string& pattern, std::string& error) {
        quiet_alsa();
        if (!alsa_sequencer_present()) {
            error = "ALSA: the sequencer is not available (no /dev/snd/seq; is snd-seq loaded?)";
            return false;
        }
        try {
            in_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "zemprax", 1000);
            out_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "zemprax");
            // From here on RtMidi reports errors through on_error() instead of throwing them.
            // Errors in the two constructors above still arrive as exceptions.
            in_->setErrorCallback(&AlsaTransport::on_error, this);
            out_->setErrorCallback(&AlsaTransport::on_error, this);
            // System Exclusive, timing clock and active sensing: all of it.
            in_->ignoreTypes(false, false, false);
            // Set before a port is opened, so that no message lands in RtMidi's own queue, which
            // nothing here reads.
            in_->setCallback(&AlsaTransport::on_message, this);
            if (pattern.empty()) {
                in_->openVirtualPort("in");
                out_->openVirtualPort("out");
                what_ = "ALSA client zemprax (ports in, out)";
                return true;
            }
            int src = find(*in_, pattern);
            int dst = find(*out_, pattern);
            // One matching direction is enough; the other gets a virtual port that can be
            // connected by hand.
            if (src < 0 && dst < 0) {
                error = "ALSA: no MIDI port matches \"" + pattern + "\" (see --list-midi)";
                return false;
            }
            what_ = "ALSA client zemprax";
            if (src >= 0) {
                in_->openPort(static_cast<unsigned>(src), "in");
                what_ += ", in from " + in_->getPortName(static_cast<unsigned>(src));
            } else {
                in_->openVirtualPort("in");
            }
            if (dst >= 0) {
                out_->openPort(static_cast<unsigned>(dst), "out");
                what_ += ", out to " + out_->getPortName(static_cast<unsigned>(dst));
            } else {
                out_->openVirtualPort("out");
            }
            return true;
        } catch (const RtMidiError& e) {
            error = "ALSA: " + e.getMessage();
            return false;
        }
    }

    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override {
        return sender_->try_send(data, count, failed);
    }
    void wait_room(int timeout_ms) override { sender_->wait_room(timeout_ms); }
    bool drain(int timeout_ms) override { return sender_->drain(timeout_ms); }
    // The part of a System Exclusive message framed so far goes to the
    // sequencer as an event of its own.
    void end_chunk() override {
        sender_->when_written(kChunkWaitMs, [this] { framer_.emit_held_piece(); });
    }
    void stop() override {
        if (sender_) not_delivered(host::notices::Loss::NotSent, sender_->stop());
        PortTransport::stop();
    }

    // The sending thread: frames the bytes and hands each message to the sequencer.
    size_t write_out(const uint8_t* data, size_t count) {
        const uint64_t failed = failed_, unframed = framer_.unframed();
        framer_.feed(data, count);
        return not_delivered(host::notices::Loss::Unframed, size_t(framer_.unframed() - unframed)) +
               not_delivered(host::notices::Loss::NotSent, size_t(failed_ - failed));
    }

    std::string describe() const override { return what_; }

private:
    static int find(RtMidi& api, const std::string& pattern) {
        unsigned n = api.getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            std::string name = api.getPortName(i);
            // The match is a case-sensitive substring and the first hit wins. Names starting with
            // "zemprax:" are passed over, so the pattern "in" cannot select zemprax:in and loop
            // the card back to itself.
            if (name.find(pattern) != std::string::npos && name.rfind("zemprax:", 0) != 0) return static_cast<int>(i);
        }
        return -1;
    }

    // The sending thread (inside write_out).
    static void emit(void* context, const uint8_t* message, size_t size) {
        auto* self = static_cast<AlsaTransport*>(context);
        // Cleared for each message, because sendMessage() returns nothing and a refusal shows only
        // in this flag.
        self->send_failed_ = false;
        try {
            self->out_->sendMessage(message, size);
        } catch (const RtMidiError& e) {
            self->note_error(e.getMessage(), e.getType());
        }
        // The size is added once, however many errors the message raised.
        if (self->send_failed_) self->failed_ += size;
    }

    // Runs on RtMidi's input thread. The time stamp is ignored and empty messages are dropped.
    static void on_message(double, std::vector<unsigned char>* message, void* user) {
        auto* self = static_cast<AlsaTransport*>(user);
        if (!message || message->empty()) return;
        self->deliver(message->data(), message->size());
    }

    static void on_error(RtMidiError::Type type, const std::string& text, void* user) {
        static_cast<AlsaTransport*>(user)->note_error(text, type);
    }

    void note_error(const std::string& text, RtMidiError::Type type) {
        send_failed_ = true;
        note_failure("ALSA: " + text, type == RtMidiError::DRIVER_ERROR || type == RtMidiError::SYSTEM_ERROR);
    }

    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    formats::MidiFramer framer_;
    std::string what_;
    bool send_failed_ = false;
    uint64_t failed_ = 0;
    std::unique_ptr<SendThread> sender_;  // last: its thread uses the rest
};

}  // namespace

std::unique_ptr<MidiPort> make_alsa_transport(const std::string& pattern, std::string& error) {
    auto t = std::make_unique<AlsaTransport>();
    if (!t->open(pattern, error)) return nullptr;
    return t;
}

void list_alsa_ports(std::ostream& out) {
    quiet_alsa();
    if (!alsa_sequencer_present()) {
        out << "ALSA: the sequencer is not available\n";
        return;
    }
    try {
        // No error callback is set on these two objects, so their errors are thrown and reach the
        // catch below.
        RtMidiIn in(RtMidi::LINUX_ALSA, "zemprax-list");
        RtMidiOut outp(RtMidi::LINUX_ALSA, "zemprax-list");
        out << "ALSA MIDI ports (--midi alsa:PATTERN):\n";
        unsigned n = in.getPortCount();
        // An input object lists the ports that can be read from, hence those that can send to the
        // card; the output object lists the receivers.
        for (unsigned i = 0; i < n; ++i) out << "  " << in.getPortName(i) << "  (sends to zemprax:in)\n";
        unsigned m = outp.getPortCount();
        for (unsigned i = 0; i < m; ++i) out << "  " << outp.getPortName(i) << "  (receives from zemprax:out)\n";
        if (n == 0 && m == 0) out << "  (none)\n";
    } catch (const RtMidiError& e) {
        out << "ALSA: " << e.getMessage() << "\n";
    }
}

}  // namespace host
