// The program's JACK client: one client, "zemprax", with the ports "in" (the
// card's MIDI IN) and "out" (its MIDI OUT), on the server that runs; its life
// (open, activate, close), the ports it connects to, and what libjack says.
//
// Threads: open, close and connect belong to one thread at a time (the
// transport's at the start and the end, the supervisor's in between, under the
// transport's lock); the callbacks set here run on JACK's threads.
#pragma once
#include <jack/jack.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/jack/process.h"

namespace host::jack {

// libjack reports through these: the last message is kept for our own error
// text instead of scribbling over the terminal; writes to a server that went
// away do not end the program (SIGPIPE ignored).
void quiet();
std::string last_message();

// The ports a pattern names, of every MIDI port but the program's own: the
// port of that exact name; else the ports of the client of that exact name;
// else every port whose name holds it, whatever the case. Sources send to
// zemprax:in (they are output ports), sinks take what zemprax:out sends.
struct Match {
    std::vector<std::string> sources, sinks;
    // Two or more of a kind: which to use is not clear.
    bool ambiguous() const { return sources.size() > 1 || sinks.size() > 1; }
    std::string describe(const std::string& pattern) const;
};
Match match_ports(jack_client_t* client, const std::string& own_prefix, const std::string& pattern);

class Client {
public:
    // What the client's callbacks reach besides the process: a server that
    // shuts the client down, and a connection made or broken.
    struct Events {
        std::function<void()> shutdown;
        std::function<void()> connections_changed;
    };

    ~Client();
    // Opens the client and its ports, hands them to the process, activates
    // it (and asks for a real-time priority for its thread where the server
    // gives none), and waits for the first cycle. False with a message.
    bool open(Process& process, Events events, std::string& error);
    // Lets go of the client (the process detached first).
    void close(Process& process);
    bool is_open() const { return client_ != nullptr; }

    const std::string& name() const { return name_; }
    // Connects what the match names and is not connected yet; true when a
    // port to connect was there.
    void connect(const Match& match, std::string& source, std::string& sink);
    Match match(const std::string& pattern) const;
    int in_connections() const;
    int out_connections() const;
    // The ports zemprax:out sends to now, and those zemprax:in hears.
    std::vector<std::string> destinations() const;
    std::vector<std::string> sources() const;

private:
    static jack_client_t* open_unique(std::string& error);
    static void shutdown_cb(jack_status_t, const char*, void* self);
    static void connect_cb(jack_port_id_t, jack_port_id_t, int, void* self);
    static int xrun_cb(void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* in_port_ = nullptr;
    jack_port_t* out_port_ = nullptr;
    std::string name_ = "zemprax";
    Events events_;
    Process* process_ = nullptr;
};

// Prints the JACK MIDI ports (or why there are none).
void list_ports(std::ostream& out);

}  // namespace host::jack
