// A simulated instrument behind the card's MIDI connectors, so the program
// works out of the box: a small synthesizer that answers the Universal Identity
// Request, dumps its current patch on request, keeps a patch sent to it, and
// selects one of its built-in patches on a Program Change. It answers at MIDI
// cable speed (320 microseconds a byte) from a thread of its own.
//
// The patch dump is one System Exclusive message:
//   F0 06 05 <patch number> <name: 10 ASCII bytes> <parameters: 256 bytes,
//   each 0..127> <checksum> F7
// 272 bytes in all; the checksum makes the sum of the patch number, name and
// parameter bytes and itself a multiple of 128.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/midi_port.h"

namespace host {

class SimInstrument : public MidiPort {
public:
    static constexpr int kPatches = 4;
    static constexpr uint8_t kManufacturer = 0x06;
    static constexpr uint8_t kModel = 0x05;
    static constexpr size_t kParameters = 256;
    static constexpr size_t kDumpBytes = 3 + 1 + 10 + kParameters + 1 + 1;
    // A System Exclusive message longer than this is read to its end but not kept.
    static constexpr size_t kMaxSysex = 1 << 20;

    // byte_us: the time one byte takes on the cable (320; 0 answers at once).
    explicit SimInstrument(int byte_us = 320);
    ~SimInstrument() override;

    bool start(Receiver receiver) override;
    void stop() override;
    // Takes every byte at once (the instrument reads its MIDI IN as it comes).
    size_t try_send(const uint8_t* data, size_t count, size_t& failed) override;
    std::string describe() const override { return "simulated instrument"; }

    // The dump the instrument would send now; the built-in patch n (0..3).
    std::vector<uint8_t> current_dump() const;
    static std::vector<uint8_t> builtin_patch(int n);
    static std::vector<uint8_t> identity_reply();
    int current_program() const;  // -1 after a patch was received
    bool idle() const;            // nothing waiting to be sent

private:
    void parse(uint8_t b);
    void end_sysex();
    void queue_reply(const std::vector<uint8_t>& bytes);
    void sender();

    const int byte_us_;
    // Parser state: only try_send() (the sending thread: the program's) touches it.
    uint8_t running_ = 0;
    uint8_t data_[2] = {};
    int have_ = 0;
    bool in_sysex_ = false;
    bool sysex_too_long_ = false;
    std::vector<uint8_t> sysex_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> patch_;  // current patch dump
    int program_ = 0;
    std::deque<uint8_t> out_;
    bool sending_ = false;
    bool stop_ = false;
    Receiver receiver_;
    std::thread thread_;
};

}  // namespace host
