// The real-time part of the program's JACK client: what its process callback
// does, and the rings it shares with the sending side and the reader.
//
// Threads: process() runs on JACK's process thread and does bounded work with
// no lock and no allocation: it copies every received event's bytes into the
// input ring, and whole prepared messages from the output ring into the port
// buffer, within the pace (JackPace). The sending side (one thread at a time)
// pushes prepared messages; the reader takes the input ring. The rings are
// allocated and written over once before the client is activated, so that no
// cycle meets a page the system has yet to give.
//
// A prepared message in the output ring is a record: its size, the bytes of
// the stream it came from (fewer than its size with running status: what is
// counted when it goes nowhere), then its bytes.
#pragma once
#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/jack_transport.h"
#include "pc/byte_queue.h"

namespace host::jack {

// Before the first cycle tells the real size: what an empty port buffer of
// either server takes in one event.
inline constexpr size_t kAssumedMaxEvent = 32 * 1024 - 64;

class Process {
public:
    explicit Process(JackPace pace);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // A client's ports for the cycles to come, with the largest event its
    // server's port buffers take (before it is activated, also after a reopen).
    void attach(jack_client_t* client, jack_port_t* in, jack_port_t* out, size_t event_limit);
    // From here on the callback does nothing, and none is running: the rings
    // are the caller's alone. (A client whose server died may still have its
    // process thread running, and closing it need not stop that thread.)
    void detach();

    // The process callback.
    static int callback(jack_nframes_t nframes, void* self);
    // The server's notification thread: an xrun somewhere in the graph.
    void xrun();

    // ---- the sending side
    struct Record {
        uint32_t size;
        uint32_t source;
    };
    // One prepared message, whole or not at all.
    bool push(const uint8_t* message, size_t size, size_t source);
    // Throws away what waits (no callback runs): the stream bytes it held.
    uint64_t discard();
    size_t waiting() const { return out_ring_.size(); }
    size_t room() const { return out_ring_.room(); }
    // What the ring may hold before the sender is told to wait: about one
    // cycle's worth.
    size_t ring_limit() const;
    size_t max_event() const { return max_event_.load(std::memory_order_relaxed); }
    // Every prepared message is in a port buffer, and a cycle after that one
    // has begun (the buffer went to the readers).
    bool drained() const;
    // And the cycle after that one has run too: a graph that runs its readers
    // a cycle behind (PipeWire's) has handed the buffer on. A client waits
    // for this before it leaves the graph.
    bool handed_on() const;
    double period_ms() const { return period_ms_.load(); }
    // How long what waits needs, in milliseconds.
    int pending_ms() const;
    // Waits (at most timeout_ms) for a cycle that wrote messages.
    void wait_room(int timeout_ms);

    // ---- the reader
    pc::ByteQueue& input() { return in_ring_; }
    // Waits until input came (or wake_reader()).
    void wait_input();
    void wake_reader();

    // ---- the supervisor
    uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }
    // Stream bytes written while nothing was connected to the output port
    // (in the cycle's own graph where the server tells it: jackd; else as
    // the supervisor last counted the connections).
    uint64_t unheard() const { return unheard_.load(); }
    // Stream bytes prepared and then thrown away (discard()), in all.
    uint64_t discarded() const { return discarded_.load(); }
    void set_out_connections(int n) { out_connections_.store(n, std::memory_order_relaxed); }
    int out_connections() const { return out_connections_.load(std::memory_order_relaxed); }
    // Called at the end of every cycle (the transport tells the card of room).
    std::function<void()> on_cycle;
    void wake_room();

private:
    void process(jack_nframes_t nframes);
    size_t write_output(void* buf, size_t empty_room, uint64_t& unheard_source);
    void note_lateness(jack_nframes_t frame, jack_nframes_t nframes, bool moved, bool busy);

    const JackPace pace_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_port_ = nullptr;
    jack_port_t* out_port_ = nullptr;
    size_t event_limit_ = kAssumedMaxEvent;
    std::atomic<bool> detached_{true};     // the callback must not touch anything
    std::atomic<bool> in_process_{false};  // a callback is running
    pc::ByteQueue out_ring_;               // prepared messages (sending side -> process thread)
    pc::ByteQueue in_ring_;                // received bytes (process thread -> reader)
    sem_t room_sem_{}, in_sem_{};

    // The process thread's own.
    bool connections_in_cycle_ = false;  // the server tells the cycle's connections (jackd)
    // PipeWire's JACK: what a cycle's events may take of the buffer as it
    // carries them on (0: no such limit, jackd).
    size_t carried_budget_ = 0;
    int64_t credit_ = 0;
    size_t piece_source_left_ = 0;  // of a message that goes in pieces
    jack_nframes_t last_frame_ = 0;
    bool have_frame_ = false;
    bool moved_before_ = false;
    bool busy_before_ = false;  // the last cycle had input, or left output waiting

    // Read elsewhere.
    std::atomic<size_t> piece_left_{0};
    std::atomic<size_t> max_event_{kAssumedMaxEvent};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> last_write_cycle_{0};
    std::atomic<double> period_ms_{5.4};
    std::atomic<uint64_t> unheard_{0};
    std::atomic<uint64_t> discarded_{0};
    std::atomic<int> out_connections_{0};
    std::atomic<bool> transferring_{false};  // bytes moved in this cycle or the one before
};

// Semaphores as the JACK side uses them: a post that a waiter has not taken
// yet is not posted again; a wait with a time limit.
void post(sem_t& s);
void wait(sem_t& s, int timeout_ms);

}  // namespace host::jack
