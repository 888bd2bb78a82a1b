#include "host/terminal/key_decoder.h"

#include <cstdint>

#include "host/cp437.h"
#include "host/keys.h"

namespace host::term {
namespace {

using pc::Keystroke;
constexpr char kEscChar = 0x1B;

// A key with its four PC codes: alone, with Shift, Ctrl, Alt (all extended:
// character 0 and the code).
struct ExtKey {
    uint8_t plain, shift, ctrl, alt;
};
constexpr ExtKey kUp{scan::kUp, scan::kUp, 0x8D, 0x98};
constexpr ExtKey kDown{scan::kDown, scan::kDown, 0x91, 0xA0};
constexpr ExtKey kLeft{scan::kLeft, scan::kLeft, 0x73, 0x9B};
constexpr ExtKey kRight{scan::kRight, scan::kRight, 0x74, 0x9D};
constexpr ExtKey kHome{scan::kHome, scan::kHome, 0x77, 0x97};
constexpr ExtKey kEnd{scan::kEnd, scan::kEnd, 0x75, 0x9F};
constexpr ExtKey kPgUp{scan::kPgUp, scan::kPgUp, 0x84, 0x99};
constexpr ExtKey kPgDn{scan::kPgDn, scan::kPgDn, 0x76, 0xA1};
constexpr ExtKey kIns{scan::kIns, scan::kIns, 0x92, 0xA2};
constexpr ExtKey kDel{scan::kDel, scan::kDel, 0x93, 0xA3};

constexpr ExtKey function_key(int n) {  // F1..F12
    if (n == 11) return {scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11};
    if (n == 12) return {scan::kF12, scan::kShiftF12, scan::kCtrlF12, scan::kAltF12};
    const uint8_t i = uint8_t(n - 1);
    return {uint8_t(scan::kF1 + i), uint8_t(scan::kShiftF1 + i), uint8_t(scan::kCtrlF1 + i), uint8_t(scan::kAltF1 + i)};
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta). Alt (or
// Meta) wins over Ctrl, Ctrl over Shift, as one PC code can carry only one.
Keystroke with_modifier(const ExtKey& k, int modifier) {
    const int bits = modifier > 1 ? modifier - 1 : 0;
    if (bits & (2 | 8)) return {0, k.alt};
    if (bits & 4) return {0, k.ctrl};
    if (bits & 1) return {0, k.shift};
    return {0, k.plain};
}

// What a parsed sequence stands for.
enum class Meaning { Key, Unknown };
struct Result {
    Meaning meaning = Meaning::Unknown;
    Keystroke key{};
};
Result key(const ExtKey& k, int modifier) { return {Meaning::Key, with_modifier(k, modifier)}; }
Result plain(uint8_t ch, uint8_t scan) { return {Meaning::Key, Keystroke{ch, scan}}; }
Result unknown() { return {}; }

// Keypad 5 with NumLock off (the middle of the cursor keys).
Result centre() { return plain('5', scan::kPadCentre); }

// The final letter of CSI A..H, SS3 A..H and the like.
Result cursor_letter(char final, int modifier) {
    switch (final) {
        case 'A':
            return key(kUp, modifier);
        case 'B':
            return key(kDown, modifier);
        case 'C':
            return key(kRight, modifier);
        case 'D':
            return key(kLeft, modifier);
        case 'H':
            return key(kHome, modifier);
        case 'F':
            return key(kEnd, modifier);
        case 'E':
            return centre();
        case 'P':
            return key(function_key(1), modifier);
        case 'Q':
            return key(function_key(2), modifier);
        case 'R':
            return key(function_key(3), modifier);
        case 'S':
            return key(function_key(4), modifier);
        default:
            return unknown();
    }
}

// CSI n ~ (and rxvt's n ^, n $, n @): the VT220 editing and function keys.
Result tilde_key(int n, int modifier) {
    switch (n) {
        case 1:
        case 7:
            return key(kHome, modifier);
        case 2:
            return key(kIns, modifier);
        case 3:
            return key(kDel, modifier);
        case 4:
        case 8:
            return key(kEnd, modifier);
        case 5:
            return key(kPgUp, modifier);
        case 6:
            return key(kPgDn, modifier);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return key(function_key(n - 10), modifier);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return key(function_key(n - 11), modifier);
        case 23:
            return key(function_key(11), modifier);
        case 24:
            return key(function_key(12), modifier);
        // F13..F20, the shifted F1..F8 of the Linux console and the VT220.
        case 25:
        case 26:
            return key(function_key(n - 24), 2);
        case 28:
        case 29:
            return key(function_key(n - 25), 2);
        case 31:
        case 32:
        case 33:
        case 34:
            return key(function_key(n - 26), 2);
        default:
            return unknown();
    }
}

// A CSI sequence: parameters (numbers separated by ';', sub-parameters after
// ':' ignored) and the final byte.
Result csi_key(std::string_view params, char final) {
    int p[2] = {0, 0};
    int count = 0;
    bool sub = false;
    for (char c : params) {
        if (c == ';') {
            ++count;
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else if (c >= '0' && c <= '9' && !sub && count < 2) {
            if (p[count] < 10000) p[count] = p[count] * 10 + (c - '0');
        } else if (c < '0' || c > ';') {
            return unknown();  // private markers (<, =, >, ?): reports, not keys
        }
    }
    const int modifier = p[1];
    switch (final) {
        case '~':
            return tilde_key(p[0], modifier);
        case '^':
            return tilde_key(p[0], 5);  // rxvt: Ctrl
        case '@':
            return tilde_key(p[0], 6);  // rxvt: Ctrl+Shift
        case '$':
            return tilde_key(p[0], 2);  // rxvt: Shift
        case 'Z':
            return plain(0, scan::kShiftTab);
        case 'G':
            return centre();  // the Linux console's keypad 5
        case 'a':
            return key(kUp, 2);  // rxvt: Shift+arrows
        case 'b':
            return key(kDown, 2);
        case 'c':
            return key(kRight, 2);
        case 'd':
            return key(kLeft, 2);
        default:
            break;
    }
    // CSI 1 ; m A and friends; CSI A with no parameters.
    if (p[0] > 1) return unknown();
    return cursor_letter(final, modifier);
}

// SS3 (ESC O) sequences: cursor and function keys in application mode, the
// keypad in application mode (NumLock on: the keys type their characters).
Result ss3_key(int modifier, char final) {
    switch (final) {
        case 'p':
            return plain('0', scan::kIns);
        case 'q':
            return plain('1', scan::kEnd);
        case 'r':
            return plain('2', scan::kDown);
        case 's':
            return plain('3', scan::kPgDn);
        case 't':
            return plain('4', scan::kLeft);
        case 'u':
            return plain('5', scan::kPadCentre);
        case 'v':
            return plain('6', scan::kRight);
        case 'w':
            return plain('7', scan::kHome);
        case 'x':
            return plain('8', scan::kUp);
        case 'y':
            return plain('9', scan::kPgUp);
        case 'n':
            return plain('.', scan::kDel);
        case 'l':
            return plain(',', 0x33);
        case 'M':
            return plain(0x0D, scan::kEnter);
        case 'k':
            return plain('+', scan::kPadPlus);
        case 'm':
            return plain('-', scan::kPadMinus);
        case 'j':
            return plain('*', scan::kPadStar);
        case 'o':
            return plain('/', scan::kPadSlash);
        case 'X':
            return plain('=', 0x0D);
        case 'I':
            return plain(0x09, scan::kTab);
        case ' ':
            return plain(' ', scan::kSpace);
        case 'a':
            return key(kUp, 5);  // rxvt: Ctrl+arrows
        case 'b':
            return key(kDown, 5);
        case 'c':
            return key(kRight, 5);
        case 'd':
            return key(kLeft, 5);
        default:
            return cursor_letter(final, modifier);
    }
}

// A plain character or control code as the PC types it.
bool char_key(char32_t c, Keystroke& out) {
    if (c == 0x0D || c == 0x0A) {
        out = {uint8_t(c), scan::kEnter};
    } else if (c == 0x08 || c == 0x7F) {
        out = {0x08, scan::kBackspace};
    } else if (c >= 0x01 && c < 0x80) {
        out = {uint8_t(c), scan::for_char(uint8_t(c))};
    } else if (c >= 0x80) {
        const int code = unicode_to_cp437(c);
        if (code <= 0) return false;
        out = {uint8_t(code), 0};  // as typed on a PC with Alt+keypad: no scan code
    } else {
        return false;
    }
    return true;
}

// Alt with a key the PC has an Alt code for: letters, the digit row, - and =.
bool alt_key(char c, Keystroke& out) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        out = {0, scan::alt_letter(c)};
    } else if (c >= '1' && c <= '9') {
        out = {0, uint8_t(0x78 + (c - '1'))};
    } else if (c == '0') {
        out = {0, 0x81};
    } else if (c == '-') {
        out = {0, 0x82};
    } else if (c == '=') {
        out = {0, 0x83};
    } else {
        return false;
    }
    return true;
}

// One UTF-8 character at the start of s: its length, 0 when incomplete. A byte
// that cannot start or continue one stands for itself (Latin-1).
size_t utf8_char(std::string_view s, char32_t& c) {
    const uint8_t b = uint8_t(s[0]);
    size_t n = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF)
        n = 2, c = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
        n = 3, c = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4)
        n = 4, c = b & 0x07;
    else {
        c = b;
        return 1;
    }
    for (size_t i = 1; i < n; ++i) {
        if (i >= s.size()) return 0;
        const uint8_t cont = uint8_t(s[i]);
        if ((cont & 0xC0) != 0x80) {
            c = b;
            return 1;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    return n;
}

// How a sequence starting with ESC at the start of s came out.
enum class Seq { Done, Incomplete, NotOne };
struct SeqResult {
    Seq state = Seq::NotOne;
    size_t length = 0;
    Result result;
};

SeqResult parse_csi(std::string_view s) {  // s starts with ESC [
    size_t i = 2;
    if (i < s.size() && s[i] == '[') {  // the Linux console's ESC [ [ A .. E: F1..F5
        if (i + 1 >= s.size()) return {Seq::Incomplete, 0, {}};
        const char c = s[i + 1];
        Result r = c >= 'A' && c <= 'E' ? key(function_key(c - 'A' + 1), 0) : unknown();
        return {Seq::Done, i + 2, r};
    }
    const size_t params_start = i;
    while (i < s.size() && uint8_t(s[i]) >= 0x30 && uint8_t(s[i]) <= 0x3F) ++i;
    const size_t params_end = i;
    // rxvt ends Shift+key with '$', which would otherwise start the
    // intermediate bytes.
    if (i < s.size() && s[i] == '$')
        return {Seq::Done, i + 1, csi_key(s.substr(params_start, params_end - params_start), '$')};
    while (i < s.size() && uint8_t(s[i]) >= 0x20 && uint8_t(s[i]) <= 0x2F) ++i;
    if (i >= s.size()) return {Seq::Incomplete, 0, {}};
    const uint8_t final = uint8_t(s[i]);
    if (final < 0x40 || final > 0x7E) return {Seq::NotOne, 0, {}};
    const bool intermediates = i != params_end;
    Result r = intermediates ? unknown() : csi_key(s.substr(params_start, params_end - params_start), char(final));
    return {Seq::Done, i + 1, r};
}

SeqResult parse_ss3(std::string_view s) {  // s starts with ESC O
    size_t i = 2;
    int modifier = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (modifier < 100) modifier = modifier * 10 + (s[i] - '0');
        ++i;
    }
    if (i >= s.size()) return {Seq::Incomplete, 0, {}};
    const uint8_t final = uint8_t(s[i]);
    if (final < 0x20 || final > 0x7E) return {Seq::NotOne, 0, {}};
    return {Seq::Done, i + 1, ss3_key(modifier, char(final))};
}

// The longest sequence of the table at the start of s; Incomplete when s is
// the beginning of a longer one.
SeqResult match_table(std::string_view s, const KeyTable& table) {
    SeqResult best;
    bool prefix = false;
    for (const auto& [seq, k] : table) {
        if (seq.empty()) continue;
        if (s.size() >= seq.size()) {
            if (s.substr(0, seq.size()) == seq && seq.size() > best.length)
                best = {Seq::Done, seq.size(), {Meaning::Key, k}};
        } else if (std::string_view(seq).substr(0, s.size()) == s) {
            prefix = true;
        }
    }
    if (best.state == Seq::Done) return best;
    if (prefix) return {Seq::Incomplete, 0, {}};
    return best;
}

// The escape sequence at the start of rest (rest[0] is ESC, rest[1] is
// there): one the built-in forms know, or the terminal's own (extra).
SeqResult escape_sequence(std::string_view rest, const KeyTable& extra) {
    SeqResult seq;
    if (rest[1] == '[')
        seq = parse_csi(rest);
    else if (rest[1] == 'O')
        seq = parse_ss3(rest);
    if (seq.state == Seq::Done && seq.result.meaning == Meaning::Unknown) {
        // A sequence the built-in forms do not know: the terminal's own, or
        // one of no PC key (dropped).
        SeqResult t = match_table(rest.substr(0, seq.length), extra);
        if (t.state == Seq::Done && t.length == seq.length) seq = t;
    }
    if (seq.state == Seq::NotOne && rest[1] != '[' && rest[1] != 'O') seq = match_table(rest, extra);
    return seq;
}

}  // namespace

DecodedKeys decode_keys(std::string_view in, bool final, const KeyTable& extra) {
    DecodedKeys out;
    size_t i = 0;
    auto emit = [&](const Keystroke& k) { out.keys.push_back(k); };
    while (i < in.size()) {
        const std::string_view rest = in.substr(i);
        if (rest[0] != kEscChar) {
            char32_t c;
            const size_t n = utf8_char(rest, c);
            if (n == 0) {  // the rest of a character is still to come
                if (!final) break;
                c = uint8_t(rest[0]);  // it never came: the byte as it stands
                i += 1;
            } else {
                i += n;
            }
            Keystroke k;
            if (char_key(c, k)) emit(k);
            continue;
        }
        if (rest.size() == 1) {
            if (!final) break;
            emit({0x1B, scan::kEsc});
            i += 1;
            continue;
        }
        SeqResult seq = escape_sequence(rest, extra);
        if (seq.state == Seq::Incomplete) {
            if (!final) break;
            seq.state = Seq::NotOne;  // it never came to an end: ESC and what followed, as typed
        }
        if (seq.state == Seq::Done) {
            if (seq.result.meaning == Meaning::Key) emit(seq.result.key);
            i += seq.length;
            continue;
        }
        // ESC and a key: Alt+key where the PC has such a code, otherwise the
        // Escape key, with the key read on its own after it.
        Keystroke k;
        if (alt_key(rest[1], k)) {
            emit(k);
            i += 2;
        } else {
            emit({0x1B, scan::kEsc});
            i += 1;
        }
    }
    out.used = i;
    return out;
}

int escape_wait_ms(std::string_view pending) {
    if (pending.size() == 1 && pending[0] == kEscChar) return 25;
    return 250;
}

}  // namespace host::term
