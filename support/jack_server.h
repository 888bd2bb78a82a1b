// A JACK server of its own for one test or benchmark run.
//
// JackServer starts `jackd --no-realtime [--sync] -n <unique name> -d dummy`
// and points JACK_DEFAULT_SERVER at it, so that every JACK client of this
// process (the card's transport) and of its children (the peers) meets only
// this server and never another run's ports. When the run is under pw-jack
// with ZEMPRAX_TEST_PIPEWIRE=1, it starts a headless PipeWire graph instead
// (tests/pipewire/headless.conf, in a runtime directory of its own) and
// points this process and its children at it. The servers of every test and
// benchmark run on the machine share a few places (jackd allows eight
// servers on a machine; support/jack_places.h).
#pragma once
#include <sys/types.h>

#include <string>

struct _jack_client;

namespace testing_support {

// How a server is started: jackd synchronous (the tests' default: a late
// client does not make its readers see a cycle twice) or asynchronous (as
// users start it), its period in frames at 48 kHz, and whether what it says
// is kept (for the late cycles it names).
struct JackOptions {
    bool asynchronous = false;
    int period = 256;
    bool keep_log = false;
};

class JackServer {
public:
    // Starts it and waits until clients can connect; jackd synchronous unless
    // asked for asynchronous (as users start it).
    explicit JackServer(bool asynchronous = false) : JackServer(JackOptions{asynchronous}) {}
    explicit JackServer(const JackOptions& options);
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

    // What the server has said so far (with keep_log), from a mark on: the
    // cycles in which a client was late ("client = NAME was not finished"),
    // any client when name is empty; with a state ("Running", "Triggered"),
    // only those in which the client was in it. A client still "Triggered"
    // had been woken but not yet run when the cycle ended: the one before it
    // in the graph was late.
    size_t log_mark() const;
    size_t late_cycles(size_t mark, const std::string& client = "", const std::string& state = "") const;
    // Connects and disconnects two ports, as a patchbay would (a client of
    // the server's own).
    bool connect(const std::string& from, const std::string& to);
    bool disconnect(const std::string& from, const std::string& to);

    // Until a port of that name is there (a client's, for a sender to
    // connect to), up to timeout_ms; true when it came.
    static bool port_appears(const std::string& name, int timeout_ms = 30000);

private:
    bool launch();
    bool wait_ready();
    std::string name_;
    std::string error_;
    std::string runtime_dir_;  // PipeWire's
    std::string log_;          // what jackd says, with keep_log
    JackOptions options_;
    pid_t pid_ = -1;
    bool died_ = false;  // the last stop found it killed rather than ended
    int place_fd_ = -1;  // the machine-wide place this server holds (jackd)
    ::_jack_client* patchbay_ = nullptr;
};

}  // namespace testing_support
