// What the file benchmarks share: generated HEX files in a scratch directory,
// the page cache made warm or cold for them, the program run in a
// pseudo-terminal with its real terminal front end up to its menu, a reference
// tool timed from its start to its end, and min/median/max of the runs.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/options.h"
#include "support/machine.h"
#include "support/measure.h"
#include "support/terminal_reader.h"

extern char** environ;

namespace bench {

using namespace testing_support;

inline double seconds_of(auto&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A scratch directory under $TMPDIR (or /tmp), removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string t = (std::filesystem::temp_directory_path() / "zemprax-files-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        path = t;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// A HEX file as the capture writes it: each byte as two digits and a blank, a
// 0x0D after every sixteenth group and after each F7. The bytes come from a
// fixed pseudo-random sequence (0x00..0x7F, an F7 every f7_every bytes when
// f7_every > 0); the text is made in pieces and written as it grows. Returns the
// number of groups written.
inline uint64_t write_hex_file(const std::string& path, uint64_t lines_wanted, uint64_t bytes_wanted,
                               unsigned f7_every) {
    static const char hex[] = "0123456789ABCDEF";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::string text;
    text.reserve((1 << 20) + 64);
    uint64_t lines = 0, size = 0, i = 0;
    int group = 0;
    uint32_t x = 2463534242u;
    for (; lines < lines_wanted && size + text.size() < bytes_wanted; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        unsigned b = x & 0x7F;
        if (f7_every && i % f7_every == f7_every - 1) b = 0xF7;
        text += hex[b >> 4];
        text += hex[b & 15];
        text += ' ';
        if (b == 0xF7 || group == 15) {
            text += '\r';
            group = 0;
            ++lines;
        } else {
            ++group;
        }
        if (text.size() >= (1 << 20)) {
            if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
            size += text.size();
            text.clear();
        }
    }
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();
    return i;
}

// The part of the file in the page cache now (0..1).
inline double cached_part(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        ::close(fd);
        return 0;
    }
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = (size_t(st.st_size) + page - 1) / page;
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    std::vector<unsigned char> in(pages);
    size_t resident = 0;
    if (::mincore(map, size_t(st.st_size), in.data()) == 0)
        for (unsigned char v : in) resident += v & 1;
    ::munmap(map, size_t(st.st_size));
    return double(resident) / double(pages);
}

// Takes the file out of the page cache (written back first), so that the next
// read comes from the disk. Returns the part of it still cached afterwards.
inline double drop_from_cache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return cached_part(path);
}

// Reads the whole file once, so that it is in the page cache.
inline void warm_cache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// Runs a tool found on PATH with its output thrown away: its exit status, and
// the time from its start to its end in *seconds.
inline int run_tool(std::vector<std::string> args, double* seconds = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const double t0 = now_s();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    int st = 0;
    waitpid(pid, &st, 0);
    if (seconds) *seconds = now_s() - t0;
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Min, median and max of some times as counters named prefix_min and so on.
inline void report(benchmark::State& state, const std::string& prefix, const std::vector<double>& v) {
    const Spread s = Spread::of(v);
    state.counters[prefix + "_min"] = s.min;
    state.counters[prefix + "_median"] = s.median;
    state.counters[prefix + "_max"] = s.max;
}

// What the runs meet: the files in the page cache, out of it, or in it with
// every core of the machine busy with other work.
enum class Condition : int { Warm = 0, Cold = 1, Busy = 2 };

inline const char* condition_name(Condition c) {
    return c == Condition::Cold ? "cold cache" : c == Condition::Busy ? "warm cache, every core busy" : "warm cache";
}

// The program against a reference tool on the same files, in the same run:
// runs times each, in turn (which of the two goes first alternates), each
// measure with the files made warm or cold just before it. A measure returns
// seconds, or a negative value when it failed.
struct AgainstReference {
    std::vector<double> reference_ms, program_ms, ratio;
    double cached_after_drop = 0;  // the most of a file left in the cache (cold)
};

inline bool run_against(int runs, Condition condition, const std::vector<std::string>& files,
                        const std::function<double()>& reference, const std::function<double()>& program,
                        AgainstReference& out) {
    const bool cold = condition == Condition::Cold;
    // Cold means out of this system's page cache. Under a virtual machine the
    // host may still hold the disk's blocks after their first read: one read
    // before the runs gives every run the same start.
    if (cold)
        for (const std::string& f : files) warm_cache(f);
    std::unique_ptr<BusyCores> load;
    if (condition == Condition::Busy) load = std::make_unique<BusyCores>();
    for (int run = 0; run < runs; ++run) {
        double r = 0, p = 0;
        for (int turn = 0; turn < 2; ++turn) {
            for (const std::string& f : files) {
                if (cold)
                    out.cached_after_drop = std::max(out.cached_after_drop, drop_from_cache(f));
                else
                    warm_cache(f);
            }
            const bool reference_now = (turn == 0) == (run % 2 == 0);
            const double t = reference_now ? reference() : program();
            if (t < 0) return false;
            (reference_now ? r : p) = t;
        }
        out.reference_ms.push_back(r * 1e3);
        out.program_ms.push_back(p * 1e3);
        out.ratio.push_back(p / r);
    }
    return true;
}

// The counters of a comparison, and one line for the reader of the output.
inline void report_against(benchmark::State& state, const AgainstReference& a, Condition condition,
                           const std::string& reference, const std::string& program, const std::string& what) {
    report(state, reference + "_ms", a.reference_ms);
    report(state, program + "_ms", a.program_ms);
    report(state, "ratio", a.ratio);
    if (condition == Condition::Cold) state.counters["cached_after_drop"] = a.cached_after_drop;
    const Spread r = Spread::of(a.ratio), ms = Spread::of(a.program_ms), ref = Spread::of(a.reference_ms);
    std::printf("%s, %s: %.2f/%.2f/%.2f x %s (min/median/max of %zu runs; median %.1f ms against %.1f ms)\n",
                what.c_str(), condition_name(condition), r.min, r.median, r.max, reference.c_str(), a.ratio.size(),
                ms.median, ref.median);
    std::fflush(stdout);
}

// A reference tool's time from its start to its end, in seconds; negative when
// it did not end with exit status 0.
inline double tool_seconds(std::vector<std::string> args) {
    double t = 0;
    return run_tool(std::move(args), &t) == 0 ? t : -1;
}

// The program in an 80 x 25 pseudo-terminal with its terminal front end, on the
// simulated instrument, drive C: on dir, the General Midi pull-down open.
inline bool start_at_general_midi(PtyChild& child, const std::string& dir) {
    if (!child.start({ZEMPRAX_BINARY, "--midi", "sim", "--sound", "off", "--lpt1", "none", "--drive", "C=" + dir}, dir))
        return false;
    if (!child.wait_screen([](const TermScreen& s) { return s.text().find("ZEMPRAX.EXE") != std::string::npos; }, 20))
        return false;
    child.type("\r");
    return child.wait_screen([](const TermScreen& s) { return row_has(s, 8, "HEX Trak Lens"); }, 10);
}

}  // namespace bench
