#include "formats/midi_decode.h"

#include <cstdio>

namespace formats::midi {

namespace {

const char* const kKindNames[] = {
    "Note Off",         "Note On",      "Polyphonic Pressure",    "Control Change", "Program Change",
    "Channel Pressure", "Pitch Bend",   "System Exclusive",       "MIDI Time Code Quarter Frame",
    "Song Position Pointer",            "Song Select",            "Tune Request",   "Timing Clock",
    "Start",            "Continue",     "Stop",                   "Active Sensing", "System Reset",
    "Undefined",
};
const char* const kKindKeys[] = {
    "note_off",    "note_on",  "poly_pressure", "control_change", "program_change", "channel_pressure",
    "pitch_bend",  "sysex",    "quarter_frame", "song_position",  "song_select",    "tune_request",
    "clock",       "start",    "continue",      "stop",           "active_sensing", "reset",
    "undefined",
};
static_assert(sizeof kKindNames / sizeof *kKindNames == size_t(Kind::kCount));
static_assert(sizeof kKindKeys / sizeof *kKindKeys == size_t(Kind::kCount));

const char* const kHex = "0123456789ABCDEF";

std::string hex2(uint8_t b) { return {kHex[b >> 4], kHex[b & 15]}; }

// The sum of data[from, to) modulo 128.
unsigned sum7(const uint8_t* data, size_t from, size_t to) {
    unsigned s = 0;
    for (size_t i = from; i < to; ++i) s += data[i];
    return s & 0x7F;
}

// Roland: F0 41 device model... command address... data... checksum F7, the
// model ID one byte or more (leading 00s extend it); a Data Set (12) or a
// Data Request (11) carries a checksum that makes the sum of the bytes after
// the command, itself included, a multiple of 128.
void roland_check(const uint8_t* m, size_t size, SysexFacts& f) {
    size_t i = 3;
    while (i < size && m[i] == 0x00) ++i;
    ++i;  // the model's last byte
    if (i >= size || (m[i] != 0x11 && m[i] != 0x12)) return;
    const size_t first = i + 1, check = size - 2;
    if (check < first + 3) return;  // an address of three bytes at the least, then the checksum
    f.format = m[i] == 0x12 ? "Roland Data Set (DT1)" : "Roland Data Request (RQ1)";
    f.checksum = m[check];
    f.expected = uint8_t((128 - sum7(m, first, check)) & 0x7F);
    f.check = f.checksum == f.expected ? SysexFacts::Check::Ok : SysexFacts::Check::Bad;
}

// Yamaha bulk dump: F0 43 0n format count-MSB count-LSB data... checksum F7,
// the checksum making the sum of the data and itself a multiple of 128.
void yamaha_check(const uint8_t* m, size_t size, SysexFacts& f) {
    if (size < 8 || (m[2] & 0xF0) != 0x00) return;
    const size_t count = size_t(m[4]) << 7 | m[5];
    if (size != 6 + count + 2) return;
    f.format = "Yamaha bulk dump";
    f.checksum = m[size - 2];
    f.expected = uint8_t((128 - sum7(m, 6, size - 2)) & 0x7F);
    f.check = f.checksum == f.expected ? SysexFacts::Check::Ok : SysexFacts::Check::Bad;
}

void add(std::string& out, const char* text) {
    out += "  ";
    out += text;
}
void add(std::string& out, const std::string& text) { add(out, text.c_str()); }

void field(std::string& out, const char* name, long value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
}
void field(std::string& out, const char* name, const std::string& value) {
    out += ",\"";
    out += name;
    out += "\":";
    append_json_string(value, out);
}
void field_bool(std::string& out, const char* name, bool value) {
    out += ",\"";
    out += name;
    out += value ? "\":true" : "\":false";
}

std::string with_note(uint8_t note) { return note_name(note) + " (" + std::to_string(note) + ")"; }

int bend_of(const uint8_t* m) { return (int(m[2]) << 7 | m[1]) - 8192; }

std::string signed_text(int v) { return (v > 0 ? "+" : "") + std::to_string(v); }

std::string sysex_words(const uint8_t* m, size_t size) {
    const SysexFacts f = sysex_facts(m, size);
    std::string s = "System Exclusive";
    if (f.universal) {
        add(s, f.realtime ? "Universal Real Time" : "Universal Non-Real Time");
    } else if (f.non_commercial) {
        add(s, "Non-Commercial (7D)");
    } else if (f.maker) {
        add(s, maker_id_text(*f.maker) + " " + f.maker->name);
    } else if (f.id_size) {
        std::string id;
        for (size_t i = 0; i < f.id_size; ++i) id += (i ? " " : "") + hex2(f.id[i]);
        add(s, "maker " + id + " (not in the list)");
    }
    add(s, std::to_string(size) + (size == 1 ? " byte" : " bytes"));
    if (f.universal) {
        add(s, "device " + hex2(f.device) + (f.device == 0x7F ? " (all)" : ""));
        if (f.names.category) {
            std::string what = f.names.category;
            if (f.names.message) what += std::string(": ") + f.names.message;
            add(s, what);
        } else if (f.sub1 >= 0) {
            add(s, "sub-ID " + hex2(uint8_t(f.sub1)));
        }
    }
    if (f.check != SysexFacts::Check::None) {
        add(s, std::string(f.format) + ", checksum " +
                   (f.check == SysexFacts::Check::Ok ? "OK" : "BAD (" + hex2(f.checksum) + ", expected " +
                                                                 hex2(f.expected) + ")"));
    }
    if (!f.ended) add(s, "(no F7)");
    return s;
}

}  // namespace

Kind kind_of(const uint8_t* m, size_t size) {
    if (size == 0) return Kind::Undefined;
    const uint8_t s = m[0];
    if (s < 0x80) return Kind::Undefined;
    if (s < 0xF0) {
        switch (s & 0xF0) {
            case 0x80:
                return Kind::NoteOff;
            case 0x90:
                return size >= 3 && m[2] == 0 ? Kind::NoteOff : Kind::NoteOn;
            case 0xA0:
                return Kind::PolyPressure;
            case 0xB0:
                return Kind::ControlChange;
            case 0xC0:
                return Kind::ProgramChange;
            case 0xD0:
                return Kind::ChannelPressure;
            default:
                return Kind::PitchBend;
        }
    }
    switch (s) {
        case 0xF0:
            return Kind::SystemExclusive;
        case 0xF1:
            return Kind::TimeCodeQuarterFrame;
        case 0xF2:
            return Kind::SongPosition;
        case 0xF3:
            return Kind::SongSelect;
        case 0xF6:
            return Kind::TuneRequest;
        case 0xF8:
            return Kind::TimingClock;
        case 0xFA:
            return Kind::Start;
        case 0xFB:
            return Kind::Continue;
        case 0xFC:
            return Kind::Stop;
        case 0xFE:
            return Kind::ActiveSensing;
        case 0xFF:
            return Kind::SystemReset;
        default:
            return Kind::Undefined;  // F4, F5, F7 alone, F9, FD
    }
}

const char* kind_name(Kind kind) { return kKindNames[size_t(kind) < size_t(Kind::kCount) ? size_t(kind) : 0]; }
const char* kind_key(Kind kind) { return kKindKeys[size_t(kind) < size_t(Kind::kCount) ? size_t(kind) : 0]; }

SysexFacts sysex_facts(const uint8_t* m, size_t size) {
    SysexFacts f;
    if (size < 2 || m[0] != 0xF0) return f;
    f.ended = m[size - 1] == 0xF7;
    const size_t body = f.ended ? size - 1 : size;  // the bytes before the F7
    f.id_size = m[1] == 0x00 ? 3 : 1;
    if (1 + f.id_size > body) {
        f.id_size = 0;
        return f;
    }
    for (size_t i = 0; i < f.id_size; ++i) f.id[i] = m[1 + i];
    if (m[1] == 0x7E || m[1] == 0x7F) {
        f.universal = true;
        f.realtime = m[1] == 0x7F;
        if (body > 2) f.device = m[2];
        if (body > 3) f.sub1 = m[3];
        if (body > 4) f.sub2 = m[4];
        if (f.sub1 >= 0) f.names = universal_name(f.realtime, uint8_t(f.sub1), f.sub2);
        return f;
    }
    if (m[1] == 0x7D) {
        f.non_commercial = true;
        return f;
    }
    f.maker = maker_of(m + 1, body - 1);
    if (!f.ended) return f;
    if (m[1] == 0x41) roland_check(m, size, f);
    if (m[1] == 0x43) yamaha_check(m, size, f);
    return f;
}

bool identity_reply(const uint8_t* m, size_t size, Identity& out) {
    // F0 7E dd 06 02 maker(1 or 3) family(2) member(2) revision(4) F7
    if (size < 15 || m[0] != 0xF0 || m[1] != 0x7E || m[3] != 0x06 || m[4] != 0x02 || m[size - 1] != 0xF7) return false;
    const size_t maker_size = m[5] == 0x00 ? 3 : 1;
    if (size != 5 + maker_size + 8 + 1) return false;
    out = Identity{};
    out.device = m[2];
    out.maker_size = maker_size;
    for (size_t i = 0; i < maker_size; ++i) out.maker_id[i] = m[5 + i];
    out.maker = maker_of(m + 5, maker_size);
    const uint8_t* p = m + 5 + maker_size;
    out.family = uint16_t(p[0] | p[1] << 7);
    out.member = uint16_t(p[2] | p[3] << 7);
    for (int i = 0; i < 4; ++i) out.revision[i] = p[4 + i];
    return true;
}

void describe(const uint8_t* m, size_t size, std::string& out) {
    const Kind kind = kind_of(m, size);
    if (size == 0) return;
    const uint8_t s = m[0];
    if (s >= 0x80 && s < 0xF0) {
        out += "ch ";
        out += std::to_string((s & 0x0F) + 1);
        add(out, kind_name(kind));
        const uint8_t d1 = size > 1 ? m[1] : 0, d2 = size > 2 ? m[2] : 0;
        switch (s & 0xF0) {
            case 0x80:
                add(out, with_note(d1));
                add(out, "velocity " + std::to_string(d2));
                break;
            case 0x90:
                add(out, with_note(d1));
                if (d2 == 0)
                    add(out, "(Note On, velocity 0)");
                else
                    add(out, "velocity " + std::to_string(d2));
                break;
            case 0xA0:
                add(out, with_note(d1));
                add(out, "pressure " + std::to_string(d2));
                break;
            case 0xB0:
                add(out, std::to_string(d1) + " " + controller_name(d1));
                add(out, "value " + std::to_string(d2));
                break;
            case 0xC0:
                add(out, "program " + std::to_string(d1 + 1) + " (byte " + hex2(d1) + ")");
                break;
            case 0xD0:
                add(out, "pressure " + std::to_string(d1));
                break;
            default:
                add(out, size >= 3 ? signed_text(bend_of(m)) : "(cut short)");
                break;
        }
        return;
    }
    switch (kind) {
        case Kind::SystemExclusive:
            out += sysex_words(m, size);
            return;
        case Kind::TimeCodeQuarterFrame:
            out += kind_name(kind);
            if (size > 1) add(out, "piece " + std::to_string(m[1] >> 4) + "  value " + std::to_string(m[1] & 0x0F));
            return;
        case Kind::SongPosition:
            out += kind_name(kind);
            if (size > 2) add(out, "beat " + std::to_string(int(m[2]) << 7 | m[1]));
            return;
        case Kind::SongSelect:
            out += kind_name(kind);
            if (size > 1) add(out, "song " + std::to_string(m[1]));
            return;
        case Kind::Undefined:
            out += "Undefined (" + hex2(s) + ")";
            return;
        default:
            out += kind_name(kind);
            return;
    }
}

void describe_json(const uint8_t* m, size_t size, std::string& out) {
    const Kind kind = kind_of(m, size);
    out += "\"kind\":\"";
    out += kind_key(kind);
    out += "\",\"name\":\"";
    out += kind_name(kind);
    out += '"';
    if (size == 0) return;
    const uint8_t s = m[0];
    const uint8_t d1 = size > 1 ? m[1] : 0, d2 = size > 2 ? m[2] : 0;
    if (s >= 0x80 && s < 0xF0) {
        field(out, "channel", (s & 0x0F) + 1);
        switch (s & 0xF0) {
            case 0x80:
            case 0x90:
                field(out, "note", d1);
                field(out, "note_name", note_name(d1));
                field(out, "velocity", d2);
                break;
            case 0xA0:
                field(out, "note", d1);
                field(out, "note_name", note_name(d1));
                field(out, "pressure", d2);
                break;
            case 0xB0:
                field(out, "controller", d1);
                field(out, "controller_name", controller_name(d1));
                field(out, "value", d2);
                break;
            case 0xC0:
                field(out, "program", d1 + 1);
                field(out, "program_byte", d1);
                break;
            case 0xD0:
                field(out, "pressure", d1);
                break;
            default:
                if (size >= 3) field(out, "bend", bend_of(m));
                break;
        }
        return;
    }
    switch (kind) {
        case Kind::SystemExclusive: {
            const SysexFacts f = sysex_facts(m, size);
            field(out, "length", long(size));
            if (f.universal) {
                field(out, "universal", f.realtime ? "real time" : "non-real time");
                field(out, "device", f.device);
                if (f.sub1 >= 0) field(out, "sub_id_1", f.sub1);
                if (f.sub2 >= 0) field(out, "sub_id_2", f.sub2);
                if (f.names.category) field(out, "category", f.names.category);
                if (f.names.message) field(out, "message", f.names.message);
            } else if (f.id_size) {
                std::string id;
                for (size_t i = 0; i < f.id_size; ++i) id += (i ? " " : "") + hex2(f.id[i]);
                field(out, "maker_id", id);
                if (f.maker) field(out, "maker", f.maker->name);
                if (f.non_commercial) field(out, "maker", "Non-Commercial");
            }
            if (f.check != SysexFacts::Check::None) {
                field(out, "checksum", f.check == SysexFacts::Check::Ok ? "ok" : "bad");
                field(out, "checksum_expected", f.expected);
            }
            field_bool(out, "ended", f.ended);
            return;
        }
        case Kind::TimeCodeQuarterFrame:
            field(out, "piece", d1 >> 4);
            field(out, "value", d1 & 0x0F);
            return;
        case Kind::SongPosition:
            field(out, "song_position", long(d2) << 7 | d1);
            return;
        case Kind::SongSelect:
            field(out, "song", d1);
            return;
        default:
            return;
    }
}

void append_hex(const uint8_t* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        if (i) out += ' ';
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
}

void append_json_string(const std::string& text, std::string& out) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", static_cast<unsigned char>(c));
            out += e;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace formats::midi

namespace formats::midi {

static int data_bytes_of(uint8_t status) {
    if (status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    if (status == 0xF1 || status == 0xF3) return 1;
    if (status == 0xF2) return 2;
    return 0;
}

void Splitter::flush_stray() {
    if (stray_.empty()) return;
    sink_.stray(stray_at_, stray_.data(), stray_.size(), false);
    stray_.clear();
}

void Splitter::cut_open() {
    if (!open_ && !in_sysex_) return;
    const size_t skip = implied_ ? 1 : 0;
    if (held_.size() > skip) sink_.stray(held_at_, held_.data() + skip, held_.size() - skip, true);
    held_.clear();
    open_ = in_sysex_ = implied_ = false;
}

void Splitter::feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i, ++at_) {
        const uint8_t b = data[i];
        if (b >= 0xF8) {  // real time: a message of its own, wherever it stands
            flush_stray();
            sink_.message(at_, &b, 1, 1);
            continue;
        }
        if (in_sysex_) {
            if (b < 0x80 || b == 0xF7) {
                held_ += b;
                if (b == 0xF7) {
                    sink_.message(held_at_, held_.data(), held_.size(), held_.size());
                    held_.clear();
                    in_sysex_ = false;
                }
                continue;
            }
            cut_open();  // another status before the F7
        }
        if (b >= 0x80) {
            flush_stray();
            cut_open();
            held_.assign(1, b);
            held_at_ = at_;
            implied_ = false;
            if (b == 0xF0) {
                in_sysex_ = true;
                running_ = 0;
                continue;
            }
            if (b == 0xF7) {  // an F7 that ends no System Exclusive message
                sink_.stray(at_, &b, 1, false);
                held_.clear();
                running_ = 0;
                continue;
            }
            running_ = b < 0xF0 ? b : 0;
            need_ = data_bytes_of(b);
            if (need_ == 0) {
                sink_.message(at_, &b, 1, 1);
                held_.clear();
            } else {
                open_ = true;
            }
            continue;
        }
        if (!open_) {
            if (!running_) {  // a data byte with no status before it
                if (stray_.empty()) stray_at_ = at_;
                stray_ += b;
                continue;
            }
            held_.assign(1, running_);  // running status
            held_at_ = at_;
            implied_ = true;
            need_ = data_bytes_of(running_);
            open_ = true;
        }
        held_ += b;
        if (--need_ == 0) {
            sink_.message(held_at_, held_.data(), held_.size(), held_.size() - (implied_ ? 1 : 0));
            held_.clear();
            open_ = implied_ = false;
        }
    }
}

void Splitter::end() {
    flush_stray();
    cut_open();
}

}  // namespace formats::midi
