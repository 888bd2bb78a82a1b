// PC keyboard scan codes of the keys the front ends produce.
#pragma once
#include <cstdint>

namespace host::scan {
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;
constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40, kF7 = 0x41, kF8 = 0x42,
                  kF9 = 0x43, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F, kDown = 0x50,
                  kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr uint8_t kShiftTab = 0x0F;
// The keypad's own keys (NumLock on: they type characters with these codes).
constexpr uint8_t kPadMinus = 0x4A, kPadCentre = 0x4C, kPadPlus = 0x4E, kPadStar = 0x37, kPadSlash = 0x35;
// Shifted, Ctrl and Alt function keys F1..F10 start here (F1 + 0..9).
constexpr uint8_t kShiftF1 = 0x54, kCtrlF1 = 0x5E, kAltF1 = 0x68;
constexpr uint8_t kShiftF11 = 0x87, kShiftF12 = 0x88, kCtrlF11 = 0x89, kCtrlF12 = 0x8A, kAltF11 = 0x8B, kAltF12 = 0x8C;
// Alt+letter: the PC's Alt scan code of the letter's key (Alt+X = 0x2D).
uint8_t alt_letter(char letter);
// The scan code of the key that types a character on a US PC keyboard (scan code
// set 1): letters, digits, punctuation, Enter, Tab, Backspace, Escape, Ctrl+letter
// and the other Ctrl+key control codes; 0 for characters no single key types.
uint8_t for_char(uint8_t ch);
}  // namespace host::scan
