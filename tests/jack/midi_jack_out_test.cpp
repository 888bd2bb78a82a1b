// MIDI OUT on a real JACK server (jackd, or PipeWire's JACK when run under
// pw-jack): whole messages as single events, what common receivers take at the
// default pace, counts that tell the truth, a server or a peer that goes away
// and comes back, and every way out of the real program letting the last
// bytes leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcc/mcc.h"
#include "midi/midi.h"
#include "pc/card.h"
#include "host/notices.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "tests/support/midi_rig.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

host::Options jack_options(const std::string& midi = "jack") {
    host::Options o;
    o.midi = host::midi_connection(midi);
    o.sound = false;
    return o;
}

std::string hex_groups(const Bytes& bytes) {
    std::string text;
    char g[4];
    for (unsigned char b : bytes) {
        std::snprintf(g, sizeof g, "%02X ", b);
        text += g;
    }
    return text;
}

Bytes sysex(size_t size, int seed) {
    Bytes m(size);
    m.front() = 0xF0;
    for (size_t i = 1; i + 1 < size; ++i) m[i] = static_cast<unsigned char>((i * 7 + seed * 13) & 0x7F);
    m.back() = 0xF7;
    return m;
}

// n Note On messages (velocity never 0: PipeWire turns those into Note Off).
Bytes notes(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) {
        b.push_back(static_cast<unsigned char>(0x90 | (i % 16)));
        b.push_back(static_cast<unsigned char>(i % 128));
        b.push_back(static_cast<unsigned char>(1 + i % 127));
    }
    return b;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Waits (outside the program: no delivery points, no key script) until cond
// holds or the generous limit passes.
bool eventually(const std::function<bool()>& cond, int limit_ms = 20000) {
    const auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!cond()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool row24_says_press_any_key(MidiRig& r) {
    return r.screen.row(24).find("Press any key to continue...") != std::string::npos;
}

// Dumps the bytes as C:\OUT.HEX; then() runs while "Total Bytes Sent" shows.
void dump(MidiRig& r, const Bytes& bytes, const std::function<void()>& then = {}) {
    r.machine.write("OUT.HEX", hex_groups(bytes));
    r.screen.text("C:\\OUT.HEX")
        .enter()
        .until([&r] { return row24_says_press_any_key(r); }, 120000)
        .then([&] {
            if (then) then();
        })
        .text(" ");
    run(r, BULKDATA);
}

// A program of another kind; its standard output is taken as it comes (so
// that it never waits for us) and read line by line.
class Reader {
public:
    explicit Reader(std::vector<std::string> args) {
        pid_ = spawn(std::move(args), nullptr, &fd_);
        if (pid_ < 0) return;
        thread_ = std::thread([this] {
            char buf[65536];
            ssize_t n;
            while ((n = read(fd_, buf, sizeof buf)) > 0) {
                std::lock_guard lk(m_);
                pending_.append(buf, size_t(n));
                cv_.notify_all();
            }
        });
    }
    ~Reader() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    // The next line, or "" once the time is up or the program ended.
    std::string line(int timeout_ms) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                     [&] { return pending_.find('\n') != std::string::npos; });
        const size_t nl = pending_.find('\n');
        if (nl == std::string::npos) return {};
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string pending_;
};

// The bytes of lines that start with hex pairs ("   0: 90 3c 40 note on ..."
// from jack_midi_dump after its colon, "90 3C 40" from the Python receiver),
// until want bytes have come or a line takes too long.
Bytes read_hex_lines(Reader& reader, size_t want, bool after_colon, int quiet_ms = 20000) {
    Bytes got;
    while (got.size() < want) {
        std::string l = reader.line(quiet_ms);
        if (l.empty()) break;
        if (after_colon) {
            const size_t colon = l.find(':');
            if (colon == std::string::npos) continue;
            l = l.substr(colon + 1);
        }
        std::istringstream in(l);
        std::string t;
        while (in >> t && t.size() == 2 && std::isxdigit(uint8_t(t[0])) && std::isxdigit(uint8_t(t[1])))
            got.push_back(static_cast<unsigned char>(std::stoul(t, nullptr, 16)));
    }
    return got;
}

void jack_connect(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::system(("jack_connect '" + from + "' '" + to + "' >/dev/null 2>&1").c_str()), 0)
        << from << " " << to;
}

// A System Exclusive leaves as one event when it fits in an empty port buffer
// (4,104 bytes: one event); a longer one in as few pieces as the buffer takes.
TEST(MidiJackOut, ASystemExclusiveIsOneEventAndALongerOneGoesInFewestPieces) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiRig r(jack_options());
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax"});
    ASSERT_TRUE(peer.ready());
    Bytes bank = sysex(4104, 1);
    dump(r, bank);
    ASSERT_TRUE(peer.wait_received(bank.size()));
    EXPECT_EQ(peer.command("events"), "events 1 4104");

    Bytes big = sysex(100000, 2);
    dump(r, big);
    ASSERT_TRUE(peer.wait_received(bank.size() + big.size()));
    Bytes want = bank;
    want.insert(want.end(), big.begin(), big.end());
    EXPECT_TRUE(bytes_of(peer.recorded()) == want);
    unsigned events = 0, largest = 0;
    ASSERT_EQ(std::sscanf(peer.command("events").c_str(), "events %u %u", &events, &largest), 2);
    EXPECT_GT(largest, 16000u) << "a piece is as large as an empty port buffer takes";
    EXPECT_EQ(events, 1 + (big.size() + largest - 1) / largest);
    EXPECT_EQ(host::notices::exit_lines().size(), 0u);
}

// At the default pace, jack_midi_dump and a python-rtmidi receiver (its
// default queue, polled) get every message whole: a burst of 3,109 short
// messages, then System Exclusive of the largest size jack_midi_dump shows.
// PipeWire's JACK now and then drops a whole cycle for every client, at any
// rate (see the README): there the dump may be tried three times, and it must
// arrive whole at both receivers in one of them.
TEST(MidiJackOut, CommonReceiversTakeTheDefaultPaceWhole) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiRig r(jack_options());
    Bytes all = notes(3109);
    for (int m = 0; m < 4; ++m) {
        Bytes s = sysex(4096, m);
        all.insert(all.end(), s.begin(), s.end());
    }
    const int tries = JackServer::pipewire() ? 3 : 1;
    bool python_whole = false, dump_whole = false;
    for (int t = 0; t < tries && !(python_whole && dump_whole); ++t) {
        Reader monitor({"stdbuf", "-oL", "jack_midi_dump", "dump"});
        Reader python(
            {"/usr/bin/python3", std::string(ZEMPRAX_TEST_SOURCE_DIR) + "/jack/rtmidi_receive.py", "zemprax:out"});
        ASSERT_EQ(python.line(20000), "ready");
        for (int i = 0; i < 200 && std::system("jack_lsp 2>/dev/null | grep -q '^dump:input'") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        jack_connect("zemprax:out", "dump:input");
        dump(r, all);
        const int quiet_ms = tries > 1 ? 5000 : 20000;
        python_whole = read_hex_lines(python, all.size(), false, quiet_ms) == all;
        dump_whole = read_hex_lines(monitor, all.size(), true, quiet_ms) == all;
    }
    EXPECT_TRUE(python_whole) << "python-rtmidi";
    EXPECT_TRUE(dump_whole) << "jack_midi_dump";
}

// "Total Bytes Sent" stands on the screen once the bytes have left: at cable
// pace the receiver has them all but a few when the count shows.
TEST(MidiJackOut, TheCountOnTheScreenIsWhatHasLeft) {
    JackServer server;
    host::Options o = jack_options();
    o.pace = host::Pace::Cable;
    MidiRig r(o);
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax"});
    ASSERT_TRUE(peer.ready());
    const Bytes all = notes(200);
    long arrived = -1;
    dump(r, all, [&] {
        ASSERT_NE(r.screen.row(23).find("Total Bytes Sent -> 600"), std::string::npos) << r.screen.dump();
        std::sscanf(peer.command("count").c_str(), "count %ld", &arrived);
    });
    EXPECT_GE(arrived, 600 - 64);
    ASSERT_TRUE(peer.wait_received(all.size()));
    EXPECT_TRUE(bytes_of(peer.recorded()) == all);
}

// A dump on a server started the way users start it (asynchronous) arrives
// exactly, once. Such a server, loaded, can drop or repeat a cycle for any
// client; so a plain libjack sender sends the same bytes to the same receiver
// in the same run, and the dump must be exact in every run in which the plain
// sender's bytes are.
TEST(MidiJackOut, ADumpOnAnAsynchronousServerArrivesExactly) {
    if (JackServer::pipewire()) GTEST_SKIP() << "jackd only";
    JackServer server(true);
    ASSERT_TRUE(server.running()) << server.error();
    MidiRig r(jack_options());
    MidiPeer peer({"--jack", "peer", "--connect", "zemprax"});
    MidiPeer plain({"--jack", "plain", "--to", "peer:in"});
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(plain.ready());
    Bytes all;
    for (int m = 0; m < 32; ++m) {
        Bytes s = sysex(m % 2 ? 4104 : 300, m);
        all.insert(all.end(), s.begin(), s.end());
        Bytes n = notes(20);
        all.insert(all.end(), n.begin(), n.end());
    }
    r.machine.write("ALL.SYX", std::string(all.begin(), all.end()));
    // What the receiver got since `from`, once nothing more comes.
    auto got_since = [&peer](size_t from, size_t want) {
        peer.wait_received(from + want, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string rec = peer.recorded();
        return bytes_of(rec.substr(std::min(from, rec.size())));
    };
    for (int run_no = 0; run_no < 5; ++run_no) {
        const size_t before = peer.recorded().size();
        dump(r, all);
        const bool ours_exact = got_since(before, all.size()) == all;
        if (ours_exact) return;
        const size_t before_plain = peer.recorded().size();
        plain.command("syx " + r.machine.path("ALL.SYX"));
        const bool plain_exact = got_since(before_plain, all.size()) == all;
        ASSERT_FALSE(plain_exact) << "run " << run_no << ": the dump was not exact where a plain sender's was";
    }
    GTEST_SKIP() << "the server lost or repeated cycles for the plain sender too, in every run";
}

// The server stops in the middle of a dump: the dump goes on and ends, what
// could not be sent is counted and told with the trouble; when the server is
// back, the client is too, and MIDI goes out again.
TEST(MidiJackOut, AServerThatStopsIsToldAndComesBack) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    // A pause after each message stretches the dump over seconds, so that the
    // server dies in the middle of it however busy the machine is.
    host::Options o = jack_options();
    o.pace_sysex_ms = 5;
    MidiRig r(o);
    uint64_t arrived = 0;
    Bytes all;
    for (int m = 0; m < 512; ++m) {
        Bytes s = sysex(4096, m);
        all.insert(all.end(), s.begin(), s.end());
    }
    {
        MidiPeer peer({"--jack", "peer", "--connect", "zemprax"});
        ASSERT_TRUE(peer.ready());
        // The server dies at once, in the middle of the dump, as soon as the
        // first bytes have arrived.
        std::thread killer([&] {
            while (peer.command("count") == "count 0") std::this_thread::sleep_for(std::chrono::milliseconds(1));
            server.stop(true);
        });
        dump(r, all);
        killer.join();
        arrived = peer.recorded().size();
    }
    EXPECT_GT(arrived, 0u);
    EXPECT_LT(arrived, all.size());
    EXPECT_TRUE(eventually([] { return !pc::card()->transport()->alive(); }));
    EXPECT_TRUE(eventually([] { return host::notices::trouble() == "the JACK server stopped"; }));
    const uint64_t not_sent = host::notices::losses(host::notices::Loss::NotSent);
    EXPECT_GT(not_sent, 0u);
    // The rest of the message the server's end cut short is the connection's
    // loss too, not data bytes without their status.
    EXPECT_EQ(host::notices::losses(host::notices::Loss::Unframed), 0u);
    // What left and what is told as lost add up, but for what was in the port
    // buffer of the last cycle (it left, and the server died with it).
    EXPECT_LE(arrived + not_sent, all.size());
    EXPECT_GE(arrived + not_sent + 32768, all.size());
    const std::string title = host::notices::title();
    EXPECT_NE(title.find("the JACK server stopped"), std::string::npos) << title;
    EXPECT_NE(title.find(std::to_string(not_sent) + " bytes not sent"), std::string::npos)
        << title << "; " << arrived << " of " << all.size() << " arrived, " << not_sent << " not sent";

    ASSERT_TRUE(server.restart()) << server.error();
    ASSERT_TRUE(eventually([] { return pc::card()->transport()->alive(); }, 30000));
    EXPECT_TRUE(eventually([] { return host::notices::trouble().empty(); }));
    MidiPeer again({"--jack", "peer", "--connect", "zemprax"});
    ASSERT_TRUE(again.ready());
    // PipeWire's JACK, its graph just restarted on a busy machine, now and then
    // drops what passes between two freshly linked clients at first (seen in
    // about one run in six): there, a few tries.
    for (int tries = JackServer::pipewire() ? 3 : 1; tries > 0; --tries) {
        r.screen.text("110").enter().enter();  // channel 10, program 1
        run(r, PROGRAMCHANGE);
        if (again.wait_received(2, tries > 1 ? 5000 : 30000)) break;
    }
    ASSERT_GE(again.recorded().size(), 2u);
    EXPECT_EQ(again.recorded().substr(again.recorded().size() - 2), std::string("\xC9\x00", 2));
    const auto lines = host::notices::exit_lines();
    ASSERT_FALSE(lines.empty());
    if (JackServer::pipewire()) {
        // There a dropped link may have been the last trouble told.
        EXPECT_NE(lines.back().find("(connected again since)"), std::string::npos) << lines.back();
    } else {
        EXPECT_EQ(lines.back(), "MIDI connection: the JACK server stopped (connected again since)");
    }
}

// With jack:PATTERN, the matched port going away is told, and a port of that
// name that appears again is connected by itself.
TEST(MidiJackOut, APatternPortThatComesBackIsConnectedAgain) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    auto synth = std::make_unique<MidiPeer>(std::vector<std::string>{"--jack", "synth"});
    ASSERT_TRUE(synth->ready());
    MidiRig r(jack_options("jack:synth"));
    synth.reset();
    EXPECT_TRUE(eventually([] { return host::notices::trouble().find("synth:in went away") != std::string::npos; }))
        << host::notices::trouble();
    synth = std::make_unique<MidiPeer>(std::vector<std::string>{"--jack", "synth"});
    ASSERT_TRUE(synth->ready());
    EXPECT_TRUE(eventually([] { return host::notices::trouble().empty(); }, 20000)) << host::notices::trouble();
    r.screen.text("110").enter().enter();
    run(r, PROGRAMCHANGE);
    ASSERT_TRUE(synth->wait_received(2));
    EXPECT_EQ(synth->recorded(), std::string("\xC9\x00", 2));
}

// Sent into a port that nothing is connected to: the bytes go nowhere, and
// that is told.
TEST(MidiJackOut, BytesSentWithNothingConnectedAreToldAsNotSent) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiRig r(jack_options());
    r.screen.text("110").enter().enter();
    run(r, PROGRAMCHANGE);
    EXPECT_TRUE(eventually([] { return host::notices::losses(host::notices::Loss::NotSent) == 2; }));
    EXPECT_TRUE(eventually([] { return !host::notices::trouble().empty(); }));
    EXPECT_EQ(host::notices::title(), "Zemprax - nothing is connected to JACK port zemprax:out - 2 bytes not sent");
}

// ---- the real program in a terminal ---------------------------------------------

class Tmux {
public:
    Tmux() : sock_("zemprax-out-" + std::to_string(getpid())) {
        char templ[] = "/tmp/zemprax-out-XXXXXX";
        dir_ = mkdtemp(templ);
        std::filesystem::create_directory(dir_ + "/c");
    }
    ~Tmux() {
        tm("kill-server");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    int tm(const std::string& args) const {
        return std::system(("tmux -L " + sock_ + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
    }
    // What a tmux command prints.
    std::string ask(const std::string& args) const {
        std::string out;
        if (FILE* p = popen(("tmux -L " + sock_ + " " + args + " 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    std::string screen() const { return ask("capture-pane -p -t t"); }
    // Starts the program; its exit status and standard error go to files.
    void start(const std::string& args) {
        const std::string cmd = "'" + std::string(ZEMPRAX_BINARY) + "' " + args + " --drive 'C=" + dir_ +
                                "/c' --sound off 2>'" + dir_ + "/stderr'; echo \\$? >'" + dir_ + "/status'; sleep 60";
        ASSERT_EQ(tm("new-session -d -x 80 -y 25 -s t \"" + cmd + "\""), 0);
    }
    bool wait_for(const std::string& text, int timeout_ms = 20000) const {
        return eventually([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
    }
    void keys(const std::string& k) const { tm("send-keys -t t " + k); }
    std::string file(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool ended(int timeout_ms = 30000) const {
        return eventually([&] { return !file("status").empty(); }, timeout_ms);
    }
    const std::string& dir() const { return dir_; }
    // The program: the one child of the pane's shell.
    pid_t program_pid() const {
        const pid_t shell = std::atoi(ask("display-message -p -t t '#{pane_pid}'").c_str());
        if (shell <= 0) return -1;
        std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
        pid_t child = -1;
        children >> child;
        return child;
    }

private:
    std::string sock_, dir_;
};

void start_dump(Tmux& t, const Bytes& bytes) {
    std::ofstream(t.dir() + "/c/OUT.HEX", std::ios::binary) << hex_groups(bytes);
    ASSERT_TRUE(t.wait_for("General Midi")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Bulk Data Dump")) << t.screen();
    t.keys("b");
    ASSERT_TRUE(t.wait_for("Enter name of file to dump")) << t.screen();
    t.keys("'C:\\OUT.HEX' Enter");
}

// The real program on jack:peer at cable pace with a pause after each F7,
// once it has dumped a System Exclusive and four notes behind it and shows
// "Total Bytes Sent".
struct PacedDump {
    JackServer server;
    MidiPeer peer{{"--jack", "peer"}};
    Tmux t;
    Bytes all = sysex(60, 1);

    void start(int pause_ms) {
        ASSERT_TRUE(server.running()) << server.error();
        ASSERT_TRUE(peer.ready());
        t.start("--midi jack:peer --pace cable --pace-sysex " + std::to_string(pause_ms));
        const Bytes tail = notes(4);
        all.insert(all.end(), tail.begin(), tail.end());
        start_dump(t, all);
        ASSERT_TRUE(t.wait_for("Total Bytes Sent -> 72")) << t.screen();
    }
};

// Quit right after a paced dump: the program ends only once every byte has
// left.
TEST(MidiJackOut, QuitLetsTheLastPacedBytesLeave) {
    PacedDump d;
    ASSERT_NO_FATAL_FAILURE(d.start(300));
    d.t.keys("Space");
    ASSERT_TRUE(d.t.wait_for("Quit")) << d.t.screen();
    d.t.keys("q");
    ASSERT_TRUE(d.t.ended()) << d.t.screen();
    EXPECT_EQ(d.t.file("status"), "0\n");
    // (The receiver writes down what it took a moment after its cycle.)
    d.peer.wait_received(d.all.size(), 2000);
    EXPECT_TRUE(bytes_of(d.peer.recorded()) == d.all) << "the receiver has every byte when the program has ended";
    // Nothing lost to tell. (PipeWire's JACK, on a loaded machine, can drop a
    // link for a moment and set it up again; the program tells that too.)
    std::istringstream told(d.t.file("stderr"));
    for (std::string line; std::getline(told, line);) {
        const bool relinked = line.find("went away (connected again since)") != std::string::npos;
        EXPECT_TRUE(JackServer::pipewire() && relinked) << line;
    }
}

// SIGTERM while the last bytes of a dump wait behind the pause after an F7:
// the program ends once they have left, with the card's reset message on the
// screen meanwhile.
TEST(MidiJackOut, ASignalWaitsForTheBytesTheCardHolds) {
    PacedDump d;
    ASSERT_NO_FATAL_FAILURE(d.start(1000));
    const pid_t program = d.t.program_pid();
    ASSERT_GT(program, 0);
    kill(program, SIGTERM);
    EXPECT_TRUE(d.t.wait_for("Resetting Midi Co-Processor Card...")) << d.t.screen();
    ASSERT_TRUE(d.t.ended()) << d.t.screen();
    EXPECT_EQ(d.t.file("status"), "143\n");
    // (The receiver writes down what it took a moment after its cycle.)
    d.peer.wait_received(d.all.size(), 2000);
    EXPECT_TRUE(bytes_of(d.peer.recorded()) == d.all)
        << "the receiver has every byte when the program has ended" << d.t.file("stderr");
}

// SIGTERM in the middle of a paced dump: the bytes the card took still leave,
// the program ends with 143, and what was lost is told on standard error.
TEST(MidiJackOut, ASignalDuringAPacedDumpLetsTheQueuedBytesLeave) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    MidiPeer peer({"--jack", "peer"});
    ASSERT_TRUE(peer.ready());
    Tmux t;
    t.start("--midi jack:peer --pace cable");
    const Bytes all = notes(3000);
    start_dump(t, all);
    ASSERT_TRUE(peer.wait_received(300));
    const pid_t program = t.program_pid();
    ASSERT_GT(program, 0);
    kill(program, SIGTERM);
    ASSERT_TRUE(t.ended()) << t.screen();
    EXPECT_EQ(t.file("status"), "143\n");
    const Bytes got = bytes_of(peer.recorded());
    ASSERT_LT(got.size(), all.size());
    EXPECT_EQ(got.size() % 3, 0u) << "whole messages";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << "what arrived is what was sent, in order";
}

// Losses are told on standard error after the terminal is restored.
TEST(MidiJackOut, WhatWasLostIsToldOnStandardErrorAtTheEnd) {
    JackServer server;
    ASSERT_TRUE(server.running()) << server.error();
    Tmux t;
    t.start("--midi jack");
    ASSERT_TRUE(t.wait_for("General Midi")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Program Change")) << t.screen();
    t.keys("p");
    ASSERT_TRUE(t.wait_for("Send MIDI Program Change")) << t.screen();
    t.keys("1 1 0 Enter Enter");
    ASSERT_TRUE(t.wait_for("Quit")) << t.screen();
    t.keys("q");
    ASSERT_TRUE(t.ended()) << t.screen();
    EXPECT_EQ(t.file("status"), "0\n");
    EXPECT_EQ(t.file("stderr"),
              "zemprax: MIDI OUT bytes not sent: no connection took them: 2\n"
              "zemprax: MIDI connection: nothing is connected to JACK port zemprax:out\n");
}

}  // namespace
