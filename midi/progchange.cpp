// Program Change: a channel and a program number on a one-line form, then the
// two-byte message.
#include <cstdio>

#include "mcc/mcc.h"
#include "midi/capture.h"
#include "midi/midi.h"
#include "pc/console.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace crt = pc::crt;

// Decimal text to number: leading blanks are skipped, then an optional sign and
// digits. ERRPOS is 0 for a valid number, otherwise the 1-based position of the
// offending character (V is then 0).
static void VAL(const ShortString& T, int16_t& V, int16_t& ERRPOS) {
    int n = T.length();
    int i = 1;
    while (i <= n && T[i] == ' ') ++i;
    bool negative = false;
    if (i <= n && (T[i] == '+' || T[i] == '-')) {
        negative = T[i] == '-';
        ++i;
    }
    long value = 0;
    int digits = 0;
    for (; i <= n; ++i) {
        if (T[i] < '0' || T[i] > '9') break;
        value = value * 10 + (T[i] - '0');
        ++digits;
        if (value > 32768) break;
    }
    if (negative) value = -value;
    if (i <= n || digits == 0 || value > 32767 || value < -32768) {
        V = 0;
        ERRPOS = static_cast<int16_t>(i > n ? n + 1 : i);
        return;
    }
    V = static_cast<int16_t>(value);
    ERRPOS = 0;
}

struct VALUEFIELD {
    const char* LABEL;
    uint8_t LABELX;
    uint8_t VALUEX;
    uint8_t WIDTH;
    int16_t HI;
    int16_t BIG;
};

// One value editor. Ends with KEY = ESCAPEKEY when the user gave up and
// KEY = CARRIAGERETURN when a valid value was accepted.
static void EDITVALUE(int16_t& V, ShortString& T, const VALUEFIELD& F) {
    int16_t errpos = 0;
    V = 1;
    for (;;) {
        if (CH == '+') V = static_cast<int16_t>(V + 1);
        if (KEY == PGUP) V = static_cast<int16_t>(V + F.BIG);
        if (CH == '-') V = static_cast<int16_t>(V - 1);
        if (KEY == PGDN) V = static_cast<int16_t>(V - F.BIG);
        if (V > F.HI) V = 1;
        if (V < 1) V = F.HI;

        char text[8];
        std::snprintf(text, sizeof text, "%*d", F.WIDTH, V);
        T = text;

        XYSTRING(F.LABELX, 4, F.LABEL, 8, 7);
        crt::gotoxy(F.VALUEX, 4);
        crt::write_int(V, F.WIDTH);

        INKEY(CH, FK, KEY);
        if (KEY == NUMBERKEY) {
            T.set_length(0);
            INPUTSTRING(T, F.VALUEX, 4, F.WIDTH, 15, 0, {CARRIAGERETURN, TEXTKEY, ESCAPEKEY});
        } else if (KEY == ESCAPEKEY) {
            return;
        }
        VAL(T, V, errpos);
        if (KEY == CARRIAGERETURN && V >= 1 && V <= F.HI && errpos == 0) return;
    }
}

static const VALUEFIELD CHANNELFIELD = {" Midi Channel (1-16) \xAF", 15, 37, 2, 16, 4};
static const VALUEFIELD PROGRAMFIELD = {" Program Number (1-128) \xAF", 40, 65, 3, 128, 8};

void PROGRAMCHANGE() {
    int16_t channel = 1;
    int16_t program = 1;
    ShortString channeltext;
    ShortString programtext;

    MCC_COMMAND(0x3F);
    crt::clrscr();
    CENTER(1, " Send MIDI Program Change ", 8, 7);
    CENTER(2, "+ - PGUP PGDN or enter numbers.", 15, 0);
    CENTER(25, "ESC=QUIT", 8, 7);

    EDITVALUE(channel, channeltext, CHANNELFIELD);
    if (KEY == ESCAPEKEY) {
        MCC_RESET();
        return;
    }
    EDITVALUE(program, programtext, PROGRAMFIELD);
    if (KEY == ESCAPEKEY) {
        MCC_RESET();
        return;
    }
    CENTER(6, JOIN({" Sending Program ", programtext.view(), " on MIDI Channel ", channeltext.view()}).view(), 15, 0);
    MCC_PUT(static_cast<uint16_t>(0xC0 + channel - 1));
    MCC_PUT(static_cast<uint16_t>(program - 1));
    COUNTINGPAUSE();
}
