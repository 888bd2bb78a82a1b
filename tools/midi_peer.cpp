// midi_peer: the other end of a MIDI cable for tests and benchmarks.
//
//   midi_peer [--jack NAME] [--connect CLIENT] [--to PORT] [--from PORT] [--pty | --raw PATH]
//             [--record FILE] [--answer REQHEX=REPLYHEX]... [--cycle-bytes N] [--cycle-events N]
//
// --jack NAME (default): a JACK client NAME with ports "in" and "out"; with
// --connect CLIENT it connects NAME:out to CLIENT:in and CLIENT:out to NAME:in
// (waiting for them to appear); --to PORT and --from PORT connect NAME:out to
// PORT and PORT to NAME:in. --pty opens a pseudo-terminal and reports the
// name of its slave side for the other program; --raw PATH reads and writes a
// device or FIFO. Once ready it prints "ready" (with the pty's slave name).
// --cycle-bytes N, --cycle-events N: on JACK, no more than N bytes or N events
// a cycle (default: as many as the port buffer takes).
//
// Commands on standard input, one a line; each answers with one line:
//   hex F0 41 10 42 12 F7   send these bytes            -> "sent N"
//   syx FILE                send the file's bytes        -> "sent N"
//   mid FILE                send a Standard MIDI File's note events in order -> "sent N"
//   notes FILE              print the note events' bytes in hex (sends nothing)
//   wait N [MS]             wait until N bytes have been received -> "got N" / "timeout N"
//   count                   bytes received so far        -> "count N"
//   events                  JACK events received so far and the largest one's
//                           size                          -> "events N LARGEST"
//   stamp                   when (CLOCK_MONOTONIC seconds) the last cycle that
//                           wrote an event began its work -> "stamp SECONDS"
//   stall MS                the next process cycle takes MS milliseconds (a
//                           client that makes the graph late) -> "stalled MS"
//   quit
// Everything received is appended to the --record file as it arrives. An
// --answer sends REPLY each time the bytes received end with REQ.
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes parse_hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        for (size_t i = 0; i + 1 < tok.size() + 1; i += 2) {
            std::string two = tok.substr(i, 2);
            if (two.empty()) break;
            out.push_back(static_cast<uint8_t>(std::strtoul(two.c_str(), nullptr, 16)));
        }
    }
    return out;
}

std::string to_hex(const Bytes& b) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, "%02X", b[i]);
        if (i) s += ' ';
        s += t;
    }
    return s;
}

bool read_file(const std::string& path, Bytes& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// The note-on and note-off events of a Standard MIDI File, all tracks merged by
// time (ties in track order), each with its status byte.
bool smf_notes(const Bytes& d, Bytes& out) {
    auto be32 = [&](size_t p) {
        return (uint32_t(d[p]) << 24) | (uint32_t(d[p + 1]) << 16) | (uint32_t(d[p + 2]) << 8) | d[p + 3];
    };
    if (d.size() < 14 || std::memcmp(d.data(), "MThd", 4) != 0) return false;
    size_t pos = 8 + be32(4);
    struct Ev {
        uint64_t tick;
        int track;
        size_t seq;
        uint8_t b[3];
    };
    std::vector<Ev> evs;
    int track = 0;
    while (pos + 8 <= d.size()) {
        uint32_t len = be32(pos + 4);
        bool mtrk = std::memcmp(&d[pos], "MTrk", 4) == 0;
        size_t p = pos + 8, end = std::min(d.size(), pos + 8 + size_t(len));
        pos = end;
        if (!mtrk) continue;
        uint64_t tick = 0;
        uint8_t status = 0;
        size_t seq = 0;
        auto varlen = [&](size_t& q) {
            uint64_t v = 0;
            while (q < end) {
                uint8_t c = d[q++];
                v = (v << 7) | (c & 0x7F);
                if (!(c & 0x80)) break;
            }
            return v;
        };
        while (p < end) {
            tick += varlen(p);
            if (p >= end) break;
            uint8_t c = d[p];
            if (c == 0xFF) {
                p += 2;
                uint64_t l = varlen(p);
                p += l;
                continue;
            }
            if (c == 0xF0 || c == 0xF7) {
                ++p;
                uint64_t l = varlen(p);
                p += l;
                continue;
            }
            if (c & 0x80) {
                status = c;
                ++p;
            }
            int n = ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0) ? 1 : 2;
            if (p + n > end) break;
            uint8_t a = d[p], b = n == 2 ? d[p + 1] : 0;
            p += n;
            uint8_t kind = status & 0xF0;
            if (kind == 0x80 || kind == 0x90) evs.push_back({tick, track, seq++, {status, a, b}});
        }
        ++track;
    }
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& x, const Ev& y) {
        if (x.tick != y.tick) return x.tick < y.tick;
        return x.track < y.track;
    });
    for (const Ev& e : evs) out.insert(out.end(), e.b, e.b + 3);
    return true;
}

// ---- what was received ---------------------------------------------------------
std::mutex g_rx_mutex;
FILE* g_record = nullptr;
std::atomic<uint64_t> g_received{0};
struct Answer {
    Bytes req, reply;
};
std::vector<Answer> g_answers;
Bytes g_tail;  // the last bytes received, for matching requests

void send_bytes(const Bytes& b);  // per mode

void received(const uint8_t* data, size_t n) {
    std::vector<const Bytes*> replies;
    {
        std::lock_guard<std::mutex> lock(g_rx_mutex);
        if (g_record) {
            std::fwrite(data, 1, n, g_record);
            std::fflush(g_record);
        }
        for (size_t i = 0; i < n; ++i) {
            g_tail.push_back(data[i]);
            if (g_tail.size() > 64) g_tail.erase(g_tail.begin(), g_tail.begin() + 32);
            for (const Answer& a : g_answers)
                if (g_tail.size() >= a.req.size() &&
                    std::equal(a.req.begin(), a.req.end(), g_tail.end() - a.req.size()))
                    replies.push_back(&a.reply);
        }
        g_received += n;
    }
    for (const Bytes* r : replies) send_bytes(*r);
}

// ---- JACK mode -------------------------------------------------------------------
jack_client_t* g_client = nullptr;
jack_port_t* g_in = nullptr;
jack_port_t* g_out = nullptr;
jack_ringbuffer_t* g_in_ring = nullptr;
jack_ringbuffer_t* g_out_ring = nullptr;  // records: uint16 length, then the event's bytes
std::mutex g_send_mutex;
std::atomic<uint64_t> g_cycles{0};
std::atomic<uint64_t> g_events{0};
size_t g_cycle_bytes = 0, g_cycle_events = 0;
std::atomic<size_t> g_largest{0};
std::atomic<int> g_stall_ms{0};
std::atomic<double> g_written_at{0};  // the start of the last cycle that wrote an event

double monotonic_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int process(jack_nframes_t nframes, void*) {
    if (const int stall = g_stall_ms.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    const double started = monotonic_seconds();
    void* ib = jack_port_get_buffer(g_in, nframes);
    uint32_t n = jack_midi_get_event_count(ib);
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, ib, i) == 0) {
            jack_ringbuffer_write(g_in_ring, reinterpret_cast<const char*>(ev.buffer), ev.size);
            g_events.fetch_add(1, std::memory_order_relaxed);
            if (ev.size > g_largest.load(std::memory_order_relaxed))
                g_largest.store(ev.size, std::memory_order_relaxed);
        }
    }
    void* ob = jack_port_get_buffer(g_out, nframes);
    jack_midi_clear_buffer(ob);
    uint16_t len;
    size_t bytes = 0, events = 0;
    while (jack_ringbuffer_peek(g_out_ring, reinterpret_cast<char*>(&len), 2) == 2) {
        if (g_cycle_events && events++ >= g_cycle_events) break;
        if (jack_ringbuffer_read_space(g_out_ring) < 2u + len) break;
        if (jack_midi_max_event_size(ob) < len) break;  // next cycle
        if (g_cycle_bytes && bytes + len > g_cycle_bytes) break;
        bytes += len;
        jack_midi_data_t* dst = jack_midi_event_reserve(ob, 0, len);
        if (!dst) break;
        jack_ringbuffer_read_advance(g_out_ring, 2);
        jack_ringbuffer_read(g_out_ring, reinterpret_cast<char*>(dst), len);
        g_written_at.store(started, std::memory_order_relaxed);
    }
    g_cycles++;
    return 0;
}

void jack_queue_event(const uint8_t* data, size_t len) {
    uint16_t l = static_cast<uint16_t>(len);
    while (jack_ringbuffer_write_space(g_out_ring) < 2u + len)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    jack_ringbuffer_write(g_out_ring, reinterpret_cast<const char*>(&l), 2);
    jack_ringbuffer_write(g_out_ring, reinterpret_cast<const char*>(data), len);
}

// Splits a well-formed byte stream into JACK events: one per message, System
// Exclusive in pieces of at most 256 bytes, real-time bytes on their own.
void jack_send(const Bytes& b) {
    std::lock_guard<std::mutex> lock(g_send_mutex);
    size_t i = 0;
    while (i < b.size()) {
        uint8_t c = b[i];
        if (c == 0xF0) {
            size_t j = i;
            while (j < b.size() && b[j] != 0xF7) ++j;
            size_t end = std::min(b.size(), j + 1);
            for (size_t p = i; p < end; p += 256) jack_queue_event(&b[p], std::min<size_t>(256, end - p));
            i = end;
            continue;
        }
        size_t j = i + 1;
        if (c < 0xF8)
            while (j < b.size() && b[j] < 0x80) ++j;
        jack_queue_event(&b[i], j - i);
        i = j;
    }
}

void jack_wait_sent() {
    while (jack_ringbuffer_read_space(g_out_ring) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t c = g_cycles.load();
    while (g_cycles.load() < c + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void jack_reader() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
        size_t n = jack_ringbuffer_read(g_in_ring, reinterpret_cast<char*>(buf.data()), buf.size());
        if (n)
            received(buf.data(), n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool wait_port(const std::string& port) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (jack_port_by_name(g_client, port.c_str())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool jack_start(const std::string& name, const std::string& connect, const std::string& to, const std::string& from) {
    jack_status_t st;
    g_client = jack_client_open(name.c_str(), JackNoStartServer, &st);
    if (!g_client) {
        std::fprintf(stderr, "midi_peer: cannot open a JACK client (status 0x%x)\n", unsigned(st));
        return false;
    }
    std::string me = jack_get_client_name(g_client);
    g_in = jack_port_register(g_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    g_out = jack_port_register(g_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    g_in_ring = jack_ringbuffer_create(8u << 20);
    g_out_ring = jack_ringbuffer_create(4u << 20);
    jack_set_process_callback(g_client, process, nullptr);
    if (jack_activate(g_client) != 0) return false;
    std::thread(jack_reader).detach();
    if (!connect.empty()) {
        std::string their_in = connect + ":in", their_out = connect + ":out";
        for (int tries = 0; tries < 1000; ++tries) {
            if (jack_port_by_name(g_client, their_in.c_str()) && jack_port_by_name(g_client, their_out.c_str())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int a = jack_connect(g_client, (me + ":out").c_str(), their_in.c_str());
        int b = jack_connect(g_client, their_out.c_str(), (me + ":in").c_str());
        if ((a != 0 && a != EEXIST) || (b != 0 && b != EEXIST)) {
            std::fprintf(stderr, "midi_peer: cannot connect to %s\n", connect.c_str());
            return false;
        }
        // A link is ready once both ports see it and a few cycles have run
        // over it: PipeWire's JACK sets a link up in the graph after
        // jack_connect has returned, and drops what is sent before.
        for (int tries = 0; tries < 500; ++tries) {
            if (jack_port_connected(g_in) > 0 && jack_port_connected(g_out) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const uint64_t seen = g_cycles.load();
        for (int tries = 0; tries < 500 && g_cycles.load() < seen + 4; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int a = 0, b = 0;
    if (!to.empty()) a = wait_port(to) ? jack_connect(g_client, (me + ":out").c_str(), to.c_str()) : -1;
    if (!from.empty()) b = wait_port(from) ? jack_connect(g_client, from.c_str(), (me + ":in").c_str()) : -1;
    if ((a != 0 && a != EEXIST) || (b != 0 && b != EEXIST)) {
        std::fprintf(stderr, "midi_peer: cannot connect %s %s\n", to.c_str(), from.c_str());
        return false;
    }
    return true;
}

// ---- byte device mode ----------------------------------------------------------
int g_fd = -1;

void fd_send(const Bytes& b) {
    std::lock_guard<std::mutex> lock(g_send_mutex);
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = ::write(g_fd, b.data() + done, b.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{g_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

void fd_reader() {
    std::vector<uint8_t> buf(4096);
    for (;;) {
        pollfd p{g_fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) continue;
        ssize_t n = ::read(g_fd, buf.data(), buf.size());
        if (n > 0)
            received(buf.data(), size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

bool g_jack_mode = true;
void send_bytes(const Bytes& b) {
    if (g_jack_mode)
        jack_send(b);
    else
        fd_send(b);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "peer", connect, record, raw, to, from;
    bool pty = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--jack")
            name = next();
        else if (a == "--connect")
            connect = next();
        else if (a == "--to")
            to = next();
        else if (a == "--from")
            from = next();
        else if (a == "--record")
            record = next();
        else if (a == "--cycle-bytes")
            g_cycle_bytes = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--cycle-events")
            g_cycle_events = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--raw")
            raw = next(), g_jack_mode = false;
        else if (a == "--pty")
            pty = true, g_jack_mode = false;
        else if (a == "--answer") {
            std::string v = next();
            size_t eq = v.find('=');
            if (eq == std::string::npos) return 2;
            g_answers.push_back({parse_hex(v.substr(0, eq)), parse_hex(v.substr(eq + 1))});
        } else if (a == "--help") {
            std::puts(
                "midi_peer [--jack NAME] [--connect CLIENT] [--pty | --raw PATH] [--record FILE] [--answer REQ=REPLY]");
            return 0;
        } else {
            std::fprintf(stderr, "midi_peer: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (!record.empty()) {
        g_record = std::fopen(record.c_str(), "wb");
        if (!g_record) {
            std::perror(record.c_str());
            return 1;
        }
    }
    std::string ready = "ready";
    if (g_jack_mode) {
        if (!jack_start(name, connect, to, from)) return 1;
    } else {
        if (pty) {
            g_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (g_fd < 0 || ::grantpt(g_fd) != 0 || ::unlockpt(g_fd) != 0) return 1;
            ready += std::string(" ") + ::ptsname(g_fd);
        } else {
            g_fd = ::open(raw.c_str(), O_RDWR | O_NOCTTY);
            if (g_fd < 0) {
                std::perror(raw.c_str());
                return 1;
            }
        }
        make_raw(g_fd);
        std::thread(fd_reader).detach();
    }
    std::cout << ready << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        Bytes b;
        if (cmd == "hex") {
            b = parse_hex(rest);
        } else if (cmd == "syx" || cmd == "mid" || cmd == "notes") {
            Bytes file;
            if (!read_file(rest, file)) {
                std::cout << "error cannot read " << rest << std::endl;
                continue;
            }
            if (cmd == "syx")
                b = file;
            else if (!smf_notes(file, b)) {
                std::cout << "error not a MIDI file" << std::endl;
                continue;
            }
            if (cmd == "notes") {
                std::cout << to_hex(b) << std::endl;
                continue;
            }
        } else if (cmd == "wait") {
            std::istringstream w(rest);
            uint64_t n = 0;
            int ms = 20000;
            w >> n >> ms;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (g_received.load() < n && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::cout << (g_received.load() >= n ? "got " : "timeout ") << g_received.load() << std::endl;
            continue;
        } else if (cmd == "count") {
            std::cout << "count " << g_received.load() << std::endl;
            continue;
        } else if (cmd == "stamp") {
            char t[64];
            std::snprintf(t, sizeof t, "stamp %.6f", g_written_at.load());
            std::cout << t << std::endl;
            continue;
        } else if (cmd == "stall") {
            const int ms = std::atoi(rest.c_str());
            g_stall_ms.store(ms);
            const uint64_t c = g_cycles.load();
            for (int i = 0; i < 2000 && g_cycles.load() < c + 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::cout << "stalled " << ms << std::endl;
            continue;
        } else if (cmd == "events") {
            std::cout << "events " << g_events.load() << " " << g_largest.load() << std::endl;
            continue;
        } else if (cmd == "quit") {
            break;
        } else if (cmd.empty()) {
            continue;
        } else {
            std::cout << "error unknown command " << cmd << std::endl;
            continue;
        }
        send_bytes(b);
        if (g_jack_mode)
            jack_wait_sent();
        else
            ::tcdrain(g_fd);
        std::cout << "sent " << b.size() << std::endl;
    }
    if (g_client) {
        jack_deactivate(g_client);
        jack_client_close(g_client);
    }
    if (g_record) {
        std::lock_guard<std::mutex> lock(g_rx_mutex);
        std::fclose(g_record);
        g_record = nullptr;
    }
    return 0;
}
