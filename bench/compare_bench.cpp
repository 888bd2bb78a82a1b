// Compare Files on two identical HEX files of 50 and of 200 MB, the program in
// a pseudo-terminal with its real terminal front end: from the Enter that
// accepts the second name to the totals on the screen, as a terminal shows
// them, against `cmp` on the same two files, run from start to end in the same
// run. Each size with the page cache warm, cold (both files dropped from the
// cache before each of the two), and warm with every core of the machine busy;
// the program's peak memory at each size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_bench.h"

namespace {

using namespace bench;

constexpr int kRuns = 5;

struct ComparePair {
    ScratchDir dir;
    std::string one, two;
    uint64_t groups = 0;
    explicit ComparePair(uint64_t bytes) : one(dir.path + "/ONE.HEX"), two(dir.path + "/TWO.HEX") {
        groups = write_hex_file(one, ~uint64_t(0), bytes, 97);
        write_hex_file(two, ~uint64_t(0), bytes, 97);
    }
};

ComparePair& pair(uint64_t bytes) {
    static ComparePair small(50u * 1000 * 1000), big(200u * 1000 * 1000);
    return bytes == 50u * 1000 * 1000 ? small : big;
}

bool prompt_shown(const TermScreen& s, int row, const char* which) {
    return row_has(s, row, std::string("Enter name of file ") + which + " to compare");
}

// One compare from the menu and back: the time from the Enter to the totals.
double compare_once(PtyChild& child, const ComparePair& p) {
    child.type("C");
    if (!child.wait_screen([](const TermScreen& s) { return prompt_shown(s, 2, "one"); }, 10)) return -1;
    child.type("C:\\ONE.HEX\r");
    if (!child.wait_screen([](const TermScreen& s) { return prompt_shown(s, 5, "two"); }, 10)) return -1;
    child.type("C:\\TWO.HEX");
    if (!child.wait_screen([](const TermScreen& s) { return row_has(s, 6, "C:\\TWO.HEX"); }, 10)) return -1;
    const std::string total = "Total bytes compared = " + std::to_string(p.groups);
    const double t0 = now_s();
    child.type("\r");
    if (!child.wait_screen(
            [&](const TermScreen& s) {
                const std::string all = s.text();
                return all.find(total) != std::string::npos && all.find("Total errors = 0 ") != std::string::npos;
            },
            120))
        return -1;
    const double t = now_s() - t0;
    child.type(" ");
    if (!child.wait_screen([](const TermScreen& s) { return row_has(s, 6, "Compare Files"); }, 10)) return -1;
    return t;
}

// Arguments: megabytes, warm (0), cold (1) or warm with every core busy (2).
void BM_CompareAgainstCmp(benchmark::State& state) {
    const uint64_t bytes = uint64_t(state.range(0)) * 1000 * 1000;
    const Condition condition = static_cast<Condition>(state.range(1));
    ComparePair& p = pair(bytes);
    PtyChild child;
    if (!start_at_general_midi(child, p.dir.path)) {
        state.SkipWithError("the program did not come up in the pseudo-terminal");
        return;
    }
    AgainstReference a;
    bool ok = true;
    for (auto _ : state)
        ok = run_against(
            kRuns, condition, {p.one, p.two},
            [&] {
                return tool_seconds({"cmp", p.one, p.two});
            },
            [&] { return compare_once(child, p); }, a);
    if (!ok) {
        std::fprintf(stderr, "%s\n", child.screen().text().c_str());
        state.SkipWithError("the totals did not show, or cmp failed");
        return;
    }
    state.counters["peak_rss_kb"] = double(peak_rss_kb(child.pid()));
    report_against(state, a, condition, "cmp", "compare",
                   "compare, two identical " + std::to_string(state.range(0)) + " MB files");
}
BENCHMARK(BM_CompareAgainstCmp)
    ->Args({50, 0})
    ->Args({50, 1})
    ->Args({50, 2})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({200, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
