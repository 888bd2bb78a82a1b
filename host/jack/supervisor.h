// The supervisor of the program's JACK client: a thread that looks after the
// connection and says what is wrong with it.
//
// - A server that stops answering (no cycle for half a second) makes the
//   connection stalled: the card then acts as one with nothing plugged in
//   instead of waiting. No cycle for four seconds, or a server that shuts the
//   client down: the server is gone; its client is closed, what waited for it
//   is counted as not sent, and a new client is opened when a server runs
//   again.
// - With a pattern (jack:PATTERN), the ports it named are connected again when
//   they come back.
// - What it finds is told (host/notices.h): the server stopped, a port of the
//   pattern went away, nothing is connected to a port any more.
//
// Threads: its own, woken by the client's callbacks (wake()) and every
// kSuperviseMs; the client is opened and closed under the transport's lock.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "host/jack/client.h"
#include "host/jack/process.h"

namespace host::jack {

class Supervisor {
public:
    Supervisor(Client& client, Process& process, std::mutex& client_m, std::string pattern);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // What the pattern connected at the start (ports to connect again).
    void connected(const std::string& source, const std::string& sink);
    void start();
    void stop();
    // The client's callbacks (any thread), for Client::open.
    Client::Events events();
    void wake();
    void server_shut_down();

    // The server answers (false: the card is as one with nothing plugged in).
    bool alive() const { return !dead_.load() && !stalled_.load(); }
    // The server is gone (not only late): what waits for it will not go.
    bool gone() const { return dead_.load(); }
    // The last word at the end (for the report at exit).
    void tell_last();

private:
    void run();
    void watch_cycles();
    void lost_server();
    void reopen();
    void follow_connections();
    void tell();

    Client& client_;
    Process& process_;
    std::mutex& client_m_;
    const std::string pattern_;
    std::thread thread_;
    sem_t wake_sem_{};
    std::atomic<bool> closing_{false};
    std::atomic<bool> dead_{false};     // the server is gone
    std::atomic<bool> stalled_{false};  // no cycle for a while
    std::atomic<bool> connections_changed_{true};

    // The supervisor's thread only.
    uint64_t seen_cycles_ = 0;
    std::chrono::steady_clock::time_point cycle_seen_at_{};
    std::chrono::steady_clock::time_point next_reopen_{};
    std::string source_, sink_;  // the ports the pattern connected, last
    bool had_source_ = false, had_sink_ = false;
    bool server_gone_ = false;
    int in_connections_ = 0, out_connections_ = 0;
    bool in_peer_left_ = false, out_peer_left_ = false;
    uint64_t unheard_at_connect_ = 0;  // unheard() when zemprax:out was last connected
    std::string told_;
};

}  // namespace host::jack
