#include "support/midi_data.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace testing_support {

std::vector<unsigned char> voice_bank() {
    std::vector<unsigned char> b = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    unsigned sum = 0;
    for (int voice = 0; voice < 32; ++voice) {
        unsigned char v[128];
        // Six operators of 17 bytes, then the voice's common part: rates and
        // levels, algorithm, feedback, LFO, transpose, and the name.
        for (int i = 0; i < 118; ++i) v[i] = static_cast<unsigned char>((voice * 7 + i * 13) % 100);
        char name[11];
        std::snprintf(name, sizeof name, "VOICE %02d  ", voice + 1);
        for (int i = 0; i < 10; ++i) v[118 + i] = static_cast<unsigned char>(name[i]);
        for (unsigned char c : v) {
            b.push_back(c);
            sum += c;
        }
    }
    b.push_back(static_cast<unsigned char>((128 - (sum & 0x7F)) & 0x7F));
    b.push_back(0xF7);
    return b;
}

namespace {

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}
void put_varlen(std::vector<unsigned char>& out, uint32_t v) {
    unsigned char tmp[5];
    int n = 0;
    do {
        tmp[n++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n--) out.push_back(static_cast<unsigned char>(tmp[n] | (n ? 0x80 : 0)));
}
void put_track(std::vector<unsigned char>& file, const std::vector<unsigned char>& events) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put32(file, static_cast<uint32_t>(events.size()));
    file.insert(file.end(), events.begin(), events.end());
}

}  // namespace

std::vector<unsigned char> midi_file() {
    std::vector<unsigned char> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    // Tempo track: time signature and tempo, end of track.
    put_track(f, {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF,
                  0x2F, 0x00});
    std::vector<unsigned char> t = {0x00, 0xFF, 0x03, 0x05, 'N',  'o',  't',  'e',  's',  // track name
                                    0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,       // General MIDI on
                                    0x00, 0xC0, 0x05,                                     // program change
                                    0x00, 0xB0, 0x07, 0x64};                              // volume
    // A rising line on channel 1 with running status, each note released by a
    // note-on of velocity 0, and a chord on channel 2 released by note-offs.
    for (int i = 0; i < 24; ++i) {
        const unsigned char note = static_cast<unsigned char>(0x3C + i % 12);
        put_varlen(t, i ? 0x78 : 0);
        if (i == 0) t.push_back(0x90);
        t.insert(t.end(), {note, 0x64});
        put_varlen(t, 0x3C);
        t.insert(t.end(), {note, 0x00});
        if (i % 8 == 7) {
            t.insert(t.end(), {0x00, 0x91, 0x30, 0x50, 0x00, 0x34, 0x50});
            t.insert(t.end(), {0x81, 0x00, 0x81, 0x30, 0x40, 0x00, 0x81, 0x34, 0x40});
            // back to channel 1 for the running status of the next note
            t.insert(t.end(), {0x00, 0x90, 0x3C, 0x00});
        }
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    put_track(f, t);
    return f;
}

std::string midi_file_notes() {
    std::string s;
    char g[4];
    auto add = [&](unsigned a, unsigned b, unsigned c) {
        for (unsigned x : {a, b, c}) {
            std::snprintf(g, sizeof g, "%02X", x);
            if (!s.empty()) s += ' ';
            s += g;
        }
    };
    for (int i = 0; i < 24; ++i) {
        const unsigned note = 0x3C + i % 12;
        add(0x90, note, 0x64);
        add(0x90, note, 0x00);
        if (i % 8 == 7) {
            add(0x91, 0x30, 0x50);
            add(0x91, 0x34, 0x50);
            add(0x81, 0x30, 0x40);
            add(0x81, 0x34, 0x40);
            add(0x90, 0x3C, 0x00);
        }
    }
    return s;
}

std::vector<unsigned char> hex_file_bytes(const std::string& text) {
    std::vector<unsigned char> out;
    size_t i = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) <= 0x20) {
            ++i;
            continue;
        }
        int hi = digit(text[i]);
        int lo = i + 1 < text.size() ? digit(text[i + 1]) : -1;
        out.push_back(static_cast<unsigned char>((hi < 0 || lo < 0) ? 0 : hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string to_hex(const std::vector<unsigned char>& bytes) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(t, sizeof t, "%02X", bytes[i]);
        if (i) s += ' ';
        s += t;
    }
    return s;
}

std::vector<unsigned char> sysex_mib() {
    std::vector<unsigned char> b;
    b.reserve(1 << 20);
    for (int m = 0; m < 256; ++m) {
        b.push_back(0xF0);
        for (int i = 0; i < 4094; ++i) b.push_back(static_cast<unsigned char>((m * 31 + i * 7) & 0x7F));
        b.push_back(0xF7);
    }
    return b;
}

std::vector<unsigned char> sysex_mibs(size_t mib) {
    std::vector<unsigned char> all;
    all.reserve(mib << 20);
    for (size_t i = 0; i < mib; ++i) {
        std::vector<unsigned char> one = sysex_mib();
        for (unsigned char& b : one)
            if (b < 0x80) b = static_cast<unsigned char>((b + i) & 0x7F);  // data bytes only
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

std::string hex_text(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / 16 + 1);
    int line = 0;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
        if (b == 0xF7 || ++line == 16) {
            out += '\r';
            line = 0;
        }
    }
    return out;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace testing_support
