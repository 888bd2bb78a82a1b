// A MIDI message in a musician's words: what kind it is, its channel (1 to
// 16), the note's name, the controller's, the program as musicians count
// it, a pitch bend as a signed value; a System Exclusive message's maker,
// the universal sub-IDs by name, and a checksum check where the maker's
// format defines one (a Roland Data Set or Data Request: the sum of address,
// data and checksum a multiple of 128; a Yamaha bulk dump: the same of its
// data). It takes whole messages as the framer (formats/midi_stream.h) makes
// them: each with its status (running status expanded), a real-time byte as
// a message of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/midi_names.h"

namespace formats::midi {

enum class Kind : uint8_t {
    NoteOff,
    NoteOn,
    PolyPressure,
    ControlChange,
    ProgramChange,
    ChannelPressure,
    PitchBend,
    SystemExclusive,
    TimeCodeQuarterFrame,
    SongPosition,
    SongSelect,
    TuneRequest,
    TimingClock,
    Start,
    Continue,
    Stop,
    ActiveSensing,
    SystemReset,
    Undefined,
    kCount
};
// A Note On with velocity 0 is a Note Off: what it means.
Kind kind_of(const uint8_t* message, size_t size);
const char* kind_name(Kind kind);  // "Note On"
const char* kind_key(Kind kind);   // "note_on", for JSON

// What a System Exclusive message says of itself.
struct SysexFacts {
    const Maker* maker = nullptr;  // the maker named in the list (nullptr: not in it, or universal)
    uint8_t id[3] = {};            // the ID as it stands (1 or 3 bytes)
    size_t id_size = 0;
    bool universal = false;  // 7E (non-real time) or 7F (real time)
    bool realtime = false;
    bool non_commercial = false;  // 7D
    uint8_t device = 0;           // a universal message's device ID (7F: all)
    int sub1 = -1, sub2 = -1;
    UniversalName names;
    bool ended = false;  // ends with F7
    // A checksum the maker's format defines.
    enum class Check { None, Ok, Bad } check = Check::None;
    uint8_t checksum = 0, expected = 0;
    const char* format = nullptr;  // what the check was made for ("Roland Data Set (DT1)")
};
SysexFacts sysex_facts(const uint8_t* message, size_t size);

// An Identity Reply (F0 7E dd 06 02 ...): the device that answered.
struct Identity {
    uint8_t device = 0;  // the device ID to use in further requests
    uint8_t maker_id[3] = {};
    size_t maker_size = 0;
    const Maker* maker = nullptr;
    uint16_t family = 0, member = 0;  // the bytes as sent, LSB first on the wire
    uint8_t revision[4] = {};
};
bool identity_reply(const uint8_t* message, size_t size, Identity& out);

// The message in words, appended to out, e.g. "ch 1  Note On  C4 (60)
// velocity 100", "ch 10  Control Change  7 Channel Volume  value 100",
// "System Exclusive  41 Roland Corporation  11 bytes  Roland Data Set
// (DT1), checksum OK".
void describe(const uint8_t* message, size_t size, std::string& out);
// The same as the fields of a JSON object, without its braces, appended:
// "kind" (kind_key), "name" (kind_name) and as the kind has them "channel",
// "note", "note_name", "velocity", "pressure", "controller",
// "controller_name", "value", "program" (1-128), "program_byte", "bend"
// (-8192..8191), "song_position", "song", "piece", "length", "maker",
// "maker_id", "universal", "device", "sub_id_1", "sub_id_2", "category",
// "message", "checksum" ("ok"/"bad"), "checksum_expected".
void describe_json(const uint8_t* message, size_t size, std::string& out);

// The bytes as hex, "90 3C 64", appended.
void append_hex(const uint8_t* data, size_t size, std::string& out);
// A text as a JSON string (quoted, escaped), appended.
void append_json_string(const std::string& text, std::string& out);

}  // namespace formats::midi

namespace formats::midi {

// A byte stream (a file's) split into its messages, each with the offset of
// its first byte: running status gives a message of its data bytes alone
// (with the status it runs on), a real-time byte is a message of its own
// wherever it stands (inside a System Exclusive message too, which goes on
// around it); data bytes that belong to no message are stray, and a message
// that another status cuts short is cut. Feed it in any pieces; end() at the
// end of the stream (a System Exclusive message without its F7 then).
class Splitter {
public:
    struct Sink {
        virtual ~Sink() = default;
        // A whole message, status first (with running status: the status it
        // runs on, and then its data bytes as they stand); in_stream: the
        // bytes it took in the stream (one fewer with running status).
        virtual void message(uint64_t offset, const uint8_t* data, size_t size, size_t in_stream) = 0;
        // Bytes that are no message's: stray data bytes (cut false), or a
        // message that another status (or the end) cut short (cut true).
        virtual void stray(uint64_t offset, const uint8_t* data, size_t size, bool cut) = 0;
    };
    explicit Splitter(Sink& sink) : sink_(sink) {}
    void feed(const uint8_t* data, size_t size);
    void end();

private:
    void flush_stray();
    void cut_open();
    Sink& sink_;
    uint64_t at_ = 0;  // the offset of the next byte
    std::basic_string<uint8_t> held_;
    uint64_t held_at_ = 0;
    bool in_sysex_ = false;
    uint8_t running_ = 0;
    int need_ = 0;  // data bytes the short message held still needs
    bool open_ = false;
    bool implied_ = false;  // the held message's status is the running one, not in the stream
    std::basic_string<uint8_t> stray_;
    uint64_t stray_at_ = 0;
};

}  // namespace formats::midi
