// What a terminal type can do, read once from its terminfo description: the
// control strings the front end sends (padding removed; empty when the
// terminal has none), its colours, margins and title, and the strings its keys
// send.
#pragma once
#include <string>

#include "host/terminal/key_decoder.h"

namespace host::term {

struct Caps {
    std::string name;
    // Screen
    std::string clear, cup, sgr0, bold, rev, setaf, setab, setf, setb, initc, oc, op;
    std::string civis, cnorm, cvvis, ss, se;  // Ss/Se: cursor style (extension)
    std::string smcup, rmcup, smkx, rmkx, rmam, smam, bel;
    std::string enacs, smacs, rmacs, acsc;
    // Title: the status line strings, or the xterm window title (OSC 2)
    std::string tsl, fsl, dsl;
    bool xterm_title = false;  // the XT extension, or a terminal type known to take OSC 2
    int colours = 0;           // 0: none
    bool redefinable = false;  // ccc: colours can be redefined (initc)
    bool am = false;           // automatic margins: writing the last column wraps
    bool xenl = false;         // ... but only with the next character (the cursor waits at the margin)
    int lines = 0, cols = 0;   // lines# and cols#; 0 when the description has none
    KeyTable keys;             // the key strings (kcuu1, kf1, ...) with their PC keystrokes

    // Reads the description of terminal type `term` (from TERM). False, with
    // the reason, when there is none.
    static bool load(const std::string& term, int fd, Caps& caps, std::string& error);
    // A parameterised string with its parameters filled in.
    static std::string expand(const std::string& cap, int p1, int p2 = 0, int p3 = 0, int p4 = 0);
};

// A terminfo string without its padding ($<5>, $<2/>): delays meant for
// hardware terminals at low speeds, not sent to an emulator.
std::string without_padding(const char* s);

}  // namespace host::term
