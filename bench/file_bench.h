// What the file benchmarks share: a machine with no card whose drive C: is a
// scratch directory, a stopwatch, and running a reference tool on the files.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/options.h"

namespace bench {

inline void boot_quiet_machine(const std::string& drive_c) {
    host::Options opt;
    opt.midi = "none";
    opt.sound = "off";
    opt.lpt1 = "none";
    opt.drives = {{'C', drive_c}};
    std::string err;
    if (!host::boot(opt, err)) {
        std::fprintf(stderr, "boot: %s\n", err.c_str());
        std::abort();
    }
}

inline double seconds_of(auto&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a tool found on PATH with its output thrown away; its exit status.
inline int run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace bench
