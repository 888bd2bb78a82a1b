// What the transports to real ports (JACK, ALSA, raw devices) share: the
// receiver the card installs, and the record of a failure that ended the
// transport, after which the card acts as if nothing were plugged in (and the
// user is told: host/notices.h).
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "host/midi_port.h"
#include "host/notices.h"

namespace host {

class PortTransport : public MidiPort {
public:
    bool start(Receiver receiver) override {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver_ = std::move(receiver);
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver_ = nullptr;
    }
    bool alive() const override { return !dead_.load(); }
    std::string error() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_error_;
    }

protected:
    // Received bytes, from the transport's own thread.
    void deliver(const uint8_t* data, size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (receiver_) receiver_(data, count);
    }
    // Records what went wrong; with gone, the transport is dead from now on,
    // and that is told.
    void note_failure(const std::string& why, bool gone) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_error_ = why;
        }
        if (gone) {
            dead_ = true;
            host::notices::set_trouble(why);
        }
    }
    // Bytes of MIDI OUT this transport could not deliver: told, and returned
    // for the card's count.
    static size_t not_delivered(host::notices::Loss kind, size_t n) {
        host::notices::add_loss(kind, n);
        return n;
    }

    std::atomic<bool> dead_{false};

private:
    mutable std::mutex mutex_;
    Receiver receiver_;
    std::string last_error_;
};

}  // namespace host
