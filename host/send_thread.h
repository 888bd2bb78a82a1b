// For a transport whose port blocks (a raw device or FIFO, the ALSA
// sequencer): the card hands it bytes without waiting (try_send), and a
// thread of the transport's own writes them to the port. It holds only a few
// bytes, so that what the program counts as sent has left the port within a
// few bytes, whatever the port's speed; when it has room again or has
// written everything, it tells the card (the transport's notify_room).
//
// Threads: try_send, drain and stop from the card's side (one thread at a
// time); the write function runs on the sending thread only. A byte handed
// over is a store into a ring; the thread is woken only when it had nothing
// left to write.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/byte_queue.h"

namespace host {

class SendThread {
public:
    // write: hands bytes to the port, blocking until it took them; returns
    // how many of them could not be delivered. room: called on the sending
    // thread after each write (the transport's notify_room).
    using Write = std::function<size_t(const uint8_t* data, size_t count)>;
    SendThread(Write write, std::function<void()> room, size_t capacity = 64);
    ~SendThread();
    SendThread(const SendThread&) = delete;
    SendThread& operator=(const SendThread&) = delete;

    // Takes what fits; failed grows by the bytes earlier writes could not
    // deliver (told here, since a write comes after its try_send).
    size_t try_send(const uint8_t* data, size_t count, size_t& failed);
    // Until what was taken has been written (at most timeout_ms): true when it has.
    bool drain(int timeout_ms);
    // Until there is room (at most timeout_ms).
    void wait_room(int timeout_ms);
    // Once what was taken has been written (at most timeout_ms), runs work
    // as the sending thread would, none writing meanwhile (the end of a
    // chunk: the transport's framer lets out what it holds).
    void when_written(int timeout_ms, const std::function<void()>& work);
    // Bytes taken and not yet written.
    size_t pending() const;
    // Ends the thread after the write it is in; returns the bytes that were
    // never written.
    size_t stop();

private:
    void run();
    void wake_if_idle();

    Write write_;
    std::function<void()> room_;
    const size_t capacity_;
    // The hand-over: the card's side stores into the ring without a lock and
    // wakes the thread only when it has gone idle (waiting on cv_).
    pc::ByteQueue ring_;
    std::atomic<size_t> in_flight_{0};
    std::atomic<bool> idle_{false};
    std::atomic<uint64_t> failed_{0};
    uint64_t failed_told_ = 0;  // the card's side's
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::condition_variable cv_;       // the idle thread waits for bytes
    std::condition_variable done_cv_;  // the card's side waits for room or the end
    std::thread thread_;
};

}  // namespace host
