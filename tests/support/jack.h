// A JACK server of its own for one test, and the MIDI peer program on it.
//
// JackServer starts `jackd --no-realtime [--sync] -n <unique name> -d dummy`
// and points JACK_DEFAULT_SERVER at it, so that every JACK client of this
// process (the card's transport) and of its children (the peer) meets only
// this server and never another test's ports. When the test runs under
// pw-jack with ZEMPRAX_TEST_PIPEWIRE=1, it starts a headless PipeWire graph
// instead (tests/pipewire/headless.conf, in a runtime directory of its own)
// and points this process and its children at it. MidiPeer runs
// tools/midi_peer and talks to it through its standard input and output (see
// the commands in midi_peer.cpp).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class JackServer {
public:
    // Starts it and waits until clients can connect; jackd synchronous unless
    // asked for asynchronous (as users start it).
    explicit JackServer(bool asynchronous = false);
    ~JackServer();  // stops it
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }
    // Stops it now (a server that goes away under its clients); with crash, at
    // once, as a server that dies (SIGKILL).
    void stop(bool crash = false);
    // Starts it again after stop(), under the same name.
    bool restart();
    // True when this is PipeWire's JACK rather than jackd.
    static bool pipewire();

private:
    bool launch();
    bool wait_ready();
    std::string name_;
    std::string error_;
    std::string runtime_dir_;  // PipeWire's
    bool async_ = false;
    pid_t pid_ = -1;
    bool died_ = false;  // the last stop found it killed rather than ended
    int place_fd_ = -1;  // the machine-wide place this server holds (jackd)
};

class MidiPeer {
public:
    // Arguments for midi_peer; a --record file in a temporary directory is added.
    explicit MidiPeer(std::vector<std::string> args);
    ~MidiPeer();
    MidiPeer(const MidiPeer&) = delete;
    MidiPeer& operator=(const MidiPeer&) = delete;

    bool ready() const { return ready_; }
    // What followed "ready" on the peer's ready line (the pty's slave name).
    const std::string& ready_info() const { return ready_info_; }
    // Sends one command line and returns the peer's answer line ("" on timeout).
    std::string command(const std::string& line, int timeout_ms = 60000);
    // Everything the peer received so far.
    std::string recorded() const;
    // Waits until the peer received at least n bytes; true when it did.
    bool wait_received(size_t n, int timeout_ms = 30000);

private:
    std::string read_line(int timeout_ms);
    pid_t pid_ = -1;
    int to_peer_ = -1;
    int from_peer_ = -1;
    std::string pending_;
    std::string dir_;
    std::string record_;
    bool ready_ = false;
    std::string ready_info_;
};

// Starts a program (args[0] found on PATH or given as a path) that never
// outlives the test; its standard input and output are pipes when asked for
// (the other ends are returned), otherwise /dev/null, as is its standard error
// then. Returns its process id (-1 when it cannot start).
pid_t spawn(std::vector<std::string> args, int* to_stdin, int* from_stdout);

// The bytes of a HEX text file (the group-by-group reading, for checking files).
std::vector<unsigned char> hex_file_bytes(const std::string& text);
std::vector<unsigned char> file_bytes(const std::string& path);
std::string to_hex(const std::vector<unsigned char>& bytes);

}  // namespace testing_support
