#include "support/jack_server.h"

#include "support/jack_places.h"
#include "support/programs.h"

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

}  // namespace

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

JackServer::JackServer(const JackOptions& options) : options_(options) {
    static std::atomic<int> counter{0};
    name_ = "zt" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (options_.keep_log && !pipewire())
        log_ = (std::filesystem::temp_directory_path() / ("zemprax-" + name_ + ".log")).string();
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
        } else {
            if (!log_.empty()) {
                const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                if (log >= 0) {
                    dup2(log, 1);
                    dup2(log, 2);
                }
            }
            const std::string period = std::to_string(options_.period);
            // Synchronous unless asked: the server waits for every client in
            // each cycle. In the asynchronous mode a client that is late (a
            // sanitizer build on a busy machine) hands its readers the
            // previous cycle's MIDI buffer again, and a test would see
            // repeated and lost events that have nothing to do with the
            // program.
            if (options_.asynchronous)
                execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p",
                       period.c_str(), static_cast<char*>(nullptr));
            else
                execlp("jackd", "jackd", "--no-realtime", "--sync", "-n", name_.c_str(), "-d", "dummy", "-r", "48000",
                       "-p", period.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "cannot start the JACK server";
        return false;
    }
    return true;
}

bool JackServer::connect(const std::string& from, const std::string& to) {
    jack_status_t st;
    if (!patchbay_) patchbay_ = jack_client_open("patchbay", JackNoStartServer, &st);
    return patchbay_ && jack_connect(patchbay_, from.c_str(), to.c_str()) == 0;
}

bool JackServer::disconnect(const std::string& from, const std::string& to) {
    return patchbay_ && jack_disconnect(patchbay_, from.c_str(), to.c_str()) == 0;
}

JackServer::~JackServer() {
    if (patchbay_) jack_client_close(patchbay_);
    patchbay_ = nullptr;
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
    if (!log_.empty()) std::filesystem::remove(log_, ec);
}

size_t JackServer::log_mark() const {
    std::error_code ec;
    const auto n = log_.empty() ? 0 : std::filesystem::file_size(log_, ec);
    return ec ? 0 : size_t(n);
}

size_t JackServer::late_cycles(size_t mark, const std::string& client, const std::string& state) const {
    if (log_.empty()) return 0;
    std::ifstream in(log_);
    in.seekg(std::streamoff(mark));
    std::string line;
    size_t n = 0;
    const std::string want = "client = " + client + (client.empty() ? "" : " ");
    const std::string in_state = "state = " + state;
    while (std::getline(in, line))
        if (line.find("XRun") != std::string::npos && line.find(want) != std::string::npos &&
            (state.empty() || line.find(in_state) != std::string::npos))
            ++n;
    return n;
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

bool JackServer::port_appears(const std::string& name, int timeout_ms) {
    jack_status_t st;
    jack_client_t* c = jack_client_open("probe", JackNoStartServer, &st);
    if (!c) return false;
    bool there = false;
    for (int waited = 0; !there && waited <= timeout_ms; waited += 5) {
        there = jack_port_by_name(c, name.c_str()) != nullptr;
        if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jack_client_close(c);
    return there;
}

}  // namespace testing_support
