// PC keyboard scan codes of the keys the front ends produce.
#pragma once
#include <cstdint>

namespace host::scan {
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;
constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40,
                  kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D,
                  kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr uint8_t kShiftTab = 0x0F;
// Alt+letter: the PC's Alt scan code of the letter's key (Alt+X = 0x2D).
uint8_t alt_letter(char letter);
// The scan code of the key that types a character on a US PC keyboard (scan code
// set 1): letters, digits, punctuation, Enter, Tab, Backspace, Escape, Ctrl+letter;
// 0 for characters no single key types.
uint8_t for_char(uint8_t ch);
}  // namespace host::scan
