#include "host/jack/client.h"

#include <jack/thread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace host::jack {

namespace {

// How long connections a pattern asked for may take to be made.
constexpr auto kConnectWait = std::chrono::seconds(2);
// The port buffer of jackd keeps this much for itself; no event is larger
// than the rest.
constexpr size_t kBufferReserve = 48;
// The real-time priority the process thread asks for when the server gives it
// none (low: it only copies a few messages).
constexpr int kProcessPriority = 10;

std::mutex g_message_mutex;
std::string g_last_message;

void keep_message(const char* msg) {
    std::lock_guard<std::mutex> lock(g_message_mutex);
    g_last_message = msg ? msg : "";
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
    return s;
}

}  // namespace

void quiet() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(keep_message);
        jack_set_info_function(keep_message);
        struct sigaction sa {};
        if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    });
}

std::string last_message() {
    std::lock_guard<std::mutex> lock(g_message_mutex);
    return g_last_message;
}

std::string Match::describe(const std::string& pattern) const {
    std::vector<std::string> all = sources;
    all.insert(all.end(), sinks.begin(), sinks.end());
    return "\"" + pattern + "\" matches several MIDI ports: " + joined(all) +
           " (name one of them, e.g. jack:" + all.front() + ")";
}

Match match_ports(jack_client_t* client, const std::string& own_prefix, const std::string& pattern) {
    Match exact, of_client, holding;
    const std::string low = lower(pattern);
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    for (size_t i = 0; ports && ports[i]; ++i) {
        const std::string p = ports[i];
        if (p.rfind(own_prefix, 0) == 0) continue;
        jack_port_t* port = jack_port_by_name(client, ports[i]);
        if (!port) continue;
        const int flags = jack_port_flags(port);
        auto add = [&](Match& m) {
            if (flags & JackPortIsOutput) m.sources.push_back(p);
            if (flags & JackPortIsInput) m.sinks.push_back(p);
        };
        if (p == pattern) add(exact);
        if (p.substr(0, p.find(':')) == pattern) add(of_client);
        if (lower(p).find(low) != std::string::npos) add(holding);
    }
    if (ports) jack_free(ports);
    if (!exact.sources.empty() || !exact.sinks.empty()) return exact;
    if (!of_client.sources.empty() || !of_client.sinks.empty()) return of_client;
    return holding;
}

// A client of a name no other client has: jackd gives a second "zemprax"
// another name itself (zemprax-01); PipeWire's JACK gives it one only in what
// others see (zemprax-24) and lets it think it is "zemprax", so that its
// ports and the other's would be the same names to it. A name whose ports
// another client has is not taken here.
jack_client_t* Client::open_unique(std::string& error) {
    constexpr int kNames = 16;
    for (int n = 1; n <= kNames; ++n) {
        const std::string name = n == 1 ? "zemprax" : "zemprax-" + std::to_string(n);
        jack_status_t status{};
        jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client) {
            error = (status & JackServerFailed) ? "JACK: no JACK server is running"
                                                : "JACK: cannot open a client (" + last_message() + ")";
            return nullptr;
        }
        const std::string own = std::string("^") + jack_get_client_name(client) + ":";
        const char** taken = jack_get_ports(client, own.c_str(), nullptr, 0);
        if (!taken) return client;
        jack_free(taken);
        jack_client_close(client);
    }
    error = "JACK: " + std::to_string(kNames) + " clients called zemprax are running already";
    return nullptr;
}

Client::~Client() {
    if (client_ && process_) close(*process_);
}

bool Client::open(Process& process, Events events, std::string& error) {
    quiet();
    jack_client_t* client = open_unique(error);
    if (!client) return false;
    client_ = client;
    process_ = &process;
    events_ = std::move(events);
    name_ = jack_get_client_name(client_);
    in_port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!in_port_ || !out_port_) {
        error = "JACK: cannot register the ports " + name_ + ":in and " + name_ + ":out";
        close(process);
        return false;
    }

    // PipeWire 0.3's JACK says an empty port buffer takes 16 bytes more than
    // it can carry, and a client that writes an event that large crashes: no
    // event is larger than jackd's own limit for the buffer size (the buffer
    // less 48 bytes).
    const size_t buffer = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
    process.attach(client_, in_port_, out_port_, buffer > 1024 ? buffer - kBufferReserve : kAssumedMaxEvent);
    jack_set_process_callback(client_, &Process::callback, &process);
    jack_set_port_connect_callback(client_, &Client::connect_cb, this);
    jack_set_xrun_callback(client_, &Client::xrun_cb, this);
    jack_on_info_shutdown(client_, &Client::shutdown_cb, this);
    const uint64_t cycles_before = process.cycles();
    if (jack_activate(client_) != 0) {
        error = "JACK: cannot activate the client";
        close(process);
        return false;
    }
    // A server that is not real-time (jackd --no-realtime) leaves its
    // clients' process threads to the ordinary scheduler: on a busy machine a
    // late cycle makes the server hand the readers the last buffer again. The
    // callback is short; where the system allows, its thread runs at a
    // real-time priority whatever the server does.
    if (!jack_is_realtime(client_)) jack_acquire_real_time_scheduling(jack_client_thread_id(client_), kProcessPriority);
    // The first cycle tells how large a message the port buffer takes.
    for (int i = 0; i < 200 && process.cycles() == cycles_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

void Client::close(Process& process) {
    if (!client_) return;
    // What the last cycles wrote reaches the readers before the client goes
    // (a few periods at most: a server that stopped runs no more cycles).
    if (process.drained()) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(int64_t(3000 * std::max(process.period_ms(), 1.0)));
        while (!process.handed_on() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    process.detach();
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    in_port_ = out_port_ = nullptr;
}

Match Client::match(const std::string& pattern) const {
    if (!client_) return {};
    return match_ports(client_, name_ + ":", pattern);
}

void Client::connect(const Match& m, std::string& source, std::string& sink) {
    if (!client_ || m.ambiguous()) return;
    bool asked_source = false, asked_sink = false;
    // (A port on its way out, which PipeWire still lists for a while, takes
    // no connection: nothing is waited for then.)
    if (!m.sources.empty() && !jack_port_connected(in_port_)) {
        asked_source = jack_connect(client_, m.sources.front().c_str(), jack_port_name(in_port_)) == 0;
        source = m.sources.front();
    }
    if (!m.sinks.empty() && !jack_port_connected(out_port_)) {
        asked_sink = jack_connect(client_, jack_port_name(out_port_), m.sinks.front().c_str()) == 0;
        sink = m.sinks.front();
    }
    if (!asked_source && !asked_sink) return;
    // A server may make the connections after jack_connect has returned
    // (PipeWire does): wait until the ports say they are connected, and for
    // two cycles after that, so that what is written from then on is heard
    // and the process knows before the supervisor does.
    const auto until = std::chrono::steady_clock::now() + kConnectWait;
    auto made = [&] {
        return (!asked_source || jack_port_connected(in_port_) > 0) && (!asked_sink || jack_port_connected(out_port_) > 0);
    };
    while (!made() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (process_) {
        const uint64_t cycle = process_->cycles();
        while (process_->cycles() < cycle + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        process_->set_out_connections(std::max(out_connections(), 0));
    }
}

int Client::in_connections() const { return client_ ? jack_port_connected(in_port_) : 0; }
int Client::out_connections() const { return client_ ? jack_port_connected(out_port_) : 0; }

namespace {
std::vector<std::string> connections_of(jack_client_t* client, jack_port_t* port) {
    std::vector<std::string> names;
    if (!client) return names;
    if (const char** c = jack_port_get_all_connections(client, port)) {
        for (size_t i = 0; c[i]; ++i) names.push_back(c[i]);
        jack_free(c);
    }
    return names;
}
}  // namespace

std::vector<std::string> Client::destinations() const { return connections_of(client_, out_port_); }
std::vector<std::string> Client::sources() const { return connections_of(client_, in_port_); }

void Client::shutdown_cb(jack_status_t, const char*, void* arg) {
    auto* self = static_cast<Client*>(arg);
    if (self->events_.shutdown) self->events_.shutdown();
}

void Client::connect_cb(jack_port_id_t, jack_port_id_t, int, void* arg) {
    auto* self = static_cast<Client*>(arg);
    if (self->events_.connections_changed) self->events_.connections_changed();
}

int Client::xrun_cb(void* arg) {
    auto* self = static_cast<Client*>(arg);
    if (self->process_) self->process_->xrun();
    return 0;
}

void list_ports(std::ostream& out) {
    quiet();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("zemprax-list", JackNoStartServer, &status);
    if (!client) {
        out << "JACK: no JACK server is running\n";
        return;
    }
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    out << "JACK MIDI ports (--midi jack:PATTERN):\n";
    size_t count = 0;
    for (size_t i = 0; ports && ports[i]; ++i) {
        jack_port_t* port = jack_port_by_name(client, ports[i]);
        int flags = port ? jack_port_flags(port) : 0;
        out << "  " << ports[i]
            << ((flags & JackPortIsOutput) ? "  (sends to zemprax:in)" : "  (receives from zemprax:out)") << "\n";
        ++count;
    }
    if (count == 0) out << "  (none)\n";
    if (ports) jack_free(ports);
    jack_client_close(client);
}

}  // namespace host::jack
