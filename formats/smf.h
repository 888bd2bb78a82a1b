// Standard MIDI Files, read and written by our own small code.
//
// Reading takes format 0, 1 and 2 files: chunks, variable-length quantities,
// running status, meta events (the tempo is kept for the times; the others are
// skipped), System Exclusive as F0 events (the message after its F0) and as F7
// "escape" events (any bytes, sent as they are: the continuation of a System
// Exclusive sent in packets, or a message of any kind). The Reader streams: it
// reads each track where it stands, a block at a time, and merges the tracks by
// time (format 2 plays them in turn), so a file of any size costs a few blocks
// and one event. A file that is cut short or malformed is an error with the byte
// offset where it went wrong; so is a System Exclusive message sent in packets
// in one track while another track's packets come between them (the bytes
// would mix).
//
// Writing makes a format 0 file with one track that holds a byte stream: each
// System Exclusive message is an F0 event, everything else an F7 escape event,
// all at time 0; reading its System Exclusive events back gives the stream
// byte for byte. StreamWriter writes it a message at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    int track = 0;       // 1, 2, ... in the order of the file
    uint32_t begin = 0;  // in a Song: what goes out on the cable is Song::bytes
    uint32_t size = 0;   // from begin, size bytes
};

// The file's bytes at an offset: false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* out, size_t n)>;

class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads the header and finds the tracks of a file of size bytes (less
    // than 4 GiB). False with a message when it is no Standard MIDI File.
    bool open(ReadAt read_at, uint64_t size, std::string& error);
    int format() const;
    int tracks() const;
    // The next event that goes out, in time order (events at the same time in
    // the order of their tracks, and within a track in the order of the
    // file), its bytes into bytes. False at the end (error empty) or at a
    // fault (error says what and where).
    bool next(Event& event, std::vector<uint8_t>& bytes, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A whole file in memory.
struct Song {
    int format = 0;
    int tracks = 0;
    std::vector<Event> events;   // every event that goes out, in time order (as the Reader gives them)
    std::vector<uint8_t> bytes;  // the events' bytes, one after another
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

// The same file, written as the stream comes: header() first (with the
// track's length as far as it is known: 0 at the start), then the events of
// each message as it comes (message() appends them to out), then end() and,
// over the first bytes of the file, header() again with the whole length.
// The file is a readable Standard MIDI File after every message whose header
// has been written again (the End of Track is then missing: readers take the
// chunk's end for it).
class StreamWriter {
public:
    static constexpr size_t kHeaderBytes = 22;
    // The 22 bytes of the file's header and its track's chunk header.
    void header(std::vector<uint8_t>& out) const;
    // The events of one message (or of any bytes: they read back as they are).
    void message(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    // End of Track.
    void end(std::vector<uint8_t>& out);
    uint64_t track_bytes() const { return track_bytes_; }
    // A stream too long for a track (whose length has four bytes).
    bool too_long() const { return track_bytes_ > 0xFFFFFFFFull; }

private:
    uint64_t track_bytes_ = 0;
};

}  // namespace formats::smf
