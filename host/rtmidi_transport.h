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

#include "formats/midi_stream.h"
#include "host/midi_port.h"

namespace host {

// With an empty pattern, two virtual ports others connect to; otherwise the
// first ALSA ports whose names contain the pattern, in both directions where
// they exist. Returns nullptr with a message when ALSA is not available or
// nothing matches.
std::unique_ptr<MidiPort> make_alsa_transport(const std::string& pattern, std::string& error);
void list_alsa_ports(std::ostream& out);

}  // namespace host
