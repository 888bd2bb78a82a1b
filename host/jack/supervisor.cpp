#include "host/jack/supervisor.h"

#include "host/notices.h"

namespace host::jack {

namespace {

using Clock = std::chrono::steady_clock;

// No process cycle for this long: the server has stopped answering, and the
// card must not wait for it (the driver gives up on a card busy for longer
// than about 1.6 seconds); for this long, it is gone (PipeWire's JACK does not
// tell its clients when the daemon ends).
constexpr auto kStall = std::chrono::milliseconds(500);
constexpr auto kGone = std::chrono::milliseconds(4000);
// How often the supervisor looks (a server that stops answering is found
// within kStall and this).
constexpr int kSuperviseMs = 250;
// A server that went away is looked for again this often.
constexpr auto kReopen = std::chrono::milliseconds(500);

}  // namespace

Supervisor::Supervisor(Client& client, Process& process, std::mutex& client_m, std::string pattern)
    : client_(client), process_(process), client_m_(client_m), pattern_(std::move(pattern)) {
    sem_init(&wake_sem_, 0, 0);
}

Supervisor::~Supervisor() {
    stop();
    sem_destroy(&wake_sem_);
}

void Supervisor::connected(const std::string& source, const std::string& sink) {
    source_ = source;
    sink_ = sink;
    had_source_ = !source.empty();
    had_sink_ = !sink.empty();
}

void Supervisor::start() {
    seen_cycles_ = process_.cycles();
    cycle_seen_at_ = Clock::now();
    thread_ = std::thread([this] { run(); });
}

void Supervisor::stop() {
    if (closing_.exchange(true)) return;
    post(wake_sem_);
    if (thread_.joinable()) thread_.join();
}

void Supervisor::wake() {
    connections_changed_.store(true);
    post(wake_sem_);
}

void Supervisor::server_shut_down() {
    dead_.store(true);
    post(wake_sem_);
    process_.wake_room();
    if (process_.on_cycle) process_.on_cycle();  // the card is not busy any more: nothing is plugged in
}

Client::Events Supervisor::events() {
    return {[this] { server_shut_down(); }, [this] { wake(); }};
}

void Supervisor::run() {
    while (!closing_.load()) {
        wait(wake_sem_, kSuperviseMs);
        if (closing_.load()) break;
        std::lock_guard lk(client_m_);
        if (!dead_.load()) watch_cycles();
        if (dead_.load()) {
            lost_server();
            reopen();
            continue;
        }
        follow_connections();
        tell();
    }
}

void Supervisor::watch_cycles() {
    const uint64_t c = process_.cycles();
    const auto quiet = Clock::now() - cycle_seen_at_;
    if (c != seen_cycles_) {
        seen_cycles_ = c;
        cycle_seen_at_ = Clock::now();
        stalled_.store(false);
    } else if (quiet > kGone) {
        dead_.store(true);  // no cycle for so long: the server is gone
    } else if (quiet > kStall && !stalled_.exchange(true)) {
        process_.wake_room();
        if (process_.on_cycle) process_.on_cycle();
    }
}

// The server is gone: the old client with it. What waited for it cannot be sent.
void Supervisor::lost_server() {
    if (process_.on_cycle) process_.on_cycle();
    if (!client_.is_open()) return;
    client_.close(process_);
    host::notices::add_loss(host::notices::Loss::NotSent, process_.discard());
    server_gone_ = true;
    tell();
}

void Supervisor::reopen() {
    if (Clock::now() < next_reopen_) return;
    next_reopen_ = Clock::now() + kReopen;
    // Nothing sent while it was gone may go late.
    host::notices::add_loss(host::notices::Loss::NotSent, process_.discard());
    std::string error;
    if (!client_.open(process_, events(), error)) return;
    dead_.store(false);
    stalled_.store(false);
    server_gone_ = false;
    seen_cycles_ = process_.cycles();
    cycle_seen_at_ = Clock::now();
    connections_changed_.store(true);
    if (!pattern_.empty()) client_.connect(client_.match(pattern_), source_, sink_);
    tell();
}

void Supervisor::follow_connections() {
    if (!pattern_.empty()) {
        const bool want_source = had_source_ && client_.in_connections() == 0;
        const bool want_sink = had_sink_ && client_.out_connections() == 0;
        if (want_source || want_sink) client_.connect(client_.match(pattern_), source_, sink_);
    }
    if (!connections_changed_.exchange(false)) return;
    const int in = client_.in_connections(), out = client_.out_connections();
    if (out_connections_ > 0 && out == 0) out_peer_left_ = true;
    if (in_connections_ > 0 && in == 0) in_peer_left_ = true;
    if (out > 0) {
        out_peer_left_ = false;
        unheard_at_connect_ = process_.unheard();
    }
    if (in > 0) in_peer_left_ = false;
    in_connections_ = in;
    out_connections_ = out;
    process_.set_out_connections(out);
}

// The state of the connection in words, for the window title ("" when all is well).
void Supervisor::tell() {
    std::string t;
    const std::string name = client_.name();
    const bool out_unheard = out_connections_ == 0 && process_.unheard() > unheard_at_connect_;
    if (server_gone_ || stalled_.load()) {
        t = "the JACK server stopped";
    } else if (!pattern_.empty() && had_sink_ && out_connections_ == 0) {
        t = "JACK port " + sink_ + " went away";
    } else if (!pattern_.empty() && had_source_ && in_connections_ == 0) {
        t = "JACK port " + source_ + " went away";
    } else if (out_peer_left_ || out_unheard) {
        t = "nothing is connected to JACK port " + name + ":out" + (out_peer_left_ ? " any more" : "");
    } else if (in_peer_left_) {
        t = "nothing is connected to JACK port " + name + ":in any more";
    }
    if (t != told_) {
        told_ = t;
        host::notices::set_trouble(t);
    }
}

void Supervisor::tell_last() {
    connections_changed_.store(false);
    tell();
}

}  // namespace host::jack
