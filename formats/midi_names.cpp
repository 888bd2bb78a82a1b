#include "formats/midi_names.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace formats::midi {

namespace {

constexpr Maker kMakers[] = {
#include "formats/makers.inc"
};

// Orders makers as the list does: one-byte IDs first, then by the bytes.
bool before(const Maker& m, const uint8_t* id, uint8_t size) {
    if (m.size != size) return m.size < size;
    return std::memcmp(m.id, id, size) < 0;
}

const char* const kControllers[128] = {
    "Bank Select",
    "Modulation Wheel",
    "Breath Controller",
    nullptr,
    "Foot Controller",
    "Portamento Time",
    "Data Entry",
    "Channel Volume",
    "Balance",
    nullptr,
    "Pan",
    "Expression",
    "Effect Control 1",
    "Effect Control 2",
    nullptr,
    nullptr,
    "General Purpose 1",
    "General Purpose 2",
    "General Purpose 3",
    "General Purpose 4",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    // 32 to 63: the low byte of 0 to 31 (named below)
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "Sustain Pedal",
    "Portamento On/Off",
    "Sostenuto",
    "Soft Pedal",
    "Legato Footswitch",
    "Hold 2",
    "Sound Variation",
    "Timbre/Harmonic Intensity",
    "Release Time",
    "Attack Time",
    "Brightness",
    "Decay Time",
    "Vibrato Rate",
    "Vibrato Depth",
    "Vibrato Delay",
    "Sound Controller 10",
    "General Purpose 5",
    "General Purpose 6",
    "General Purpose 7",
    "General Purpose 8",
    "Portamento Control",
    nullptr,
    nullptr,
    nullptr,
    "High Resolution Velocity Prefix",
    nullptr,
    nullptr,
    "Reverb Send Level",
    "Tremolo Depth",
    "Chorus Send Level",
    "Celeste (Detune) Depth",
    "Phaser Depth",
    "Data Increment",
    "Data Decrement",
    "NRPN LSB",
    "NRPN MSB",
    "RPN LSB",
    "RPN MSB",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "All Sound Off",
    "Reset All Controllers",
    "Local Control",
    "All Notes Off",
    "Omni Mode Off",
    "Omni Mode On",
    "Mono Mode On",
    "Poly Mode On",
};

// The low bytes of controllers 0 to 31 (32 to 63): "Bank Select LSB".
const std::array<std::string, 32>& low_bytes() {
    static const std::array<std::string, 32> names = [] {
        std::array<std::string, 32> n;
        for (int c = 0; c < 32; ++c)
            n[c] = std::string(kControllers[c] ? kControllers[c] : "Controller " + std::to_string(c)) + " LSB";
        return n;
    }();
    return names;
}

// The universal messages' sub-IDs: a category (sub2 -1) and the messages
// named within it.
struct Universal {
    bool realtime;
    uint8_t sub1;
    int sub2;
    const char* name;
};

const Universal kUniversal[] = {
    {false, 0x01, -1, "Sample Dump Header"},
    {false, 0x02, -1, "Sample Data Packet"},
    {false, 0x03, -1, "Sample Dump Request"},
    {false, 0x04, -1, "MIDI Time Code"},
    {false, 0x04, 0x00, "Special"},
    {false, 0x04, 0x01, "Punch In Points"},
    {false, 0x04, 0x02, "Punch Out Points"},
    {false, 0x04, 0x03, "Delete Punch In Point"},
    {false, 0x04, 0x04, "Delete Punch Out Point"},
    {false, 0x04, 0x05, "Event Start Point"},
    {false, 0x04, 0x06, "Event Stop Point"},
    {false, 0x04, 0x07, "Event Start Points with Additional Information"},
    {false, 0x04, 0x08, "Event Stop Points with Additional Information"},
    {false, 0x04, 0x09, "Delete Event Start Point"},
    {false, 0x04, 0x0A, "Delete Event Stop Point"},
    {false, 0x04, 0x0B, "Cue Points"},
    {false, 0x04, 0x0C, "Cue Points with Additional Information"},
    {false, 0x04, 0x0D, "Delete Cue Point"},
    {false, 0x04, 0x0E, "Event Name in Additional Information"},
    {false, 0x05, -1, "Sample Dump Extensions"},
    {false, 0x05, 0x01, "Loop Points Transmission"},
    {false, 0x05, 0x02, "Loop Points Request"},
    {false, 0x05, 0x03, "Sample Name Transmission"},
    {false, 0x05, 0x04, "Sample Name Request"},
    {false, 0x05, 0x05, "Extended Dump Header"},
    {false, 0x05, 0x06, "Extended Loop Points Transmission"},
    {false, 0x05, 0x07, "Extended Loop Points Request"},
    {false, 0x06, -1, "General Information"},
    {false, 0x06, 0x01, "Identity Request"},
    {false, 0x06, 0x02, "Identity Reply"},
    {false, 0x07, -1, "File Dump"},
    {false, 0x07, 0x01, "Header"},
    {false, 0x07, 0x02, "Data Packet"},
    {false, 0x07, 0x03, "Request"},
    {false, 0x08, -1, "MIDI Tuning Standard"},
    {false, 0x08, 0x00, "Bulk Dump Request"},
    {false, 0x08, 0x01, "Bulk Dump Reply"},
    {false, 0x08, 0x03, "Tuning Dump Request"},
    {false, 0x08, 0x04, "Key-Based Tuning Dump"},
    {false, 0x08, 0x05, "Scale/Octave Tuning Dump, 1 byte format"},
    {false, 0x08, 0x06, "Scale/Octave Tuning Dump, 2 byte format"},
    {false, 0x08, 0x07, "Single Note Tuning Change with Bank Select"},
    {false, 0x08, 0x08, "Scale/Octave Tuning, 1 byte format"},
    {false, 0x08, 0x09, "Scale/Octave Tuning, 2 byte format"},
    {false, 0x09, -1, "General MIDI"},
    {false, 0x09, 0x01, "General MIDI 1 System On"},
    {false, 0x09, 0x02, "General MIDI System Off"},
    {false, 0x09, 0x03, "General MIDI 2 System On"},
    {false, 0x0A, -1, "Downloadable Sounds"},
    {false, 0x0A, 0x01, "DLS On"},
    {false, 0x0A, 0x02, "DLS Off"},
    {false, 0x0A, 0x03, "DLS Voice Allocation Off"},
    {false, 0x0A, 0x04, "DLS Voice Allocation On"},
    {false, 0x0B, -1, "File Reference"},
    {false, 0x0B, 0x01, "Open File"},
    {false, 0x0B, 0x02, "Select or Reselect Contents"},
    {false, 0x0B, 0x03, "Open File and Select Contents"},
    {false, 0x0B, 0x04, "Close File"},
    {false, 0x0C, -1, "MIDI Visual Control"},
    {false, 0x0D, -1, "MIDI Capability Inquiry"},
    {false, 0x7B, -1, "End of File"},
    {false, 0x7C, -1, "Wait"},
    {false, 0x7D, -1, "Cancel"},
    {false, 0x7E, -1, "NAK"},
    {false, 0x7F, -1, "ACK"},
    {true, 0x01, -1, "MIDI Time Code"},
    {true, 0x01, 0x01, "Full Message"},
    {true, 0x01, 0x02, "User Bits"},
    {true, 0x02, -1, "MIDI Show Control"},
    {true, 0x03, -1, "Notation Information"},
    {true, 0x03, 0x01, "Bar Number"},
    {true, 0x03, 0x02, "Time Signature (Immediate)"},
    {true, 0x03, 0x42, "Time Signature (Delayed)"},
    {true, 0x04, -1, "Device Control"},
    {true, 0x04, 0x01, "Master Volume"},
    {true, 0x04, 0x02, "Master Balance"},
    {true, 0x04, 0x03, "Master Fine Tuning"},
    {true, 0x04, 0x04, "Master Coarse Tuning"},
    {true, 0x04, 0x05, "Global Parameter Control"},
    {true, 0x05, -1, "Real Time MTC Cueing"},
    {true, 0x06, -1, "MIDI Machine Control Command"},
    {true, 0x07, -1, "MIDI Machine Control Response"},
    {true, 0x08, -1, "MIDI Tuning Standard (Real Time)"},
    {true, 0x08, 0x02, "Single Note Tuning Change"},
    {true, 0x08, 0x07, "Single Note Tuning Change with Bank Select"},
    {true, 0x08, 0x08, "Scale/Octave Tuning, 1 byte format"},
    {true, 0x08, 0x09, "Scale/Octave Tuning, 2 byte format"},
    {true, 0x09, -1, "Controller Destination Setting"},
    {true, 0x09, 0x01, "Channel Pressure"},
    {true, 0x09, 0x02, "Polyphonic Key Pressure"},
    {true, 0x09, 0x03, "Controller"},
    {true, 0x0A, -1, "Key-Based Instrument Control"},
    {true, 0x0B, -1, "Scalable Polyphony MIDI MIP"},
    {true, 0x0C, -1, "Mobile Phone Control"},
};

}  // namespace

std::span<const Maker> makers() { return kMakers; }

const Maker* maker_of(const uint8_t* id, size_t available) {
    if (available == 0) return nullptr;
    const uint8_t size = id[0] == 0x00 ? 3 : 1;
    if (available < size) return nullptr;
    const Maker* const end = std::end(kMakers);
    const Maker* at = std::lower_bound(std::begin(kMakers), end, 0,
                                       [&](const Maker& m, int) { return before(m, id, size); });
    if (at == end || at->size != size || std::memcmp(at->id, id, size) != 0) return nullptr;
    return at;
}

std::string maker_id_text(const Maker& maker) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < maker.size; ++i) {
        if (i) s += ' ';
        s += digits[maker.id[i] >> 4];
        s += digits[maker.id[i] & 15];
    }
    return s;
}

std::string maker_short_name(const Maker& maker) {
    std::string s = maker.name;
    const size_t end = s.find_first_of(" ,(");
    return s.substr(0, end);
}

const char* controller_name(uint8_t controller) {
    if (controller >= 128) return "Undefined";
    if (controller >= 32 && controller < 64) return low_bytes()[controller - 32].c_str();
    return kControllers[controller] ? kControllers[controller] : "Undefined";
}

UniversalName universal_name(bool realtime, uint8_t sub1, int sub2) {
    UniversalName n;
    for (const Universal& u : kUniversal) {
        if (u.realtime != realtime || u.sub1 != sub1) continue;
        if (u.sub2 < 0) n.category = u.name;
        if (sub2 >= 0 && u.sub2 == sub2) n.message = u.name;
    }
    return n;
}

std::string note_name(uint8_t note) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    note &= 0x7F;
    return std::string(kNames[note % 12]) + std::to_string(int(note / 12) - 1);
}

}  // namespace formats::midi
