// KEYBRD: one key read and classified, and the one-line field editor.
#include "units/keybrd.h"

#include "pc/console.h"
#include "units/video.h"

// Turns raw console key codes into key classes and runs a one-line field editor on top of them. On
// each pass INPUTSTRING redraws the field, shows the cursor, reads one key through INKEY and edits
// the string according to its class. Unused field cells hold FILL, which also marks the end of the
// text and is cut off on exit. KEY and INSERTON outlive the call, so the caller can see which
// class ended the edit, and insert mode carries over to the next field.
KEYTYPE KEY = NULLKEY;
bool INSERTON = true;

void KEYBRD_INIT() {
    INSERTON = true;
    KEY = NULLKEY;
}

void INKEY(char& CH, bool& FK, KEYTYPE& KEY) {
    CH = pc::crt::readkey();
    FK = false;
    // A zero first byte announces an extended key, so a second read fetches its scan code; CH then
    // holds that code, not a character.
    if (CH == 0) {
        FK = true;
        CH = pc::crt::readkey();
    }
    const uint8_t c = static_cast<uint8_t>(CH);
    if (FK) {
        // Relies on F1 to F10 being consecutive in KEYTYPE: 0x3B gives F1 and 0x44 gives F1 + 9,
        // which is F10.
        if (c >= 0x3B && c <= 0x44) {
            KEY = static_cast<KEYTYPE>(F1 + (c - 0x3B));
            return;
        }
        switch (c) {
            case 0x47:
                KEY = HOMEKEY;
                break;
            case 0x48:
                KEY = UPARROW;
                break;
            case 0x49:
                KEY = PGUP;
                break;
            case 0x4B:
                KEY = LEFTARROW;
                break;
            case 0x4D:
                KEY = RIGHTARROW;
                break;
            case 0x4F:
                KEY = ENDKEY;
                break;
            case 0x50:
                KEY = DOWNARROW;
                break;
            case 0x51:
                KEY = PGDN;
                break;
            case 0x52:
                KEY = INSERTKEY;
                break;
            case 0x53:
                KEY = DELKEY;
                break;
            default:
                break;  // any other extended key: KEY keeps its class
        }
        return;
    }
    switch (c) {
        case 0x08:
            KEY = BACKSPACEKEY;
            return;
        case 0x09:
            KEY = TABKEY;
            return;
        case 0x0D:
            KEY = CARRIAGERETURN;
            return;
        case 0x1B:
            KEY = ESCAPEKEY;
            return;
        case 0x20:
            KEY = SPACEKEY;
            return;
        default:
            break;
    }
    if (c >= 0x30 && c <= 0x39)
        KEY = NUMBERKEY;
    else if (c >= 0x21)
        KEY = TEXTKEY;
    // the other control characters: KEY keeps its class
}

namespace {

// Position of the first fill character within the text, 0 when there is none.
int first_fill(const ShortString& s) {
    for (int i = 1; i <= s.length(); ++i)
        if (s[i] == FILL) return i;
    return 0;
}

// Removes the character at p (when p is within the text) and appends one fill
// character at the end.
void delete_at(ShortString& s, int p) {
    int len = s.length();
    if (p >= 1 && p <= len) {
        // Closes the gap from the left, and the fill added below restores the length: ABC plus one
        // fill with p = 2 becomes AC plus two fills.
        for (int i = p; i < len; ++i) s[i] = s[i + 1];
        --len;
    }
    if (len < 255) {
        s[len + 1] = FILL;
        ++len;
    }
    s.set_length(len);
}

}  // namespace

void INPUTSTRING(ShortString& S, uint8_t X, uint8_t Y, uint8_t L, uint8_t FG, uint8_t BG, KEYSETTYPE KEYSET) {
    if (S.empty()) {
        for (int i = 1; i <= L; ++i) S[i] = FILL;
        S.set_length(L);
    } else if (S.length() > L) {
        S.set_length(L);
    }
    int p = 1;
    char ch = 0;
    bool fk = false;
    // The edit comes before the KEYSET test, so a key that ends the loop still takes effect first.
    do {
        XYSTRING(X, Y, S.view(), FG, BG);
        pc::crt::gotoxy(X + p - 1, Y);
        if (INSERTON)
            CURSORSMALL();
        else
            CURSORBIG();
        INKEY(ch, fk, KEY);
        CURSOROFF();
        const int len = S.length();
        switch (KEY) {
            case TEXTKEY:
            case NUMBERKEY:
            case SPACEKEY:
                if (INSERTON) {
                    if (p <= len) {
                        // Move the characters from p to the end one cell to the right.
                        for (int i = (len < 255 ? len : 254); i >= p; --i) S[i + 1] = S[i];
                        S[p] = static_cast<unsigned char>(ch);
                    } else if (len < 255) {
                        S[len + 1] = static_cast<unsigned char>(ch);
                    }
                    // Cuts off what the shift pushed past the field: with L = 4, X typed at p = 2
                    // into AB plus two fills leaves AXB plus one fill.
                    S.set_length(L);
                } else {
                    S[p] = static_cast<unsigned char>(ch);
                }
                if (p < L) ++p;
                break;
            case INSERTKEY:
                INSERTON = !INSERTON;
                break;
            case DELKEY:
                delete_at(S, p);
                break;
            case BACKSPACEKEY:
                if (p > 1) {
                    --p;
                    delete_at(S, p);
                }
                break;
            case LEFTARROW:
                if (p > 1) --p;
                break;
            case RIGHTARROW: {
                // The cursor may rest on the first fill, just after the text, but not beyond it;
                // without a fill the limit is L.
                const int f = first_fill(S);
                if (f != 0) {
                    if (p < f) ++p;
                } else if (p < L) {
                    ++p;
                }
                break;
            }
            default:
                break;
        }
    } while (!KEYSET.contains(KEY));
    // A field holding nothing but fills has f = 1 and comes back empty.
    const int f = first_fill(S);
    if (f != 0) S.set_length(f - 1);
}

void FLUSHKEY() {
    while (pc::bios_key_available()) pc::bios_key_read();
}

void ERRORCLICK() {
    // The tone sounds until nosound, so the delay sets its length.
    pc::crt::sound(4000);
    pc::crt::delay(10);
    pc::crt::nosound();
}
