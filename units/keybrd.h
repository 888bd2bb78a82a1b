// KEYBRD: key reading and classification, and the one-line field editor.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "pc/shortstring.h"

enum KEYTYPE : uint8_t {
    NULLKEY,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    CARRIAGERETURN,
    TABKEY,
    BACKSPACEKEY,
    UPARROW,
    DOWNARROW,
    RIGHTARROW,
    LEFTARROW,
    DELKEY,
    INSERTKEY,
    HOMEKEY,
    ENDKEY,
    TEXTKEY,
    NUMBERKEY,
    SPACEKEY,
    PGUP,
    PGDN,
    ESCAPEKEY
};

// A set of key classes: bit n stands for ordinal n.
struct KEYSETTYPE {
    uint32_t bits = 0;
    constexpr KEYSETTYPE() = default;
    constexpr KEYSETTYPE(std::initializer_list<KEYTYPE> keys) {
        for (KEYTYPE k : keys) bits |= 1u << k;
    }
    constexpr bool contains(KEYTYPE k) const { return (bits >> k) & 1u; }
};

// The main program's last-key variables, which the commands pass to INKEY and
// to their single-character reads, and then test.
extern char CH;
extern bool FK;

extern KEYTYPE KEY;    // class of the last key read through KEYBRD
extern bool INSERTON;  // insert mode of the line editor
constexpr unsigned char FILL = 0xB2;

void KEYBRD_INIT();  // the module's start-up step

void INKEY(char& CH, bool& FK, KEYTYPE& KEY);
void INPUTSTRING(ShortString& S, uint8_t X, uint8_t Y, uint8_t L, uint8_t FG, uint8_t BG, KEYSETTYPE KEYSET);

// Main-program routines of the console toolkit.
void FLUSHKEY();
void ERRORCLICK();
