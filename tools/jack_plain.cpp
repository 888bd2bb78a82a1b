// jack_plain: a plain libjack MIDI sender and receiver, the references the
// benchmarks measure the program against. Nothing of the program is used: this
// is what a user would write with libjack alone.
//
//   jack_plain send NAME FILE [--to PORT] [--bytes-per-cycle N]
//       Sends the MIDI bytes of FILE from NAME:out (connected to PORT, or
//       waiting until something connects), one event per message (a status
//       byte and its data; System Exclusive up to its F7, whole), as many as
//       the port buffer takes in each cycle (or N bytes a cycle). Prints
//       "sent BYTES EVENTS SECONDS" on standard output and ends.
//   jack_plain receive NAME OUT [--hex] [--from PORT] [--block]
//       Receives on NAME:in and writes every event's bytes to OUT as they
//       come, or with --hex as HEX text (two upper-case digits and a blank a
//       byte, a carriage return after each F7 and after every sixteen bytes).
//       Its writer looks at the ring every 0.5 ms; with --block it sleeps
//       until the process callback posts a semaphore (what costs nothing
//       while nothing comes).
//       Prints "ready", then answers commands on standard input:
//         wait N MS [QUIET]  until N bytes have come -> "got N SECONDS" /
//                     "timeout N" after MS, or after QUIET ms without a byte
//                     once bytes came
//                     (SECONDS: from the first byte to the Nth)
//         reset       starts OUT again, empty, and the count at 0 -> "reset"
//         events      the events so far (the first 65,536): "events N", then a
//                     line "FRAME SIZE" for each (its frame time and bytes)
//         quit
//       With --leave-after N it closes its client as soon as the cycle that
//       brought the Nth byte is over, as a plain client that has what it
//       asked for does, prints "left N" and ends.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

jack_client_t* g_client = nullptr;
jack_port_t* g_port = nullptr;

void quiet(const char*) {}

bool open_client(const std::string& name, bool output) {
    // A full port buffer is how the sender learns a cycle is done: not news.
    jack_set_error_function(quiet);
    jack_status_t st;
    g_client = jack_client_open(name.c_str(), JackNoStartServer, &st);
    if (!g_client) {
        std::fprintf(stderr, "jack_plain: no JACK server\n");
        return false;
    }
    g_port = jack_port_register(g_client, output ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                                output ? JackPortIsOutput : JackPortIsInput, 0);
    return g_port != nullptr;
}

// ---- sender ----------------------------------------------------------------------
std::vector<uint8_t> g_data;
std::vector<size_t> g_starts;  // where each message starts; one past the end last
std::atomic<size_t> g_next{0};
std::atomic<bool> g_go{false};
size_t g_per_cycle = 0;

int send_process(jack_nframes_t nframes, void*) {
    void* buf = jack_port_get_buffer(g_port, nframes);
    jack_midi_clear_buffer(buf);
    if (!g_go.load(std::memory_order_acquire)) return 0;
    size_t i = g_next.load(std::memory_order_relaxed), bytes = 0;
    while (i + 1 < g_starts.size()) {
        const size_t len = g_starts[i + 1] - g_starts[i];
        if (g_per_cycle && bytes > 0 && bytes + len > g_per_cycle) break;
        if (jack_midi_event_write(buf, 0, &g_data[g_starts[i]], len) != 0) break;
        bytes += len;
        ++i;
    }
    g_next.store(i, std::memory_order_release);
    return 0;
}

int run_send(const std::string& name, const std::string& file, const std::string& to) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        std::perror(file.c_str());
        return 1;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) g_data.insert(g_data.end(), chunk, chunk + n);
    std::fclose(f);
    // One message per event: from a status byte to the next one (a System
    // Exclusive to its F7); real-time bytes on their own.
    for (size_t i = 0; i < g_data.size();) {
        g_starts.push_back(i);
        const uint8_t b = g_data[i++];
        if (b == 0xF0) {
            while (i < g_data.size() && g_data[i] != 0xF7) ++i;
            if (i < g_data.size()) ++i;
        } else if (b < 0xF8) {
            while (i < g_data.size() && g_data[i] < 0x80) ++i;
        }
    }
    g_starts.push_back(g_data.size());
    if (!open_client(name, true)) return 1;
    jack_set_process_callback(g_client, send_process, nullptr);
    if (jack_activate(g_client) != 0) return 1;
    if (!to.empty()) jack_connect(g_client, jack_port_name(g_port), to.c_str());
    while (!jack_port_connected(g_port)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    g_go.store(true, std::memory_order_release);
    while (g_next.load() + 1 < g_starts.size()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Two more cycles carry the last buffer to the readers.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::printf("sent %zu %zu %.6f\n", g_data.size(), g_starts.size() - 1, s);
    std::fflush(stdout);
    jack_deactivate(g_client);
    jack_client_close(g_client);
    return 0;
}

// ---- receiver --------------------------------------------------------------------
jack_ringbuffer_t* g_ring = nullptr;
std::atomic<uint64_t> g_lost{0};
bool g_block = false;
sem_t g_arrived;
uint64_t g_leave_after = 0;          // 0: stay
struct EventSeen {
    jack_nframes_t frame;
    uint32_t size;
};
constexpr size_t kEventsKept = 65536;
EventSeen g_events[kEventsKept];
std::atomic<size_t> g_event_count{0};
std::atomic<uint64_t> g_taken{0};    // bytes the callback took
sem_t g_leave;

int receive_process(jack_nframes_t nframes, void*) {
    void* buf = jack_port_get_buffer(g_port, nframes);
    const uint32_t count = jack_midi_get_event_count(buf);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) != 0) continue;
        if (jack_ringbuffer_write_space(g_ring) < ev.size) {
            g_lost += ev.size;
            continue;
        }
        jack_ringbuffer_write(g_ring, reinterpret_cast<const char*>(ev.buffer), ev.size);
        if (const size_t k = g_event_count.load(std::memory_order_relaxed); k < kEventsKept) {
            g_events[k] = {jack_last_frame_time(g_client) + ev.time, uint32_t(ev.size)};
            g_event_count.store(k + 1, std::memory_order_release);
        }
        const uint64_t before = g_taken.fetch_add(ev.size, std::memory_order_relaxed);
        if (g_leave_after && before < g_leave_after && before + ev.size >= g_leave_after) sem_post(&g_leave);
    }
    if (count && g_block) sem_post(&g_arrived);
    return 0;
}

std::mutex g_out_m;
FILE* g_out = nullptr;
std::string g_out_path;
bool g_hex = false;
int g_col = 0;
std::atomic<uint64_t> g_count{0};
Clock::time_point g_first{}, g_last{};
std::condition_variable g_count_cv;  // the writer wrote more

void write_out(const uint8_t* data, size_t n) {
    if (!g_hex) {
        std::fwrite(data, 1, n, g_out);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    char text[4 * 4096];
    size_t t = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        text[t++] = digits[b >> 4];
        text[t++] = digits[b & 15];
        text[t++] = ' ';
        if (b == 0xF7 || ++g_col == 16) {
            text[t++] = '\r';
            g_col = 0;
        }
        if (t > sizeof text - 8) {
            std::fwrite(text, 1, t, g_out);
            t = 0;
        }
    }
    std::fwrite(text, 1, t, g_out);
}

void reader() {
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        const size_t n = jack_ringbuffer_read(g_ring, reinterpret_cast<char*>(buf.data()), buf.size());
        if (!n) {
            if (g_block)
                sem_wait(&g_arrived);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        std::lock_guard lk(g_out_m);
        if (g_count.load() == 0) g_first = Clock::now();
        write_out(buf.data(), n);
        std::fflush(g_out);
        g_last = Clock::now();
        g_count += n;
        g_count_cv.notify_all();
    }
}

int run_receive(const std::string& name, const std::string& out, const std::string& from) {
    g_out_path = out;
    g_out = std::fopen(out.c_str(), "wb");
    if (!g_out) {
        std::perror(out.c_str());
        return 1;
    }
    g_ring = jack_ringbuffer_create(64u << 20);
    sem_init(&g_arrived, 0, 0);
    sem_init(&g_leave, 0, 0);
    if (!open_client(name, false)) return 1;
    jack_set_process_callback(g_client, receive_process, nullptr);
    if (jack_activate(g_client) != 0) return 1;
    if (!from.empty()) jack_connect(g_client, from.c_str(), jack_port_name(g_port));
    std::thread(reader).detach();
    std::cout << "ready" << std::endl;
    if (g_leave_after) {
        while (sem_wait(&g_leave) != 0) {
        }
        jack_client_close(g_client);
        const uint64_t taken = g_taken.load();
        std::lock_guard lk(g_out_m);
        // What the callback took, to the file.
        std::vector<uint8_t> rest(jack_ringbuffer_read_space(g_ring));
        jack_ringbuffer_read(g_ring, reinterpret_cast<char*>(rest.data()), rest.size());
        write_out(rest.data(), rest.size());
        std::fclose(g_out);
        std::cout << "left " << taken << std::endl;
        std::_Exit(0);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "wait") {
            uint64_t n = 0;
            int ms = 60000, quiet_ms = 0;
            in >> n >> ms >> quiet_ms;
            const auto until = Clock::now() + std::chrono::milliseconds(ms);
            uint64_t seen = g_count.load();
            auto last_change = Clock::now();
            while (g_count.load() < n && Clock::now() < until) {
                if (g_block) {
                    std::unique_lock lk(g_out_m);
                    g_count_cv.wait_for(lk, std::chrono::milliseconds(50));
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                if (const uint64_t c = g_count.load(); c != seen) {
                    seen = c;
                    last_change = Clock::now();
                } else if (quiet_ms > 0 && seen > 0 &&
                           Clock::now() - last_change > std::chrono::milliseconds(quiet_ms)) {
                    break;
                }
            }
            std::lock_guard lk(g_out_m);
            if (g_count.load() >= n)
                std::cout << "got " << g_count.load() << " " << std::chrono::duration<double>(g_last - g_first).count()
                          << std::endl;
            else
                std::cout << "timeout " << g_count.load() << std::endl;
        } else if (cmd == "reset") {
            std::lock_guard lk(g_out_m);
            std::fclose(g_out);
            g_out = std::fopen(g_out_path.c_str(), "wb");
            g_count = 0;
            g_col = 0;
            std::cout << "reset" << std::endl;
        } else if (cmd == "events") {
            const size_t n = g_event_count.load(std::memory_order_acquire);
            std::cout << "events " << n << "\n";
            for (size_t k = 0; k < n; ++k) std::cout << g_events[k].frame << " " << g_events[k].size << "\n";
            std::cout << std::flush;
        } else if (cmd == "quit") {
            break;
        }
    }
    jack_deactivate(g_client);
    jack_client_close(g_client);
    std::lock_guard lk(g_out_m);
    std::fclose(g_out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: jack_plain send NAME FILE [--to PORT] [--bytes-per-cycle N]\n"
                     "       jack_plain receive NAME OUT [--hex] [--from PORT] [--block] [--leave-after N]\n");
        return 2;
    }
    const std::string mode = argv[1], name = argv[2], path = argv[3];
    std::string port;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--to" || a == "--from") && i + 1 < argc)
            port = argv[++i];
        else if (a == "--bytes-per-cycle" && i + 1 < argc)
            g_per_cycle = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--hex")
            g_hex = true;
        else if (a == "--block")
            g_block = true;
        else if (a == "--leave-after" && i + 1 < argc)
            g_leave_after = std::strtoull(argv[++i], nullptr, 10);
    }
    if (mode == "send") return run_send(name, path, port);
    if (mode == "receive") return run_receive(name, path, port);
    return 2;
}
