// What a transfer costs the machine, as a user meets it: the real program in a
// pseudo-terminal with its terminal front end, on jackd started as users start
// it (asynchronous, --no-realtime -d dummy; some cases also --sync) at periods
// of 1024, 256 and 64 frames (48 kHz), on an idle machine and with every core
// busy. Each run
// measures the program and the reference a user would pick instead, one
// after the other, on the same bytes:
//
// - capture: 16 MiB of System Exclusive (4,096-byte messages) sent as fast as
//   JACK takes it by a plain libjack sender (tools/jack_plain) to Midi
//   Reader/Saver, and to a plain libjack receiver writing the same HEX text
//   (jack_plain receive --hex --block); at period 64 also bursts of 4, 8 and
//   64 MiB, which the program cannot take at the graph's rate, so that its
//   input queue grows. Printed: processor seconds of the receiving process
//   (program or reference) from the first byte sent to the last byte in its
//   file, min/median/max over the runs and the ratio of the medians; the
//   rates; the exact runs; the losses the program told (window title); the
//   program's own memory (RssAnon) before the runs, at its peak and after.
// - dump: a 4 MiB HEX file sent by Bulk Data Dump to a plain receiver, at
//   --pace off against the plain sender at full speed, and at the default pace
//   against the plain sender held to the same 8 KiB a cycle: processor seconds
//   of the sending process.
// - cable pace: a capture from a raw FIFO fed one byte every 320 us (a MIDI
//   cable's speed) for ten seconds: the program's share of a core, against
//   `cat` reading the same FIFO.
//
// Every byte of every run is checked; a run that lost bytes is shown, and
// fails the benchmark when the reference was exact in the same run.
// ZEMPRAX_BENCH_RUNS asks for more runs than five.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "jack_bench.h"

namespace {

using namespace bench;

const int kRuns = [] {
    const char* v = std::getenv("ZEMPRAX_BENCH_RUNS");
    return v ? std::max(5, std::atoi(v)) : 5;
}();


// The program in its terminal, on the JACK server, in the General Midi menu.
struct Program {
    PtyChild pty;
    std::string dir;
    bool start(const std::string& d, std::vector<std::string> extra = {}) {
        dir = d;
        std::vector<std::string> args = {ZEMPRAX_BINARY, "--midi", "jack", "--drive", "C=" + dir, "--sound", "off"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!pty.start(args, dir) || !pty.wait_for("General Midi", 20)) return false;
        pty.type("\r");
        return pty.wait_screen([](const TermScreen& s) { return row_has(s, 3, "Midi Reader/Saver"); }, 10);
    }
    double cpu() const { return process_cpu_seconds(pty.pid()); }
};

std::string line_of(const char* what, const Measure& program, const Measure& reference, const std::string& extra) {
    const Spread pc = Spread::of(program.cpu), rc = Spread::of(reference.cpu);
    const Spread pr = Spread::of(program.rate), rr = Spread::of(reference.rate);
    char line[600];
    std::snprintf(line, sizeof line,
                  "%-34s program %.3f / %.3f / %.3f s CPU, %.2f MB/s, exact %zu/%zu   reference %.3f / %.3f / %.3f "
                  "s CPU, %.2f MB/s, exact %zu/%zu   CPU ratio %.2f   rate ratio %.3f%s\n",
                  what, pc.min, pc.median, pc.max, pr.median / 1e6, program.exact, program.runs, rc.min, rc.median,
                  rc.max, rr.median / 1e6, reference.exact, reference.runs, rc.median > 0 ? pc.median / rc.median : 0,
                  rr.median > 0 ? pr.median / rr.median : 0, extra.c_str());
    return line;
}

// ---- the capture -------------------------------------------------------------

// The largest anonymous resident memory of a process (its own heap and
// queues; not the JACK server's shared memory it maps), sampled every 2 ms
// while this lives.
class AnonPeak {
public:
    explicit AnonPeak(pid_t pid) : pid_(pid), thread_([this] {
        while (!stop_.load()) {
            peak_ = std::max(peak_.load(), status_number(pid_, "RssAnon"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~AnonPeak() {
        stop_ = true;
        thread_.join();
    }
    long kb() const { return peak_.load(); }

private:
    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{-1};
    std::thread thread_;
};

// The reference: a plain receiver writing HEX text; its processor time from the
// sender's start to its last byte.
bool reference_capture(Child& receiver, const std::string& port, const std::string& syx, const std::string& path,
                       const std::string& want, double& cpu_s, double& rate) {
    receiver.command("reset", 5000);
    const double c0 = process_cpu_seconds(receiver.pid());
    const double t0 = now_s();
    Child sender({plain_tool(), "send", "src", syx, "--to", port});
    const size_t bytes = std::count(want.begin(), want.end(), ' ');
    const int wait_ms = 20000 + int(bytes / 1000);
    const std::string got =
        receiver.command("wait " + std::to_string(bytes) + " " + std::to_string(wait_ms) + " 10000", wait_ms + 10000);
    const double t1 = now_s();
    cpu_s = process_cpu_seconds(receiver.pid()) - c0;
    rate = double(bytes) / (t1 - t0);
    sender.line(10000);
    return got.rfind("got", 0) == 0 && read_file(path) == want;
}

// The counts of losses and late cycles in a window title ("Zemprax - the
// JACK server stopped - 12 bytes dropped - 2 late JACK cycles": the parts
// that start with a number), not the connection's trouble text.
std::string losses_in(const std::string& title) {
    std::string out;
    size_t at = 0;
    while ((at = title.find(" - ", at)) != std::string::npos) {
        at += 3;
        const size_t end = title.find(" - ", at);
        const std::string part = title.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!part.empty() && part[0] >= '0' && part[0] <= '9') out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

// The program's capture of the same bytes; its processor time from the
// sender's start to the last byte in its file.
bool program_capture(Program& p, const std::string& syx, const std::string& want, double& cpu_s, double& rate,
                     std::string& told) {
    const std::string path = p.dir + "/MidiFile.HEX";
    std::remove(path.c_str());
    const std::string losses_before = losses_in(p.pty.screen().title());
    p.pty.type("m");  // no C:\MidiFile.HEX: the capture starts at once
    if (!p.pty.wait_screen([](const TermScreen& s) { return row_has(s, 2, "Press any key to stop Midi Reader"); }, 20))
        return false;
    p.pty.drain(0.2);
    const double c0 = p.cpu();
    const double t0 = now_s();
    double t1 = -1;
    {
        Child sender({plain_tool(), "send", "src", syx, "--to", "zemprax:in"});
        t1 = wait_for_capture_file(p.pty, path, want.size());
        cpu_s = p.cpu() - c0;
        sender.line(10000);
    }
    p.pty.drain(0.2);
    p.pty.type(" ");
    const bool asked = p.pty.wait_screen(
        [](const TermScreen& s) { return row_has(s, 2, "Scan through HEX file") || row_has(s, 3, "Midi Reader"); }, 30);
    if (asked && row_has(p.pty.screen(), 2, "Scan through HEX file")) p.pty.type("n");
    p.pty.wait_screen([](const TermScreen& s) { return row_has(s, 3, "Midi Reader/Saver"); }, 30);
    p.pty.drain(0.2);
    const std::string losses_after = losses_in(p.pty.screen().title());
    told = losses_after != losses_before ? losses_after : "";
    rate = t1 > t0 ? double(std::count(want.begin(), want.end(), ' ')) / (t1 - t0) : 0;
    return t1 > 0 && read_file(path) == want;
}

// One capture case: the server's period and mode, the burst's size, the load.
struct CaptureCase {
    int period;
    size_t mib;
    bool busy_cores = false;
    bool sync = false;
};

void BM_CaptureCost(benchmark::State& state, CaptureCase c) {
    for (auto _ : state) {
        BusyCores busy(c.busy_cores);
        JackServer server(server_options(c.sync, c.period));
        if (!server_up(state, server)) return;
        const TempDir scratch;  // removed with what it holds
        const std::string& dir = scratch.path;
        const std::vector<uint8_t> data = sysex_mibs(c.mib);
        const std::string syx = dir + "/big.syx";
        std::ofstream(syx, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        const std::string want = hex_text(data);
        // Two plain receivers: one that sleeps until input (the cheapest a
        // client can be), one that looks at its ring every 0.5 ms (as many
        // simple clients do).
        Child reference({plain_tool(), "receive", "ref", dir + "/REF.HEX", "--hex", "--block"}, "ready");
        Child polling({plain_tool(), "receive", "poll", dir + "/POLL.HEX", "--hex"}, "ready");
        Program program;
        if (!program.start(dir)) {
            state.SkipWithError("the program did not start in its terminal");
            return;
        }
        const long anon_before_kb = status_number(program.pty.pid(), "RssAnon");
        long anon_peak_kb = anon_before_kb;
        Measure p, r, q;
        size_t told_runs = 0;
        bool failed = false;
        for (int run = 0; run < kRuns; ++run) {
            double cpu = 0, rate = 0;
            const bool ref_ok = reference_capture(reference, "ref:in", syx, dir + "/REF.HEX", want, cpu, rate);
            r.add(ref_ok, cpu, rate);
            const bool polled_ok = reference_capture(polling, "poll:in", syx, dir + "/POLL.HEX", want, cpu, rate);
            q.add(polled_ok, cpu, rate);
            std::string told;
            bool ok;
            {
                const AnonPeak peak(program.pty.pid());
                ok = program_capture(program, syx, want, cpu, rate, told);
                anon_peak_kb = std::max(anon_peak_kb, peak.kb());
            }
            p.add(ok, cpu, rate);
            if (!told.empty()) ++told_runs;
            if (!ok) {
                std::fprintf(stderr, "    run %d: the capture was not exact; the program told: %s\n", run + 1,
                             told.empty() ? "no loss" : told.c_str());
                // Not exact and nothing told, where the reference was exact:
                // a loss the program did not see.
                if (ref_ok && told.empty()) failed = true;
            }
        }
        // The input queue grows with a burst the program cannot keep up with
        // and gives the memory back once drained: the peak over the runs, and
        // what is left after them.
        const long anon_after_kb = status_number(program.pty.pid(), "RssAnon");
        char what[80];
        std::snprintf(what, sizeof what, "capture %2zu MiB, period %4d%s%s", c.mib, c.period,
                      c.sync ? ", --sync" : "", c.busy_cores ? ", busy" : "");
        const Spread qc = Spread::of(q.cpu);
        char polled[160];
        std::snprintf(polled, sizeof polled,
                      "   polling reference %.3f / %.3f / %.3f s CPU, exact %zu/%zu, CPU ratio %.2f", qc.min, qc.median,
                      qc.max, q.exact, q.runs, qc.median > 0 ? Spread::of(p.cpu).median / qc.median : 0);
        char memory[160];
        std::snprintf(memory, sizeof memory, "   program's own memory (RssAnon) %.1f MB before, peak %.1f, after %.1f",
                      anon_before_kb / 1024.0, anon_peak_kb / 1024.0, anon_after_kb / 1024.0);
        std::fputs(
            line_of(what, p, r,
                    std::string(polled) + memory + "   runs with a loss told: " + std::to_string(told_runs))
                .c_str(),
            stdout);
        std::fflush(stdout);
        const Spread pc = Spread::of(p.cpu), rc = Spread::of(r.cpu);
        state.counters["cpu_ratio"] = rc.median > 0 ? pc.median / rc.median : 0;
        state.counters["program_cpu_s"] = pc.median;
        state.counters["program_exact"] = double(p.exact);
        state.counters["reference_exact"] = double(r.exact);
        state.counters["peak_anon_mb"] = anon_peak_kb / 1024.0;
        program.pty.stop();
        if (failed) state.SkipWithError("a capture lost bytes untold where the reference was exact");
    }
}
BENCHMARK_CAPTURE(BM_CaptureCost, p1024_16MiB, CaptureCase{1024, 16})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p256_16MiB, CaptureCase{256, 16})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p64_4MiB, CaptureCase{64, 4})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p64_8MiB, CaptureCase{64, 8})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p64_16MiB, CaptureCase{64, 16})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p64_64MiB, CaptureCase{64, 64})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p256_16MiB_sync, CaptureCase{256, 16, false, true})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p64_16MiB_sync, CaptureCase{64, 16, false, true})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p256_1MiB_busy, CaptureCase{256, 1, true})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p256_16MiB_busy, CaptureCase{256, 16, true})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CaptureCost, p64_8MiB_busy, CaptureCase{64, 8, true})->Iterations(1)->Unit(benchmark::kSecond);

// ---- the dump ----------------------------------------------------------------

// The receiver's bytes: exactly the file's.
bool received_exact(Child& receiver, const std::string& path, const std::vector<uint8_t>& want) {
    const int wait_ms = 30000 + int(want.size() / 100);
    const std::string got = receiver.command(
        "wait " + std::to_string(want.size()) + " " + std::to_string(wait_ms) + " 10000", wait_ms + 10000);
    if (got.rfind("got", 0) != 0) {
        std::fprintf(stderr, "    the receiver: %s\n", got.c_str());
        return false;
    }
    const std::string bytes = read_file(path);
    const bool same = bytes.size() == want.size() && std::memcmp(bytes.data(), want.data(), want.size()) == 0;
    if (!same) {
        size_t at = 0;
        while (at < bytes.size() && at < want.size() && uint8_t(bytes[at]) == want[at]) ++at;
        std::fprintf(stderr, "    received %zu bytes of %zu, not the same from byte %zu on\n", bytes.size(),
                     want.size(), at);
    }
    return same;
}

bool program_dump(Program& p, const std::string& hex_name, double& cpu_s, double& seconds) {
    p.pty.type("b");
    if (!p.pty.wait_screen([](const TermScreen& s) { return row_has(s, 2, "Enter name of file to dump"); }, 20))
        return false;
    p.pty.type("C:\\" + hex_name);
    p.pty.drain(0.2);
    const double c0 = p.cpu();
    const double t0 = now_s();
    p.pty.type("\r");
    // The total's line, wherever the screen has scrolled it.
    const bool done = p.pty.wait_screen(
        [](const TermScreen& s) {
            for (int row = 20; row <= 25; ++row)
                if (row_has(s, row, "Total Bytes Sent ->")) return true;
            return false;
        },
        600);
    cpu_s = p.cpu() - c0;
    seconds = now_s() - t0;
    p.pty.type(" ");
    p.pty.wait_screen([](const TermScreen& s) { return row_has(s, 3, "Midi Reader/Saver"); }, 30);
    return done;
}

void BM_DumpCost(benchmark::State& state, int period, bool pace_off, bool busy_cores, bool sync = false) {
    constexpr size_t kMib = 4;
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        JackServer server(server_options(sync, period));
        if (!server_up(state, server)) return;
        const TempDir scratch;  // removed with what it holds
        const std::string& dir = scratch.path;
        const std::vector<uint8_t> data = sysex_mibs(kMib);
        const std::string syx = dir + "/big.syx";
        std::ofstream(syx, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        std::ofstream(dir + "/BIG.HEX", std::ios::binary) << hex_text(data);
        const std::string got_path = dir + "/got.bin";
        Child receiver({plain_tool(), "receive", "dst", got_path, "--block"}, "ready");
        Program program;
        std::vector<std::string> extra;
        if (pace_off) extra = {"--pace", "off"};
        if (!program.start(dir, extra)) {
            state.SkipWithError("the program did not start in its terminal");
            return;
        }
        server.connect("zemprax:out", "dst:in");
        Measure p, r;
        std::vector<double> sleeps;  // the program's sleeps (voluntary context switches) in each dump
        bool failed = false;
        for (int run = 0; run < kRuns; ++run) {
            receiver.command("reset", 5000);
            std::vector<std::string> args = {plain_tool(), "send", "src", syx, "--to", "dst:in"};
            if (!pace_off) args.insert(args.end(), {"--bytes-per-cycle", "8192"});
            double t0 = now_s();
            double ref_cpu = 0;
            {
                Child sender(args);
                const double c0 = process_cpu_seconds(sender.pid());
                double c1 = c0;
                // Its processor time up to its end (sampled while it lives).
                std::string done;
                while (done.empty()) {
                    done = sender.line(50);
                    const double c = process_cpu_seconds(sender.pid());
                    if (c > 0) c1 = c;
                    if (now_s() - t0 > 600) break;
                }
                ref_cpu = c1 - c0;
            }
            const bool ref_ok = received_exact(receiver, got_path, data);
            r.add(ref_ok, ref_cpu, double(data.size()) / (now_s() - t0));
            receiver.command("reset", 5000);
            double cpu = 0, seconds = 0;
            const long switches_before = status_number(program.pty.pid(), "voluntary_ctxt_switches");
            const bool sent = program_dump(program, "BIG.HEX", cpu, seconds);
            sleeps.push_back(double(status_number(program.pty.pid(), "voluntary_ctxt_switches") - switches_before));
            const bool ok = sent && received_exact(receiver, got_path, data);
            p.add(ok, cpu, seconds > 0 ? double(data.size()) / seconds : 0);
            if (!ok) {
                std::fprintf(stderr, "    run %d: the dump was not exact (title: %s)\n", run + 1,
                             program.pty.screen().title().c_str());
                if (ref_ok && losses_in(program.pty.screen().title()).empty()) failed = true;
            }
        }
        char what[80];
        std::snprintf(what, sizeof what, "dump 4 MiB, period %4d, %s%s%s", period, pace_off ? "--pace off" : "safe pace",
                      sync ? ", --sync" : "", busy_cores ? ", busy" : "");
        const Spread z = Spread::of(sleeps);
        char slept[120];
        std::snprintf(slept, sizeof slept, "   program's sleeps %.0f / %.0f / %.0f", z.min, z.median, z.max);
        std::fputs(line_of(what, p, r, slept).c_str(), stdout);
        std::fflush(stdout);
        const Spread pc = Spread::of(p.cpu), rc = Spread::of(r.cpu);
        state.counters["cpu_ratio"] = rc.median > 0 ? pc.median / rc.median : 0;
        state.counters["program_cpu_s"] = pc.median;
        program.pty.stop();
        if (failed) state.SkipWithError("a dump lost bytes untold where the plain sender's was exact");
    }
}
BENCHMARK_CAPTURE(BM_DumpCost, p1024_off, 1024, true, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DumpCost, p256_off, 256, true, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DumpCost, p256_safe, 256, false, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DumpCost, p1024_safe, 1024, false, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DumpCost, p256_off_busy, 256, true, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DumpCost, p256_off_sync, 256, true, false, true)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a capture at cable pace ---------------------------------------------------

// Writes one byte into the FIFO every 320 us for the given time (on a thread
// of the benchmark, at absolute times, so that the pace does not drift).
void feed_at_cable_pace(int fd, double seconds, size_t& written) {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long total = long(seconds * 3125);
    for (long i = 0; i < total; ++i) {
        next.tv_nsec += 320000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const uint8_t b = uint8_t(0xF8);  // timing clock: a byte a capture keeps
        if (write(fd, &b, 1) == 1) ++written;
    }
}

void BM_CablePaceCapture(benchmark::State& state, bool busy_cores) {
    constexpr double kSeconds = 10;
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        std::vector<double> program_share, cat_share;
        size_t exact = 0;
        for (int run = 0; run < kRuns; ++run) {
            const TempDir scratch;  // removed with what it holds
            const std::string& dir = scratch.path;
            const std::string fifo = dir + "/in.fifo";
            mkfifo(fifo.c_str(), 0600);
            // The reference: cat reading the FIFO into a file.
            {
                PtyChild cat;
                cat.start({"/bin/sh", "-c", "exec cat '" + fifo + "' > '" + dir + "/cat.bin'"}, dir);
                const int fd = open(fifo.c_str(), O_WRONLY);
                size_t written = 0;
                const double c0 = process_cpu_seconds(cat.pid()), t0 = now_s();
                feed_at_cable_pace(fd, kSeconds, written);
                cat_share.push_back((process_cpu_seconds(cat.pid()) - c0) / (now_s() - t0));
                close(fd);
                cat.wait_exit(5);
            }
            PtyChild program;
            if (!program.start({ZEMPRAX_BINARY, "--midi", "raw:" + fifo, "--drive", "C=" + dir, "--sound", "off"},
                               dir) ||
                !program.wait_for("General Midi", 20)) {
                state.SkipWithError("the program did not start");
                return;
            }
            program.type("\r");
            program.drain(0.3);
            program.type("m");
            if (!program.wait_screen([](const TermScreen& s) { return row_has(s, 2, "Press any key to stop"); }, 20)) {
                state.SkipWithError("the capture did not start");
                return;
            }
            program.drain(0.2);
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            size_t written = 0;
            const double c0 = process_cpu_seconds(program.pid()), t0 = now_s();
            std::thread feeder([&] { feed_at_cable_pace(fd, kSeconds, written); });
            while (now_s() - t0 < kSeconds) program.drain(0.05);
            feeder.join();
            program_share.push_back((process_cpu_seconds(program.pid()) - c0) / (now_s() - t0));
            program.drain(0.5);
            if (program.screen().row(1).find("Total bytes received = ") != std::string::npos &&
                program.screen().row(1).find(" " + std::to_string(written)) != std::string::npos)
                ++exact;
            close(fd);
            program.type(" ");
            program.drain(0.3);
            program.stop();
        }
        const Spread p = Spread::of(program_share), c = Spread::of(cat_share);
        std::printf(
            "capture at cable pace (3,125 bytes a second from a FIFO, %.0f s)%s: program %.2f / %.2f / %.2f %% of a "
            "core, every byte counted in %zu/%d runs   cat %.3f / %.3f / %.3f %%\n",
            kSeconds, busy_cores ? ", busy" : "", 100 * p.min, 100 * p.median, 100 * p.max, exact, kRuns, 100 * c.min,
            100 * c.median, 100 * c.max);
        std::fflush(stdout);
        state.counters["program_core_percent"] = 100 * p.median;
        state.counters["cat_core_percent"] = 100 * c.median;
        if (exact < size_t(kRuns)) state.SkipWithError("a byte was not counted");
    }
}
BENCHMARK_CAPTURE(BM_CablePaceCapture, idle, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CablePaceCapture, busy, true)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
