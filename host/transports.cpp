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
class LoopTransport : public MidiPort {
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

}  // namespace

std::unique_ptr<MidiPort> make_transport(const MidiConnection& midi, std::string& error, Pace pace) {
    error.clear();
    switch (midi.api) {
        case MidiConnection::None:
            return nullptr;
        case MidiConnection::Sim:
            return std::make_unique<SimInstrument>();
        case MidiConnection::Loop:
            return std::make_unique<LoopTransport>();
        case MidiConnection::Jack:
            return make_jack_transport(midi.pattern, error,
                                       pace == Pace::Off ? JackPace::full() : JackPace::receivers());
        case MidiConnection::Alsa:
            return make_alsa_transport(midi.pattern, error);
        case MidiConnection::Raw:
            return make_raw_transport(midi.path, error);
    }
    return nullptr;
}

void list_midi_ports() {
    list_jack_ports(std::cout);
    list_alsa_ports(std::cout);
    list_raw_devices(std::cout);
}

}  // namespace host
