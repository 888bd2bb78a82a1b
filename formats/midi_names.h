// The names musicians give MIDI's numbers, as data: the System Exclusive
// manufacturer IDs (the published list, formats/makers.inc), the standard
// controller names, the universal System Exclusive sub-IDs, and note names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace formats::midi {

// A maker's System Exclusive ID: one byte (01 to 5F) or three (00 xx yy).
struct Maker {
    uint8_t id[3];
    uint8_t size;  // 1 or 3
    const char* name;
};
// The whole list, in the order of the IDs (one-byte ones first).
std::span<const Maker> makers();
// The maker whose ID starts at id (the bytes after F0; available of them),
// or nullptr when the list names none (or the bytes are too few).
const Maker* maker_of(const uint8_t* id, size_t available);
// The ID as written, "41" or "00 20 29".
std::string maker_id_text(const Maker& maker);
// A short form of the name for file names and summaries: its first word
// ("Roland", "Yamaha", "Focusrite/Novation").
std::string maker_short_name(const Maker& maker);

// The standard name of a controller (0..127): "Modulation Wheel", "Channel
// Volume", "Sustain Pedal", "All Notes Off"...; "Undefined" for those with
// none. The channel mode messages are 120 to 127.
const char* controller_name(uint8_t controller);

// A universal System Exclusive message's sub-IDs in words: non-real time
// (F0 7E) or real time (F0 7F); sub2 < 0 when the message has none. The
// first is the category ("General Information"), the second what the
// message is within it ("Identity Request"; nullptr when the category has
// no names for its sub-ID 2, or that one has none).
struct UniversalName {
    const char* category = nullptr;
    const char* message = nullptr;
};
UniversalName universal_name(bool realtime, uint8_t sub1, int sub2);

// A note number as musicians name it, middle C (60) being C4: "C4",
// "F#2", "C-1" (0), "G9" (127).
std::string note_name(uint8_t note);

}  // namespace formats::midi
