// The line editor INPUTSTRING on any key sequence, through the headless front end.
//
// Input: X, Y, L, the string's starting length, the ending keys, options (bit 0
// insert mode, bit 1 fill characters in the string's cells), then the keys: a
// byte below 0xC0 is that character typed, a byte from 0xC0 an extended key
// from the table below. The script always ends with Enter, which always ends
// the input.
//
// Checked: the string (a heap block of exactly its 256 cells, so a write beyond
// them is caught) never holds more than max(L, 1) characters, never more than
// 255, and no fill character once returned; the key that ended the input is one
// of the ending keys; nothing on the screen outside the field changes; the
// cursor is off at the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "host/headless.h"
#include "host/keys.h"
#include "host/run_loop.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "pc/shortstring.h"
#include "units/keybrd.h"

namespace {

namespace scan = host::scan;
const uint8_t kExtended[] = {
    scan::kHome,
    scan::kUp,
    scan::kPgUp,
    scan::kLeft,
    scan::kRight,
    scan::kEnd,
    scan::kDown,
    scan::kPgDn,
    scan::kIns,
    scan::kDel,
    scan::kF1,
    scan::kF2,
    scan::kF3,
    scan::kF4,
    scan::kF5,
    scan::kF6,
    scan::kF7,
    scan::kF8,
    scan::kF9,
    scan::kF10,
    scan::kF11,
    scan::kF12,
    0x2D /* Alt+X */,
    scan::kShiftTab,
    0x03,
    0x73 /* Ctrl+Left */,
    0x74 /* Ctrl+Right */,
    0x77 /* Ctrl+Home */,
    scan::kLeft,
    scan::kRight,
    scan::kDel,
    scan::kIns,
};
const KEYTYPE kOptionalEnds[] = {ESCAPEKEY, UPARROW, TEXTKEY, TABKEY, F1, DOWNARROW, NUMBERKEY, SPACEKEY};

std::unique_ptr<host::Headless> g_front;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    pc::reset_machine();
    pc::set_sound_enabled(false);
    g_front = std::make_unique<host::Headless>();
    host::install_run_loop();
    pc::set_front_end(g_front.get());
    pc::crt::reset();
    while (pc::bios_key_count() > 0) (void)pc::bios_key_read();
    KEYBRD_INIT();

    const uint8_t X = data[0] % 90, Y = data[1] % 30, L = data[2];
    const uint8_t start_len = data[3];
    KEYSETTYPE keyset{CARRIAGERETURN};
    for (int i = 0; i < 8; ++i)
        if (data[4] & (1u << i)) keyset.bits |= 1u << kOptionalEnds[i];
    INSERTON = (data[5] & 1) != 0;
    const uint8_t* keys = data + 6;
    const size_t nkeys = size - 6;

    // The string alone in its heap block.
    auto S = std::make_unique<ShortString>();
    for (int i = 1; i <= 255; ++i) {
        uint8_t c = nkeys ? keys[(i - 1) % nkeys] : 'x';
        if ((data[5] & 2) && (i % 5) == 0) c = FILL;
        (*S)[i] = c;
    }
    S->set_length(start_len);

    for (size_t i = 0; i < nkeys; ++i) {
        const uint8_t b = keys[i];
        if (b >= 0xC0)
            g_front->ext(kExtended[(b - 0xC0) % sizeof kExtended]);
        else if (b == 0)
            g_front->enter();
        else
            g_front->key(b, scan::for_char(b));
    }
    g_front->enter();

    // The screen as it was, to find what the editor drew.
    uint8_t before[4000];
    std::memcpy(before, pc::video_memory(), sizeof before);

    bool returned = false;
    try {
        INPUTSTRING(*S, X, Y, L, 15, 0, keyset);
        returned = true;
    } catch (const host::ScriptEnded&) {
    }
    CHECK(returned);  // the closing Enter always ends the input
    CHECK(keyset.contains(KEY));
    const int bound = L > 1 ? L : 1;
    CHECK(S->length() <= bound);
    for (int i = 1; i <= S->length(); ++i) CHECK((*S)[i] != FILL);
    CHECK((pc::cursor_start() & 0x20) != 0);  // cursor off

    // Only the field's cells may have changed: from (X, Y), max(L, 1) cells on.
    const uint8_t* after = pc::video_memory();
    const bool on_screen = X >= 1 && X <= 80 && Y >= 1 && Y <= 25;
    const int first = on_screen ? (Y - 1) * 80 + (X - 1) : 0;
    const int last = on_screen ? first + bound : 0;  // exclusive
    for (int cell = 0; cell < 2000; ++cell) {
        if (cell >= first && cell < last) continue;
        if (after[2 * cell] != before[2 * cell] || after[2 * cell + 1] != before[2 * cell + 1]) {
            std::fprintf(stderr, "cell %d (column %d, row %d) changed\n", cell, cell % 80 + 1, cell / 80 + 1);
            fail("nothing outside the field is drawn");
        }
    }
    pc::set_front_end(nullptr);
    g_front.reset();
    return 0;
}
