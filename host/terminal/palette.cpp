#include "host/terminal/palette.h"

namespace host::term {
namespace {

// The VGA text palette.
constexpr uint8_t kVga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// PC colour order (black blue green cyan red magenta brown grey) to ANSI
// (black red green yellow blue magenta cyan white), and back.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kVgaBase = 16;  // where the VGA colours go in the terminal's palette

int xterm_component(int level) { return level == 0 ? 0 : 55 + 40 * level; }

// The colour of the 256-colour palette (above the first sixteen) nearest to rgb.
int nearest_xterm(const uint8_t rgb[3]) {
    long best = -1;
    int best_index = 16;
    for (int i = 16; i < 256; ++i) {
        int r, g, b;
        if (i < 232) {
            const int n = i - 16;
            r = xterm_component(n / 36);
            g = xterm_component((n / 6) % 6);
            b = xterm_component(n % 6);
        } else {
            r = g = b = 8 + 10 * (i - 232);
        }
        const long dr = r - rgb[0], dg = g - rgb[1], db = b - rgb[2];
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best < 0 || d < best) {
            best = d;
            best_index = i;
        }
    }
    return best_index;
}

}  // namespace

const char* colour_mode_name(ColourMode mode) {
    switch (mode) {
        case ColourMode::Vga:
            return "vga";
        case ColourMode::Xterm256:
            return "256";
        case ColourMode::Ansi16:
            return "16";
        case ColourMode::Ansi8:
            return "8";
        case ColourMode::None:
            return "none";
    }
    return "none";
}

Style style_of(ColourMode mode, uint8_t attr) {
    const int fg = attr & 0x0F;
    const int bg = attr >> 4;
    Style s;
    switch (mode) {
        case ColourMode::Vga:
            s.fg = kVgaBase + fg;
            s.bg = kVgaBase + bg;
            break;
        case ColourMode::Xterm256:
            s.fg = nearest_xterm(kVga[fg]);
            s.bg = nearest_xterm(kVga[bg]);
            break;
        case ColourMode::Ansi16:
            s.fg = kPcToAnsi[fg & 7] + (fg & 8);
            s.bg = kPcToAnsi[bg & 7] + (bg & 8);
            break;
        case ColourMode::Ansi8: {
            // Bright foregrounds as bold; a bright background loses its
            // intensity. Where that leaves text in its own background colour
            // (black on dark grey, say), the background becomes black or grey
            // so the text stays readable.
            int bg_base = bg & 7;
            if ((fg & 8) == 0 && (bg & 8) != 0 && (fg & 7) == bg_base) bg_base = bg_base == 0 ? 7 : 0;
            s.fg = kPcToAnsi[fg & 7];
            s.bg = kPcToAnsi[bg_base];
            s.bold = (fg & 8) != 0;
            break;
        }
        case ColourMode::None:
            // Light on dark as normal text, dark on light as reverse, bright as bold.
            s.reverse = bg == 7 || bg >= 9;
            s.bold = (fg & 8) != 0;
            break;
    }
    return s;
}

void Palette::choose(const Caps& caps) {
    caps_ = &caps;
    for (auto& s : fg_) s.clear();
    for (auto& s : bg_) s.clear();
    // The VGA colours only where the terminal's own can be put back afterwards.
    if (caps.colours >= 32 && caps.redefinable && !caps.initc.empty() && !caps.oc.empty() && !caps.setaf.empty())
        mode_ = ColourMode::Vga;
    else if (caps.colours >= 256 && !caps.setaf.empty())
        mode_ = ColourMode::Xterm256;
    else if (caps.colours >= 16 && !caps.setaf.empty())
        mode_ = ColourMode::Ansi16;
    else if (caps.colours >= 8)
        mode_ = ColourMode::Ansi8;
    else
        mode_ = ColourMode::None;
}

const std::string& Palette::foreground(int colour) const {
    std::string& s = fg_[colour & 0xFF];
    if (s.empty()) {
        s = caps_->setaf.empty() ? Caps::expand(caps_->setf, kAnsiToPc[colour & 7] + (colour & 8))
                                 : Caps::expand(caps_->setaf, colour);
    }
    return s;
}

const std::string& Palette::background(int colour) const {
    std::string& s = bg_[colour & 0xFF];
    if (s.empty()) {
        s = caps_->setab.empty() ? Caps::expand(caps_->setb, kAnsiToPc[colour & 7] + (colour & 8))
                                 : Caps::expand(caps_->setab, colour);
    }
    return s;
}

bool Palette::change(int from, uint8_t to, std::string& out) const {
    const Style want = style_of(mode_, to);
    Style have;
    bool reset = from < 0;
    if (!reset) {
        have = style_of(mode_, uint8_t(from));
        // Bold and reverse are ended only by a reset of everything.
        reset = (have.bold && !want.bold) || (have.reverse && !want.reverse);
    }
    if (reset) {
        out += caps_->sgr0;
        have = Style{};
    }
    if (want.bold && !have.bold) out += caps_->bold;
    if (want.reverse && !have.reverse) out += caps_->rev;
    if (want.fg >= 0 && want.fg != have.fg) out += foreground(want.fg);
    if (want.bg >= 0 && want.bg != have.bg) out += background(want.bg);
    return reset;
}

std::string Palette::enter() const {
    std::string out;
    if (mode_ != ColourMode::Vga) return out;
    for (int i = 0; i < 16; ++i)
        out += Caps::expand(caps_->initc, kVgaBase + i, kVga[i][0] * 1000 / 255, kVga[i][1] * 1000 / 255,
                            kVga[i][2] * 1000 / 255);
    return out;
}

std::string Palette::leave() const { return mode_ == ColourMode::Vga ? caps_->oc : std::string(); }

}  // namespace host::term
