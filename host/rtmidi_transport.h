// The card's MIDI connectors as ALSA sequencer ports through RtMidi: client
// "zemprax", ports "in" (the card's MIDI IN) and "out" (its MIDI OUT).
//
// RtMidi passes whole messages, so the output side frames the card's byte
// stream: running status is expanded, real-time bytes go out on their own,
// System Exclusive is collected up to its F7. A byte that cannot be framed, or
// a message the sequencer refuses (ALSA takes about 16 KiB at most in one
// System Exclusive event, and tells only through the error callback), is
// counted as not delivered. Input is received with nothing filtered out.
#pragma once
#include <memory>
#include <ostream>
#include <string>

#include "pc/card.h"

namespace host {

// With an empty pattern, two virtual ports others connect to; otherwise the
// first ALSA ports whose names contain the pattern, in both directions where
// they exist. Returns nullptr with a message when ALSA is not available or
// nothing matches.
std::unique_ptr<pc::MidiTransport> make_alsa_transport(const std::string& pattern,
                                                       std::string& error);
void list_alsa_ports(std::ostream& out);

// Frames a MIDI byte stream into messages (shared by the message-based
// transports). Feed it bytes; it calls emit for each complete message.
class MidiFramer {
public:
    using Emit = void (*)(void* context, const uint8_t* message, size_t size);
    // sysex_in_pieces: the transport takes a System Exclusive in pieces, so one
    // that another status cuts short is not lost (its bytes are then neither
    // kept nor emitted here: the caller sends them itself).
    MidiFramer(Emit emit, void* context, size_t max_sysex, bool sysex_in_pieces = false)
        : emit_(emit), context_(context), max_sysex_(max_sysex), pieces_(sysex_in_pieces) {}
    void feed(const uint8_t* data, size_t count);
    // Bytes that could not be framed (data with no status, a stray F7, the part
    // of a System Exclusive beyond max_sysex, an unfinished one at discard()).
    uint64_t unframed() const { return unframed_; }
    // Throws away a System Exclusive still being collected (counted).
    void discard();

private:
    Emit emit_;
    void* context_;
    size_t max_sysex_;
    bool pieces_;
    uint8_t msg_[3] = {};
    int msg_len_ = 0;
    int need_ = 0;
    uint8_t run_status_ = 0;
    bool in_sysex_ = false;
    bool sysex_overflow_ = false;
    std::basic_string<uint8_t> sysex_;
    uint64_t unframed_ = 0;
};

}  // namespace host
