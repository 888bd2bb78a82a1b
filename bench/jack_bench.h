// Pieces of the MIDI benchmarks: the JACK server as users start it, the peer
// and the plain libjack programs (support/: the same as the tests'), and a
// machine with the headless front end and a card on the JACK transport.
#pragma once
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/headless.h"
#include "host/jack_transport.h"
#include "host/options.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/console.h"
#include "shell/zemprax.h"
#include "support/jack_server.h"
#include "support/machine.h"
#include "support/measure.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "support/terminal_reader.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace bench {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// The server of a benchmark: false, and the benchmark skipped with the
// server's reason, when it did not start.
inline bool server_up(benchmark::State& state, const JackServer& server) {
    if (server.running()) return true;
    state.SkipWithError(server.error().c_str());
    return false;
}

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// jackd as users start it (asynchronous) or with --sync, what it says kept
// for the late cycles it names.
inline testing_support::JackOptions server_options(bool sync, int period = 256) {
    testing_support::JackOptions o;
    o.asynchronous = !sync;
    o.period = period;
    o.keep_log = true;
    return o;
}

// The runs of one side of a comparison: the processor seconds and rates of
// the exact ones, and how many were.
struct Measure {
    std::vector<double> cpu, rate;
    size_t exact = 0, runs = 0;
    void add(bool ok, double cpu_s, double per_s) {
        ++runs;
        if (!ok) return;
        ++exact;
        cpu.push_back(cpu_s);
        rate.push_back(per_s);
    }
};

// A helper program driven one line at a time (tools/jack_plain).
using Child = testing_support::LineProgram;
// The peer program (tools/midi_peer).
using Peer = testing_support::MidiPeer;
// The plain libjack references (tools/jack_plain).
inline std::string plain_tool() { return testing_support::plain_jack_tool(); }

// Until the capture file at path holds all but the capture's last buffer of
// want bytes (the file follows the capture within its 513-byte buffer and
// the disk cache's 2 ms), reading the program's terminal meanwhile: the
// moment it did (now_s()), or -1 once it stood still for 10 s.
inline double wait_for_capture_file(testing_support::PtyChild& program, const std::string& path, size_t want) {
    size_t last = 0;
    double last_change = testing_support::now_s();
    while (testing_support::now_s() - last_change < 10) {
        program.drain(0.002);
        const size_t n = testing_support::file_size(path);
        if (n != last) {
            last = n;
            last_change = testing_support::now_s();
        }
        if (n + 600 >= want) return testing_support::now_s();
    }
    return -1;
}

// The program's machine with the card on the JACK transport (client "zemprax"),
// with the card's own pacing, as the program runs it: received bytes reach the
// data port at cable speed and, beyond that, one at each keyboard test once the
// byte before was read, so the capture takes them as fast as its loop runs.
struct Machine {
    std::string dir;
    host::Headless* screen = nullptr;
    explicit Machine(host::JackPace pace = host::JackPace::receivers()) {
        char templ[] = "/tmp/zemprax-bench-XXXXXX";
        dir = mkdtemp(templ);
        testing_support::boot_quiet_machine(dir);
        screen = &host::install_headless();
        STARTUP();
        set_pace(pace);
    }
    // A card on a new JACK client with this pace, opened by the driver.
    void set_pace(host::JackPace pace) {
        MCC_CLOSE();
        pc::remove_card();  // the client name is free again
        std::string error;
        auto t = host::make_jack_transport("", error, pace);
        if (!t) throw std::runtime_error(error);
        pc::install_card(0x330, 2, std::move(t), pc::CardOptions{});
        MCC_OPEN(0x330, 2);
        MCC_SET_NOSLIH();
    }
    ~Machine() {
        MCC_CLOSE();
        host::shutdown();
        if (chdir("/tmp") != 0) {
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// True when the capture's count line shows n (read from the video buffer itself,
// cheap enough to ask on every key test of the capture loop).
inline bool count_shows(long n) {
    char want[48];
    std::snprintf(want, sizeof want, "Total bytes received = %15ld", n);
    const uint8_t* v = pc::video_memory();
    for (int i = 0; i < 38; ++i)
        if (v[2 * i] != static_cast<uint8_t>(want[i])) return false;
    return true;
}

inline bool capturing() {
    const uint8_t* v = pc::video_memory();
    const char* t = " Press any key to stop Midi Reader ";
    int x = (80 - static_cast<int>(std::strlen(t))) / 2;
    for (int i = 0; t[i]; ++i)
        if (v[2 * (80 + x + i)] != static_cast<uint8_t>(t[i])) return false;
    return pc::card() && pc::card()->uart_mode();
}

inline std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = std::filesystem::temp_directory_path() / (name + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// The writing rule of the capture file, for the reference receiver and checks.
struct HexWriter {
    FILE* f;
    int line = 0;
    void put(uint8_t b) {
        static const char d[] = "0123456789ABCDEF";
        char g[4] = {d[b >> 4], d[b & 15], ' ', '\r'};
        bool end = b == 0xF7 || line == 15;
        std::fwrite(g, 1, end ? 4 : 3, f);
        line = end ? 0 : line + 1;
    }
};

}  // namespace bench
