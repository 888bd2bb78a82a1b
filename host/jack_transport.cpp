#include "host/jack_transport.h"
#include "host/port_transport.h"

#include "host/rtmidi_transport.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace host {
namespace {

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

// Data bytes that follow a status byte (0x80..0xFF), -1 for F0/F7 (handled apart).
int data_bytes(uint8_t status) {
    if (status < 0xF0) {
        uint8_t hi = status & 0xF0;
        return (hi == 0xC0 || hi == 0xD0) ? 1 : 2;
    }
    switch (status) {
        case 0xF1: case 0xF3: return 1;
        case 0xF2: return 2;
        case 0xF0: case 0xF7: return -1;
        default: return 0;  // F4, F5, F6 and real-time
    }
}

class JackTransport : public PortTransport {
public:
    ~JackTransport() override { close(); }

    bool open(const std::string& pattern, std::string& error) {
        quiet_jack();
        jack_status_t status{};
        client_ = jack_client_open("zemprax", JackNoStartServer, &status);
        if (!client_) {
            error = (status & JackServerFailed) ? "JACK: no JACK server is running"
                                                 : "JACK: cannot open a client (" + last_jack_message() + ")";
            return false;
        }
        name_ = jack_get_client_name(client_);
        in_port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!in_port_ || !out_port_) {
            error = "JACK: cannot register the ports " + name_ + ":in and " + name_ + ":out";
            close();
            return false;
        }
        in_ring_ = jack_ringbuffer_create(1u << 20);
        out_ring_ = jack_ringbuffer_create(1u << 16);
        sem_init(&in_sem_, 0, 0);
        sem_ready_ = true;
        jack_set_process_callback(client_, &JackTransport::process_cb, this);
        jack_on_info_shutdown(client_, &JackTransport::shutdown_cb, this);
        reader_ = std::thread([this] { reader_loop(); });
        if (jack_activate(client_) != 0) {
            error = "JACK: cannot activate the client";
            close();
            return false;
        }
        if (!pattern.empty() && !connect_pattern(pattern, error)) {
            close();
            return false;
        }
        return true;
    }

    size_t send(const uint8_t* data, size_t count) override {
        size_t failed = 0;
        size_t done = 0;
        while (done < count) {
            if (dead_.load() || closing_.load()) {
                failed += count - done;
                break;
            }
            size_t n = jack_ringbuffer_write(out_ring_, reinterpret_cast<const char*>(data + done), count - done);
            done += n;
            if (done < count) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // What cannot be framed is known here already (the process thread
        // drops the same bytes), so the card learns of it with this call.
        uint64_t before = counter_.unframed();
        counter_.feed(data, count);
        return failed + static_cast<size_t>(counter_.unframed() - before);
    }

    // Every byte is out once a cycle that began after the call ended with
    // nothing left to write, and one more cycle has carried it to the readers.
    bool drain(int timeout_ms) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        const uint64_t called_at = cycles_.load();
        uint64_t emptied = 0;
        while (!dead_.load() && !closing_.load()) {
            if (emptied == 0 && empty_cycle_.load() > called_at) emptied = empty_cycle_.load();
            if (emptied != 0 && cycles_.load() > emptied) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::string error() const override {
        return dead_.load() ? "the JACK server has gone away" : std::string();
    }
    std::string describe() const override { return "JACK client " + name_ + " (ports " + name_ + ":in, " + name_ + ":out)"; }

private:
    static std::string last_jack_message() {
        std::lock_guard<std::mutex> lock(g_jack_msg_mutex);
        return g_jack_last_msg;
    }

    bool connect_pattern(const std::string& pattern, std::string& error) {
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
        std::string own = name_ + ":";
        std::string source, sink;
        for (size_t i = 0; ports && ports[i]; ++i) {
            std::string p = ports[i];
            if (p.rfind(own, 0) == 0 || p.find(pattern) == std::string::npos) continue;
            jack_port_t* port = jack_port_by_name(client_, ports[i]);
            if (!port) continue;
            int flags = jack_port_flags(port);
            if ((flags & JackPortIsOutput) && source.empty()) source = p;
            if ((flags & JackPortIsInput) && sink.empty()) sink = p;
        }
        if (ports) jack_free(ports);
        if (source.empty() && sink.empty()) {
            error = "JACK: no MIDI port matches \"" + pattern + "\" (see --list-midi)";
            return false;
        }
        if (!source.empty()) jack_connect(client_, source.c_str(), jack_port_name(in_port_));
        if (!sink.empty()) jack_connect(client_, jack_port_name(out_port_), sink.c_str());
        return true;
    }

    void close() {
        closing_ = true;
        if (client_) {
            jack_deactivate(client_);
        }
        if (reader_.joinable()) {
            sem_post(&in_sem_);
            reader_.join();
        }
        if (client_) {
            jack_client_close(client_);
            client_ = nullptr;
        }
        if (in_ring_) jack_ringbuffer_free(in_ring_), in_ring_ = nullptr;
        if (out_ring_) jack_ringbuffer_free(out_ring_), out_ring_ = nullptr;
        if (sem_ready_) sem_destroy(&in_sem_), sem_ready_ = false;
    }

    static int process_cb(jack_nframes_t nframes, void* arg) {
        static_cast<JackTransport*>(arg)->process(nframes);
        return 0;
    }
    static void shutdown_cb(jack_status_t, const char*, void* arg) {
        auto* self = static_cast<JackTransport*>(arg);
        self->dead_ = true;
        sem_post(&self->in_sem_);
    }

    // ---- process thread -------------------------------------------------------
    void process(jack_nframes_t nframes) {
        // Input: every event's bytes, in order, into the ring for the reader.
        void* in_buf = jack_port_get_buffer(in_port_, nframes);
        uint32_t n = jack_midi_get_event_count(in_buf);
        bool any = false;
        for (uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, in_buf, i) != 0) continue;
            size_t w = jack_ringbuffer_write(in_ring_, reinterpret_cast<const char*>(ev.buffer), ev.size);
            if (w < ev.size) in_lost_.fetch_add(ev.size - w);
            any = true;
        }
        if (any) sem_post(&in_sem_);

        // Output.
        void* out_buf = jack_port_get_buffer(out_port_, nframes);
        jack_midi_clear_buffer(out_buf);
        frame_output(out_buf);

        const uint64_t cycle = cycles_.load(std::memory_order_relaxed) + 1;
        if (!pending_ && jack_ringbuffer_read_space(out_ring_) == 0) empty_cycle_.store(cycle);
        cycles_.store(cycle);
    }

    bool write_event(void* buf, const uint8_t* data, size_t len) {
        return jack_midi_event_write(buf, 0, data, len) == 0;
    }

    // Sends the System Exclusive bytes collected so far as one piece.
    bool flush_sysex(void* buf) {
        if (sx_len_ == 0) return true;
        if (!write_event(buf, sx_, sx_len_)) return false;
        sx_len_ = 0;
        return true;
    }

    void frame_output(void* buf) {
        // A complete short message that did not fit last cycle goes first.
        if (pending_ && !write_event(buf, msg_, msg_len_)) return;
        if (pending_) {
            pending_ = false;
            msg_len_ = (run_status_ != 0) ? 1 : 0;
        }
        uint8_t b;
        while (jack_ringbuffer_peek(out_ring_, reinterpret_cast<char*>(&b), 1) == 1) {
            if (b >= 0xF8) {  // real time: a message of its own, anywhere
                if (!flush_sysex(buf) || !write_event(buf, &b, 1)) return;
                jack_ringbuffer_read_advance(out_ring_, 1);
                continue;
            }
            if (in_sysex_) {
                if (b < 0x80 || b == 0xF7) {
                    size_t room = jack_midi_max_event_size(buf);
                    size_t limit = std::min(room, sizeof sx_);
                    if (sx_len_ >= limit) {
                        if (sx_len_ == 0 || !flush_sysex(buf)) return;  // port buffer full
                        continue;
                    }
                    sx_[sx_len_++] = b;
                    jack_ringbuffer_read_advance(out_ring_, 1);
                    if (b == 0xF7) {
                        in_sysex_ = false;
                        if (!flush_sysex(buf)) return;
                    }
                    continue;
                }
                // Any other status ends the System Exclusive on the wire.
                if (!flush_sysex(buf)) return;
                in_sysex_ = false;
            }
            jack_ringbuffer_read_advance(out_ring_, 1);
            // A status byte: data bytes of an unfinished message cannot go out.
            if (b >= 0x80 && msg_len_ > 1) {
                                msg_len_ = 1;
            }
            if (b == 0xF0) {
                in_sysex_ = true;
                run_status_ = 0;
                msg_len_ = 0;
                sx_[0] = b;
                sx_len_ = 1;
                continue;
            }
            if (b == 0xF7) continue;  // no System Exclusive to end (counted in send)
            if (b >= 0x80) {
                msg_[0] = b;
                msg_len_ = 1;
                need_ = data_bytes(b);
                run_status_ = (b < 0xF0) ? b : 0;
                if (need_ == 0) {
                    if (!complete(buf)) return;
                }
                continue;
            }
            // A data byte.
            if (msg_len_ == 0) {
                if (run_status_ == 0) continue;  // no status (counted in send)
                msg_[0] = run_status_;
                msg_len_ = 1;
                need_ = data_bytes(run_status_);
            }
            msg_[msg_len_++] = b;
            if (msg_len_ == need_ + 1 && !complete(buf)) return;
        }
        // Pieces of a System Exclusive go out as they come.
        flush_sysex(buf);
    }

    // A short message is complete: send it, or keep it for the next cycle.
    bool complete(void* buf) {
        if (!write_event(buf, msg_, msg_len_)) {
            pending_ = true;
            return false;
        }
        msg_len_ = (run_status_ != 0) ? 1 : 0;
        if (run_status_ == 0) msg_len_ = 0;
        return true;
    }

    // ---- reader thread: input ring to the card --------------------------------
    void reader_loop() {
        std::vector<uint8_t> chunk(1u << 16);
        while (!closing_.load()) {
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_nsec += 100 * 1000 * 1000;
            if (ts.tv_nsec >= 1000000000) ts.tv_sec += 1, ts.tv_nsec -= 1000000000;
            sem_timedwait(&in_sem_, &ts);
            for (;;) {
                size_t n = jack_ringbuffer_read(in_ring_, reinterpret_cast<char*>(chunk.data()), chunk.size());
                if (n == 0) break;
                deliver(chunk.data(), n);
            }
        }
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_port_ = nullptr;
    jack_port_t* out_port_ = nullptr;
    std::string name_ = "zemprax";
    jack_ringbuffer_t* in_ring_ = nullptr;
    jack_ringbuffer_t* out_ring_ = nullptr;
    sem_t in_sem_{};
    bool sem_ready_ = false;
    std::thread reader_;
    std::atomic<bool> closing_{false};
    std::atomic<uint64_t> in_lost_{0};
    // Process cycles so far, and the last one that left nothing to write.
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> empty_cycle_{0};
    // Counts what cannot be framed (card output thread only).
    MidiFramer counter_{[](void*, const uint8_t*, size_t) {}, nullptr, 0, true};

    // Output framer state (process thread only).
    uint8_t msg_[3] = {};
    int msg_len_ = 0;
    int need_ = 0;
    uint8_t run_status_ = 0;
    bool pending_ = false;
    bool in_sysex_ = false;
    uint8_t sx_[4096] = {};
    size_t sx_len_ = 0;
};

}  // namespace

std::unique_ptr<pc::MidiTransport> make_jack_transport(const std::string& pattern, std::string& error) {
    auto t = std::make_unique<JackTransport>();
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
        out << "  " << ports[i] << ((flags & JackPortIsOutput) ? "  (sends to zemprax:in)" : "  (receives from zemprax:out)")
            << "\n";
        ++count;
    }
    if (count == 0) out << "  (none)\n";
    if (ports) jack_free(ports);
    jack_client_close(client);
}

}  // namespace host
