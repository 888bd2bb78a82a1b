// `zemprax monitor` at the graph's rate, as a user runs it: a burst of 200,000
// notes (and a program change that ends it) sent as fast as JACK takes them
// by a plain libjack sender (tools/jack_plain), on jackd started as users
// start it (asynchronous) and with --sync, at periods 256 and 1024, idle and
// with every core busy. In each run, one after the other on the same bytes:
//
// - monitor: its lines to a file; every message must be a line, the last the
//   program change, and the summary must count 200,001 messages;
// - receive --all: the program's own command-line capture of the same bytes
//   to a .syx file, which must hold them all;
// - the plain libjack receiver (jack_plain receive --block), the cheapest a
//   client can be, which must get every byte.
//
// Printed: processor seconds of each receiving process from the sender's
// start to its last line or byte, min/median/max over the runs; the rates;
// the exact runs; the ratios monitor / plain and receive / plain (the
// monitor's work in the same proportion as the capture's). Any run that was
// not exact fails the benchmark. ZEMPRAX_BENCH_RUNS asks for more than five.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "jack_bench.h"

namespace {

using namespace bench;

const int kRuns = [] {
    const char* v = std::getenv("ZEMPRAX_BENCH_RUNS");
    return v ? std::max(5, std::atoi(v)) : 5;
}();
constexpr int kNotes = 200000;

std::string burst() {
    std::string s;
    for (int i = 0; i < kNotes; ++i) {
        s.push_back(static_cast<char>(0x90 | (i % 16)));
        s.push_back(static_cast<char>(i % 128));
        s.push_back(static_cast<char>(1 + i % 127));
    }
    return s + "\xCF\x7F";
}

size_t lines_in(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// A zemprax command with its standard output and error in files, on the
// server's client "zemprax"; ended with SIGINT.
struct Command {
    pid_t pid = -1;
    std::string out, err;
    Command(const std::string& dir, const std::string& args) : out(dir + "/out.txt"), err(dir + "/err.txt") {
        pid = spawn({"/bin/sh", "-c", "exec " + std::string(ZEMPRAX_BINARY) + " " + args + " > " + out + " 2> " + err},
                    nullptr, nullptr);
    }
    ~Command() { end(); }
    void end() {
        if (pid <= 0) return;
        kill(pid, SIGINT);
        wait_exit(pid, 20000);
        pid = -1;
    }
};

// Until done() holds, or nothing has changed at path for 10 s: the moment it
// held (now_s()), or -1.
template <class Done>
double until_done(const std::string& path, Done done) {
    size_t last = 0;
    double last_change = now_s();
    while (now_s() - last_change < 10) {
        if (done()) return now_s();
        const size_t n = file_size(path);
        if (n != last) {
            last = n;
            last_change = now_s();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

std::string words(const Measure& m) {
    const Spread c = Spread::of(m.cpu), r = Spread::of(m.rate);
    char s[160];
    std::snprintf(s, sizeof s, "%.3f / %.3f / %.3f s CPU, %.0f msg/s, exact %zu/%zu", c.min, c.median, c.max, r.median,
                  m.exact, m.runs);
    return s;
}

// One of the program's commands on the burst: its CPU from the sender's
// start until done().
template <class Done>
bool program_run(const std::string& dir, const std::string& args, const std::string& data, Done done, double& cpu,
                 double& rate, std::string& why) {
    Command c(dir, args);
    if (!JackServer::port_appears("zemprax:in")) {
        why = "zemprax:in did not appear";
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double c0 = process_cpu_seconds(c.pid);
    const double t0 = now_s();
    Child sender({plain_tool(), "send", "src", data, "--to", "zemprax:in"});
    const double t1 = until_done(c.out, [&] { return done(c.out); });
    cpu = process_cpu_seconds(c.pid) - c0;
    rate = t1 > t0 ? (kNotes + 1) / (t1 - t0) : 0;
    sender.line(10000);
    c.end();
    why = read_file(c.err);
    return t1 > 0;
}

void BM_Monitor(benchmark::State& state, bool sync, int period, bool busy_cores) {
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        JackServer server(server_options(sync, period));
        if (!server_up(state, server)) return;
        const TempDir scratch;
        const std::string& dir = scratch.path;
        const std::string bytes = burst();
        const std::string data = dir + "/burst.bin";
        std::ofstream(data, std::ios::binary) << bytes;
        Child reference({plain_tool(), "receive", "ref", dir + "/REF.BIN", "--block"}, "ready");
        Measure m, r, p;
        bool failed = false;
        for (int run = 0; run < kRuns; ++run) {
            double cpu = 0, rate = 0;
            std::string why;
            // monitor
            bool ok = program_run(
                dir, "monitor --midi jack", data,
                [](const std::string& out) {
                    const std::string text = read_file(out);
                    return text.size() > 40 && text.find("Program Change", text.size() - 60) != std::string::npos;
                },
                cpu, rate, why);
            const std::string lines = read_file(dir + "/out.txt");
            ok = ok && lines_in(lines) == size_t(kNotes) + 1 && why.find("monitor: 200,001 messages") != std::string::npos;
            m.add(ok, cpu, rate);
            if (!ok) std::fprintf(stderr, "    run %d: monitor not exact (%zu lines): %s\n", run + 1, lines_in(lines), why.c_str());
            failed = failed || !ok;
            // receive --all
            const std::string got = dir + "/got.syx";
            ok = program_run(
                dir, "receive " + got + " --all --midi jack -q", data,
                [&](const std::string&) { return file_size(got + ".part") == bytes.size() || file_size(got) == bytes.size(); },
                cpu, rate, why);
            const std::string kept = file_size(got) ? read_file(got) : read_file(got + ".part");
            ok = ok && kept == bytes;
            r.add(ok, cpu, rate);
            if (!ok) std::fprintf(stderr, "    run %d: receive not exact: %s\n", run + 1, why.c_str());
            failed = failed || !ok;
            std::remove(got.c_str());
            std::remove((got + ".part").c_str());
            // the plain receiver
            reference.command("reset", 5000);
            const double c0 = process_cpu_seconds(reference.pid());
            const double t0 = now_s();
            Child sender({plain_tool(), "send", "src", data, "--to", "ref:in"});
            const std::string said = reference.command("wait " + std::to_string(bytes.size()) + " 60000 10000", 70000);
            const double t1 = now_s();
            cpu = process_cpu_seconds(reference.pid()) - c0;
            sender.line(10000);
            ok = said.rfind("got", 0) == 0 && read_file(dir + "/REF.BIN") == bytes;
            p.add(ok, cpu, (kNotes + 1) / (t1 - t0));
            if (!ok) std::fprintf(stderr, "    run %d: the plain receiver was not exact: %s\n", run + 1, said.c_str());
        }
        const double mc = Spread::of(m.cpu).median, rc = Spread::of(r.cpu).median, pc = Spread::of(p.cpu).median;
        std::printf("monitor, period %4d, jackd %s%s:\n  monitor    %s   ratio to plain %.2f\n  receive    %s   "
                    "ratio to plain %.2f\n  plain      %s\n",
                    period, sync ? "--sync" : "async", busy_cores ? ", busy" : "", words(m).c_str(), pc > 0 ? mc / pc : 0,
                    words(r).c_str(), pc > 0 ? rc / pc : 0, words(p).c_str());
        std::fflush(stdout);
        state.counters["monitor_cpu_s"] = mc;
        state.counters["receive_cpu_s"] = rc;
        state.counters["plain_cpu_s"] = pc;
        state.counters["monitor_exact"] = double(m.exact);
        if (failed) state.SkipWithError("a run of the program was not exact");
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Monitor, p256_async, false, 256, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Monitor, p1024_async, false, 1024, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Monitor, p256_sync, true, 256, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Monitor, p256_async_busy, false, 256, true)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
