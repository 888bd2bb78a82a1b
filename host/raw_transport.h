// The card's MIDI connectors as a raw byte stream: an ALSA rawmidi device
// (/dev/snd/midiC1D0), a serial line, a pty or a FIFO, read and written byte for
// byte with no framing at all. A terminal device is put into raw mode. A FIFO
// carries one direction only: "raw:PATH" reads it (the card's MIDI IN), and
// "raw:INPATH,OUTPATH" names a second FIFO (or any other file) for MIDI OUT.
#pragma once
#include <memory>
#include <ostream>
#include <string>

#include "host/midi_port.h"

namespace host {

std::unique_ptr<MidiPort> make_raw_transport(const std::string& where, std::string& error);
// Prints the ALSA rawmidi devices there are.
void list_raw_devices(std::ostream& out);

}  // namespace host
