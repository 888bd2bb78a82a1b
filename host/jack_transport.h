// The card's MIDI connectors as JACK MIDI ports: one client, "zemprax", with the
// ports "in" (the card's MIDI IN) and "out" (its MIDI OUT).
//
// JACK carries MIDI as timestamped messages inside each process cycle's port
// buffer, which holds only period x 4 bytes. The output side therefore frames
// the card's byte stream in the process thread itself: running status is
// expanded, real-time bytes go out as messages of their own, and System
// Exclusive is sent in pieces as large as the port buffer takes in that cycle
// (a receiver joins the pieces; on the wire they are one message). Bytes wait
// in a ring between the card and the process thread; nothing is dropped while
// the server runs, and what cannot be framed (a data byte with no status, a
// stray F7) is counted. The input side joins every event's bytes into the byte
// stream the card receives: System Exclusive, timing clock and active sensing
// included.
#pragma once
#include <memory>
#include <ostream>
#include <string>

#include "pc/card.h"

namespace host {

// Opens the client and its ports. With a pattern, connects "in" from the first
// JACK MIDI output port whose name contains it and "out" to the first input
// port whose name contains it (at least one must exist). Returns nullptr with
// a message when the server is not running or nothing matches.
std::unique_ptr<pc::MidiTransport> make_jack_transport(const std::string& pattern,
                                                       std::string& error);
// Prints the JACK MIDI ports (or why there are none).
void list_jack_ports(std::ostream& out);

}  // namespace host
