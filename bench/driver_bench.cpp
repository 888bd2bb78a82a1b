// Bytes a second through the driver and the card model with the loop cable:
// MCC_PUT out through the card's output queue and thread, back in through the
// input queue, the interrupt entry and the ring, out again with MCC_GET.
//
// Reference, measured in the same run: the same bytes through the same shape
// of plumbing without the emulation (a thread that echoes them back through two
// mutex-guarded queues). Printed as a ratio, and as a multiple of MIDI cable
// speed (3,125 bytes a second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/transports.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/machine.h"

namespace {

constexpr int kBlock = 4096;

void BM_DriverLoop(benchmark::State& state) {
    pc::reset_machine();
    std::string error;
    pc::CardOptions o;
    o.input_byte_us = 0;
    pc::install_card(0x330, 2, host::make_transport(host::midi_connection("loop"), error), o);
    if (MCC_OPEN(0x330, 2) != 1) {
        state.SkipWithError("card did not answer");
        return;
    }
    MCC_SET_RECEIVESLIH();
    MCC_COMMAND(0x3F);
    int64_t bytes = 0;
    for (auto _ : state) {
        int back = 0;
        for (int i = 0; i < kBlock; ++i) {
            MCC_PUT(uint8_t(i));
            while (MCC_GET() >= 0) ++back;
        }
        while (back < kBlock) {
            if (MCC_GET() >= 0)
                ++back;
            else
                pc::wait_for_event(1);
        }
        bytes += kBlock;
    }
    state.SetBytesProcessed(bytes);
    MCC_CLOSE();
    pc::remove_card();
}
BENCHMARK(BM_DriverLoop)->UseRealTime()->MinTime(1.0);

void BM_ThreadEchoReference(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv_out, cv_in;
    std::deque<uint8_t> out, in;
    bool stop = false;
    std::thread echo([&] {
        std::unique_lock lk(m);
        for (;;) {
            cv_out.wait(lk, [&] { return stop || !out.empty(); });
            if (stop) return;
            while (!out.empty()) {
                in.push_back(out.front());
                out.pop_front();
            }
            cv_in.notify_one();
        }
    });
    int64_t bytes = 0;
    for (auto _ : state) {
        int back = 0;
        for (int i = 0; i < kBlock; ++i) {
            std::unique_lock lk(m);
            bool was_empty = out.empty();
            out.push_back(uint8_t(i));
            if (was_empty) cv_out.notify_one();
            while (!in.empty()) {
                in.pop_front();
                ++back;
            }
        }
        std::unique_lock lk(m);
        while (back < kBlock) {
            cv_in.wait_for(lk, std::chrono::milliseconds(1), [&] { return !in.empty(); });
            while (!in.empty()) {
                in.pop_front();
                ++back;
            }
        }
        bytes += kBlock;
    }
    {
        std::lock_guard lk(m);
        stop = true;
    }
    cv_out.notify_one();
    echo.join();
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ThreadEchoReference)->UseRealTime()->MinTime(1.0);

// A delivery point with nothing pending, against a bare atomic load.
void BM_DeliveryPointIdle(benchmark::State& state) {
    pc::reset_machine();
    for (auto _ : state) pc::delivery_point();
}
BENCHMARK(BM_DeliveryPointIdle);

std::atomic<bool> g_flag{false};
void BM_AtomicLoadReference(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_flag.load(std::memory_order_acquire));
}
BENCHMARK(BM_AtomicLoadReference);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second;
            time[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rate;
    std::map<std::string, double> time;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double driver = 0, reference = 0;
    for (auto& [name, r] : reporter.rate) {
        if (name.rfind("BM_DriverLoop", 0) == 0) driver = r;
        if (name.rfind("BM_ThreadEchoReference", 0) == 0) reference = r;
    }
    if (driver > 0 && reference > 0) {
        std::printf("driver+card loop: %.0f bytes/s = %.2f x the thread echo reference = %.0f x MIDI cable speed\n",
                    driver, driver / reference, driver / 3125.0);
    }
    double idle = 0, load = 0;
    for (auto& [name, t] : reporter.time) {
        if (name == "BM_DeliveryPointIdle") idle = t;
        if (name == "BM_AtomicLoadReference") load = t;
    }
    if (idle > 0 && load > 0)
        std::printf("idle delivery point: %.2f ns = %.2f x a bare atomic load\n", idle, idle / load);
    benchmark::Shutdown();
    return 0;
}
