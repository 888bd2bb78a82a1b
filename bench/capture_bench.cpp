// The MIDI capture on JACK, as a user meets it: the real program in a
// pseudo-terminal with its terminal front end, capturing System Exclusive of
// 1, 16 and 64 MiB (4,096-byte messages) that a plain libjack sender
// (tools/jack_plain) sends as fast as JACK takes it, on jackd started as users
// start it (asynchronous) and with --sync. Each run sends the same bytes
// twice, one after the other: to a plain libjack receiver that writes the same
// HEX text (tools/jack_plain receive --hex), then to the capture (Midi
// Reader/Saver). Every byte of every file is checked. A rate runs from the
// sender's start to the last byte in the file; printed are min/median/max over
// the runs and the ratio of the medians. A capture that is not exact fails
// the benchmark unless the server had a late cycle meanwhile that was not the
// program's own (its process callback still running) and the program told no
// loss of its own (its window title: the connection's ring or the card's
// queue full, i.e. it fell behind); it fails in any case when the reference
// was exact in that run. With every core of the machine busy (one spinning process a core),
// asynchronous: 10 runs of 64 MiB, the reference and the capture in turn.
//
// Idle: the real program in a terminal (tmux), capturing with nothing arriving;
// its processor time over two seconds. Then the time from a byte sent by the
// peer to its count on the screen.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <sstream>

#include "jack_bench.h"
#include "midi/midi.h"
#include "support/terminal_reader.h"

namespace {

using namespace bench;

constexpr int kCaptureRuns = 5;
constexpr int kBusyRuns = 10;

std::string hex_text_of(const std::vector<uint8_t>& data, const std::string& path) {
    HexWriter w{std::fopen(path.c_str(), "wb")};
    for (uint8_t b : data) w.put(b);
    std::fclose(w.f);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool same_text(const std::string& got, const std::string& want, const char* who) {
    if (got == want) return true;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    auto around = [at](const std::string& t) {
        const size_t from = at < 24 ? 0 : at - 24;
        return from < t.size() ? t.substr(from, 48) : std::string();
    };
    std::string g = around(got), w = around(want);
    for (std::string* t : {&g, &w})
        for (char& c : *t)
            if (c == '\r') c = '|';
    std::fprintf(stderr, "  %s: not exact: %zu characters of %zu, first difference at %zu: ...%s... for ...%s...\n",
                 who, got.size(), want.size(), at, g.c_str(), w.c_str());
    return false;
}


// The capture's screen: its title on row 2 and the file on row 25.
bool capture_shown(const TermScreen& s) {
    return row_has(s, 2, "Press any key to stop Midi Reader") && row_has(s, 25, "Collecting HEX in text file");
}

void BM_Capture(benchmark::State& state, bool sync, bool busy_cores) {
    const std::vector<size_t> sizes = busy_cores ? std::vector<size_t>{64} : std::vector<size_t>{1, 16, 64};
    const int runs = busy_cores ? kBusyRuns : kCaptureRuns;
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        JackServer server(server_options(sync));
        const std::string dir = make_temp_dir();
        const std::string ref_path = dir + "/REF.HEX", cap_path = dir + "/MidiFile.HEX";
        Child reference({plain_tool(), "receive", "ref", ref_path, "--hex"}, "ready");
        PtyChild program;
        if (!program.start({ZEMPRAX_BINARY, "--midi", "jack", "--drive", "C=" + dir, "--sound", "off"}, dir) ||
            !program.wait_for("General Midi", 20)) {
            state.SkipWithError("the program did not start in its terminal");
            break;
        }
        program.type("\r");  // the General Midi menu
        bool failed = false;
        std::ostringstream report;
        std::string title_before = program.screen().title();  // as after the last capture
        for (size_t mib : sizes) {
            const std::vector<uint8_t> data = sysex_mibs(mib);
            const std::string syx = dir + "/big.syx";
            std::ofstream(syx, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
            const std::string want = hex_text_of(data, dir + "/WANT.HEX");
            std::vector<double> ref_rates, cap_rates;
            size_t ref_exact = 0, cap_exact = 0, both_exact = 0, late_program = 0, late_others = 0, fell_behind = 0;
            for (int run = 0; run < runs; ++run) {
                // The reference receiver.
                bool ref_exact_now = false;
                reference.command("reset");
                {
                    const double t0 = now_s();
                    Child sender({plain_tool(), "send", "src", syx, "--to", "ref:in"});
                    // At least 1 MB/s, and 20 s on top; a reference that lost
                    // bytes is given up after 10 s without a byte, as the
                    // capture is.
                    const int wait_ms = 20000 + int(data.size() / 1000);
                    const std::string got = reference.command(
                        "wait " + std::to_string(data.size()) + " " + std::to_string(wait_ms) + " 10000",
                        wait_ms + 10000);
                    const double seconds = now_s() - t0;
                    sender.line(10000);
                    if (got.rfind("got", 0) == 0 && same_text(read_file(ref_path), want, "reference")) {
                        ++ref_exact;
                        ref_exact_now = true;
                        ref_rates.push_back(double(data.size()) / seconds);
                    }
                }
                // The capture.
                std::remove(cap_path.c_str());
                // With no C:\MidiFile.HEX the capture starts at once, without
                // a question (a key typed now would end it).
                program.type("m");
                if (!program.wait_screen(capture_shown, 20)) {
                    state.SkipWithError("the capture did not start");
                    return;
                }
                const size_t mark = server.log_mark();
                const double t0 = now_s();
                double seconds = -1;
                {
                    Child sender({plain_tool(), "send", "src", syx, "--to", "zemprax:in"});
                    if (const double t1 = wait_for_capture_file(program, cap_path, want.size()); t1 > 0)
                        seconds = t1 - t0;
                    sender.line(10000);
                }
                program.drain(0.2);
                program.type(" ");
                // The key ends the capture; the question after it declines the
                // view on any key that is not Y; then the pull-down again.
                bool back = program.wait_screen(
                    [](const TermScreen& s) {
                        return row_has(s, 2, "Scan through HEX file") || row_has(s, 3, "Midi Reader/Saver");
                    },
                    30);
                if (back && row_has(program.screen(), 2, "Scan through HEX file")) {
                    program.type("n");
                    back =
                        program.wait_screen([](const TermScreen& s) { return row_has(s, 3, "Midi Reader/Saver"); }, 30);
                }
                if (!back) {
                    state.SkipWithError("the capture did not end");
                    return;
                }
                program.drain(0.3);
                const bool exact = same_text(read_file(cap_path), want, "capture") && seconds > 0;
                // The program's own lateness: a cycle in which its process
                // callback was running and had not finished. (Woken too late
                // to run, "Triggered", is the sender's lateness.)
                const size_t late_self = server.late_cycles(mark, "zemprax", "Running"),
                             late_all = server.late_cycles(mark);
                late_program += late_self;
                late_others += late_all - late_self;
                // What the program lost itself (its connection's ring or the
                // card's queue full: it fell behind) it tells in the window
                // title; a loss it did not tell happened before its port.
                const std::string title = program.screen().title();
                const bool told = title != title_before;
                title_before = title;
                if (exact) {
                    ++cap_exact;
                    if (ref_exact_now) ++both_exact;
                    cap_rates.push_back(double(data.size()) / seconds);
                } else {
                    std::fprintf(stderr,
                                 "    late cycles meanwhile: %zu of the program, %zu in all; the program told: %s\n",
                                 late_self, late_all, told ? title.c_str() : "no loss");
                    if (told) ++fell_behind;
                    if (late_self > 0 || late_all == 0 || ref_exact_now || told) failed = true;
                }
            }
            const Spread r = Spread::of(ref_rates), c = Spread::of(cap_rates);
            char line[400];
            std::snprintf(
                line, sizeof line,
                "%-5s %2zu MiB  reference %6.2f / %6.2f / %6.2f MB/s exact %zu/%d   capture %6.2f / %6.2f / "
                "%6.2f MB/s exact %zu/%d (%zu of the reference's %zu)   ratio %.2f   late cycles: program %zu, "
                "others %zu   losses told by the program: %zu\n",
                sync         ? "sync"
                : busy_cores ? "busy"
                             : "async",
                mib, r.min / 1e6, r.median / 1e6, r.max / 1e6, ref_exact, runs, c.min / 1e6, c.median / 1e6,
                c.max / 1e6, cap_exact, runs, both_exact, ref_exact, r.median > 0 ? c.median / r.median : 0.0,
                late_program, late_others, fell_behind);
            report << line;
            const std::string key = std::to_string(mib) + "MiB_";
            state.counters[key + "reference_median_MBps"] = r.median / 1e6;
            state.counters[key + "capture_median_MBps"] = c.median / 1e6;
            state.counters[key + "capture_vs_reference"] = r.median > 0 ? c.median / r.median : 0.0;
            state.counters[key + "capture_exact_runs"] = double(cap_exact);
            std::remove(syx.c_str());
            std::remove((dir + "/WANT.HEX").c_str());
        }
        program.stop();
        std::fputs(report.str().c_str(), stdout);
        std::fflush(stdout);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (failed) state.SkipWithError("a capture was not exact, and the server did not say why or named the program");
    }
}
BENCHMARK_CAPTURE(BM_Capture, async, false, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, sync, true, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, async_every_core_busy, false, true)->Iterations(1)->Unit(benchmark::kMillisecond);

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
