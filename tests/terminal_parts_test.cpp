// The parts of the terminal front end that stand alone: key decoding (what a
// terminal sends, as PC keystrokes), the colour choice, and the screen
// mirror's output on terminals with awkward margins or too small a screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/keys.h"
#include "host/terminal/glyphs.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/mirror.h"
#include "host/terminal/palette.h"

namespace {

using host::term::decode_keys;
using pc::Keystroke;
namespace scan = host::scan;

std::string keys_text(const std::vector<Keystroke>& keys) {
    std::string s;
    char b[16];
    for (const Keystroke& k : keys) {
        std::snprintf(b, sizeof b, "%s%02X %02X", s.empty() ? "" : ", ", k.ch, k.scan);
        s += b;
    }
    return s;
}

struct KeyCase {
    const char* what;
    std::string input;
    std::vector<Keystroke> want;
};

// Complete input (nothing more is coming).
TEST(TerminalKeys, WhatTerminalsSendBecomesThePcKeys) {
    const Keystroke esc{0x1B, scan::kEsc};
    const std::vector<KeyCase> cases = {
        {"letter", "a", {{'a', 0x1E}}},
        {"capital", "Z", {{'Z', 0x2C}}},
        {"digit", "7", {{'7', 0x08}}},
        {"Enter", "\r", {{0x0D, scan::kEnter}}},
        {"Ctrl+Enter", "\n", {{0x0A, scan::kEnter}}},
        {"Backspace (DEL)", "\x7f", {{0x08, scan::kBackspace}}},
        {"Backspace (BS)", "\x08", {{0x08, scan::kBackspace}}},
        {"Tab", "\t", {{0x09, scan::kTab}}},
        {"Ctrl+A", "\x01", {{0x01, 0x1E}}},
        {"Ctrl+Z", "\x1a", {{0x1A, 0x2C}}},
        {"Ctrl+backslash", "\x1c", {{0x1C, 0x2B}}},
        {"e acute (UTF-8)", "\xc3\xa9", {{0x82, 0}}},
        {"u umlaut (UTF-8)", "\xc3\xbc", {{0x81, 0}}},
        {"e acute (Latin-1, not UTF-8)", "\xe9", {{0x82, 0}}},
        {"a character the PC lacks", "\xe2\x82\xac", {}},
        {"several at once", "ab\x1b[Ac", {{'a', 0x1E}, {'b', 0x30}, {0, scan::kUp}, {'c', 0x2E}}},
        // Escape and Alt
        {"lone Escape", "\x1b", {esc}},
        {"Escape twice", "\x1b\x1b", {esc, esc}},
        {"Escape then an arrow", "\x1b\x1b[A", {esc, {0, scan::kUp}}},
        {"Alt+x", "\x1bx", {{0, 0x2D}}},
        {"Alt+A",
         "\x1b"
         "A",
         {{0, 0x1E}}},
        {"Alt+1",
         "\x1b"
         "1",
         {{0, 0x78}}},
        {"Alt+0",
         "\x1b"
         "0",
         {{0, 0x81}}},
        {"Alt+-", "\x1b-", {{0, 0x82}}},
        {"Alt+=", "\x1b=", {{0, 0x83}}},
        {"Alt+O (not SS3: nothing followed)", "\x1bO", {{0, 0x18}}},
        {"Escape then a key with no Alt code", "\x1b.", {esc, {'.', 0x34}}},
        {"Escape then [ (a CSI that never ended)", "\x1b[", {esc, {'[', 0x1A}}},
        // Cursor keys
        {"Up (CSI)", "\x1b[A", {{0, scan::kUp}}},
        {"Up (SS3, application mode)", "\x1bOA", {{0, scan::kUp}}},
        {"Down", "\x1b[B", {{0, scan::kDown}}},
        {"Right", "\x1bOC", {{0, scan::kRight}}},
        {"Left", "\x1b[D", {{0, scan::kLeft}}},
        {"Shift+Up (xterm)", "\x1b[1;2A", {{0, scan::kUp}}},
        {"Ctrl+Up (xterm)", "\x1b[1;5A", {{0, 0x8D}}},
        {"Alt+Left (xterm)", "\x1b[1;3D", {{0, 0x9B}}},
        {"Ctrl+Right (rxvt)", "\x1bOc", {{0, 0x74}}},
        {"Shift+Down (rxvt)", "\x1b[b", {{0, scan::kDown}}},
        // Home and End in every form
        {"Home (CSI H)", "\x1b[H", {{0, scan::kHome}}},
        {"Home (SS3 H)", "\x1bOH", {{0, scan::kHome}}},
        {"Home (VT220 Find)", "\x1b[1~", {{0, scan::kHome}}},
        {"Home (rxvt)", "\x1b[7~", {{0, scan::kHome}}},
        {"Ctrl+Home", "\x1b[1;5H", {{0, 0x77}}},
        {"End (CSI F)", "\x1b[F", {{0, scan::kEnd}}},
        {"End (SS3 F)", "\x1bOF", {{0, scan::kEnd}}},
        {"End (VT220 Select)", "\x1b[4~", {{0, scan::kEnd}}},
        {"End (rxvt)", "\x1b[8~", {{0, scan::kEnd}}},
        {"Ctrl+End", "\x1b[1;5F", {{0, 0x75}}},
        // Editing keys
        {"Insert", "\x1b[2~", {{0, scan::kIns}}},
        {"Delete", "\x1b[3~", {{0, scan::kDel}}},
        {"PgUp", "\x1b[5~", {{0, scan::kPgUp}}},
        {"PgDn", "\x1b[6~", {{0, scan::kPgDn}}},
        {"Ctrl+PgDn", "\x1b[6;5~", {{0, 0x76}}},
        {"Shift+Insert (rxvt)", "\x1b[2$", {{0, scan::kIns}}},
        {"Ctrl+Delete (rxvt)", "\x1b[3^", {{0, 0x93}}},
        {"Shift+Tab", "\x1b[Z", {{0, scan::kShiftTab}}},
        // Function keys
        {"F1 (SS3)", "\x1bOP", {{0, scan::kF1}}},
        {"F4 (SS3)", "\x1bOS", {{0, scan::kF4}}},
        {"F1 (VT220/rxvt)", "\x1b[11~", {{0, scan::kF1}}},
        {"F1 (Linux console)", "\x1b[[A", {{0, scan::kF1}}},
        {"F5 (Linux console)", "\x1b[[E", {{0, scan::kF5}}},
        {"F5", "\x1b[15~", {{0, scan::kF5}}},
        {"F6", "\x1b[17~", {{0, scan::kF6}}},
        {"F10", "\x1b[21~", {{0, scan::kF10}}},
        {"F11", "\x1b[23~", {{0, scan::kF11}}},
        {"F12", "\x1b[24~", {{0, scan::kF12}}},
        {"Shift+F1 (xterm)", "\x1b[1;2P", {{0, 0x54}}},
        {"Shift+F1 (Linux console F13)", "\x1b[25~", {{0, 0x54}}},
        {"Ctrl+F5", "\x1b[15;5~", {{0, 0x62}}},
        {"Alt+F10", "\x1b[21;3~", {{0, 0x71}}},
        {"Shift+F12", "\x1b[24;2~", {{0, 0x88}}},
        {"Alt+F12", "\x1b[24;3~", {{0, 0x8C}}},
        // The keypad in application mode (NumLock on) and its middle key
        {"keypad 0", "\x1bOp", {{'0', scan::kIns}}},
        {"keypad 7", "\x1bOw", {{'7', scan::kHome}}},
        {"keypad 9", "\x1bOy", {{'9', scan::kPgUp}}},
        {"keypad .", "\x1bOn", {{'.', scan::kDel}}},
        {"keypad Enter", "\x1bOM", {{0x0D, scan::kEnter}}},
        {"keypad +", "\x1bOk", {{'+', scan::kPadPlus}}},
        {"keypad -", "\x1bOm", {{'-', scan::kPadMinus}}},
        {"keypad *", "\x1bOj", {{'*', scan::kPadStar}}},
        {"keypad /", "\x1bOo", {{'/', scan::kPadSlash}}},
        {"keypad 5, NumLock off (xterm)", "\x1b[E", {{'5', scan::kPadCentre}}},
        {"keypad 5, NumLock off (Linux console)", "\x1b[G", {{'5', scan::kPadCentre}}},
        // Sequences of no PC key: dropped whole, the keys around them kept
        {"bracketed paste start", "\x1b[200~x", {{'x', 0x2D}}},
        {"a device attributes report", "\x1b[?1;2cx", {{'x', 0x2D}}},
        {"focus in", "\x1b[Ix", {{'x', 0x2D}}},
        {"an SS3 of no key", "\x1bO~x", {{'x', 0x2D}}},
    };
    for (const KeyCase& c : cases) {
        const auto d = decode_keys(c.input, true);
        EXPECT_EQ(keys_text(d.keys), keys_text(c.want)) << c.what;
        EXPECT_EQ(d.used, c.input.size()) << c.what;
    }
}

// Input that may go on: the start of a sequence waits for the rest.
TEST(TerminalKeys, APartOfASequenceWaitsForTheRest) {
    for (const std::string part : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\x1b[[", "\xc3", "\xe2\x82"}) {
        const auto d = decode_keys("a" + part, false);
        EXPECT_EQ(keys_text(d.keys), "61 1E") << part;
        EXPECT_EQ(d.used, 1u) << part;
    }
    // The rest comes: one key.
    EXPECT_EQ(keys_text(decode_keys("\x1b[1;5A", false).keys), "00 8D");
    // A lone Escape is waited for briefly, a sequence begun longer.
    EXPECT_LT(host::term::escape_wait_ms("\x1b"), host::term::escape_wait_ms("\x1b["));
    EXPECT_LE(host::term::escape_wait_ms("\x1b"), 50);
}

// The terminal's own strings (from its description) add to the built-in forms
// and never replace them.
TEST(TerminalKeys, TheTerminalsOwnStringsAddToTheForms) {
    const host::term::KeyTable table = {
        {"\x1b\t", {0, scan::kShiftTab}},  // the Linux console's Shift+Tab
        {"\x1b[99~", {0, scan::kF1}},      // a CSI the built-in forms do not know
        {"\x1bOw", {0, scan::kHome}},      // a form they do know: theirs counts
    };
    EXPECT_EQ(keys_text(decode_keys("\x1b\t", true, table).keys), "00 0F");
    EXPECT_EQ(keys_text(decode_keys("\x1b\t", true).keys), "1B 01, 09 0F");
    EXPECT_EQ(keys_text(decode_keys("\x1b[99~", true, table).keys), "00 3B");
    EXPECT_EQ(keys_text(decode_keys("\x1bOw", true, table).keys), "37 47");
    // A table string begun waits for the rest.
    EXPECT_EQ(decode_keys("\x1b", false, table).used, 0u);
}

// ---- colours ----------------------------------------------------------------------
host::term::Caps caps_with(int colours, bool redefinable, bool restorable) {
    host::term::Caps c;
    c.colours = colours;
    c.setaf = "\033[3%p1%dm";
    c.setab = "\033[4%p1%dm";
    c.sgr0 = "\033[m";
    c.bold = "\033[1m";
    c.rev = "\033[7m";
    c.redefinable = redefinable;
    if (redefinable) c.initc = "\033]4;%p1%d;%p2%d,%p3%d,%p4%d\007";
    if (restorable) c.oc = "\033]104\007";
    return c;
}

TEST(TerminalColours, TheModeIsTheBestTheTerminalAllows) {
    using host::term::ColourMode;
    const struct {
        int colours;
        bool redefinable, restorable;
        ColourMode want;
    } cases[] = {
        {256, true, true, ColourMode::Vga},
        {256, true, false, ColourMode::Xterm256},  // the palette could not be put back
        {256, false, false, ColourMode::Xterm256},
        {16, false, false, ColourMode::Ansi16},
        {8, true, true, ColourMode::Ansi8},
        {0, false, false, ColourMode::None},
    };
    for (const auto& c : cases) {
        const host::term::Caps caps = caps_with(c.colours, c.redefinable, c.restorable);
        host::term::Palette p;
        p.choose(caps);
        EXPECT_EQ(p.mode(), c.want) << c.colours << " " << c.redefinable << c.restorable;
        EXPECT_EQ(p.enter().empty(), c.want != ColourMode::Vga);
        EXPECT_EQ(p.leave().empty(), c.want != ColourMode::Vga);
    }
}

TEST(TerminalColours, EachAttributeHasItsRendition) {
    using host::term::ColourMode;
    using host::term::Style;
    using host::term::style_of;
    const struct {
        ColourMode mode;
        uint8_t attr;
        Style want;
    } cases[] = {
        {ColourMode::Vga, 0x78, {16 + 8, 16 + 7, false, false}},
        {ColourMode::Xterm256, 0x1E, {227, 19, false, false}},  // yellow on blue, nearest of the 256
        {ColourMode::Ansi16, 0x4F, {15, 1, false, false}},      // white on red
        {ColourMode::Ansi8, 0x0E, {3, 0, true, false}},         // yellow: brown, bold
        {ColourMode::Ansi8, 0x78, {0, 7, true, false}},         // dark grey on light grey
        {ColourMode::Ansi8, 0x80, {0, 7, false, false}},        // black on dark grey stays readable
        {ColourMode::Ansi8, 0x87, {7, 0, false, false}},        // grey on dark grey too
        {ColourMode::None, 0x70, {-1, -1, false, true}},        // dark on light: reverse
        {ColourMode::None, 0x0F, {-1, -1, true, false}},        // bright: bold
    };
    for (const auto& c : cases) {
        const Style s = style_of(c.mode, c.attr);
        EXPECT_EQ(s, c.want) << host::term::colour_mode_name(c.mode) << " " << int(c.attr) << ": " << s.fg << "/"
                             << s.bg << " " << s.bold << s.reverse;
    }
}

TEST(TerminalColours, ARenditionChangeSendsOnlyWhatChanged) {
    const host::term::Caps caps = caps_with(8, false, false);
    host::term::Palette p;
    p.choose(caps);
    std::string out;
    EXPECT_TRUE(p.change(-1, 0x17, out));  // not known: from a reset
    EXPECT_EQ(out, "\033[m\033[37m\033[44m");
    out.clear();
    EXPECT_FALSE(p.change(0x17, 0x1F, out));  // bright white on blue: bold added
    EXPECT_EQ(out, "\033[1m");
    out.clear();
    EXPECT_TRUE(p.change(0x1F, 0x14, out));  // bold ends only with a reset
    EXPECT_EQ(out, "\033[m\033[31m\033[44m");
}

// ---- glyphs ---------------------------------------------------------------------------
TEST(TerminalGlyphs, UnderAnotherCharacterSetLineDrawingOrAscii) {
    const struct {
        const char* locale;
        bool utf8;
    } locales[] = {{"en_US.UTF-8", true}, {"C.utf8", true}, {"C", true},
                   {"en_US", true},       {nullptr, true},  {"de_DE.ISO-8859-1@euro", false},
                   {"ja_JP.eucJP", false}};
    for (const auto& l : locales)
        EXPECT_EQ(host::term::charset_is_utf8(l.locale), l.utf8) << (l.locale ? l.locale : "(none)");

    host::term::Caps caps;
    host::term::Glyphs g;
    g.choose(true, caps);
    EXPECT_EQ(std::string(g[0xC9].bytes, g[0xC9].size), "\u2554");  // as UTF-8
    g.choose(false, caps);                                          // no line drawing at all: ASCII look-alikes
    EXPECT_EQ(std::string(g[0xC9].bytes, g[0xC9].size), "+");
    EXPECT_EQ(std::string(g[0x82].bytes, g[0x82].size), "e");
    EXPECT_FALSE(g[0xC9].line_drawing);
    caps.smacs = "\016";
    caps.acsc = "lkqq";  // the corner drawn as k, the line as q
    g.choose(false, caps);
    EXPECT_TRUE(g[0xC9].line_drawing);
    EXPECT_EQ(std::string(g[0xC9].bytes, g[0xC9].size), "k");
    EXPECT_TRUE(g[0xCD].line_drawing);
    EXPECT_FALSE(g[0xB3].line_drawing);  // no vertical line in this set: |
    EXPECT_EQ(std::string(g[0xB3].bytes, g[0xB3].size), "|");
}

// ---- the mirror ---------------------------------------------------------------------
struct MirrorRig {
    host::term::Caps caps = caps_with(8, false, false);
    host::term::Palette palette;
    host::term::Glyphs glyphs;
    host::term::ScreenMirror mirror;
    uint8_t video[4000];
    MirrorRig() {
        caps.cup = "\033[%i%p1%d;%p2%dH";
        caps.clear = "\033[H\033[2J";
        caps.civis = "\033[?25l";
        caps.cnorm = "\033[?25h";
        for (int i = 0; i < 2000; ++i) video[2 * i] = ' ', video[2 * i + 1] = 0x07;
    }
    std::string paint() {
        palette.choose(caps);
        glyphs.choose(true, caps);
        std::string out;
        mirror.paint(video, host::term::PcCursor{}, {caps, palette, glyphs}, out);
        return out;
    }
};

TEST(TerminalMirror, OnlyWhatChangedIsSentAndNothingWhenNothingDid) {
    MirrorRig r;
    r.mirror.set_size(25, 80);
    r.paint();
    r.video[2 * (3 * 80 + 10)] = 'x';
    r.video[2 * (3 * 80 + 12)] = 'y';  // near: one run, the cell between sent again
    r.video[2 * (20 * 80 + 70)] = 'z';
    EXPECT_EQ(r.paint(), "\033[4;11Hx y\033[21;71Hz");
    EXPECT_EQ(r.paint(), "");
}

TEST(TerminalMirror, TheBottomRightCellNeverScrollsTheScreen) {
    MirrorRig r;
    r.caps.am = true;     // writing the last column wraps at once:
    r.caps.xenl = false;  // the bottom right cell would scroll the screen
    r.caps.rmam = "\033[?7l";
    r.caps.smam = "\033[?7h";
    r.mirror.set_size(25, 80);
    r.paint();
    r.video[2 * 1999] = 'q';
    EXPECT_EQ(r.paint(), "\033[25;80H\033[?7lq\033[?7h");
    r.caps.rmam.clear();  // no way to write it safely: left alone
    r.video[2 * 1999] = 'r';
    EXPECT_EQ(r.paint(), "");
    r.mirror.set_size(26, 80);  // not the last row of the terminal: written
    r.video[2 * 1999] = 's';
    EXPECT_EQ(r.paint(), "\033[25;80Hs");
}

TEST(TerminalMirror, ATerminalTooSmallShowsANoticeOnce) {
    MirrorRig r;
    r.mirror.set_size(20, 60);
    const std::string notice = r.paint();
    EXPECT_NE(notice.find("Zemprax needs a terminal of 80 x 25."), std::string::npos);
    EXPECT_NE(notice.find("This one is 60 x 20."), std::string::npos);
    r.video[0] = 'x';
    EXPECT_EQ(r.paint(), "");
    // Large enough again: cleared and painted whole.
    r.mirror.set_size(25, 80);
    const std::string whole = r.paint();
    EXPECT_EQ(whole.rfind("\033[m\033[H\033[2J", 0), 0u);
    EXPECT_NE(whole.find("x"), std::string::npos);
}

}  // namespace
