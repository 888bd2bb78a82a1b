// Shared pieces of the MIDI benchmarks: a JACK server of their own on the dummy
// driver, the peer program (tools/midi_peer) driven through pipes, and a machine
// with the headless front end and a card on the JACK transport.
#pragma once
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "bench/measure.h"
#include "host/headless.h"
#include "host/jack_transport.h"
#include "host/options.h"
#include "mcc/mcc.h"
#include "pc/card.h"
#include "pc/console.h"
#include "tests/support/jack_registry.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline void quiet_jack(const char*) {}

// jackd on its dummy driver: asynchronous, as users start it (jackd
// --no-realtime -d dummy), or with --sync.
class JackServer {
public:
    explicit JackServer(bool sync = true) {
        static int count = 0;
        name_ = "zb" + std::to_string(getpid()) + "-" + std::to_string(count++);
        log_ = std::filesystem::temp_directory_path() / ("zemprax-" + name_ + ".log");
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(quiet_jack);
        jack_set_info_function(quiet_jack);
        // jackd2 keeps one registry of at most eight servers for the whole
        // machine: while others run theirs, a new one may have to wait its turn.
        const auto give_up = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < give_up) {
            start(sync);
            for (int i = 0; i < 1000; ++i) {
                jack_status_t st;
                if ((client_ = jack_client_open("bench", JackNoStartServer, &st))) return;
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // it ended: try again
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            jack_registry::reclaim_stale_jack_servers();  // places killed servers left
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        throw std::runtime_error("jackd did not come up");
    }
    void start(bool sync) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the benchmark
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            if (sync)
                execlp("jackd", "jackd", "--no-realtime", "--sync", "-n", name_.c_str(), "-d", "dummy", "-r", "48000",
                       "-p", "256", static_cast<char*>(nullptr));
            else
                execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p",
                       "256", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~JackServer() {
        if (client_) jack_client_close(client_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        jack_registry::remove_semaphores(name_);
        std::remove(log_.c_str());
    }
    // What the server has said so far (its log), from a mark on.
    size_t log_mark() const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(log_, ec);
        return ec ? 0 : size_t(n);
    }
    // The cycles in which a client was late ("client = NAME was not
    // finished"), since the mark; with an empty name, any late cycle.
    // A state given ("Running", "Triggered"): only the late cycles in which
    // the client was in it. A client still "Triggered" had been woken but not
    // yet run when the cycle ended: the one before it in the graph was late.
    size_t late_cycles(size_t mark, const std::string& client = "", const std::string& state = "") const {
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
    void connect(const std::string& from, const std::string& to) { jack_connect(client_, from.c_str(), to.c_str()); }
    void disconnect(const std::string& from, const std::string& to) {
        jack_disconnect(client_, from.c_str(), to.c_str());
    }

private:
    std::string name_;
    std::string log_;
    pid_t pid_ = -1;
    jack_client_t* client_ = nullptr;
};

// A helper program driven through its standard input and output, one line at
// a time; it is waited for when it goes.
class Child {
public:
    // Starts args[0] (a path) with the arguments; with a ready word, waits
    // until the program's first line starts with it.
    explicit Child(std::vector<std::string> args, const std::string& ready = "") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (!ready.empty() && line(20000).rfind(ready, 0) != 0) throw std::runtime_error(args[0] + " did not start");
    }
    virtual ~Child() {
        send("quit");
        close(to_);
        waitpid(pid_, nullptr, 0);
        close(from_);
    }
    void send(const std::string& command) {
        std::string l = command + "\n";
        (void)!write(to_, l.data(), l.size());
    }
    std::string line(int timeout_ms) {
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return l;
            }
            int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0) return {};
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return {};
            pending_.append(buf, static_cast<size_t>(n));
        }
    }
    std::string command(const std::string& c, int timeout_ms = 120000) {
        send(c);
        return line(timeout_ms);
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

// The peer program (tools/midi_peer).
class Peer : public Child {
public:
    explicit Peer(std::vector<std::string> args) : Child(with(std::move(args)), "ready") {}

private:
    static std::vector<std::string> with(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(ZEMPRAX_TOOLS_DIR) + "/midi_peer");
        return args;
    }
};

// The plain libjack references (tools/jack_plain).
inline std::string plain_tool() { return std::string(ZEMPRAX_TOOLS_DIR) + "/jack_plain"; }

// The program's machine as the program boots it, with drive C: at dir, no
// card, no sound and no printer.
inline void boot_quiet(const std::string& dir) {
    host::Options o;
    o.midi = "none";
    o.sound = "off";
    o.drives = {{'C', dir}};
    o.lpt1 = "none";
    std::string error;
    if (!host::boot(o, error)) throw std::runtime_error(error);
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
        boot_quiet(dir);
        screen = &host::install_headless();
        VIDEO_INIT();
        KEYBRD_INIT();
        pc::crt::textcolor(15);
        pc::crt::clrscr();
        CURSOROFF();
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

// 1 MiB of System Exclusive: 256 messages of 4,096 bytes.
inline std::vector<uint8_t> sysex_mib() {
    std::vector<uint8_t> b;
    b.reserve(1 << 20);
    for (int m = 0; m < 256; ++m) {
        b.push_back(0xF0);
        for (int i = 0; i < 4094; ++i) b.push_back(static_cast<uint8_t>((m * 31 + i * 7) & 0x7F));
        b.push_back(0xF7);
    }
    return b;
}

// mib MiB of System Exclusive: sysex_mib() again and again, its data bytes
// different in each MiB.
inline std::vector<uint8_t> sysex_mibs(size_t mib) {
    std::vector<uint8_t> all;
    all.reserve(mib << 20);
    for (size_t i = 0; i < mib; ++i) {
        std::vector<uint8_t> one = sysex_mib();
        for (uint8_t& b : one)
            if (b < 0x80) b = static_cast<uint8_t>((b + i) & 0x7F);  // data bytes only
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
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

inline std::vector<uint8_t> hex_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (size_t i = 0; i + 1 < text.size();) {
        if (static_cast<uint8_t>(text[i]) <= 0x20) {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    return out;
}

}  // namespace bench
