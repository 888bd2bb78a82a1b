// System Exclusive: the ten-byte message editor, then a capture that starts by
// sending the message, so that the instrument's answer lands in the file.
#include <cstdio>

#include "hexfile/hexfile.h"
#include "midi/capture.h"
#include "midi/midi.h"
#include "pc/console.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace crt = pc::crt;

uint8_t SYSX1BYTE, SYSX2BYTE, SYSX3BYTE, SYSX4BYTE, SYSX5BYTE, SYSX6BYTE, SYSX7BYTE, SYSX8BYTE, SYSX9BYTE, SYSX10BYTE;

// The message being edited (the ten variables GETSYSEXMESSAGE was given), for
// the preview line.
static uint8_t* EDITED[10];

// EDITED must be filled first, since all ten pointers are dereferenced. The text takes 27
// characters, then 20 hex digits and 9 blanks, so 56 of the 64 are used.
static void SHOWPREVIEW() {
    char line[64];
    int n = std::snprintf(line, sizeof line, "System Exclusive Message \x10 ");
    for (int i = 0; i < 10; ++i) {
        ShortString h = TOHEX(*EDITED[i]);
        // ShortString counts its characters from 1, so the two hex digits are h[1] and h[2].
        line[n++] = static_cast<char>(h[1]);
        line[n++] = static_cast<char>(h[2]);
        if (i < 9) line[n++] = ' ';
    }
    crt::gotoxy(7, 20);
    // No terminating zero is written after the digits; the length n marks the end.
    crt::write(std::string_view(line, n));
}

// Edits one byte of the message on row R, its value shown from column X. Ends
// with KEY holding the key that ended it: ESCAPEKEY, UPARROW, DOWNARROW or
// CARRIAGERETURN.
static void EDITBYTE(uint8_t& B, uint8_t X, uint8_t R, ShortString LABEL) {
    XYSTRING(3, R, LABEL.view(), 8, 7);
    for (;;) {
        // The key read at the bottom of the previous pass takes effect here, ahead of the redraw.
        // The casts wrap at both ends: FF + 1 gives 00, and 05 - 8 gives FD.
        if (CH == '+') B = static_cast<uint8_t>(B + 1);
        if (KEY == PGUP) B = static_cast<uint8_t>(B + 8);
        if (CH == '-') B = static_cast<uint8_t>(B - 1);
        if (KEY == PGDN) B = static_cast<uint8_t>(B - 8);

        crt::gotoxy(X, R);
        crt::write(TOHEX(B).view());
        crt::write("  ");
        crt::write(BYTETOBIN(B).view());
        crt::write("  ");
        crt::write_int(B, 3);
        // B is also one of the bytes EDITED points to, so the preview already shows the change.
        SHOWPREVIEW();

        INKEY(CH, FK, KEY);
        if (KEY == ESCAPEKEY) return;
        if (KEY == UPARROW || KEY == DOWNARROW || KEY == CARRIAGERETURN) {
            // Blanks out the label, so that only the row being edited carries one.
            XYSTRING(3, R, "                             ", 15, 0);
            return;
        }
    }
}

// Each label is 29 characters long and fills columns 3 to 31, just short of the value at column
// 33.
static const char* const LABELS[10] = {
    "   \"F0\"   System Exclusive -\x10", " Manufacturer ID  2nd byte -\x10", "      Product ID  3rd byte -\x10",
    "                  4th byte -\x10",   "                  5th byte -\x10", "                  6th byte -\x10",
    "                  7th byte -\x10",   "                  8th byte -\x10", "                  9th byte -\x10",
    "   \"F7\"     End of Message -\x10",
};

// Edits the caller's variables in place, so ESC does not bring back their earlier values.
void GETSYSEXMESSAGE(uint8_t& B1, uint8_t& B2, uint8_t& B3, uint8_t& B4, uint8_t& B5, uint8_t& B6, uint8_t& B7,
                     uint8_t& B8, uint8_t& B9, uint8_t& B10) {
    CENTER(1, " Create Ten Byte System Exclusive Message ", 8, 7);
    CENTER(2, "\x18 \x19 to select byte to edit", 15, 0);
    CENTER(3, "+  -  PGUP PGDN to increment/decrement selected byte", 15, 0);
    XYSTRING(32, 4, "HEX   BINARY   DEC", 9, 0);
    CENTER(25, "ESC=QUIT", 8, 7);

    uint8_t* bytes[10] = {&B1, &B2, &B3, &B4, &B5, &B6, &B7, &B8, &B9, &B10};
    static const uint8_t defaults[10] = {0xF0, 0x06, 0x05, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    for (int i = 0; i < 10; ++i) {
        *bytes[i] = defaults[i];
        EDITED[i] = bytes[i];
    }

    int k = 1;
    for (;;) {
        // Byte k sits on row 4 + k: the first on row 5, the tenth on row 14.
        EDITBYTE(*bytes[k - 1], 33, static_cast<uint8_t>(4 + k), ShortString(LABELS[k - 1]));
        if (KEY == ESCAPEKEY) return;
        if (KEY == UPARROW) {
            // On the first byte UPARROW just edits that byte again.
            if (k > 1) k = k - 1;
            continue;
        }
        // DOWNARROW and ENTER both step forward; from the tenth byte they lead to the
        // confirmation.
        if (k < 10) {
            k = k + 1;
            continue;
        }
        // Confirmation.
        CENTER(24, " Press ENTER to send message, \x18 to edit.", 0, 15);
        do {
            INKEY(CH, FK, KEY);
        } while (KEY != ESCAPEKEY && KEY != UPARROW && KEY != CARRIAGERETURN);
        if (KEY == ESCAPEKEY || KEY == CARRIAGERETURN) return;
        // Only UPARROW gets here. It is still in KEY when EDITBYTE starts again, but does no harm
        // there: a new key is read before the ending keys are tested.
        CLEARROW(24);
        k = 10;
    }
}

void MIDICOMMAND() {
    crt::clrscr();
    GETSYSEXMESSAGE(SYSX1BYTE, SYSX2BYTE, SYSX3BYTE, SYSX4BYTE, SYSX5BYTE, SYSX6BYTE, SYSX7BYTE, SYSX8BYTE, SYSX9BYTE,
                    SYSX10BYTE);
    // KEY is the editor's only result, so it must be tested before the file dialog runs.
    if (KEY == ESCAPEKEY) return;
    if (!CAPTUREFILEDIALOG(SYSEXCAPTURE)) return;
    // CAPTURESTAGE wants one contiguous block, which ten separate variables do not guarantee.
    const uint8_t message[10] = {SYSX1BYTE, SYSX2BYTE, SYSX3BYTE, SYSX4BYTE, SYSX5BYTE,
                                 SYSX6BYTE, SYSX7BYTE, SYSX8BYTE, SYSX9BYTE, SYSX10BYTE};
    CAPTURESTAGE(SYSEXCAPTURE, message, 10);
    CAPTUREVIEWOFFER(SYSEXCAPTURE);
}
