// Processor use of the program while it waits: idle in the menus (the key wait
// must sleep) and idle in a capture (the receive loop polls the card and the
// keyboard). Each is the program's processor time over the wall time, as a
// share of one core; the aims are under 1% in the menus and under 5% in a capture.
// ZEMPRAX_IDLE_SECONDS sets the measured time (default 10).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/terminal_reader.h"

namespace {

using namespace testing_support;

const std::string kZemprax = ZEMPRAX_BINARY;
const std::string kTitleMarker = "ZEMPRAX.EXE V0.01A";

double idle_seconds() {
    const char* v = std::getenv("ZEMPRAX_IDLE_SECONDS");
    double s = v ? std::atof(v) : 10.0;
    return s > 0 ? s : 10.0;
}

// Share of one core the program used while left alone for the measured time.
double measure(PtyChild& child, double seconds) {
    child.drain(0.5);  // let the last paint go out
    const double c0 = child.cpu_seconds();
    const double t0 = now_s();
    child.drain(seconds);
    const double c1 = child.cpu_seconds();
    const double t1 = now_s();
    return (c1 - c0) / (t1 - t0);
}

bool start(PtyChild& child, const std::string& dir) {
    return child.start({kZemprax, "--midi", "sim", "--sound", "off", "--drive", "C=" + dir}, dir) &&
           child.wait_for(kTitleMarker, 10);
}

void report(benchmark::State& state, const char* what, double share, double aim) {
    state.counters["core_percent"] = 100 * share;
    state.counters["aim_percent"] = 100 * aim;
    state.counters["share_of_aim"] = share / aim;
    std::fprintf(stderr, "%s: %.2f%% of a core (aim: under %.0f%%) %s\n", what, 100 * share, 100 * aim,
                 share < aim ? "ok" : "OVER");
}

void BM_IdleInMenus(benchmark::State& state) {
    if (!executable(kZemprax)) {
        state.SkipWithError(("the program is not built yet: " + kZemprax).c_str());
        return;
    }
    const std::string dir = make_temp_dir();
    for (auto _ : state) {
        PtyChild child;
        if (!start(child, dir)) {
            state.SkipWithError("no title screen within 10 s");
            return;
        }
        const double share = measure(child, idle_seconds());
        state.SetIterationTime(idle_seconds());
        report(state, "idle in the menus", share, 0.01);
    }
}
BENCHMARK(BM_IdleInMenus)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleInCapture(benchmark::State& state) {
    if (!executable(kZemprax)) {
        state.SkipWithError(("the program is not built yet: " + kZemprax).c_str());
        return;
    }
    const std::string dir = make_temp_dir();
    for (auto _ : state) {
        PtyChild child;
        if (!start(child, dir)) {
            state.SkipWithError("no title screen within 10 s");
            return;
        }
        // From the menu bar: Enter opens General Midi, Enter again starts
        // "Midi Reader/Saver"; Y overwrites a capture file left by an earlier run.
        child.type("\r");
        child.drain(0.3);
        const size_t mark = child.output().size();
        child.type("\r");
        const double end = now_s() + 5;
        bool running = false;
        while (!running && now_s() < end) {
            child.drain(0.1);
            if (child.output().find("OverWrite", mark) != std::string::npos) {
                child.type("Y");
                running = child.wait_for("stop Midi Reader", 5, mark);
            } else {
                running = child.output().find("stop Midi Reader", mark) != std::string::npos;
            }
        }
        if (!running) {
            state.SkipWithError("the capture did not start");
            return;
        }
        const double share = measure(child, idle_seconds());
        state.SetIterationTime(idle_seconds());
        report(state, "idle in a capture", share, 0.05);
        child.type(" ");  // end the capture
        child.drain(0.3);
    }
}
BENCHMARK(BM_IdleInCapture)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The console on its own: a loop that does nothing but ask keypressed(),
// millions of times (tools/term_probe --poll). Aim: under 5%.
void BM_IdleKeypressedLoop(benchmark::State& state) {
    const std::string probe = std::string(ZEMPRAX_TOOLS_DIR) + "/term_probe";
    if (!executable(probe)) {
        state.SkipWithError(("not built: " + probe).c_str());
        return;
    }
    for (auto _ : state) {
        PtyChild child;
        if (!child.start({probe, "--poll", "yes"}) || !child.wait_for("TERM PROBE", 10)) {
            state.SkipWithError("the probe did not start");
            return;
        }
        const double share = measure(child, idle_seconds());
        state.SetIterationTime(idle_seconds());
        report(state, "idle in a keypressed() loop", share, 0.05);
        // A key typed into the loop still comes through.
        const size_t mark = child.output().size();
        child.type("a");
        if (!child.wait_for("last=61 1E", 5, mark)) state.SkipWithError("the key did not come through");
    }
}
BENCHMARK(BM_IdleKeypressedLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
