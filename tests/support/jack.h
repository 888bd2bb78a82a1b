// A JACK server of its own for one test, and the MIDI peer program on it.
//
// JackServer starts `jackd --no-realtime -n <unique name> -d dummy` and points
// JACK_DEFAULT_SERVER at it, so that every JACK client of this process (the
// card's transport) and of its children (the peer) meets only this server and
// never another test's ports. MidiPeer runs tools/midi_peer and talks to it
// through its standard input and output (see the commands in midi_peer.cpp).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class JackServer {
public:
    JackServer();   // starts it and waits until clients can connect
    ~JackServer();  // stops it
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }
    void stop();    // stops it now (a server that goes away under its clients)

private:
    void start();
    std::string name_;
    std::string error_;
    pid_t pid_ = -1;
    bool restarted_ = false;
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

// The bytes of a HEX text file (the group-by-group reading, for checking files).
std::vector<unsigned char> hex_file_bytes(const std::string& text);
std::vector<unsigned char> file_bytes(const std::string& path);
std::string to_hex(const std::vector<unsigned char>& bytes);

}  // namespace testing_support
