// The HEX file compare of two identical 50 MB HEX files against `cmp` on the
// same two files.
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

extern char** environ;

namespace {

using bench::seconds_of;

constexpr size_t kBytes = 50u * 1000 * 1000;

struct Data {
    std::string dir, one, two;
    Data() {
        std::string t = (std::filesystem::temp_directory_path() / "comparebench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        dir = t;
        one = dir + "/ONE.HEX";
        two = dir + "/TWO.HEX";
        std::string text;
        text.reserve(kBytes + 64);
        static const char hex[] = "0123456789ABCDEF";
        int line = 0;
        for (unsigned i = 0; text.size() < kBytes; ++i) {
            int b = static_cast<int>((i * 2654435761u) >> 25);  // 0..127
            if (i % 97 == 96) b = 0xF7;
            text += hex[b >> 4];
            text += hex[b & 15];
            text += ' ';
            if (b == 0xF7 || line == 15) {
                text += '\r';
                line = 0;
            } else {
                ++line;
            }
        }
        std::ofstream(one, std::ios::binary) << text;
        std::ofstream(two, std::ios::binary) << text;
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

int run_cmp(const Data& d) { return bench::run_tool({"cmp", d.one, d.two}); }

// Types the two names and the closing key; the whole command is timed, the
// typing included.
void compare_once(bool& ok) {
    auto& h = host::install_headless();
    h.until([&] { return h.row(2).find("file one") != std::string::npos; }).text("C:\\ONE.HEX").enter();
    h.until([&] { return h.row(5).find("file two") != std::string::npos; }).text("C:\\TWO.HEX").enter();
    h.until([&] { return h.dump().find("Press any key") != std::string::npos; }).then([&] {
        ok = h.dump().find("Total errors = 0 ") != std::string::npos;
    });
    h.text(" ");
    COMPAREHEXFILE();
}

void BM_CompareAgainstCmp(benchmark::State& state) {
    Data& d = data();
    run_cmp(d);  // warm the page cache
    double cmp = 0, cmpr = 0;
    bool ok = false;
    for (auto _ : state) {
        cmp += seconds_of([&] { if (run_cmp(d) != 0) std::abort(); });
        cmpr += seconds_of([&] { compare_once(ok); });
    }
    if (!ok) state.SkipWithError("the compare did not report equal files");
    double n = static_cast<double>(state.iterations());
    state.counters["cmp_ms"] = cmp / n * 1e3;
    state.counters["compare_ms"] = cmpr / n * 1e3;
    state.counters["ratio"] = cmpr / cmp;
}
BENCHMARK(BM_CompareAgainstCmp)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
