// Key decoding: what a terminal sends when a key is pressed, as the keystrokes
// a PC keyboard gives for that key (character and scan code, as the BIOS
// keyboard buffer holds them).
//
// Terminals send a key as a character (UTF-8), as a control code, or as an
// escape sequence: CSI (ESC [ ...) and SS3 (ESC O ...) sequences in the forms
// of xterm, the VT220, rxvt and the Linux console, with xterm's modifier
// parameter (ESC [ 1 ; 5 A is Ctrl+Up). Alt+key arrives as ESC and the key.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/console.h"

namespace host::term {

// Sequences a terminal's description adds to the built-in forms (the terminfo
// key strings), each with the keystroke it stands for. A built-in form wins
// where both know a sequence.
using KeyTable = std::vector<std::pair<std::string, pc::Keystroke>>;

struct DecodedKeys {
    std::vector<pc::Keystroke> keys;
    // Bytes of the input taken. What is left is the start of a sequence that
    // more input may complete: give it again with what comes next, or with
    // final = true when nothing more came within the escape wait.
    size_t used = 0;
};

// Decodes input into keystrokes. With final = false an incomplete sequence at
// the end is left for later (a lone ESC, ESC [ 1, the first byte of a UTF-8
// character); with final = true it is decoded as the keys it holds (a lone ESC
// is the Escape key). Sequences of no key the PC has are dropped whole. Pure:
// the same input always gives the same keys.
DecodedKeys decode_keys(std::string_view input, bool final, const KeyTable& extra = {});

// How long a partly received sequence is waited for before it is taken as it
// stands: a lone ESC briefly (it is the Escape key unless another key follows
// at once), a sequence begun (ESC [, ESC O and more) longer, since only a slow
// line splits one.
int escape_wait_ms(std::string_view pending);

}  // namespace host::term
