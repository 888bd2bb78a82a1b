// The JACK transport, put together: the client (host/jack/client.h), its
// real-time part (host/jack/process.h), its supervisor
// (host/jack/supervisor.h), and here the sending side (the framer into the
// output ring) and the reader (the input ring to the card).
#include "host/jack_transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/midi_stream.h"
#include "host/jack/client.h"
#include "host/jack/process.h"
#include "host/jack/supervisor.h"
#include "host/port_transport.h"
#include "host/notices.h"

namespace host {
namespace {

using host::notices::Loss;
constexpr size_t kHeader = sizeof(jack::Process::Record);

class JackTransport : public PortTransport {
public:
    JackTransport(JackPace pace, const std::string& pattern)
        : process_(pace),
          framer_(&JackTransport::emit, this, jack::kAssumedMaxEvent, true),
          supervisor_(client_, process_, client_m_, pattern) {
        process_.on_cycle = [this] { notify_room(); };
    }
    ~JackTransport() override { close_all(); }

    bool open(const std::string& pattern, std::string& error) {
        if (!client_.open(process_, supervisor_.events(), error)) return false;
        if (!pattern.empty()) {
            const jack::Match m = client_.match(pattern);
            if (m.sources.empty() && m.sinks.empty()) {
                error = "JACK: no MIDI port matches \"" + pattern + "\" (see 'zemprax ports')";
                client_.close(process_);
                return false;
            }
            if (m.ambiguous()) {
                error = "JACK: " + m.describe(pattern);
                client_.close(process_);
                return false;
            }
            std::string source, sink;
            client_.connect(m, source, sink);
            supervisor_.connected(source, sink);
        }
        reader_ = std::thread([this] { reader_loop(); });
        supervisor_.start();
        return true;
    }

    void stop() override {
        close_all();
        PortTransport::stop();
    }

    // ---- MIDI OUT, sending side (one thread at a time) -------------------------
    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override {
        if (!count) return 0;
        const bool open = alive() && !closing_.load();
        // The usual case, first: bytes within the room the last look at the
        // ring found (the process callback only ever makes more), and within
        // the ring's limit.
        if (count <= credit_ && open && !cut_ && process_.max_event() == framer_.max_sysex() &&
            process_.waiting() + count <= process_.ring_limit()) [[likely]] {
            credit_ -= count;
            feed(data, count, failed);
            return count;
        }
        credit_ = 0;
        if (!open) {
            // Nothing plugged in: the message being framed is cut, and what
            // follows of it is the connection's loss too.
            const size_t held = framer_.drop_held();
            dropped_ += held;
            host::notices::add_loss(Loss::NotSent, held);
            failed += not_delivered(Loss::NotSent, count);
            cut_ = true;
            return count;
        }
        size_t taken = 0;
        if (cut_) {
            // The rest of a message the connection's end cut short, up to the
            // next status byte (real time goes on as ever).
            while (taken < count && data[taken] < 0x80) ++taken;
            if (taken < count) cut_ = false;
            failed += not_delivered(Loss::NotSent, taken);
            if (taken == count) return taken;
        }
        const size_t used = process_.waiting();
        if (used >= process_.ring_limit()) return taken;
        if (const size_t m = process_.max_event(); m != framer_.max_sysex()) framer_.set_max_sysex(m);
        // Each byte fed can complete a message: a held System Exclusive of
        // max_sysex bytes, or a short one (at most 3 bytes plus the header for
        // each byte, with running status and real time).
        const size_t room = process_.room();
        const size_t reserve = framer_.max_sysex() + 2 * kHeader;
        if (room <= reserve) return taken;
        // And no more than the ring may still hold, so that what is taken
        // leaves within a cycle or so.
        const size_t room_for = (room - reserve) / (3 + kHeader);
        const size_t take = std::min({count - taken, room_for, process_.ring_limit() - used});
        if (!take) return taken;
        credit_ = room_for - take;
        feed(data + taken, take, failed);
        return taken + take;
    }

    // Bytes into the framer; those that cannot go out as a message counted.
    void feed(const uint8_t* data, size_t count, size_t& failed) {
        const uint64_t before = framer_.unframed();
        framer_.feed(data, count);
        failed += not_delivered(Loss::Unframed, size_t(framer_.unframed() - before));
    }

    void wait_room(int timeout_ms) override {
        if (process_.waiting() < process_.ring_limit() || !alive()) return;
        process_.wait_room(timeout_ms);
    }

    // Every prepared message has been written into a port buffer, and a cycle
    // after that one has begun (the buffer went to the readers). A server
    // that has stopped answering may still come back within the time: the
    // bytes wait for it; one that is gone takes none.
    bool drain(int timeout_ms) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            if (process_.drained()) return true;
            if (supervisor_.gone() || closing_.load()) return false;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A System Exclusive message in chunks: the part framed so far goes as an
    // event of its own (a continuation event follows with the next chunk).
    void end_chunk() override {
        if (alive() && !closing_.load()) framer_.emit_held_piece();
    }

    // The cycle after the one that carried the last bytes has run too: an
    // xrun the server finds in their cycle is told by then, and a graph that
    // runs its readers a cycle behind (PipeWire's) has handed them on.
    void settle(int timeout_ms) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        while (alive() && !closing_.load() && !process_.handed_on() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int pending_ms() const override { return alive() ? process_.pending_ms() : 0; }
    bool alive() const override { return supervisor_.alive(); }
    std::string error() const override { return alive() ? PortTransport::error() : "the JACK server has gone away"; }
    std::string describe() const override {
        const std::string& n = client_.name();
        return "JACK client " + n + " (ports " + n + ":in, " + n + ":out)";
    }
    uint64_t lost_after_taken() const override { return process_.unheard() + process_.discarded() + dropped_; }
    // The connections now; while the supervisor is busy with the client
    // (connecting a pattern's port again), those last seen.
    std::vector<std::string> destinations() const override {
        std::unique_lock lk(client_m_, std::try_to_lock);
        if (lk) seen_destinations_ = client_.destinations();
        return seen_destinations_;
    }
    std::vector<std::string> sources() const override {
        std::unique_lock lk(client_m_, std::try_to_lock);
        if (lk) seen_sources_ = client_.sources();
        return seen_sources_;
    }

private:
    // The framer's messages (sending thread): into the ring, whole.
    static void emit(void* context, const uint8_t* message, size_t size) {
        auto* self = static_cast<JackTransport*>(context);
        if (!self->process_.push(message, size, self->framer_.source_of_last()))
            host::notices::add_loss(Loss::NotSent, self->framer_.source_of_last());  // try_send keeps room: not expected
    }

    // ---- reader thread: input ring to the card --------------------------------
    void reader_loop() {
        std::vector<uint8_t> chunk(1u << 16);
        while (!closing_.load()) {
            process_.wait_input();
            for (;;) {
                const size_t n = process_.input().pop(chunk.data(), chunk.size());
                if (n == 0) break;
                deliver(chunk.data(), n);
            }
        }
    }

    void close_all() {
        if (closing_.exchange(true)) return;
        supervisor_.stop();
        process_.wake_reader();
        process_.wake_room();
        if (reader_.joinable()) reader_.join();
        std::lock_guard lk(client_m_);
        client_.close(process_);
        // What never left: the prepared messages, and one still being framed,
        // which the connection's end cut.
        const size_t held = framer_.drop_held();
        dropped_ += held;
        host::notices::add_loss(Loss::NotSent, process_.discard() + held);
        // The last word on the connection, for the report at exit.
        supervisor_.tell_last();
    }

    mutable std::mutex client_m_;  // the client handle: open, close, connect
    mutable std::vector<std::string> seen_destinations_, seen_sources_;  // under client_m_
    jack::Client client_;
    jack::Process process_;
    formats::MidiFramer framer_;
    bool cut_ = false;                  // a message the connection's end cut short: its rest is not sent
    size_t credit_ = 0;                 // bytes the ring has room for, by the last look at its room
    std::atomic<uint64_t> dropped_{0};  // held in the framer when the connection ended
    jack::Supervisor supervisor_;
    std::thread reader_;
    std::atomic<bool> closing_{false};
};

}  // namespace

std::unique_ptr<MidiPort> make_jack_transport(const std::string& pattern, std::string& error, JackPace pace) {
    auto t = std::make_unique<JackTransport>(pace, pattern);
    if (!t->open(pattern, error)) return nullptr;
    return t;
}

void list_jack_ports(std::ostream& out) { jack::list_ports(out); }

}  // namespace host
