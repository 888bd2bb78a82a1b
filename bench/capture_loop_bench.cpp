// The capture's own cost per received byte, and the dump's per byte sent,
// apart from JACK (the dump's is at BM_DumpLoop below): the capture loop
// (Midi Reader/Saver) in process with the headless front end, on a card whose
// transport has handed it a burst of System Exclusive at once; from the first
// byte on the data port to the count line showing the last. The card keeps
// its own pacing (one byte per keyboard test beyond cable speed), so this is
// the rate the program takes bytes at when they wait. Every run checks the
// file byte for byte.
//
// Reference in the same run: a plain loop that turns the same bytes into the
// same HEX text and writes it through stdio. Printed: min/median/max of the
// capture's nanoseconds a byte over the runs, and the capture's rate against
// a JACK graph's (the plain libjack receiver's 5.3 MB/s on the dummy driver
// at 256 frames).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "jack_bench.h"
#include "midi/midi.h"

namespace {

using namespace bench;

// ZEMPRAX_LOOP_RUNS and ZEMPRAX_LOOP_MIB make it smaller (for an instruction
// count under callgrind).
const int kRuns = [] {
    const char* v = std::getenv("ZEMPRAX_LOOP_RUNS");
    return v ? std::max(1, std::atoi(v)) : 7;
}();
const size_t kMib = [] {  // what the card's input queue holds at once
    const char* v = std::getenv("ZEMPRAX_LOOP_MIB");
    return v ? size_t(std::clamp(std::atoi(v), 1, 8)) : size_t(8);
}();

// A transport that hands the card what it is told to, from the caller's thread,
// and takes every byte the card sends at once, checking it against `expect`.
class BurstTransport : public pc::MidiTransport {
public:
    bool start(Receiver r) override {
        receiver_ = std::move(r);
        return true;
    }
    void stop() override {}
    size_t try_send(const uint8_t* data, size_t count, size_t&) override {
        for (size_t i = 0; i < count; ++i, ++sent)
            if (sent >= expect.size() || data[i] != expect[sent]) ++wrong;
        return count;
    }
    std::vector<uint8_t> expect;
    size_t sent = 0, wrong = 0;
    std::string describe() const override { return "burst"; }
    void deliver(const std::vector<uint8_t>& data) {
        for (size_t at = 0; at < data.size(); at += 4096)
            receiver_(data.data() + at, std::min<size_t>(4096, data.size() - at));
    }

private:
    Receiver receiver_;
};

// One run's machine: the headless front end, and a card on a burst transport
// that the driver has opened.
struct LoopRun {
    host::Headless& screen = host::install_headless();
    BurstTransport* burst = nullptr;
    LoopRun() {
        VIDEO_INIT();
        KEYBRD_INIT();
        auto transport = std::make_unique<BurstTransport>();
        burst = transport.get();
        pc::install_card(0x330, 2, std::move(transport), pc::CardOptions{});
        MCC_OPEN(0x330, 2);
    }
    // The run's time a byte, when it ended in time and exact.
    static bool keep(bool exact, double seconds, size_t bytes, std::vector<double>& ns, const char* what) {
        MCC_CLOSE();
        pc::remove_card();
        if (seconds <= 0 || !exact) {
            std::fprintf(stderr, "  %s: not exact\n", what);
            return false;
        }
        ns.push_back(seconds * 1e9 / double(bytes));
        return true;
    }
};

// The runs: in each, the plain reference first (its time a byte into
// ns_plain), then the program's own run.
template <class Plain, class Program>
void each_run(benchmark::State& state, size_t bytes, std::vector<double>& ns_plain, Plain plain, Program program) {
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            const auto t0 = Clock::now();
            plain();
            ns_plain.push_back(seconds_since(t0) * 1e9 / double(bytes));
            program();
        }
    }
}

// After the last run: the machine and the scratch directory go.
void end_runs(const std::string& dir) {
    host::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void BM_CaptureLoop(benchmark::State& state) {
    const std::vector<uint8_t> data = sysex_mibs(kMib);
    char templ[] = "/tmp/zemprax-loop-XXXXXX";
    const std::string dir = mkdtemp(templ);
    std::string want;
    {
        HexWriter w{std::fopen((dir + "/WANT.HEX").c_str(), "wb")};
        for (uint8_t b : data) w.put(b);
        std::fclose(w.f);
        std::ifstream in(dir + "/WANT.HEX", std::ios::binary);
        want.assign(std::istreambuf_iterator<char>(in), {});
    }
    testing_support::boot_quiet_machine(dir);
    std::vector<double> ns_capture, ns_plain;
    bool failed = false;
    const auto plain = [&] {
        HexWriter w{std::fopen((dir + "/PLAIN.HEX").c_str(), "wb")};
        for (uint8_t b : data) w.put(b);
        std::fclose(w.f);
    };
    each_run(state, data.size(), ns_plain, plain, [&] {
        LoopRun machine;
        MCC_SET_NOSLIH();
        std::remove((dir + "/MidiFile.HEX").c_str());
        Clock::time_point t0;
        double seconds = -1;
        machine.screen.until([] { return capturing(); })
            .then([&] {
                t0 = Clock::now();
                machine.burst->deliver(data);
            })
            .until([&] { return count_shows(long(data.size())); }, 600000)
            .then([&] { seconds = seconds_since(t0); })
            .text(" ")
            .text("n");
        try {
            MIDIREADER();
        } catch (const host::ScriptEnded&) {
            seconds = -1;
        }
        std::ifstream in(dir + "/MidiFile.HEX", std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        if (!LoopRun::keep(got == want, seconds, data.size(), ns_capture, "capture")) failed = true;
    });
    end_runs(dir);
    const Spread c = Spread::of(ns_capture), p = Spread::of(ns_plain);
    constexpr double kJackBytesPerSecond = 5.3e6;
    std::printf(
        "capture loop, %zu MiB burst: %.0f / %.0f / %.0f ns a byte (%.2f MB/s at the median, %.2f of a JACK "
        "graph's 5.3 MB/s); plain HEX writer %.1f / %.1f / %.1f ns a byte\n",
        kMib, c.min, c.median, c.max, c.median > 0 ? 1e3 / c.median : 0.0,
        c.median > 0 ? 1e9 / c.median / kJackBytesPerSecond : 0.0, p.min, p.median, p.max);
    state.counters["capture_ns_per_byte_median"] = c.median;
    state.counters["plain_ns_per_byte_median"] = p.median;
    state.counters["capture_vs_jack_graph"] = c.median > 0 ? 1e9 / c.median / kJackBytesPerSecond : 0.0;
    if (failed) state.SkipWithError("a capture was not exact");
}
BENCHMARK(BM_CaptureLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// The Bulk Data Dump's own cost per byte sent, apart from JACK: from Enter on
// the file's name to the total's line, with a transport that takes every byte
// at once (the card unpaced, as with --pace off). Every run checks what the
// card sent byte for byte. Reference in the same run: a plain loop that reads
// the same HEX text through stdio and turns it into the same bytes.
void BM_DumpLoop(benchmark::State& state) {
    const std::vector<uint8_t> data = sysex_mibs(kMib);
    char templ[] = "/tmp/zemprax-dump-XXXXXX";
    const std::string dir = mkdtemp(templ);
    std::ofstream(dir + "/BIG.HEX", std::ios::binary) << testing_support::hex_text(data);
    testing_support::boot_quiet_machine(dir);
    std::vector<double> ns_dump, ns_plain;
    bool failed = false;
    const auto plain = [&] {
        std::vector<uint8_t> got;
        got.reserve(data.size());
        FILE* f = std::fopen((dir + "/BIG.HEX").c_str(), "rb");
        int hi = -1;
        for (int c; (c = std::getc(f)) != EOF;) {
            const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (v < 0) {
                hi = -1;
            } else if (hi < 0) {
                hi = v;
            } else {
                got.push_back(uint8_t(hi << 4 | v));
                hi = -1;
            }
        }
        std::fclose(f);
        if (got != data) failed = true;
    };
    each_run(state, data.size(), ns_plain, plain, [&] {
        LoopRun machine;
        machine.burst->expect = data;
        Clock::time_point t0;
        double seconds = -1;
        machine.screen.text("C:\\BIG.HEX")
            .then([&] { t0 = Clock::now(); })
            .enter()
            .until(
                [] {
                    const uint8_t* v = pc::video_memory();
                    return v[2 * (23 * 80 + 6)] == 'P';  // "      Press any key to continue..." on row 24
                },
                600000)
            .then([&] { seconds = seconds_since(t0); })
            .text(" ");
        try {
            BULKDATA();
        } catch (const host::ScriptEnded&) {
            seconds = -1;
        }
        const bool exact = machine.burst->sent == data.size() && machine.burst->wrong == 0;
        if (!LoopRun::keep(exact, seconds, data.size(), ns_dump, "dump")) failed = true;
    });
    end_runs(dir);
    const Spread d = Spread::of(ns_dump), p = Spread::of(ns_plain);
    std::printf("dump loop, %zu MiB: %.0f / %.0f / %.0f ns a byte; plain HEX reader %.1f / %.1f / %.1f ns a byte\n",
                kMib, d.min, d.median, d.max, p.min, p.median, p.max);
    state.counters["dump_ns_per_byte_median"] = d.median;
    state.counters["plain_ns_per_byte_median"] = p.median;
    if (failed) state.SkipWithError("a dump was not exact");
}
BENCHMARK(BM_DumpLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
