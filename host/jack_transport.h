// The card's MIDI connectors as JACK MIDI ports: one client, "zemprax", with the
// ports "in" (the card's MIDI IN) and "out" (its MIDI OUT). jackd and PipeWire's
// JACK alike.
//
// MIDI OUT. The card's byte stream is framed (formats/midi_stream.h) on the
// sending side, outside JACK's process thread, into whole messages: running
// status expanded, real-time bytes as messages of their own, and a System
// Exclusive as one event whenever it fits in an empty port buffer
// (jack_midi_max_event_size); a longer one goes in as few pieces as the buffer
// takes (the first starting F0, the last ending F7), one piece per cycle. The
// prepared messages wait in a lock-free ring; the process callback only
// copies whole messages from it into the port buffer, within the pace of
// JackPace, so it does no work per byte of backlog and never waits. The ring
// holds about one cycle's worth: the card is busy while it is full, so what
// the program counts as sent has left within a cycle or so. What cannot be
// framed (a data byte with no status) is counted.
//
// MIDI IN. Every event's bytes, in order, become the byte stream the card
// receives: System Exclusive, timing clock and active sensing included.
//
// Trouble is told (host/notices.h): a server that stops (the card then acts as
// one with nothing plugged in, and the client comes back by itself when the
// server does), nothing connected to a port any more, a port matching the
// pattern that went away (connected again by itself when it comes back), and
// the bytes that could not be sent meanwhile (counted as the stream's bytes:
// a message the connection's end cut short is its loss, not stray data).
//
// Its parts (host/jack/): the client's life and ports (client.h), the
// real-time part (process.h), the supervisor (supervisor.h); the sending side
// and the reader are the transport's own.
#pragma once
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "host/midi_port.h"

namespace host {

// How much MIDI OUT one process cycle carries at most.
struct JackPace {
    size_t bytes_per_cycle = 0;   // 0: as much as the port buffer takes
    size_t events_per_cycle = 0;  // 0: no limit
    // What common JACK receivers take whole, measured with jack_midi_dump,
    // python-rtmidi's JACK input and PipeWire's JACK: the default.
    static JackPace receivers() { return {8192, 32}; }
    // Full speed: each cycle as full as the port buffer (--pace off).
    static JackPace full() { return {0, 0}; }
};

// Opens the client and its ports. With a pattern, connects "in" from the
// output port it names and "out" to the input port it names (at least one
// must exist): the port of that exact name, else the ports of the client of
// that exact name, else the ports whose names hold it whatever the case; two
// or more of a kind are an error that lists them. Returns nullptr with a
// message when the server is not running or the pattern names no port or
// several.
std::unique_ptr<MidiPort> make_jack_transport(const std::string& pattern, std::string& error,
                                                       JackPace pace = JackPace::receivers());
// Prints the JACK MIDI ports (or why there are none).
void list_jack_ports(std::ostream& out);

}  // namespace host
