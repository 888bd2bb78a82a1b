// The MIDI transports behind the card, by the name the --midi option gives.
#include "host/transports.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#include "host/jack_transport.h"
#include "host/raw_transport.h"
#include "host/rtmidi_transport.h"
#include "host/sim_instrument.h"

namespace host {

namespace {

// A cable from the card's MIDI OUT back to its MIDI IN.
class LoopTransport : public pc::MidiTransport {
public:
    bool start(Receiver receiver) override {
        std::lock_guard lk(m_);
        receiver_ = std::move(receiver);
        return true;
    }
    void stop() override {
        std::lock_guard lk(m_);
        receiver_ = nullptr;
    }
    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override {
        (void)failed;
        std::lock_guard lk(m_);
        if (receiver_) receiver_(data, count);
        return count;
    }
    std::string describe() const override { return "loop (MIDI OUT to MIDI IN)"; }

private:
    std::mutex m_;
    Receiver receiver_;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::unique_ptr<pc::MidiTransport> make_transport(const std::string& name, std::string& error,
                                                  const std::string& pace) {
    error.clear();
    if (name == "none") return nullptr;
    if (name == "sim") return std::make_unique<SimInstrument>();
    if (name == "loop") return std::make_unique<LoopTransport>();
    if (name == "jack" || starts_with(name, "jack:")) {
        return make_jack_transport(name.size() > 4 ? name.substr(5) : std::string(), error,
                                   pace == "off" ? JackPace::full() : JackPace::receivers());
    }
    if (name == "alsa" || starts_with(name, "alsa:")) {
        return make_alsa_transport(name.size() > 4 ? name.substr(5) : std::string(), error);
    }
    if (starts_with(name, "raw:")) {
        return make_raw_transport(name.substr(4), error);
    }
    error = "unknown MIDI transport '" + name + "' (none, sim, loop, jack[:PATTERN], alsa[:PATTERN], raw:PATH)";
    return nullptr;
}

void list_midi_ports() {
    list_jack_ports(std::cout);
    list_alsa_ports(std::cout);
    list_raw_devices(std::cout);
}

}  // namespace host
