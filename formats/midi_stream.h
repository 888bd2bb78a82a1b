// A MIDI byte stream as whole messages: the framer, for the message-based MIDI
// APIs (JACK, the ALSA sequencer) and for anything that counts messages, and
// the message counter.
//
// Feed it bytes in any pieces; it calls emit once for each complete message:
// running status is expanded (each message carries its status byte), a
// real-time byte (F8..FF) is a message of its own wherever it comes, also in
// the middle of another message, and a System Exclusive message is collected
// up to its F7 and emitted whole. A System Exclusive longer than max_sysex is
// either emitted in pieces of max_sysex bytes (split_long_sysex: the first
// starts with F0, the last ends with F7; JACK takes them in consecutive
// cycles) or, without it, not sent at all and counted (the ALSA sequencer
// refuses such messages).
//
// What cannot be framed is counted in unframed(), never silently dropped: a
// data byte with no status before it, a stray F7, the data bytes of a message
// that a new status cut short, a System Exclusive that another status cut
// short (only what was still held: pieces emitted already are out), and a
// message still being collected when discard() is called.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace formats {

class MidiFramer {
public:
    using Emit = void (*)(void* context, const uint8_t* message, size_t size);
    MidiFramer(Emit emit, void* context, size_t max_sysex, bool split_long_sysex = false)
        : emit_(emit), context_(context), max_sysex_(max_sysex ? max_sysex : 1), split_(split_long_sysex) {}

    void feed(const uint8_t* data, size_t count);
    // Bytes that could not be framed so far.
    uint64_t unframed() const { return unframed_; }
    // Bytes fed that belong to a message not yet complete (held here).
    size_t held() const { return in_sysex_ ? sysex_.size() : short_held_; }
    // Inside emit: how many of the bytes fed made the message (fewer than its
    // size with running status).
    size_t source_of_last() const { return last_source_; }
    // Throws away a message still being collected (counted as unframed).
    void discard();
    // Throws it away uncounted, for a caller that counts it as a loss of its
    // own (a connection that went away before it was whole); returns its bytes.
    size_t drop_held();
    // The part of a System Exclusive message held so far goes out now as a
    // piece (the next piece continues it: a message sent in chunks); false
    // when none is held.
    bool emit_held_piece();
    // A new limit for the System Exclusive messages that follow (a held one
    // longer than it goes out as a piece, or is counted, with the next byte).
    void set_max_sysex(size_t max_sysex) { max_sysex_ = max_sysex ? max_sysex : 1; }
    size_t max_sysex() const { return max_sysex_; }

    // The number of data bytes that follow a status byte (0x80..0xFF): 0, 1 or
    // 2; -1 for F0 and F7, whose length the stream decides.
    static int data_bytes(uint8_t status);

private:
    void sysex_byte(uint8_t b);
    void sysex_data(const uint8_t* data, size_t n);
    void status_byte(uint8_t b);  // F0..F7 outside a System Exclusive
    void data_byte(uint8_t b);    // 00..7F outside a System Exclusive

    Emit emit_;
    void* context_;
    size_t max_sysex_;
    bool split_;
    uint8_t msg_[3] = {};
    int msg_len_ = 0;
    int need_ = 0;
    size_t short_held_ = 0;  // bytes fed into the short message being collected
    uint8_t run_status_ = 0;
    bool in_sysex_ = false;
    bool sysex_overflow_ = false;  // without split: this one is too long, counted
    std::basic_string<uint8_t> sysex_;
    uint64_t unframed_ = 0;
    size_t last_source_ = 0;
};

// Counts the complete MIDI messages of a byte stream as the framer makes them,
// without holding any of their bytes.
class MessageCounter {
public:
    void feed(const uint8_t* data, size_t count);
    uint64_t messages() const { return messages_; }

private:
    uint64_t messages_ = 0;
    bool in_sysex_ = false;
    bool open_ = false;  // a short message has begun
    uint8_t running_ = 0;
    int need_ = 0, have_ = 0;
};

}  // namespace formats
