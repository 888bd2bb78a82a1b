// The bulk dump on JACK, as a user meets it: HEX files of 1 MiB and 16 MiB of
// System Exclusive (4,096-byte messages) dumped to a plain libjack receiver,
// on jackd started as users start it (asynchronous, --no-realtime -d dummy),
// with --sync, and asynchronous with every core of the machine busy.
//
// Each run sends the same bytes four times to the same receiver, one after
// the other: a plain libjack sender (tools/jack_plain: one event per message,
// each cycle as full as the port buffer takes), the program's Bulk Data Dump
// at --pace off, the plain sender at the default pace's 8 KiB a cycle, and
// the dump at the default pace. Every byte of every run is checked. A rate
// runs from the receiver's first byte to its last; printed are min/median/max
// over the runs and the ratio of the medians to the plain sender's at the same
// pace. A loaded server that is not real-time can drop a cycle for anyone, and
// its log names every client that was late (the receiver, mostly): a run in
// which the program's dump is not exact fails the benchmark when the plain
// sender's at the same pace was exact in that run, unless the server says the
// receiver was late and the program was not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "jack_bench.h"
#include "midi/midi.h"

namespace {

using namespace bench;

// At least 5 runs; ZEMPRAX_BENCH_RUNS asks for more (e.g. 20).
const int kRuns = [] {
    const char* v = std::getenv("ZEMPRAX_BENCH_RUNS");
    return v ? std::max(5, std::atoi(v)) : 5;
}();

struct Series {
    std::string name;
    std::vector<double> rates;  // bytes a second, exact runs
    std::vector<bool> exact;
    size_t late_self = 0, late_receiver = 0;  // cycles the server saw them late
};

// "got N SECONDS" from the receiver: the seconds, or -1.
double got_seconds(const std::string& answer) {
    std::istringstream in(answer);
    std::string word;
    size_t n = 0;
    double s = -1;
    if (!(in >> word >> n >> s) || word != "got") return -1;
    return s;
}

// True when the file holds exactly want; otherwise says how it differs.
bool same_file(const std::string& path, const std::vector<uint8_t>& want, const std::string& who) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    if (got == want) return true;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    std::fprintf(stderr, "  %s: not exact: %zu bytes arrived of %zu (%s), first difference at byte %zu\n", who.c_str(),
                 got.size(), want.size(), got.size() > want.size() ? "some twice" : "some lost", at);
    return false;
}

void BM_Dump(benchmark::State& state, bool sync, bool busy_cores) {
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        JackServer server(server_options(sync));
        Machine machine(host::JackPace::full());
        const std::string got_path = machine.dir + "/got.bin";
        Child receiver({plain_tool(), "receive", "dst", got_path}, "ready");
        bool failed = false;
        std::ostringstream report;
        for (size_t mib : {size_t(1), size_t(16)}) {
            const std::vector<uint8_t> data = sysex_mibs(mib);
            const std::string syx = machine.dir + "/big.syx";
            std::ofstream(syx, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
            {
                HexWriter w{std::fopen((machine.dir + "/BIG.HEX").c_str(), "wb")};
                for (uint8_t b : data) w.put(b);
                std::fclose(w.f);
            }
            // Given up after 10 s without a byte: a run that lost bytes is not waited
            // for minutes.
            const std::string wait = "wait " + std::to_string(data.size()) + " 120000 10000";
            Series plain, off, plain_paced, safe;
            plain.name = "plain libjack sender";
            off.name = "dump --pace off";
            plain_paced.name = "plain, 8 KiB a cycle";
            safe.name = "dump, default pace";
            // Whether the run was exact, or else explained by the server with
            // a receiver that was late and not the sender.
            auto record = [&](Series& s, double seconds, size_t mark, const std::string& client) {
                const bool exact = same_file(got_path, data, s.name) && seconds > 0;
                s.exact.push_back(exact);
                if (exact) s.rates.push_back(double(data.size()) / seconds);
                const size_t self = server.late_cycles(mark, client), receiver = server.late_cycles(mark, "dst");
                s.late_self += self;
                s.late_receiver += receiver;
                if (!exact)
                    std::fprintf(stderr,
                                 "    late cycles meanwhile: %zu of the sender, %zu of the receiver, %zu in all\n",
                                 self, receiver, server.late_cycles(mark));
                return exact || (self == 0 && server.late_cycles(mark) > 0);
            };
            auto send_plain = [&](Series& s, size_t per_cycle) {
                receiver.command("reset");
                std::vector<std::string> args = {plain_tool(), "send", "src", syx, "--to", "dst:in"};
                if (per_cycle) args.insert(args.end(), {"--bytes-per-cycle", std::to_string(per_cycle)});
                const size_t mark = server.log_mark();
                Child sender(args);
                const double seconds = got_seconds(receiver.command(wait, 130000));
                sender.line(10000);
                return record(s, seconds, mark, "src");
            };
            auto dump = [&](Series& s, host::JackPace pace) {
                machine.set_pace(pace);
                server.connect("zemprax:out", "dst:in");
                receiver.command("reset");
                const size_t mark = server.log_mark();
                double seconds = -1;
                machine.screen->text("C:\\BIG.HEX")
                    .enter()
                    .until(
                        [] {
                            const uint8_t* v = pc::video_memory();
                            return v[2 * (23 * 80 + 6)] == 'P';  // "      Press any key to continue..." on row 24
                        },
                        600000)
                    .then([&] { seconds = got_seconds(receiver.command(wait, 130000)); })
                    .text(" ");
                try {
                    BULKDATA();
                } catch (const host::ScriptEnded&) {
                    seconds = -1;
                }
                return record(s, seconds, mark, "zemprax");
            };
            // A dump that is neither exact nor explained fails the benchmark
            // when the plain sender at the same pace was exact in that run.
            for (int run = 0; run < kRuns; ++run) {
                bool plain_exact = send_plain(plain, 0) && plain.exact.back();
                if (!dump(off, host::JackPace::full()) && plain_exact) failed = true;
                plain_exact =
                    send_plain(plain_paced, host::JackPace::receivers().bytes_per_cycle) && plain_paced.exact.back();
                if (!dump(safe, host::JackPace::receivers()) && plain_exact) failed = true;
            }
            char line[400];
            for (Series* s : {&plain, &off, &plain_paced, &safe}) {
                const Spread p = Spread::of((s == &plain_paced || s == &safe) ? plain_paced.rates : plain.rates);
                const Spread r = Spread::of(s->rates);
                const size_t exact = size_t(std::count(s->exact.begin(), s->exact.end(), true));
                std::snprintf(line, sizeof line,
                              "%-5s %2zu MiB  %-22s %6.2f / %6.2f / %6.2f MB/s  ratio %.2f  exact %zu/%d  "
                              "late cycles: sender %zu, receiver %zu\n",
                              sync         ? "sync"
                              : busy_cores ? "busy"
                                           : "async",
                              mib, s->name.c_str(), r.min / 1e6, r.median / 1e6, r.max / 1e6,
                              p.median > 0 ? r.median / p.median : 0.0, exact, kRuns, s->late_self, s->late_receiver);
                report << line;
                const std::string key = std::to_string(mib) + "MiB_" +
                                        (s == &plain  ? "plain"
                                         : s == &off  ? "off"
                                         : s == &safe ? "default"
                                                      : "plain_paced");
                state.counters[key + "_median_MBps"] = r.median / 1e6;
                state.counters[key + "_exact_runs"] = double(exact);
                if (s == &off || s == &safe)
                    state.counters[key + "_vs_plain"] = p.median > 0 ? r.median / p.median : 0.0;
            }
            std::remove(syx.c_str());
        }
        std::fputs(report.str().c_str(), stdout);
        std::fflush(stdout);
        if (failed) state.SkipWithError("a dump was not exact, and the server did not say why or named the program");
    }
}
BENCHMARK_CAPTURE(BM_Dump, async, false, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dump, sync, true, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dump, async_every_core_busy, false, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
