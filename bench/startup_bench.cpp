// Start-up of the program on a terminal: from the start of the process to the
// first full paint of the title screen, as a ratio to starting and ending the
// smallest ncurses program (tools/ncurses_minimal) in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/pty_child.h"

namespace {

using bench_support::PtyChild;
using bench_support::now_s;

const std::string kZemprax = ZEMPRAX_BINARY;
const std::string kMinimal = std::string(ZEMPRAX_TOOLS_DIR) + "/ncurses_minimal";
// The title screen's own text: on the screen once the first full paint is out.
const std::string kTitleMarker = "ZEMPRAX.EXE V0.01A";

double minimal_run() {
    PtyChild child;
    const double t0 = now_s();
    if (!child.start({kMinimal})) return -1;
    if (child.wait_exit(10) != 0) return -1;
    return now_s() - t0;
}

double zemprax_first_paint(const std::string& dir) {
    PtyChild child;
    const double t0 = now_s();
    if (!child.start({kZemprax, "--midi", "sim", "--sound", "off", "--drive", "C=" + dir}, dir)) return -1;
    if (!child.wait_for(kTitleMarker, 10)) return -1;
    const double t = now_s() - t0;
    child.stop();
    return t;
}

void BM_StartupToTitleScreen(benchmark::State& state) {
    if (!bench_support::executable(kZemprax)) {
        state.SkipWithError(("the program is not built yet: " + kZemprax).c_str());
        return;
    }
    if (!bench_support::executable(kMinimal)) {
        state.SkipWithError(("the reference program is not built: " + kMinimal).c_str());
        return;
    }
    const std::string dir = bench_support::make_temp_dir();
    double ref_total = 0, app_total = 0;
    int n = 0;
    for (auto _ : state) {
        const double ref = minimal_run();
        const double app = zemprax_first_paint(dir);
        if (ref < 0 || app < 0) {
            state.SkipWithError("a start-up did not complete (no title screen within 10 s)");
            return;
        }
        ref_total += ref;
        app_total += app;
        ++n;
        state.SetIterationTime(app);
    }
    state.counters["ncurses_ms"] = 1000 * ref_total / n;
    state.counters["zemprax_ms"] = 1000 * app_total / n;
    state.counters["ratio"] = app_total / ref_total;
}
BENCHMARK(BM_StartupToTitleScreen)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
