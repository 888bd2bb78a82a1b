#include "host/terminal/glyphs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/cp437.h"

namespace host::term {
namespace {

// The VT100 line-drawing character for a code page 437 one, and the ASCII
// character shown where the terminal has no line drawing.
struct LineChar {
    uint8_t cp437;
    char vt100;
    char ascii;
};
constexpr LineChar kLineChars[] = {
    {0xC4, 'q', '-'}, {0xCD, 'q', '='}, {0xB3, 'x', '|'}, {0xBA, 'x', '|'}, {0xDA, 'l', '+'}, {0xC9, 'l', '+'},
    {0xD5, 'l', '+'}, {0xD6, 'l', '+'}, {0xBF, 'k', '+'}, {0xBB, 'k', '+'}, {0xB8, 'k', '+'}, {0xB7, 'k', '+'},
    {0xC0, 'm', '+'}, {0xC8, 'm', '+'}, {0xD4, 'm', '+'}, {0xD3, 'm', '+'}, {0xD9, 'j', '+'}, {0xBC, 'j', '+'},
    {0xBE, 'j', '+'}, {0xBD, 'j', '+'}, {0xC3, 't', '+'}, {0xCC, 't', '+'}, {0xC6, 't', '+'}, {0xC7, 't', '+'},
    {0xB4, 'u', '+'}, {0xB9, 'u', '+'}, {0xB5, 'u', '+'}, {0xB6, 'u', '+'}, {0xC1, 'v', '+'}, {0xCA, 'v', '+'},
    {0xCF, 'v', '+'}, {0xD0, 'v', '+'}, {0xC2, 'w', '+'}, {0xCB, 'w', '+'}, {0xD1, 'w', '+'}, {0xD2, 'w', '+'},
    {0xC5, 'n', '+'}, {0xCE, 'n', '+'}, {0xD7, 'n', '+'}, {0xD8, 'n', '+'}, {0xB0, 'a', '#'}, {0xB1, 'a', '#'},
    {0xB2, 'a', '#'}, {0xDB, '0', '#'}, {0xDC, '0', '#'}, {0xDF, '0', '#'}, {0xDD, '0', '#'}, {0xDE, '0', '#'},
    {0xFE, '0', '#'}, {0x10, '+', '>'}, {0x1A, '+', '>'}, {0x11, ',', '<'}, {0x1B, ',', '<'}, {0x18, '-', '^'},
    {0x1E, '-', '^'}, {0x19, '.', 'v'}, {0x1F, '.', 'v'}, {0xF8, 'f', 'o'}, {0xF1, 'g', '+'}, {0xF3, 'y', '<'},
    {0xF2, 'z', '>'}, {0xE3, '{', 'n'}, {0x9C, '}', 'L'}, {0x07, '~', '*'}, {0xF9, '~', '.'}, {0xFA, '~', '.'},
};

// ASCII look-alikes of the letters and signs 0x80..0xAF.
constexpr char kHighAscii[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--\?\?!<>";

void set(Glyph& g, const char* bytes, size_t n, bool line_drawing) {
    std::memcpy(g.bytes, bytes, n);
    g.size = uint8_t(n);
    g.line_drawing = line_drawing;
}

// The character the terminal's line-drawing set shows for VT100 character c
// (acsc pairs: VT100 character, then the terminal's), 0 when it has none.
char line_drawing_char(const Caps& caps, char c) {
    if (caps.smacs.empty()) return 0;
    for (size_t i = 0; i + 1 < caps.acsc.size(); i += 2)
        if (caps.acsc[i] == c) return caps.acsc[i + 1];
    return 0;
}

}  // namespace

void Glyphs::choose(bool utf8, const Caps& caps) {
    utf8_ = utf8;
    for (int c = 0; c < 256; ++c) {
        Glyph& g = glyphs_[size_t(c)];
        if (utf8) {
            const std::string s = cp437_to_utf8(std::string(1, char(c)));
            set(g, s.data(), s.size(), false);
            continue;
        }
        char ascii = '?';
        if (c == 0 || c == 0xFF || c == 0x20)
            ascii = ' ';
        else if (c > 0x20 && c < 0x7F)
            ascii = char(c);
        else if (c >= 0x80 && c < 0x80 + int(sizeof kHighAscii) - 1)
            ascii = kHighAscii[c - 0x80];
        set(g, &ascii, 1, false);
    }
    if (utf8) return;
    for (const LineChar& l : kLineChars) {
        Glyph& g = glyphs_[l.cp437];
        if (const char t = line_drawing_char(caps, l.vt100))
            set(g, &t, 1, true);
        else
            set(g, &l.ascii, 1, false);
    }
}

bool locale_takes_utf8() {
    // The locale the environment names for characters, as the C library
    // would take it (LC_ALL, then LC_CTYPE, then LANG), read from its name so
    // that the program's own locale stays as it is.
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    return charset_is_utf8(name);
}

bool charset_is_utf8(const char* locale_name) {
    if (!locale_name) return true;
    const char* dot = std::strchr(locale_name, '.');
    if (!dot) return true;  // C, POSIX, or no character set named: taken as UTF-8
    std::string codeset;
    for (const char* p = dot + 1; *p && *p != '@'; ++p)
        if (*p != '-' && *p != '_') codeset += char(std::tolower(uint8_t(*p)));
    return codeset == "utf8";
}

}  // namespace host::term
