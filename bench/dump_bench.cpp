// The bulk dump of a 1 MiB HEX file to a JACK peer: every byte must arrive, in
// order. Its rate is measured against a minimal reference sender in the same
// run: the peer program sending the same bytes straight from a file, as fast as
// JACK takes them.
#include <benchmark/benchmark.h>

#include "jack_bench.h"
#include "midi/midi.h"

namespace {

using namespace bench;

void BM_BulkDump(benchmark::State& state) {
    JackServer server;
    Machine machine;
    std::vector<uint8_t> data = sysex_mib();
    std::string syx = write_temp("zemprax-bench-dump.syx", data);
    {
        HexWriter w{std::fopen((machine.dir + "/BIG.HEX").c_str(), "wb")};
        for (uint8_t b : data) w.put(b);
        std::fclose(w.f);
    }
    std::string record = machine.dir + "/received.bin";
    Peer dst({"--jack", "dst", "--record", record});
    Peer src({"--jack", "src"});

    double ref_s = 0, dump_s = 0;
    bool whole = false;
    for (auto _ : state) {
        // Reference: the peer's own sender.
        server.connect("src:out", "dst:in");
        auto t0 = Clock::now();
        src.send("syx " + syx);
        std::string got = dst.command("wait " + std::to_string(data.size()) + " 120000", 130000);
        ref_s = seconds_since(t0);
        src.line(120000);
        server.disconnect("src:out", "dst:in");
        if (got.rfind("got", 0) != 0) {
            state.SkipWithError("the reference sender did not get every byte through");
            break;
        }

        // The bulk dump.
        server.connect("zemprax:out", "dst:in");
        Clock::time_point d0;
        machine.screen->text("C:\\BIG.HEX")
            .then([&] { d0 = Clock::now(); })
            .enter()
            .until([] {
                const uint8_t* v = pc::video_memory();
                return v[2 * (23 * 80 + 6)] == 'P';  // "      Press any key to continue..." on row 24
            }, 300000)
            .then([&] {
                std::string r = dst.command("wait " + std::to_string(2 * data.size()) + " 120000", 130000);
                dump_s = seconds_since(d0);
                whole = r.rfind("got", 0) == 0;
            })
            .text(" ");
        try {
            BULKDATA();
        } catch (const host::ScriptEnded&) {
            state.SkipWithError("the dump did not end");
        }
        state.SetIterationTime(dump_s);
    }
    if (whole) {
        std::ifstream in(record, std::ios::binary);
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
        whole = got.size() == 2 * data.size() && std::equal(data.begin(), data.end(), got.begin()) &&
                std::equal(data.begin(), data.end(), got.begin() + static_cast<long>(data.size()));
    }
    if (!whole) state.SkipWithError("the peer did not receive every byte in order");
    state.counters["bytes_lost_or_out_of_order"] = whole ? 0 : 1;
    double rate = data.size() / dump_s, ref = data.size() / ref_s;
    state.counters["dump_bytes_per_s"] = rate;
    state.counters["reference_bytes_per_s"] = ref;
    state.counters["dump_vs_reference"] = rate / ref;
    state.counters["dump_vs_cable_speed"] = rate / 3125.0;
    state.counters["send_failed"] = static_cast<double>(pc::card()->stats().send_failed);
    std::remove(syx.c_str());
}
BENCHMARK(BM_BulkDump)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
