// A MIDI connection of the host's: the card's view of it (pc::MidiTransport:
// bytes in and out, room, whether it is there) and what the host commands ask
// of it besides, to send files as a librarian does and to say where the bytes
// went. Every transport of host/ is one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/card.h"

namespace host {

class MidiPort : public pc::MidiTransport {
public:
    // Bytes from a sender that may wait (the host commands), as a raw stream:
    // blocks while the transport is full, until every byte is taken. Returns
    // the number of bytes it could not deliver (0 when all went out).
    size_t send(const uint8_t* data, size_t count) {
        size_t failed = 0, done = 0;
        while (done < count) {
            const size_t n = try_send(data + done, count - done, failed);
            done += n;
            if (n == 0) wait_room(10);
        }
        return failed;
    }
    // Waits (at most timeout_ms) until try_send may take more.
    virtual void wait_room(int timeout_ms) { (void)timeout_ms; }
    // What has been handed over goes out now, even the part of a message
    // that has come so far (a System Exclusive message sent in chunks: on
    // JACK a continuation event, on the ALSA sequencer a piece of it).
    virtual void end_chunk() {}
    // After drain(): waits (at most timeout_ms) until what the connection
    // may still report of the bytes that left has come (an xrun the server
    // tells of their cycle; a graph that hands them to its readers a cycle
    // later has done so).
    virtual void settle(int timeout_ms) { (void)timeout_ms; }

    // Where MIDI OUT goes now, and where MIDI IN comes from (the ports
    // connected); empty when the transport cannot say.
    virtual std::vector<std::string> destinations() const { return {}; }
    virtual std::vector<std::string> sources() const { return {}; }
    // Bytes that try_send took and that then went nowhere after all (written
    // while nothing was connected, thrown away when the connection ended), in
    // all; counted as the stream's bytes.
    virtual uint64_t lost_after_taken() const { return 0; }
};

}  // namespace host
