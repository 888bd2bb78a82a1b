#include "host/jack_transport.h"
#include "host/port_transport.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/thread.h>
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/midi_stream.h"
#include "pc/byte_queue.h"
#include "pc/notices.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using pc::notices::Loss;

// libjack reports through these; keep the last message for our own error text
// instead of letting it scribble over the terminal.
std::mutex g_jack_msg_mutex;
std::string g_jack_last_msg;
void jack_message(const char* msg) {
    std::lock_guard<std::mutex> lock(g_jack_msg_mutex);
    g_jack_last_msg = msg ? msg : "";
}
void quiet_jack() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(jack_message);
        jack_set_info_function(jack_message);
        // Writes to a server that went away must not end the program.
        struct sigaction sa {};
        if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    });
}
std::string last_jack_message() {
    std::lock_guard<std::mutex> lock(g_jack_msg_mutex);
    return g_jack_last_msg;
}

void post(sem_t& s) {
    int v = 0;
    if (sem_getvalue(&s, &v) == 0 && v > 0) return;  // already signalled
    sem_post(&s);
}
void wait(sem_t& s, int timeout_ms) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const long ns = ts.tv_nsec + long(std::max(timeout_ms, 0)) * 1000000L;
    ts.tv_sec += ns / 1000000000L;
    ts.tv_nsec = ns % 1000000000L;
    while (sem_timedwait(&s, &ts) != 0 && errno == EINTR) {
    }
}

// A prepared message in the output ring: its length, then its bytes.
using RecordLength = uint32_t;
constexpr size_t kHeader = sizeof(RecordLength);
// The port buffer of jackd and of PipeWire's JACK holds 32 KiB; the ring holds
// one cycle's worth and room for the largest message on top.
constexpr size_t kOutRing = 256 * 1024;
constexpr size_t kInRing = 4u << 20;
// Before the first cycle tells the real size: what an empty port buffer of
// either server takes in one event.
constexpr size_t kAssumedMaxEvent = 32 * 1024 - 64;
// What a port buffer of jackd keeps for itself; no event is larger than the
// rest.
constexpr size_t kBufferReserve = 48;
// No process cycle for this long: the server has stopped answering, and the
// card must not wait for it (the driver gives up on a card busy for longer
// than about 1.6 seconds); for this long, it is gone (PipeWire's JACK does not
// tell its clients when the daemon ends).
constexpr int kStallMs = 500;
constexpr int kGoneMs = 4000;
// The real-time priority the process thread asks for when the server gives it
// none (low: it only copies a few messages).
constexpr int kProcessPriority = 10;
// How often the supervisor looks after the connection (a server that stops
// answering is found within kStallMs and this).
constexpr int kSuperviseMs = 250;
// A server that went away is looked for again this often.
constexpr int kReopenMs = 500;

class JackTransport : public PortTransport {
public:
    explicit JackTransport(JackPace pace) : pace_(pace), framer_(&JackTransport::emit, this, kAssumedMaxEvent, true) {
        out_ring_.reset(kOutRing);
        in_ring_.reset(kInRing);
        // The process callback never meets a page the system has yet to give.
        out_ring_.touch();
        in_ring_.touch();
        sem_init(&room_sem_, 0, 0);
        sem_init(&in_sem_, 0, 0);
        sem_init(&wake_sem_, 0, 0);
    }
    ~JackTransport() override {
        close_all();
        sem_destroy(&room_sem_);
        sem_destroy(&in_sem_);
        sem_destroy(&wake_sem_);
    }

    bool open(const std::string& pattern, std::string& error) {
        quiet_jack();
        pattern_ = pattern;
        if (!open_client(error)) return false;
        if (!pattern.empty() && !connect_pattern(&error)) {
            close_client();
            return false;
        }
        reader_ = std::thread([this] { reader_loop(); });
        supervisor_ = std::thread([this] { supervise(); });
        return true;
    }

    void stop() override {
        close_all();
        PortTransport::stop();
    }

    // ---- MIDI OUT, sending side (one thread at a time) -------------------------
    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override {
        if (!count) return 0;
        if (!alive() || closing_.load()) {
            failed += not_delivered(Loss::NotSent, count);
            return count;
        }
        const size_t used = out_ring_.size();
        if (used >= ring_limit()) return 0;
        if (const size_t m = max_event_.load(std::memory_order_relaxed); m != framer_.max_sysex())
            framer_.set_max_sysex(m);
        // Each byte fed can complete a message: a held System Exclusive of
        // max_sysex bytes, or a short one (at most 3 bytes plus the header for
        // each byte, with running status and real time).
        const size_t room = out_ring_.room();
        const size_t reserve = framer_.max_sysex() + 2 * kHeader;
        if (room <= reserve) return 0;
        // And no more than the ring may still hold, so that what is taken
        // leaves within a cycle or so.
        const size_t take = std::min({count, (room - reserve) / (3 + kHeader), ring_limit() - used});
        if (!take) return 0;
        const uint64_t before = framer_.unframed();
        framer_.feed(data, take);
        failed += not_delivered(Loss::Unframed, size_t(framer_.unframed() - before));
        return take;
    }

    void wait_room(int timeout_ms) override {
        if (out_ring_.size() < ring_limit() || !alive()) return;
        wait(room_sem_, timeout_ms);
    }

    // Every prepared message has been written into a port buffer, and a cycle
    // after that one has begun (the buffer went to the readers).
    bool drain(int timeout_ms) override {
        const auto until = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            if (!alive() || closing_.load()) return out_ring_.empty();
            if (out_ring_.empty() && piece_left_.load() == 0 && cycles_.load() > last_write_cycle_.load()) return true;
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int pending_ms() const override {
        if (!alive()) return 0;
        const size_t waiting = out_ring_.size();
        const double period_ms = period_ms_.load();
        if (waiting == 0) return cycles_.load() > last_write_cycle_.load() ? 0 : int(period_ms) + 1;
        const size_t per_cycle = pace_.bytes_per_cycle ? pace_.bytes_per_cycle : max_event_.load();
        const double cycles = double(waiting) / double(std::max<size_t>(per_cycle, 1)) + 2;
        return int(cycles * period_ms) + 1;
    }

    bool alive() const override { return !dead_.load() && !stalled_.load(); }
    std::string error() const override { return alive() ? PortTransport::error() : "the JACK server has gone away"; }
    std::string describe() const override {
        return "JACK client " + name_ + " (ports " + name_ + ":in, " + name_ + ":out)";
    }

private:
    // What the ring may hold before the card is told to wait: about one
    // cycle's worth.
    size_t ring_limit() const {
        return pace_.bytes_per_cycle ? pace_.bytes_per_cycle : std::max<size_t>(max_event_.load(), 4096);
    }

    // The framer's messages (sending thread): into the ring, whole.
    static void emit(void* context, const uint8_t* message, size_t size) {
        auto* self = static_cast<JackTransport*>(context);
        const RecordLength len = static_cast<RecordLength>(size);
        // Length and bytes are published together: the process thread must
        // never find a length whose bytes are not in yet.
        if (!self->out_ring_.push_all(reinterpret_cast<const uint8_t*>(&len), kHeader, message, size))
            pc::notices::add_loss(Loss::NotSent, size);  // try_send keeps room for it: not expected
    }

    // ---- the client ---------------------------------------------------------------
    bool open_client(std::string& error) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("zemprax", JackNoStartServer, &status);
        if (!client) {
            error = (status & JackServerFailed) ? "JACK: no JACK server is running"
                                                : "JACK: cannot open a client (" + last_jack_message() + ")";
            return false;
        }
        client_ = client;
        name_ = jack_get_client_name(client_);
        in_port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!in_port_ || !out_port_) {
            error = "JACK: cannot register the ports " + name_ + ":in and " + name_ + ":out";
            close_client();
            return false;
        }
        period_ms_.store(1000.0 * jack_get_buffer_size(client_) /
                         std::max<jack_nframes_t>(jack_get_sample_rate(client_), 1));
        moved_before_ = false;
        transferring_.store(false);
        // PipeWire 0.3's JACK says an empty port buffer takes 16 bytes more
        // than it can carry, and a client that writes an event that large
        // crashes: no event is larger than jackd's own limit for the buffer
        // size (the buffer less 48 bytes).
        const size_t buffer = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
        event_limit_ = buffer > 1024 ? buffer - kBufferReserve : kAssumedMaxEvent;
        jack_set_process_callback(client_, &JackTransport::process_cb, this);
        jack_set_port_connect_callback(client_, &JackTransport::connect_cb, this);
        jack_set_xrun_callback(client_, &JackTransport::xrun_cb, this);
        jack_on_info_shutdown(client_, &JackTransport::shutdown_cb, this);
        in_connections_.store(0);
        out_connections_.store(0);
        connections_changed_.store(true);
        dead_.store(false);
        have_frame_ = false;
        const uint64_t cycles_before = cycles_.load();
        detached_.store(false);
        if (jack_activate(client_) != 0) {
            error = "JACK: cannot activate the client";
            close_client();
            return false;
        }
        // A server that is not real-time (jackd --no-realtime) leaves its
        // clients' process threads to the ordinary scheduler: on a busy
        // machine a late cycle makes the server hand the readers the last
        // buffer again. The callback is short; where the system allows, its
        // thread runs at a real-time priority whatever the server does.
        if (!jack_is_realtime(client_))
            jack_acquire_real_time_scheduling(jack_client_thread_id(client_), kProcessPriority);
        // The first cycle tells how large a message the port buffer takes.
        for (int i = 0; i < 200 && cycles_.load() == cycles_before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

    void close_client() {
        if (!client_) return;
        detach_process();
        jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
        in_port_ = out_port_ = nullptr;
    }

    // From here on the process callback does nothing, and none is running: the
    // rings are ours alone. A client whose server died may still have its
    // process thread running, and closing it need not stop that thread.
    void detach_process() {
        detached_.store(true);
        while (in_process_.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    void close_all() {
        if (closing_.exchange(true)) return;
        post(wake_sem_);
        post(in_sem_);
        post(room_sem_);
        if (supervisor_.joinable()) supervisor_.join();
        if (reader_.joinable()) reader_.join();
        std::lock_guard lk(client_m_);
        close_client();
        // What never left: the prepared messages, and one still being framed.
        discard_prepared();
        const uint64_t before = framer_.unframed();
        framer_.discard();
        pc::notices::add_loss(Loss::Unframed, framer_.unframed() - before);
        // The last word on the connection, for the report at exit.
        connections_changed_.store(false);
        tell();
    }

    // Throws away the prepared messages (no process callback runs), counting
    // their bytes as not sent.
    void discard_prepared() {
        uint64_t bytes = piece_left_.exchange(0);
        out_ring_.drop(bytes);
        RecordLength len;
        while (out_ring_.peek(reinterpret_cast<uint8_t*>(&len), kHeader) == kHeader) {
            out_ring_.drop(kHeader + len);
            bytes += len;
        }
        if (bytes) pc::notices::add_loss(Loss::NotSent, bytes);
    }

    // Connects what the pattern names and is not connected yet. With an error
    // pointer (at the start) nothing matching at all is an error.
    bool connect_pattern(std::string* error) {
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
        const std::string own = name_ + ":";
        std::string source, sink;
        for (size_t i = 0; ports && ports[i]; ++i) {
            const std::string p = ports[i];
            if (p.rfind(own, 0) == 0 || p.find(pattern_) == std::string::npos) continue;
            jack_port_t* port = jack_port_by_name(client_, ports[i]);
            if (!port) continue;
            const int flags = jack_port_flags(port);
            if ((flags & JackPortIsOutput) && source.empty()) source = p;
            if ((flags & JackPortIsInput) && sink.empty()) sink = p;
        }
        if (ports) jack_free(ports);
        if (source.empty() && sink.empty() && error) {
            *error = "JACK: no MIDI port matches \"" + pattern_ + "\" (see --list-midi)";
            return false;
        }
        if (!source.empty() && !jack_port_connected(in_port_)) {
            jack_connect(client_, source.c_str(), jack_port_name(in_port_));
            source_ = source;
        }
        if (!sink.empty() && !jack_port_connected(out_port_)) {
            jack_connect(client_, jack_port_name(out_port_), sink.c_str());
            sink_ = sink;
        }
        // jack_connect has made the connections: what is written from the next
        // cycle on is heard, before the supervisor learns of them.
        if (jack_port_connected(in_port_) > 0) in_connections_.store(jack_port_connected(in_port_));
        if (jack_port_connected(out_port_) > 0) out_connections_.store(jack_port_connected(out_port_));
        if (error) {
            had_source_ = !source.empty();
            had_sink_ = !sink.empty();
        }
        return true;
    }

    // ---- callbacks -------------------------------------------------------------------
    static int process_cb(jack_nframes_t nframes, void* arg) {
        auto* self = static_cast<JackTransport*>(arg);
        // Sequentially consistent, against detach_process(): either it sees
        // this callback running, or this callback sees it detached.
        self->in_process_.store(true);
        if (!self->detached_.load()) self->process(nframes);
        self->in_process_.store(false);
        return 0;
    }
    static void shutdown_cb(jack_status_t, const char*, void* arg) {
        auto* self = static_cast<JackTransport*>(arg);
        self->dead_.store(true);
        post(self->wake_sem_);
        post(self->room_sem_);
        self->notify_room();  // the card is not busy any more: nothing is plugged in
    }
    // The server's notification thread: a cycle was late somewhere in the graph.
    static int xrun_cb(void* arg) {
        auto* self = static_cast<JackTransport*>(arg);
        if (self->transferring_.load(std::memory_order_relaxed)) pc::notices::add_late(pc::notices::Late::Xrun, 1);
        return 0;
    }
    static void connect_cb(jack_port_id_t, jack_port_id_t, int, void* arg) {
        auto* self = static_cast<JackTransport*>(arg);
        self->connections_changed_.store(true);
        post(self->wake_sem_);
    }

    // ---- process thread -------------------------------------------------------
    // Copies whole events both ways; bounded work, no locks, no allocation.
    void process(jack_nframes_t nframes) {
        const jack_nframes_t frame = jack_last_frame_time(client_);
        // Input: every event's bytes, in order, into the ring for the reader.
        void* in_buf = jack_port_get_buffer(in_port_, nframes);
        const uint32_t n = jack_midi_get_event_count(in_buf);
        bool any = false;
        for (uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, in_buf, i) != 0) continue;
            const size_t w = in_ring_.push(ev.buffer, ev.size);
            if (w < ev.size) {
                in_lost_.fetch_add(ev.size - w, std::memory_order_relaxed);
                pc::notices::add_loss(Loss::TransportDropped, ev.size - w);
            }
            any = true;
        }
        if (any) post(in_sem_);

        void* out_buf = jack_port_get_buffer(out_port_, nframes);
        jack_midi_clear_buffer(out_buf);
        const size_t empty_room = std::min(jack_midi_max_event_size(out_buf), event_limit_);
        max_event_.store(empty_room, std::memory_order_relaxed);
        const uint64_t cycle = cycles_.load(std::memory_order_relaxed) + 1;
        // Marked before anything is taken from the ring: drain() never finds
        // the ring empty with this cycle's messages not yet in the buffer.
        if (!out_ring_.empty() || piece_left_.load(std::memory_order_relaxed) > 0)
            last_write_cycle_.store(cycle, std::memory_order_seq_cst);
        const size_t written = write_output(out_buf, empty_room);
        note_lateness(frame, nframes, any || written || !out_ring_.empty() || piece_left_.load() > 0);
        if (written) {
            last_write_cycle_.store(cycle, std::memory_order_relaxed);
            if (out_connections_.load(std::memory_order_relaxed) == 0) {
                // Into a port nobody listens to: gone.
                unheard_.fetch_add(written, std::memory_order_relaxed);
                pc::notices::add_loss(Loss::NotSent, written);
            }
            post(room_sem_);
        }
        cycles_.store(cycle, std::memory_order_release);
        // The card asked to hear of room, or of its output having left.
        notify_room();
    }

    // The program's own lateness, while a transfer is under way (bytes
    // moved through the ports in this cycle or the one before, or prepared
    // messages wait): cycles that went by without this callback (the frame
    // time moved on by more than a cycle since the last one), and a callback
    // that ran past its cycle.
    void note_lateness(jack_nframes_t frame, jack_nframes_t nframes, bool moved) {
        const bool transfer = moved || moved_before_;
        moved_before_ = moved;
        transferring_.store(transfer, std::memory_order_relaxed);
        uint64_t late = 0;
        if (have_frame_ && nframes && frame - last_frame_ > nframes) late += (frame - last_frame_) / nframes - 1;
        last_frame_ = frame;
        have_frame_ = true;
        if (jack_frames_since_cycle_start(client_) > nframes) ++late;
        if (late && transfer) pc::notices::add_late(pc::notices::Late::OwnCycle, late);
    }

    // Moves whole prepared messages into the port buffer, within the pace.
    // Returns the bytes written.
    size_t write_output(void* buf, size_t empty_room) {
        const size_t budget = pace_.bytes_per_cycle;
        if (budget) credit_ = std::min<int64_t>(credit_ + int64_t(budget), int64_t(budget));
        size_t written = 0, events = 0;
        // A message larger than an empty buffer (the buffer shrank since it was
        // framed): its next piece, alone in the cycle.
        if (size_t left = piece_left_.load(std::memory_order_relaxed)) {
            const size_t n = std::min(left, empty_room);
            if (jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, n)) {
                out_ring_.pop(dst, n);
                piece_left_.store(left - n, std::memory_order_relaxed);
                credit_ -= int64_t(n);
                return n;
            }
            return 0;
        }
        while (!pace_.events_per_cycle || events < pace_.events_per_cycle) {
            RecordLength len;
            if (out_ring_.peek(reinterpret_cast<uint8_t*>(&len), kHeader) < kHeader) break;
            if (budget) {
                // The pace: a cycle's budget in all; a message larger than it
                // goes alone, once the credit is whole again.
                if (events > 0 && int64_t(len) > credit_) break;
                if (events == 0 && credit_ < std::min<int64_t>(len, int64_t(budget))) break;
            }
            if (len > empty_room) {
                if (events > 0) break;
                out_ring_.drop(kHeader);
                piece_left_.store(len, std::memory_order_relaxed);
                return written + write_output(buf, empty_room);
            }
            jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, len);
            if (!dst) break;  // the buffer is full: next cycle
            out_ring_.drop(kHeader);
            out_ring_.pop(dst, len);
            credit_ -= int64_t(len);
            written += len;
            ++events;
        }
        return written;
    }

    // ---- reader thread: input ring to the card --------------------------------
    void reader_loop() {
        std::vector<uint8_t> chunk(1u << 16);
        while (!closing_.load()) {
            while (sem_wait(&in_sem_) != 0 && errno == EINTR) {
            }
            for (;;) {
                const size_t n = in_ring_.pop(chunk.data(), chunk.size());
                if (n == 0) break;
                deliver(chunk.data(), n);
            }
        }
    }

    // ---- supervisor: the connection and what is told about it -----------------
    void supervise() {
        auto next_reopen = Clock::now();
        uint64_t seen_cycles = cycles_.load();
        auto cycle_seen_at = Clock::now();
        while (!closing_.load()) {
            wait(wake_sem_, kSuperviseMs);
            if (closing_.load()) break;
            std::lock_guard lk(client_m_);
            if (!dead_.load()) {
                const uint64_t c = cycles_.load();
                const auto quiet = Clock::now() - cycle_seen_at;
                if (c != seen_cycles) {
                    seen_cycles = c;
                    cycle_seen_at = Clock::now();
                    stalled_.store(false);
                } else if (quiet > std::chrono::milliseconds(kGoneMs)) {
                    dead_.store(true);  // no cycle for so long: the server is gone
                } else if (quiet > std::chrono::milliseconds(kStallMs)) {
                    stalled_.store(true);
                    post(room_sem_);
                    notify_room();
                }
            }
            if (dead_.load()) {
                notify_room();
                if (client_) {
                    // The server is gone: the old client with it. What waited
                    // for it cannot be sent.
                    close_client();
                    discard_prepared();
                    server_gone_ = true;
                    tell();
                }
                if (Clock::now() >= next_reopen) {
                    next_reopen = Clock::now() + std::chrono::milliseconds(kReopenMs);
                    std::string error;
                    // Nothing sent while it was gone may go late.
                    discard_prepared();
                    if (open_client(error)) {
                        server_gone_ = false;
                        seen_cycles = cycles_.load();
                        cycle_seen_at = Clock::now();
                        if (!pattern_.empty()) connect_pattern(nullptr);
                        tell();
                    }
                }
                continue;
            }
            if (!pattern_.empty()) {
                const bool want_source = had_source_ && !jack_port_connected(in_port_);
                const bool want_sink = had_sink_ && !jack_port_connected(out_port_);
                if (want_source || want_sink) connect_pattern(nullptr);
            }
            if (connections_changed_.exchange(false)) {
                const int in = jack_port_connected(in_port_), out = jack_port_connected(out_port_);
                if (out_connections_.load() > 0 && out == 0) out_peer_left_ = true;
                if (in_connections_.load() > 0 && in == 0) in_peer_left_ = true;
                if (out > 0) {
                    out_peer_left_ = false;
                    unheard_at_connect_ = unheard_.load();
                }
                if (in > 0) in_peer_left_ = false;
                in_connections_.store(in);
                out_connections_.store(out);
            }
            tell();
        }
    }

    // The state of the connection in words, for the window title ("" when
    // all is well).
    void tell() {
        std::string t;
        const bool out_unheard = out_connections_.load() == 0 && unheard_.load() > unheard_at_connect_;
        if (server_gone_ || stalled_.load()) {
            t = "the JACK server stopped";
        } else if (!pattern_.empty() && had_sink_ && out_connections_.load() == 0) {
            t = "JACK port " + sink_ + " went away";
        } else if (!pattern_.empty() && had_source_ && in_connections_.load() == 0) {
            t = "JACK port " + source_ + " went away";
        } else if (out_peer_left_ || out_unheard) {
            t = "nothing is connected to JACK port " + name_ + ":out" + (out_peer_left_ ? " any more" : "");
        } else if (in_peer_left_) {
            t = "nothing is connected to JACK port " + name_ + ":in any more";
        }
        if (t != told_) {
            told_ = t;
            pc::notices::set_trouble(t);
        }
    }

    JackPace pace_;
    std::string pattern_;
    std::string name_ = "zemprax";
    std::mutex client_m_;  // the client handle: open, close, connect
    jack_client_t* client_ = nullptr;
    jack_port_t* in_port_ = nullptr;
    jack_port_t* out_port_ = nullptr;
    std::thread reader_, supervisor_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> detached_{true};     // the process callback must not touch anything
    std::atomic<bool> in_process_{false};  // a process callback is running
    sem_t room_sem_{}, in_sem_{}, wake_sem_{};

    // Sending side.
    formats::MidiFramer framer_;
    pc::ByteQueue out_ring_;  // prepared messages (sending thread -> process thread)
    pc::ByteQueue in_ring_;   // received bytes (process thread -> reader)

    // Process thread (and atomics read elsewhere).
    int64_t credit_ = 0;
    jack_nframes_t last_frame_ = 0;  // the frame time of the last cycle
    bool have_frame_ = false;
    bool moved_before_ = false;              // the cycle before moved bytes
    std::atomic<bool> transferring_{false};  // bytes moved in this cycle or the one before
    std::atomic<size_t> piece_left_{0};
    std::atomic<size_t> max_event_{kAssumedMaxEvent};
    size_t event_limit_ = kAssumedMaxEvent;  // set before the client is active
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> last_write_cycle_{0};
    std::atomic<double> period_ms_{5.4};
    std::atomic<uint64_t> in_lost_{0};
    std::atomic<uint64_t> unheard_{0};
    std::atomic<int> in_connections_{0}, out_connections_{0};
    std::atomic<bool> connections_changed_{true};
    std::atomic<bool> stalled_{false};  // no cycle for a while (supervisor)

    // Supervisor.
    std::string source_, sink_;  // the ports the pattern connected, last
    bool had_source_ = false, had_sink_ = false;
    bool server_gone_ = false;
    bool in_peer_left_ = false, out_peer_left_ = false;
    uint64_t unheard_at_connect_ = 0;  // unheard_ when zemprax:out was last connected
    std::string told_;
};

}  // namespace

std::unique_ptr<pc::MidiTransport> make_jack_transport(const std::string& pattern, std::string& error, JackPace pace) {
    auto t = std::make_unique<JackTransport>(pace);
    if (!t->open(pattern, error)) return nullptr;
    return t;
}

void list_jack_ports(std::ostream& out) {
    quiet_jack();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("zemprax-list", JackNoStartServer, &status);
    if (!client) {
        out << "JACK: no JACK server is running\n";
        return;
    }
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    out << "JACK MIDI ports (--midi jack:PATTERN):\n";
    size_t count = 0;
    for (size_t i = 0; ports && ports[i]; ++i) {
        jack_port_t* port = jack_port_by_name(client, ports[i]);
        int flags = port ? jack_port_flags(port) : 0;
        out << "  " << ports[i]
            << ((flags & JackPortIsOutput) ? "  (sends to zemprax:in)" : "  (receives from zemprax:out)") << "\n";
        ++count;
    }
    if (count == 0) out << "  (none)\n";
    if (ports) jack_free(ports);
    jack_client_close(client);
}

}  // namespace host
