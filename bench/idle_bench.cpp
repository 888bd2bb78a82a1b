// Processor use of the program while it waits, as a share of one core over
// the measured time, in a pseudo-terminal with its terminal front end: the
// title screen and the menus with the simulated instrument, the menus and an
// idle capture (nothing arriving) on jackd; and the console alone, a loop
// that does nothing but ask keypressed() (tools/term_probe --poll). The
// reference in the same run: a plain libjack client waiting for MIDI
// (tools/jack_plain receive --block: only its process callback runs) on the
// same server. Five runs each, min / median
// / max; ZEMPRAX_IDLE_SECONDS sets the time of each (default 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "jack_bench.h"

namespace {

using namespace bench;

constexpr int kRuns = 5;
const std::string kZemprax = ZEMPRAX_BINARY;
const std::string kTitleMarker = "ZEMPRAX.EXE V0.01A";

double idle_seconds() {
    const char* v = std::getenv("ZEMPRAX_IDLE_SECONDS");
    const double s = v ? std::atof(v) : 3.0;
    return s > 0 ? s : 3.0;
}

// Share of one core a process used over the measured time.
double share_of(pid_t pid, const std::function<void(double)>& wait) {
    const double c0 = process_cpu_seconds(pid), t0 = now_s();
    wait(idle_seconds());
    return (process_cpu_seconds(pid) - c0) / (now_s() - t0);
}

// The program in its terminal, left as `reach` leaves it; its share of a core.
double program_share(const std::string& midi, const std::function<bool(PtyChild&)>& reach) {
    const TempDir scratch;  // removed with what it holds
    const std::string& dir = scratch.path;
    PtyChild child;
    double share = -1;
    if (child.start({kZemprax, "--midi", midi, "--sound", "off", "--drive", "C=" + dir}, dir) &&
        child.wait_for(kTitleMarker, 20) && reach(child)) {
        child.drain(0.5);  // the last paint gone out
        share = share_of(child.pid(), [&](double s) { child.drain(s); });
    }
    child.stop();
    return share;
}

bool at_title(PtyChild&) { return true; }
bool in_menus(PtyChild& c) {
    c.type(" ");
    return c.wait_for("Midi Reader/Saver", 10) || true;
}
bool in_capture(PtyChild& c) {
    c.type("\r");
    c.drain(0.3);
    c.type("m");
    if (c.wait_for("OverWrite", 2)) c.type("Y");
    return c.wait_screen(
        [](const TermScreen& s) { return s.row(2).find("Press any key to stop") != std::string::npos; }, 10);
}

struct Case {
    const char* what;
    std::string midi;
    bool (*reach)(PtyChild&);
};

void BM_Idle(benchmark::State& state, bool busy_cores) {
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        JackServer server(server_options(false));
        if (!server_up(state, server)) return;
        const Case cases[] = {
            {"title screen, simulated instrument", "sim", at_title},
            {"menus, simulated instrument", "sim", in_menus},
            {"menus, JACK", "jack", in_menus},
            {"capture with nothing arriving, JACK", "jack", in_capture},
        };
        std::vector<double> reference;
        std::vector<std::vector<double>> shares(std::size(cases));
        for (int run = 0; run < kRuns; ++run) {
            {
                Child waiting({plain_tool(), "receive", "ref", "/dev/null", "--block"}, "ready");
                reference.push_back(share_of(
                    waiting.pid(), [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }));
            }
            for (size_t i = 0; i < std::size(cases); ++i) {
                const double s = program_share(cases[i].midi, cases[i].reach);
                if (s >= 0) shares[i].push_back(s);
            }
        }
        const Spread r = Spread::of(reference);
        std::printf("idle%s: a plain libjack client waiting: %.3f / %.3f / %.3f %% of a core\n",
                    busy_cores ? ", busy" : "", 100 * r.min, 100 * r.median, 100 * r.max);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Spread s = Spread::of(shares[i]);
            std::printf("  %-38s %.3f / %.3f / %.3f %% of a core (%zu runs)   ratio to the plain client %.2f\n",
                        cases[i].what, 100 * s.min, 100 * s.median, 100 * s.max, shares[i].size(),
                        r.median > 0 ? s.median / r.median : 0);
            state.counters[std::string("percent_") + std::to_string(i)] = 100 * s.median;
        }
        state.counters["reference_percent"] = 100 * r.median;
        std::fflush(stdout);
    }
}
BENCHMARK_CAPTURE(BM_Idle, idle, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Idle, busy, true)->Iterations(1)->Unit(benchmark::kSecond);

// The console on its own: a loop that does nothing but ask keypressed(),
// millions of times (tools/term_probe --poll).
void BM_IdleKeypressedLoop(benchmark::State& state) {
    const std::string probe = std::string(ZEMPRAX_TOOLS_DIR) + "/term_probe";
    if (!executable(probe)) {
        state.SkipWithError(("not built: " + probe).c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<double> shares;
        for (int run = 0; run < kRuns; ++run) {
            PtyChild child;
            if (!child.start({probe, "--poll", "yes"}) || !child.wait_for("TERM PROBE", 10)) {
                state.SkipWithError("the probe did not start");
                return;
            }
            child.drain(0.5);
            shares.push_back(share_of(child.pid(), [&](double s) { child.drain(s); }));
            // A key typed into the loop still comes through.
            const size_t mark = child.output().size();
            child.type("a");
            if (!child.wait_for("last=61 1E", 5, mark)) state.SkipWithError("the key did not come through");
        }
        const Spread s = Spread::of(shares);
        std::printf("a keypressed() loop: %.3f / %.3f / %.3f %% of a core\n", 100 * s.min, 100 * s.median, 100 * s.max);
        state.counters["percent"] = 100 * s.median;
    }
}
BENCHMARK(BM_IdleKeypressedLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
