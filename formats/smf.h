// Standard MIDI Files, read and written by our own small code.
//
// Reading takes format 0, 1 and 2 files: chunks, variable-length quantities,
// running status, meta events (the tempo is kept for the times; the others are
// skipped), System Exclusive as F0 events (the message after its F0) and as F7
// "escape" events (any bytes, sent as they are: the continuation of a System
// Exclusive sent in packets, or a message of any kind). A file that is cut
// short or malformed is an error with the byte offset where it went wrong.
//
// Writing makes a format 0 file with one track that holds a byte stream: each
// System Exclusive message is an F0 event, everything else an F7 escape event,
// all at time 0; reading its System Exclusive events back gives the stream
// byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats::smf {

enum class EventKind : uint8_t {
    Channel,  // a channel message, status byte included (running status expanded)
    SysEx,    // an F0 event: F0 and the bytes after it
    Escape,   // an F7 event: its bytes as they are
};

struct Event {
    uint64_t tick = 0;   // from the start of the song
    double seconds = 0;  // the same time through the tempo map
    EventKind kind = EventKind::Channel;
    uint32_t begin = 0;  // what goes out on the cable: Song::bytes from begin,
    uint32_t size = 0;   // size bytes
};

struct Song {
    int format = 0;
    int tracks = 0;
    // Every event that goes out (meta events do not), in time order; events at
    // the same time keep the order of their tracks, and within a track their
    // order in the file. In a format 2 file the tracks follow one another.
    std::vector<Event> events;
    std::vector<uint8_t> bytes;  // the events' bytes, one after another in file order
    const uint8_t* data(const Event& e) const { return bytes.data() + e.begin; }
};

// Parses a whole file (of less than 4 GiB). False with a message naming the
// fault and its byte offset when the data is not a Standard MIDI File or is
// cut short or malformed.
bool read(const uint8_t* data, size_t size, Song& song, std::string& error);

// The bytes of the System Exclusive events (F0 and F7 events), in order.
std::vector<uint8_t> sysex_bytes(const Song& song);

// A format 0 file of one track holding the byte stream, as described above.
std::vector<uint8_t> write_stream(const uint8_t* data, size_t size);

}  // namespace formats::smf
