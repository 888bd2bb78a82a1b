// The MIDI capture on JACK: throughput against a minimal reference receiver
// measured in the same run, and what an idle capture costs.
//
// Throughput: a JACK peer sends 1 MiB of System Exclusive as fast as JACK takes
// it, once to the reference (an RtMidi callback that writes the same HEX text)
// and once to the capture (Midi Reader/Saver). Every byte must be recorded.
//
// Idle: the real program in a terminal (tmux), capturing with nothing arriving;
// its processor time over two seconds. Then the time from a byte sent by the
// peer to its count on the screen.
#include <RtMidi.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <sstream>

#include "jack_bench.h"
#include "midi/midi.h"

namespace {

using namespace bench;

struct Reference {
    std::atomic<size_t> count{0};
    HexWriter out{nullptr};
    static void callback(double, std::vector<unsigned char>* m, void* user) {
        auto* self = static_cast<Reference*>(user);
        for (unsigned char b : *m)
            if (b != 0xFF) self->out.put(b);
        self->count += m->size();
    }
};

void BM_CaptureThroughput(benchmark::State& state) {
    JackServer server;
    Machine machine;
    std::vector<uint8_t> data = sysex_mib();
    std::string syx = write_temp("zemprax-bench-mib.syx", data);
    Peer src({"--jack", "src"});

    // Reference receiver.
    Reference ref;
    std::string ref_path = machine.dir + "/REF.HEX";
    ref.out.f = std::fopen(ref_path.c_str(), "wb");
    RtMidiIn in(RtMidi::UNIX_JACK, "ref");
    in.ignoreTypes(false, false, false);
    in.setCallback(&Reference::callback, &ref);
    in.openVirtualPort("in");

    double ref_s = 0, cap_s = 0;
    bool whole = false;
    for (auto _ : state) {
        server.connect("src:out", "ref:in");
        ref.count = 0;
        auto t0 = Clock::now();
        src.send("syx " + syx);
        while (ref.count.load() < data.size() && seconds_since(t0) < 30)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ref_s = seconds_since(t0);
        src.line(120000);  // "sent"
        server.disconnect("src:out", "ref:in");
        std::fflush(ref.out.f);

        server.connect("src:out", "zemprax:in");
        Clock::time_point c0;
        const long n = static_cast<long>(data.size());
        machine.screen->until([] { return capturing(); })
            .then([&] {
                c0 = Clock::now();
                src.send("syx " + syx);
            })
            .until([n] { return count_shows(n); }, 30000)
            .then([&] { cap_s = seconds_since(c0); })
            .text(" ")
            .text("n");
        try {
            MIDIREADER();
        } catch (const host::ScriptEnded&) {
            std::fprintf(stderr, "%s\n", machine.screen->dump().c_str());
            state.SkipWithError("the capture did not receive every byte in time");
        }
        src.line(120000);
        state.SetIterationTime(cap_s);
        whole = hex_bytes(machine.read("MidiFile.HEX")) == data;
    }
    std::fclose(ref.out.f);
    if (!whole) state.SkipWithError("the capture file does not hold exactly the bytes sent");
    double cap_rate = data.size() / cap_s, ref_rate = data.size() / ref_s;
    state.counters["capture_bytes_per_s"] = cap_rate;
    state.counters["reference_bytes_per_s"] = ref_rate;
    state.counters["capture_vs_reference"] = cap_rate / ref_rate;
    state.counters["capture_vs_cable_speed"] = cap_rate / 3125.0;
    state.counters["bytes_lost"] = whole ? 0 : 1;
    std::remove(syx.c_str());
}
BENCHMARK(BM_CaptureThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Processor time of a process, in seconds, from /proc.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string tmux_capture(const std::string& sock) {
    std::string cmd = "tmux -L " + sock + " capture-pane -p -t b 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool tmux_wait(const std::string& sock, const std::string& text, double timeout_s) {
    auto t0 = Clock::now();
    while (seconds_since(t0) < timeout_s) {
        if (tmux_capture(sock).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void BM_IdleCapture(benchmark::State& state) {
    JackServer server;
    std::string sock = "zemprax-bench-" + std::to_string(getpid());
    char templ[] = "/tmp/zemprax-idle-XXXXXX";
    std::string dir = mkdtemp(templ);
    std::string tm = "tmux -L " + sock + " -f /dev/null ";
    std::string start = tm + "new-session -d -x 80 -y 25 -s b \"exec '" + ZEMPRAX_BINARY +
                        "' --midi jack --drive C=" + dir + " --sound off\"";
    double cpu_share = -1, latency_ms = -1;
    // A byte on screen: the same capture loop, in process, with the headless
    // front end; from the peer's send to the count in the video buffer.
    {
        Machine machine;
        Peer src({"--jack", "src", "--to", "zemprax:in"});
        Clock::time_point s0;
        machine.screen->until([] { return capturing(); })
            .then([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                s0 = Clock::now();
                src.send("hex FE");
            })
            .until([] { return count_shows(1); }, 10000)
            .then([&] { latency_ms = seconds_since(s0) * 1000; })
            .text(" ")
            .text("n");
        try {
            MIDIREADER();
        } catch (const host::ScriptEnded&) {
            state.SkipWithError("the byte never showed");
        }
        src.line(5000);
    }
    if (chdir("/tmp") != 0) {
    }
    for (auto _ : state) {
        if (std::system(start.c_str()) != 0 || !tmux_wait(sock, "General Midi", 20)) {
            state.SkipWithError("the program did not start in tmux");
            break;
        }
        std::system((tm + "send-keys -t b Enter").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::system((tm + "send-keys -t b Enter").c_str());
        if (!tmux_wait(sock, "Press any key to stop Midi Reader", 20)) {
            state.SkipWithError("the capture did not start");
            break;
        }
        std::string pid_s = tmux_capture(sock);
        FILE* p = popen((tm + "display-message -p -t b '#{pane_pid}'").c_str(), "r");
        int pid = 0;
        if (p) {
            if (std::fscanf(p, "%d", &pid) != 1) pid = 0;
            pclose(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double c0 = process_cpu_seconds(pid);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double wall = seconds_since(t0);
        cpu_share = (process_cpu_seconds(pid) - c0) / wall;
        state.SetIterationTime(wall);
        std::system((tm + "send-keys -t b Escape").c_str());
        std::system((tm + "kill-server").c_str());
    }
    std::filesystem::remove_all(dir);
    state.counters["idle_cpu_share_of_a_core"] = cpu_share;
    state.counters["idle_cpu_vs_5_percent"] = cpu_share / 0.05;
    state.counters["byte_to_screen_ms"] = latency_ms;
    state.counters["byte_to_screen_vs_frame"] = latency_ms / (1000.0 / 60.0);
}
BENCHMARK(BM_IdleCapture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
