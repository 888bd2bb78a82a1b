#include "support/jack.h"

#include "support/jack_registry.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// The test programs themselves: PipeWire's libraries keep memory to the end.
// And jackd2's libjack keeps what its metadata database (Berkeley DB) took
// when that database's directory was removed under it (a server of the same
// user ending meanwhile).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\nleak:libdb-5.3.so\n";
}

namespace testing_support {

namespace {

void quiet(const char*) {}

bool wait_exit(pid_t pid, int timeout_ms, int* how = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (how) *how = r == pid ? status : 0;
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

pid_t spawn(std::vector<std::string> args, int* to_stdin, int* from_stdout) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if ((to_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) || (from_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        const int devnull = open("/dev/null", O_RDWR);
        dup2(to_stdin ? in_pipe[0] : devnull, 0);
        dup2(from_stdout ? out_pipe[1] : devnull, 1);
        if (!to_stdin) dup2(devnull, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (to_stdin) {
        close(in_pipe[0]);
        *to_stdin = in_pipe[1];
    }
    if (from_stdout) {
        close(out_pipe[1]);
        *from_stdout = out_pipe[0];
    }
    return pid;
}

bool JackServer::pipewire() {
    const char* v = getenv("ZEMPRAX_TEST_PIPEWIRE");
    return v && *v == '1';
}

namespace {

// jackd2 has one table of eight servers for the whole machine, and its
// clients fail in odd ways ("cannot open a client", shared memory not set up)
// while servers of other test runs crowd it. The tests of every clone on the
// machine share six places, one lock file each (the rest is left for the
// stand-ins that take back killed servers' places, and for other users): a
// server is started only while its test holds one.
constexpr int kPlaces = 6;

int take_place() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (;;) {
        for (int k = 0; k < kPlaces; ++k) {
            const std::string path = "/tmp/zemprax-jack-place-" + std::to_string(k) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            (void)fchmod(fd, 0666);  // for the tests of other users too
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
            ::close(fd);
        }
        if (std::chrono::steady_clock::now() > give_up) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

JackServer::JackServer(bool asynchronous) : async_(asynchronous) {
    static std::atomic<int> counter{0};
    name_ = "zt" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (pipewire()) {
        // A graph of its own: its own runtime directory, for this process and
        // its children (PipeWire's libjack finds the graph through it).
        char templ[] = "/tmp/zemprax-pw-XXXXXX";
        if (!mkdtemp(templ)) {
            error_ = "cannot make a runtime directory for PipeWire";
            return;
        }
        runtime_dir_ = templ;
        // The programs the test starts are built with the sanitizers too.
        setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" ZEMPRAX_LSAN_SUPPRESSIONS, 1);
        // What PipeWire's libraries keep to the end is not always found by
        // name (for a user other than root the leak reports carry no module
        // names, so the suppressions cannot match): the PipeWire runs check
        // MIDI, and the same tests on jackd keep the leak checks.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        setenv("PIPEWIRE_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        unsetenv("JACK_DEFAULT_SERVER");
    } else {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    if (!pipewire() && (place_fd_ = take_place()) < 0) {
        error_ = "no free place for a JACK server: other test runs held all for five minutes";
        return;
    }
    restart();
}

bool JackServer::restart() {
    // jackd2 keeps one registry of at most eight servers for the whole
    // machine: while other clones' tests run theirs, this one may have to wait
    // for a free place (jackd then ends at once with "Too many servers"), and
    // places that killed servers left behind are taken back.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        if (!launch()) return false;
        if (wait_ready()) {
            error_.clear();
            return true;
        }
        if (pid_ > 0) {  // it runs but does not answer
            error_ = pipewire() ? "PipeWire did not come up" : "jackd did not come up";
            stop();
            return false;
        }
        error_ = pipewire() ? "pipewire ended at once (are pipewire and pipewire-jack installed?)"
                            : "jackd ended at once (is jackd2 installed? are eight JACK servers running?)";
        // Places held by servers that were killed rather than ended.
        if (!pipewire()) jack_registry::reclaim_stale_jack_servers();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

// Until a client can connect (true), or the server ended (pid_ -1) or does not
// answer within 20 seconds.
bool JackServer::wait_ready() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        jack_status_t st;
        if (jack_client_t* c = jack_client_open("probe", JackNoStartServer, &st)) {
            jack_client_close(c);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool JackServer::launch() {
    const std::string conf = ZEMPRAX_PIPEWIRE_CONF;
    pid_ = fork();
    if (pid_ == 0) {
        jack_registry::become_quiet_server();  // never outlives the test
        if (pipewire()) {
            // The server itself must not load PipeWire's libjack.
            unsetenv("LD_LIBRARY_PATH");
            execlp("pipewire", "pipewire", "-c", conf.c_str(), static_cast<char*>(nullptr));
        } else if (async_) {
            execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
                   static_cast<char*>(nullptr));
        } else {
            // Synchronous: the server waits for every client in each cycle. In
            // the asynchronous mode a client that is late (a sanitizer build on
            // a busy machine) hands its readers the previous cycle's MIDI
            // buffer again, and the test would see repeated and lost events
            // that have nothing to do with the program.
            execlp("jackd", "jackd", "--no-realtime", "--sync", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p",
                   "256", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "cannot start the JACK server";
        return false;
    }
    return true;
}

JackServer::~JackServer() {
    stop();
    // A server that did not end by itself is still in the machine-wide
    // registry of JACK servers, which has eight places (jackd can die of
    // SIGPIPE when a client leaves while the server is shutting down). A server
    // of the same name takes that place back, and leaves it as it ends. Done
    // here, once the test's clients are gone, so that no client of the test
    // meets the stand-in.
    if (!pipewire() && died_) {
        died_ = false;
        if (restart()) stop();
    }
    if (!pipewire()) jack_registry::remove_semaphores(name_);
    if (place_fd_ >= 0) ::close(place_fd_);  // the place is free again
    std::error_code ec;
    if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
}

void JackServer::stop(bool crash) {
    if (pid_ <= 0) return;
    kill(pid_, crash ? SIGKILL : SIGTERM);
    int how = 0;
    if (!wait_exit(pid_, 10000, &how)) {
        kill(pid_, SIGKILL);
        wait_exit(pid_, 5000, &how);
    }
    pid_ = -1;
    if (!WIFEXITED(how)) died_ = true;
}

MidiPeer::MidiPeer(std::vector<std::string> args) {
    char templ[] = "/tmp/zemprax-peer-XXXXXX";
    if (mkdtemp(templ)) dir_ = templ;
    record_ = dir_ + "/received.bin";
    args.insert(args.begin(), {std::string(ZEMPRAX_TOOLS_DIR) + "/midi_peer", "--record", record_});
    // PipeWire's JACK loses cycles that carry more than about 16 KiB, or
    // many short events.
    if (JackServer::pipewire() && std::find(args.begin(), args.end(), "--raw") == args.end() &&
        std::find(args.begin(), args.end(), "--pty") == args.end())
        args.insert(args.end(), {"--cycle-bytes", "8192", "--cycle-events", "64"});

    pid_ = spawn(args, &to_peer_, &from_peer_);
    std::string line = read_line(20000);
    if (line.rfind("ready", 0) == 0) {
        ready_ = true;
        if (line.size() > 6) ready_info_ = line.substr(6);
    }
}

MidiPeer::~MidiPeer() {
    if (to_peer_ >= 0) {
        (void)!write(to_peer_, "quit\n", 5);
        close(to_peer_);
    }
    if (pid_ > 0 && !wait_exit(pid_, 3000)) {
        kill(pid_, SIGKILL);
        wait_exit(pid_, 3000);
    }
    if (from_peer_ >= 0) close(from_peer_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string MidiPeer::read_line(int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || from_peer_ < 0) return {};
        pollfd p{from_peer_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(from_peer_, buf, sizeof buf);
        if (n <= 0) return {};
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string MidiPeer::command(const std::string& line, int timeout_ms) {
    std::string l = line + "\n";
    if (to_peer_ < 0 || write(to_peer_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return {};
    return read_line(timeout_ms);
}

std::string MidiPeer::recorded() const {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool MidiPeer::wait_received(size_t n, int timeout_ms) {
    return command("wait " + std::to_string(n) + " " + std::to_string(timeout_ms), timeout_ms + 5000).rfind("got", 0) ==
           0;
}

std::vector<unsigned char> hex_file_bytes(const std::string& text) {
    std::vector<unsigned char> out;
    size_t i = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) <= 0x20) {
            ++i;
            continue;
        }
        int hi = digit(text[i]);
        int lo = i + 1 < text.size() ? digit(text[i + 1]) : -1;
        out.push_back(static_cast<unsigned char>((hi < 0 || lo < 0) ? 0 : hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string to_hex(const std::vector<unsigned char>& bytes) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(t, sizeof t, "%02X", bytes[i]);
        if (i) s += ' ';
        s += t;
    }
    return s;
}

}  // namespace testing_support
