// Start-up of the program on a terminal, as the user waits for it: from the
// start of the process (--midi sim) to the settled title screen (the last byte
// of it written, after which nothing more comes while the program waits for a
// key), as a ratio to starting and ending the smallest ncurses program
// (tools/ncurses_minimal: initscr, refresh, endwin) measured in the same run,
// both in a pseudo-terminal of 80 x 25. On an idle machine and with every core
// kept busy. Every run checks the screen it settled on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/measure.h"
#include "support/terminal_reader.h"

namespace {

using namespace testing_support;

const std::string kZemprax = ZEMPRAX_BINARY;
const std::string kMinimal = std::string(ZEMPRAX_TOOLS_DIR) + "/ncurses_minimal";
// What the settled title screen holds: the menu bar, the title, the last of
// the revision notes and the line at the bottom.
const char* const kTitleScreen[] = {"General Midi", "ZEMPRAX.EXE V0.01A", "Added <ESC> ability", "BETA TEST VERSION"};
constexpr double kQuietS = 0.3;  // nothing more for this long: the screen has settled
constexpr int kRuns = 15;

double minimal_run() {
    PtyChild child;
    const double t0 = now_s();
    if (!child.start({kMinimal})) return -1;
    if (child.wait_exit(10) != 0) return -1;
    return now_s() - t0;
}

// Seconds to the settled title screen; -1 when it did not come or was not the
// title screen.
double zemprax_run(const std::string& dir) {
    PtyChild child;
    const double t0 = now_s();
    if (!child.start({kZemprax, "--midi", "sim", "--sound", "off", "--lpt1", "none", "--drive", "C=" + dir}, dir))
        return -1;
    if (!child.wait_for(kTitleScreen[0], 10)) return -1;
    const double settled = child.wait_quiet(kQuietS, 10);
    if (settled < 0) return -1;
    for (const char* text : kTitleScreen)
        if (child.output().find(text) == std::string::npos) return -1;
    child.stop();
    return settled - t0;
}

void startup(benchmark::State& state, bool busy) {
    if (!executable(kZemprax) || !executable(kMinimal)) {
        state.SkipWithError(("not built: " + kZemprax + " or " + kMinimal).c_str());
        return;
    }
    const std::string dir = make_temp_dir();
    struct Remove {
        std::string dir;
        ~Remove() { std::filesystem::remove_all(dir); }
    } remove{dir};
    std::vector<double> refs, apps, ratios;
    for (auto _ : state) {
        std::unique_ptr<BusyCores> load;
        if (busy) load = std::make_unique<BusyCores>();
        minimal_run();  // the binaries and terminfo in the page cache
        zemprax_run(dir);
        for (int i = 0; i < kRuns; ++i) {
            const double ref = minimal_run();
            const double app = zemprax_run(dir);
            if (ref <= 0 || app <= 0) {
                state.SkipWithError("a start-up did not reach the settled title screen within 10 s");
                return;
            }
            refs.push_back(ref);
            apps.push_back(app);
            ratios.push_back(app / ref);
        }
        state.SetIterationTime(Spread::of(apps).median);
    }
    const Spread r = Spread::of(ratios), a = Spread::of(apps), m = Spread::of(refs);
    state.counters["ratio_min"] = r.min;
    state.counters["ratio_median"] = r.median;
    state.counters["ratio_max"] = r.max;
    state.counters["zemprax_ms_median"] = 1000 * a.median;
    state.counters["ncurses_ms_median"] = 1000 * m.median;
    std::printf(
        "start-up%s, %d runs: zemprax %.1f/%.1f/%.1f ms, ncurses minimal %.1f/%.1f/%.1f ms, "
        "ratio %.2f/%.2f/%.2f (min/median/max)\n",
        busy ? " with every core busy" : "", kRuns, 1000 * a.min, 1000 * a.median, 1000 * a.max, 1000 * m.min,
        1000 * m.median, 1000 * m.max, r.min, r.median, r.max);
}

void BM_StartupToSettledTitle(benchmark::State& state) { startup(state, false); }
void BM_StartupToSettledTitleBusyCores(benchmark::State& state) { startup(state, true); }
BENCHMARK(BM_StartupToSettledTitle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToSettledTitleBusyCores)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
