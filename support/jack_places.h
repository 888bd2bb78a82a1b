// jackd2 keeps one table of running servers for the whole machine
// (/dev/shm/jack-shm-registry), with eight places. A server that does not end
// cleanly (killed, crashed, its test stopped at a time-out) keeps its place,
// and only a server started later under the same name takes it back. Once
// eight such leftovers have gathered no jackd can start at all ("Too many
// servers"), whoever starts it. reclaim_stale_jack_servers() frees the places
// of this user's servers that are no longer running, the way jackd itself
// does: it starts a jackd under each leftover's name and ends it cleanly.
// Servers that run are never touched.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace jack_registry {

struct Entry {
    pid_t pid;
    std::string name;  // the server's name, as given to jackd -n
};

// The places of the table held by this user's servers. The table's header:
// magic "JACK", protocol, type, size, header length, entry length, then the
// places: a pid and a name "jack-UID:NAME:" of 257 bytes, padded to 264.
inline std::vector<Entry> entries(const char* path = "/dev/shm/jack-shm-registry") {
    std::vector<Entry> out;
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, d.data() + at, 4);
        return v;
    };
    constexpr size_t first = 24, stride = 264, name_size = 257;
    if (d.size() < first || u32(0) != 0x4a41434bu) return out;
    size_t header = u32(16);
    if (header > d.size() || header < first) return out;
    const std::string mine = "jack-" + std::to_string(getuid()) + ":";
    for (size_t at = first; at + stride <= header; at += stride) {
        int32_t pid;
        std::memcpy(&pid, d.data() + at, 4);
        std::string name(d.data() + at + 4, strnlen(d.data() + at + 4, name_size));
        if (pid <= 0 || name.rfind(mine, 0) != 0 || name.size() < mine.size() + 2 || name.back() != ':') continue;
        out.push_back({pid, name.substr(mine.size(), name.size() - mine.size() - 1)});
    }
    return out;
}

inline void quiet(const char*) {}

// In the child that becomes a server: it ends with its parent, a write to a
// client that has just left does not kill it, and it says nothing.
inline void become_quiet_server() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
}

// Starts jackd under the name, waits until it answers, and ends it cleanly.
inline void stand_in(const std::string& name) {
    pid_t pid = fork();
    if (pid == 0) {
        become_quiet_server();
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        execlp("jackd", "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return;
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ended = true;  // another sweep's stand-in has the name
            break;
        }
        jack_status_t st;
        auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
        if (jack_client_t* c = jack_client_open("sweep", options, &st, name.c_str())) {
            jack_client_close(c);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Removes the semaphores that the clients of a server of this user leave in
// /dev/shm (jackd keeps them when a client closes, and when it is killed);
// for a server that has ended.
inline void remove_semaphores(const std::string& server) {
    std::error_code ec;
    const std::string sems = "jack_sem." + std::to_string(getuid()) + "_" + server + "_";
    for (const auto& f : std::filesystem::directory_iterator("/dev/shm", ec))
        if (f.path().filename().string().rfind(sems, 0) == 0) std::filesystem::remove(f.path(), ec);
}

// Frees every place held by a server of this user that no longer runs; the
// number freed.
inline int reclaim_stale_jack_servers() {
    int freed = 0;
    for (const Entry& e : entries()) {
        if (kill(e.pid, 0) == 0 || errno != ESRCH) continue;
        stand_in(e.name);
        remove_semaphores(e.name);  // the killed server's clients left theirs
        ++freed;
    }
    return freed;
}

}  // namespace jack_registry
