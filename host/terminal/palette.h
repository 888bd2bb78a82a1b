// The sixteen PC colours on a terminal: which of the terminal's colours (and
// bold and reverse where colours run short) show each PC attribute byte, and
// the control strings that select them.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "host/terminal/caps.h"

namespace host::term {

// How the PC colours are shown:
//   Vga      the terminal's colours 16..31 redefined to the exact VGA colours
//            (its own first sixteen, which themes change, are left alone);
//   Xterm256 the nearest of the 256-colour cube and grey ramp;
//   Ansi16   the sixteen ANSI colours;
//   Ansi8    the eight ANSI colours, bright foregrounds as bold;
//   None     no colours: light backgrounds as reverse, bright as bold.
enum class ColourMode { Vga, Xterm256, Ansi16, Ansi8, None };
const char* colour_mode_name(ColourMode mode);  // "vga", "256", "16", "8", "none"

// A rendition on the terminal: colours as the terminal numbers them (setaf's
// ANSI order), -1 for none.
struct Style {
    int fg = -1, bg = -1;
    bool bold = false, reverse = false;
    bool operator==(const Style&) const = default;
};

// The rendition of PC attribute byte attr in a mode.
Style style_of(ColourMode mode, uint8_t attr);

class Palette {
public:
    // The best mode the terminal allows. The capabilities must outlive the palette.
    void choose(const Caps& caps);
    ColourMode mode() const { return mode_; }

    // Appends the control strings that change the terminal's rendition from
    // PC attribute `from` (-1: not known) to `to`. True when they began with a
    // reset of every attribute (which also ends the line-drawing set).
    bool change(int from, uint8_t to, std::string& out) const;

    // Sent on entering and leaving full-screen mode: the VGA colours put into
    // the palette, and the terminal's own colours back.
    std::string enter() const;
    std::string leave() const;

private:
    const std::string& foreground(int colour) const;
    const std::string& background(int colour) const;

    const Caps* caps_ = nullptr;
    ColourMode mode_ = ColourMode::None;
    mutable std::array<std::string, 256> fg_, bg_;  // filled as first used
};

}  // namespace host::term
