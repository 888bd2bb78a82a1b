// The MIDI transports behind the card, by the name the --midi option gives.
#pragma once
#include <memory>
#include <string>

#include "pc/card.h"

namespace host {
// "none" gives nullptr with an empty error (no card is installed at all).
std::unique_ptr<pc::MidiTransport> make_transport(const std::string& name, std::string& error);
// --list-midi: prints the ports each available API sees.
void list_midi_ports();
}  // namespace host
