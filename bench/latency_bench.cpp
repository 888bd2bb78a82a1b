// From a byte to the screen, as a user meets it: a JACK peer (tools/midi_peer)
// sends one byte at a time, a quarter of a second apart; the program, in a
// pseudo-terminal with its terminal front end, capturing (Midi
// Reader/Saver), shows each byte's count on row 1. Measured: the time from
// the start of the peer's process cycle that wrote the byte (what the peer
// says of it) to the terminal showing the new count, 20 times, on jackd as
// users start it; the reference in the same run is a plain libjack receiver
// writing each byte to its terminal (tools/jack_plain receive /dev/stdout
// --hex --block). Printed: min/median/max for both, on an idle machine and with every
// core busy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "jack_bench.h"

namespace {

using namespace bench;

constexpr int kBytes = 20;

// When the peer's cycle that wrote the last byte began.
double written_at(Peer& peer) {
    const std::string s = peer.command("stamp", 5000);
    return s.rfind("stamp ", 0) == 0 ? std::atof(s.c_str() + 6) : -1;
}

// Reads the terminal until cond holds; the time it held, or -1 after 2 s.
double until_shown(PtyChild& pty, const std::function<bool()>& cond) {
    const double end = now_s() + 2;
    while (now_s() < end) {
        if (cond()) return now_s();
        pty.drain(0.0002);
    }
    return cond() ? now_s() : -1;
}

void BM_ByteToScreen(benchmark::State& state, bool busy_cores) {
    for (auto _ : state) {
        BusyCores busy(busy_cores);
        JackServer server(server_options(false));
        if (!server_up(state, server)) return;
        const TempDir scratch;  // removed with what it holds
        const std::string& dir = scratch.path;
        std::vector<double> program_ms, reference_ms;
        // The reference: a plain receiver writing HEX text to its terminal.
        {
            PtyChild ref;
            ref.start({plain_tool(), "receive", "ref", "/dev/stdout", "--hex", "--block"}, dir);
            ref.wait_for("ready", 10);
            Peer src({"--jack", "src", "--to", "ref:in"});
            ref.drain(0.3);
            for (int i = 0; i < kBytes; ++i) {
                const size_t mark = ref.output().size();
                src.send("hex 42");
                const double t1 = until_shown(ref, [&] { return ref.output().find("42 ", mark) != std::string::npos; });
                src.line(5000);
                const double t0 = written_at(src);
                if (t1 > 0 && t0 > 0) reference_ms.push_back((t1 - t0) * 1000);
                ref.drain(0.25);
            }
            ref.stop();
        }
        PtyChild program;
        if (!program.start({ZEMPRAX_BINARY, "--midi", "jack", "--drive", "C=" + dir, "--sound", "off"}, dir) ||
            !program.wait_for("General Midi", 20)) {
            state.SkipWithError("the program did not start");
            return;
        }
        program.type("\r");
        program.drain(0.3);
        program.type("m");
        if (!program.wait_screen(
                [](const TermScreen& s) { return s.row(2).find("Press any key to stop") != std::string::npos; }, 20)) {
            state.SkipWithError("the capture did not start");
            return;
        }
        {
            Peer src({"--jack", "src", "--to", "zemprax:in"});
            program.drain(0.3);
            for (int i = 1; i <= kBytes; ++i) {
                char want[48];
                std::snprintf(want, sizeof want, "Total bytes received = %15d", i);
                src.send("hex 42");
                const double t1 =
                    until_shown(program, [&] { return program.screen().row(1).find(want) != std::string::npos; });
                src.line(5000);
                const double t0 = written_at(src);
                if (t1 > 0 && t0 > 0) program_ms.push_back((t1 - t0) * 1000);
                program.drain(0.25);
            }
        }
        program.type(" ");
        program.drain(0.3);
        program.stop();
        const Spread p = Spread::of(program_ms), r = Spread::of(reference_ms);
        std::printf(
            "byte to screen%s: program %.2f / %.2f / %.2f ms (%zu of %d shown)   plain receiver %.2f / %.2f / %.2f ms "
            "(%zu of %d)   ratio of the medians %.2f\n",
            busy_cores ? ", busy" : "", p.min, p.median, p.max, program_ms.size(), kBytes, r.min, r.median, r.max,
            reference_ms.size(), kBytes, r.median > 0 ? p.median / r.median : 0);
        std::fflush(stdout);
        state.counters["program_median_ms"] = p.median;
        state.counters["program_max_ms"] = p.max;
        state.counters["reference_median_ms"] = r.median;
        if (program_ms.size() < size_t(kBytes)) state.SkipWithError("a byte did not show within 2 s");
    }
}
BENCHMARK_CAPTURE(BM_ByteToScreen, idle, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ByteToScreen, busy, true)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
