// HEX Trak Lens on a HEX file of 1,000,000 and of 10,000,000 lines (49 and
// 490 MB), the program in a pseudo-terminal with its real terminal front end:
// from the Enter that accepts the file name to the first page on the screen (the
// title with the page count and all sixteen lines, as a terminal shows them),
// against `wc -l` on the same file, run from start to end in the same run. Each
// size with the page cache warm, cold (the file dropped from the cache before
// each of the two), and warm with every core of the machine busy; the
// program's peak memory at each size. Then End, Home and M on the big file.
//
// In this process, on the 1,000,000-line file: how many lines each refill of the
// page buffer reads (End, Home and M read only the pages they show).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_bench.h"
#include "hexfile/hexfile.h"
#include "host/headless.h"
#include "units/keybrd.h"

namespace {

using namespace bench;

constexpr int kRuns = 5;

// The first sixteen lines of a file (each without its 0x0D), as the viewer
// shows them.
std::vector<std::string> first_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 16 && std::getline(in, line, '\r')) lines.push_back(line.substr(0, 48));
    return lines;
}

struct ViewerFile {
    ScratchDir dir;
    std::string path;
    long lines;
    std::vector<std::string> head;
    explicit ViewerFile(long n) : path(dir.path + "/MIDIFILE.HEX"), lines(n) {
        write_hex_file(path, uint64_t(n), ~uint64_t(0), 0);
        head = first_lines(path);
    }
    long pages() const { return lines / 16 + 1; }
};

ViewerFile& file(long lines) {
    static ViewerFile small(1000000), big(10000000);
    return lines == small.lines ? small : big;
}

bool title_shows_page(const TermScreen& s, long page, long pages) {
    return row_has(s, 1, "Page: " + std::to_string(page) + " of " + std::to_string(pages) + " ");
}

// The first page as the user waits for it: the title and the sixteen lines.
bool first_page_shown(const TermScreen& s, const ViewerFile& f) {
    if (!title_shows_page(s, 1, f.pages())) return false;
    for (int j = 0; j < 16; ++j)
        if (!row_has(s, 5 + j, "\xE2\x95\x91 " + f.head[j])) return false;  // after the frame's left side
    return true;
}

// One look at the file through the viewer, from the menu and back: the time
// from the Enter to the first page.
double view_once(PtyChild& child, const ViewerFile& f) {
    child.type("H");
    if (!child.wait_screen([](const TermScreen& s) { return row_has(s, 2, "Enter name of file to Scan"); }, 10))
        return -1;
    const double t0 = now_s();
    child.type("\r");  // the name offered is C:\MIDIFILE.HEX
    if (!child.wait_screen([&](const TermScreen& s) { return first_page_shown(s, f); }, 120)) return -1;
    const double t = now_s() - t0;
    child.type("\x1b");
    if (!child.wait_screen([](const TermScreen& s) { return row_has(s, 8, "HEX Trak Lens"); }, 10)) return -1;
    return t;
}

// Time of one key in the viewer until the title shows the page.
double key_to_page(PtyChild& child, const std::string& key, long page, long pages) {
    const double t0 = now_s();
    child.type(key);
    if (!child.wait_screen([&](const TermScreen& s) { return title_shows_page(s, page, pages); }, 30)) return -1;
    return now_s() - t0;
}

// Arguments: lines, warm (0), cold (1) or warm with every core busy (2).
void BM_FirstPageAgainstWc(benchmark::State& state) {
    const long lines = state.range(0);
    const Condition condition = static_cast<Condition>(state.range(1));
    ViewerFile& f = file(lines);
    PtyChild child;
    if (!start_at_general_midi(child, f.dir.path)) {
        state.SkipWithError("the program did not come up in the pseudo-terminal");
        return;
    }
    AgainstReference a;
    bool ok = true;
    for (auto _ : state)
        ok = run_against(
            kRuns, condition, {f.path},
            [&] {
                return tool_seconds({"wc", "-l", f.path});
            },
            [&] { return view_once(child, f); }, a);
    if (!ok) {
        std::fprintf(stderr, "%s\n", child.screen().text().c_str());
        state.SkipWithError("the first page did not show, or wc failed");
        return;
    }
    state.counters["peak_rss_kb"] = double(peak_rss_kb(child.pid()));
    report_against(state, a, condition, "wc", "viewer",
                   "viewer first page, " + std::to_string(lines) + " lines (" +
                       std::to_string(std::filesystem::file_size(f.path) / 1000000) + " MB)");
}
BENCHMARK(BM_FirstPageAgainstWc)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({10000000, 0})
    ->Args({10000000, 1})
    ->Args({10000000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// End, Home and M on the 10,000,000-line file (warm), from the key to the title.
void BM_EndHomeMiddleKeys(benchmark::State& state) {
    ViewerFile& f = file(10000000);
    PtyChild child;
    if (!start_at_general_midi(child, f.dir.path)) {
        state.SkipWithError("the program did not come up in the pseudo-terminal");
        return;
    }
    warm_cache(f.path);
    std::vector<double> end, home, middle;
    bool failed = false;
    for (auto _ : state) {
        child.type("H");
        failed = !child.wait_screen([](const TermScreen& s) { return row_has(s, 2, "Enter name"); }, 10);
        child.type("\r");
        failed = failed || !child.wait_screen([&](const TermScreen& s) { return first_page_shown(s, f); }, 120);
        for (int run = 0; run < kRuns && !failed; ++run) {
            const double e = key_to_page(child, "\x1bOF", f.pages(), f.pages());
            const double h = key_to_page(child, "\x1bOH", 1, f.pages());
            const double m = key_to_page(child, "m", f.pages() / 2, f.pages());
            failed = e < 0 || h < 0 || m < 0;
            end.push_back(e * 1e3);
            home.push_back(h * 1e3);
            middle.push_back(m * 1e3);
            child.type("\x1bOH");
            failed = failed ||
                     !child.wait_screen([&](const TermScreen& s) { return title_shows_page(s, 1, f.pages()); }, 30);
        }
        child.type("\x1b");
    }
    if (failed) {
        state.SkipWithError("a key did not bring its page");
        return;
    }
    report(state, "end_ms", end);
    report(state, "home_ms", home);
    report(state, "m_ms", middle);
}
BENCHMARK(BM_EndHomeMiddleKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

// In this process: the lines each refill reads for End, Home and m. With page
// starts kept from the count, a refill reads only the pages it holds (at most
// 20 x 16 lines).
void BM_RefillReadsOnlyItsPages(benchmark::State& state) {
    ViewerFile& f = file(1000000);
    boot_quiet_machine(f.dir.path);
    const std::string pages = std::to_string(f.pages());
    int64_t most = 0;
    int32_t refills = 0;
    for (auto _ : state) {
        auto& h = host::install_headless();
        int64_t before = 0;
        auto step = [&] {
            most = std::max<int64_t>(most, TRAKLENSSTAT.LINESREAD - before);
            before = TRAKLENSSTAT.LINESREAD;
        };
        auto shows = [&](const std::string& page) {
            return [&h, page] { return h.row(1).find("Page: " + page + " of") != std::string::npos; };
        };
        h.until(shows("1")).then(step);
        h.ext(0x4F).until(shows(pages)).then(step);
        h.ext(0x47).until(shows("1")).then(step);
        h.text("m").until(shows(std::to_string(f.pages() / 2))).then(step);
        h.esc();
        KEY = CARRIAGERETURN;
        TRAKLENSFILE(ShortString("C:\\MIDIFILE.HEX"));
        refills = TRAKLENSSTAT.REFILLS;
    }
    host::shutdown();
    state.counters["refills"] = refills;
    state.counters["most_lines_per_refill"] = static_cast<double>(most);
    if (refills != 4 || most > 20 * 16) state.SkipWithError("a refill read more than its pages");
}
BENCHMARK(BM_RefillReadsOnlyItsPages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
