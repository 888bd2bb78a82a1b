// How each code page 437 character is sent to the terminal: as UTF-8 where the
// terminal takes it; otherwise as ASCII, with the terminal's line-drawing set
// for the box-drawing characters, shades and arrows where it has one.
#pragma once
#include <array>
#include <cstdint>

#include "host/terminal/caps.h"

namespace host::term {

struct Glyph {
    char bytes[4];
    uint8_t size;
    bool line_drawing;  // to be sent in the line-drawing set (between smacs and rmacs)
};

class Glyphs {
public:
    void choose(bool utf8, const Caps& caps);
    bool utf8() const { return utf8_; }
    const Glyph& operator[](uint8_t c) const { return glyphs_[c]; }

private:
    bool utf8_ = true;
    std::array<Glyph, 256> glyphs_{};
};

// Whether the character set of the locale the environment names is UTF-8,
// or not known (the C locale, no character set in the name), in which case
// the terminal is taken to be a UTF-8 one as nearly all are.
bool locale_takes_utf8();
// The same for a locale name ("en_US.UTF-8", "de_DE.ISO-8859-1@euro", "C").
bool charset_is_utf8(const char* locale_name);

}  // namespace host::term
