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

// Whether the locale's character set is UTF-8, or unknown (the C locale), in
// which case the terminal is taken to be a UTF-8 one as nearly all are.
bool locale_takes_utf8();

}  // namespace host::term
