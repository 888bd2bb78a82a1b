// The MIDI transports behind the card, by the name the --midi option gives.
#pragma once
#include <memory>
#include <string>

#include "host/options.h"
#include "host/midi_port.h"

namespace host {
// None gives nullptr with an empty error (no card is installed at all).
// Pace::Off lets a JACK client fill each cycle's port buffer; anything else
// keeps JACK output within what common receivers take
// (host/jack_transport.h). Other transports take bytes as fast as they can.
std::unique_ptr<MidiPort> make_transport(const MidiConnection& midi, std::string& error,
                                                  Pace pace = Pace::Safe);
// --list-midi: prints the ports each available API sees.
void list_midi_ports();
}  // namespace host
