// Whole-screen copies as the menus make them on every key: WRITESCR and READSCR
// with the colour adapter's retrace-synchronised cell access, against a plain
// 4000-byte copy measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/headless.h"
#include "pc/console.h"
#include "units/video.h"

namespace {

SCREENS g_image;

// Each benchmark calls this because a filter may leave out the others; the static flag makes later
// calls return at once.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    host::install_headless();
    VIDEO_INIT();
    // Each row repeats A to Z across its columns, so x = 27 holds 'B'. The second byte is the same
    // in all cells.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) g_image.POSITION[y][x] = {static_cast<uint8_t>('A' + x % 26), 0x1F};
}

void BM_WriteScr(benchmark::State& state) {
    setup();
    for (auto _ : state) WRITESCR(g_image);
}
BENCHMARK(BM_WriteScr);

void BM_ReadScr(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        READSCR(g_image);
        // Makes the compiler treat the image as used, so work on it cannot be dropped as having no
        // effect.
        benchmark::DoNotOptimize(g_image);
    }
}
BENCHMARK(BM_ReadScr);

void BM_PlainCopy(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        // 4000 is 80 x 25 cells of 2 bytes. ClobberMemory makes the stores count as seen, or the
        // repeated copy could be optimised away.
        std::memcpy(pc::video_memory(), &g_image.POSITION[0][0], 4000);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopy);

// Mean seconds per call over n calls, loop included; n must be above 0.
template <typename F>
double seconds_per(F f, int n) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Needed here as well, since a filter may have run no benchmark.
    setup();
    // The plain copy gets 200000 rounds against 2000 below, so that its much shorter time is still
    // measurable.
    const double plain = seconds_per(
        [] {
            std::memcpy(pc::video_memory(), &g_image.POSITION[0][0], 4000);
            benchmark::ClobberMemory();
        },
        200000);
    const double write = seconds_per([] { WRITESCR(g_image); }, 2000);
    const double read = seconds_per([] { READSCR(g_image); }, 2000);
    // Seconds become microseconds and milliseconds here: 50e-6 s against 1e-7 s prints as 50.0 us
    // and 500x.
    std::printf(
        "screen copy: WRITESCR %.1f us (%.0fx a plain copy), READSCR %.1f us (%.0fx); "
        "one menu key costs about %.2f ms of copying\n",
        write * 1e6, write / plain, read * 1e6, read / plain, (write + read) * 1e3);
    benchmark::Shutdown();
    return 0;
}
