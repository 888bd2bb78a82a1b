#include "support/midi_data.h"

#include <cstdint>
#include <cstdio>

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

}  // namespace testing_support
