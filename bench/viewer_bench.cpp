// The HEX viewer on a 1,000,000-line HEX file: the line count against `wc -l`
// on the same file, and how much of the file End, Home and M read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "file_bench.h"
#include "hexfile/hexfile.h"
#include "host/headless.h"
#include "host/options.h"
#include "units/keybrd.h"

extern char** environ;

namespace {

using bench::seconds_of;

constexpr int kLines = 1000000;

struct Data {
    std::string dir, file;
    Data() {
        std::string t = (std::filesystem::temp_directory_path() / "viewerbench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        dir = t;
        file = dir + "/BIG.HEX";
        std::ofstream o(file, std::ios::binary);
        std::string line;
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < kLines; ++i) {
            line.clear();
            for (int g = 0; g < 16; ++g) {
                int b = (i * 7 + g * 13) & 0x7F;
                line += hex[b >> 4];
                line += hex[b & 15];
                line += ' ';
            }
            line += '\r';
            o << line;
        }
        bench::boot_quiet_machine(dir);
    }
    ~Data() {
        host::shutdown();
        std::filesystem::remove_all(dir);
    }
};

Data& data() {
    static Data d;
    return d;
}

void run_wc(const std::string& file) { bench::run_tool({"wc", "-l", file}); }

void BM_CountAgainstWc(benchmark::State& state) {
    Data& d = data();
    run_wc(d.file);  // warm the page cache
    double wc = 0, count = 0;
    int32_t lines = 0;
    for (auto _ : state) {
        wc += seconds_of([&] { run_wc(d.file); });
        count += seconds_of([&] { lines = TEXTFILESIZE(ShortString("C:\\BIG.HEX")); });
    }
    if (lines != kLines) state.SkipWithError("wrong line count");
    double n = static_cast<double>(state.iterations());
    state.counters["wc_ms"] = wc / n * 1e3;
    state.counters["count_ms"] = count / n * 1e3;
    state.counters["ratio"] = count / wc;
}
BENCHMARK(BM_CountAgainstWc)->Unit(benchmark::kMillisecond)->Iterations(10);

// One run of the viewer with End, Home, m (to the middle) and Escape. Counts the
// lines each refill reads; with page starts kept from the count, a refill reads
// only the pages it holds (at most 20 x 16 lines).
void BM_EndHomeMiddle(benchmark::State& state) {
    data();  // the file and the machine
    int64_t most = 0;
    int32_t refills = 0;
    double view = 0, count = 0;
    for (auto _ : state) {
        auto& h = host::install_headless();
        int64_t before = 0;
        auto step = [&] {
            most = std::max<int64_t>(most, TRAKLENSSTAT.LINESREAD - before);
            before = TRAKLENSSTAT.LINESREAD;
        };
        h.until([&] { return h.row(1).find("Page: 1 of 62501") != std::string::npos; }).then(step);
        h.ext(0x4F).until([&] { return h.row(1).find("Page: 62501 of") != std::string::npos; }).then(step);
        h.ext(0x47).until([&] { return h.row(1).find("Page: 1 of") != std::string::npos; }).then(step);
        h.text("m").until([&] { return h.row(1).find("Page: 31250 of") != std::string::npos; }).then(step);
        h.esc();
        KEY = CARRIAGERETURN;
        view += seconds_of([&] { TRAKLENSFILE(ShortString("C:\\BIG.HEX")); });
        refills = TRAKLENSSTAT.REFILLS;
        count += seconds_of([&] { (void)TEXTFILESIZE(ShortString("C:\\BIG.HEX")); });
    }
    double n = static_cast<double>(state.iterations());
    state.counters["refills"] = refills;
    state.counters["most_lines_per_refill"] = static_cast<double>(most);
    state.counters["view_ms"] = view / n * 1e3;
    state.counters["browse_ms_beyond_count"] = (view - count) / n * 1e3;
    if (refills != 4 || most > 20 * 16) state.SkipWithError("a refill read more than its pages");
}
BENCHMARK(BM_EndHomeMiddle)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
