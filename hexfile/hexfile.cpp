// HEXU: the HEX text file format with its conversions, the HEX viewer
// ("HEX Trak Lens") and the compare of two HEX text files.
#include "hexfile/hexfile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/hex.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace crt = pc::crt;
namespace dos = pc::dos;

char TEXTBUFFER[513];
TRAKLENSSTATS TRAKLENSSTAT = {0, 0};
bool& HEXSCANWIDE = formats::hex::g_wide_scans;

namespace {

// HEXTOWORD of a group of one or two characters.
inline uint16_t GROUPVALUE(const unsigned char* g, int len) { return formats::hex::group_value(g, len); }

// Decimal text of a number, no leading blanks or zeros.
std::string NUMSTR(long long v) { return std::to_string(v); }

// ---- the group-by-group reading rule over the file's input buffer --------------

// A text file open for input as the source of a cursor of the reading rule:
// its buffered input, a view at a time.
struct DOSTEXT {
    dos::TextFile& F;
    std::string_view view() { return dos::peek_input(F); }
    void consume(size_t n) { dos::consume_input(F, n); }
};
using HEXCURSOR = formats::hex::Cursor<DOSTEXT>;

// Length of the common start of two texts of n characters.
size_t COMMONPREFIX(const unsigned char* a, const unsigned char* b, size_t n) {
    constexpr size_t kChunk = 512;
    size_t i = 0;
    while (i + kChunk <= n && std::memcmp(a + i, b + i, kChunk) == 0) i += kChunk;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Where two files hold the same text from the group boundaries of both cursors
// on, their groups are the same too: only the groups need counting. Moves both
// cursors over the longest such stretch in the current views, stopping at a
// group boundary before the first difference, a 0x1A or the end of a view, and
// returns the number of groups passed.
int64_t SKIPSAMETEXT(HEXCURSOR& a, HEXCURSOR& b) {
    if (!a.ensure_view() || !b.ensure_view()) return 0;
    const unsigned char* const pa = a.at();
    const unsigned char* const pb = b.at();
    size_t n = static_cast<size_t>(std::min(a.view_end() - pa, b.view_end() - pb));
    if (n < 2) return 0;
    size_t k = COMMONPREFIX(pa, pb, n);
    if (const void* sub = std::memchr(pa, 0x1A, k))
        k = static_cast<size_t>(static_cast<const unsigned char*>(sub) - pa);
    // A group starts at a character above 0x20 that is not the second character
    // of the group before; the character after a group's first one is its second
    // one whatever it is (a 0x0D or 0x1A ends the group early, but is then
    // skipped, or ends the stretch, anyway).
    unsigned inside = 0;
    int64_t count = formats::hex::count_groups(pa, k, inside);
    if (inside) {  // the last group's second character lies beyond the stretch
        --k;
        --count;
    }
    a.move(k);
    b.move(k);
    return count;
}

// ---- the viewer's state ------------------------------------------------------

constexpr int kPagesHeld = 20;
constexpr int kLinesPerPage = 16;
constexpr int kLineChars = 48;

struct PAGELINE {
    uint8_t LEN;
    char S[kLineChars];
};
PAGELINE PAGEBUFFER[kPagesHeld][kLinesPerPage];

// File position of the start of pages, from the last TEXTFILESIZE count: entry i
// holds the start of page i * PAGESTRIDE + 1. When a file has more pages than
// the table has entries, every second entry is dropped and the stride doubles.
constexpr int32_t kPagePositions = 131072;
uint64_t PAGEPOS[kPagePositions];
int32_t PAGEPOSCOUNT = 0;
int32_t PAGESTRIDE = 1;
bool PAGEPOSVALID = false;

constexpr int32_t kMaxLines = 0x7FFFFFFF - 16;  // so that lines div 16 + 1 stays in range

const char kRuler[] = " 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15";
const char kBanner[] = " Zemprax MIDI Utility  HEX viewer ";
static_assert(sizeof kRuler - 1 == 47);
static_assert(sizeof kBanner - 1 == 34);

void REFILLPAGEBUFFER(dos::TextFile& f, int32_t current, int32_t pages, int32_t& first, int32_t& last, bool& refill) {
    refill = false;
    XYSTRING(1, 1, std::string(47, ' '), 15, 0);
    XYSTRING(1, 1, " Filling buffer... ", 8, 7);
    ++TRAKLENSSTAT.REFILLS;
    first = current - 10;
    if (first < 1) first = 1;
    // Start at the nearest known page start at or before the first page to hold.
    int64_t skiplines = static_cast<int64_t>(first - 1) * kLinesPerPage;
    if (PAGEPOSVALID && PAGEPOSCOUNT > 0) {
        int32_t idx = (first - 1) / PAGESTRIDE;
        if (idx >= PAGEPOSCOUNT) idx = PAGEPOSCOUNT - 1;
        dos::seek_input(f, PAGEPOS[idx]);
        skiplines -= static_cast<int64_t>(idx) * PAGESTRIDE * kLinesPerPage;
    } else {
        dos::seek_input(f, 0);
    }
    for (int64_t i = 0; i < skiplines && !dos::eof(f); ++i) {
        dos::readln(f);
        ++TRAKLENSSTAT.LINESREAD;
    }
    int k = 0;
    while (k < kPagesHeld && first + k <= pages) {
        for (int j = 0; j < kLinesPerPage; ++j) {
            PAGELINE& e = PAGEBUFFER[k][j];
            e.LEN = 0;
            if (!dos::eof(f)) {
                e.LEN = static_cast<uint8_t>(dos::read_chars(f, e.S, kLineChars));
                dos::readln(f);
                ++TRAKLENSSTAT.LINESREAD;
            }
        }
        ++k;
    }
    last = first + k - 1;
}

void KEYLINE() {
    XYSTRING(1, 25, "ESC", 8, 7);
    XYSTRING(4, 25, "=Quit", 15, 0);
    XYSTRING(10, 25, "PGUP", 8, 7);
    XYSTRING(15, 25, "PGDN", 8, 7);
    XYSTRING(20, 25, "HOME", 8, 7);
    XYSTRING(25, 25, "END", 8, 7);
    XYSTRING(29, 25, "M", 8, 7);
    XYSTRING(30, 25, "=Mid", 15, 0);
    XYSTRING(35, 25, "TRAKLENS", 0, 15);
    XYSTRING(44, 25, kBanner, 14, 7);
}

}  // namespace

// ---- conversions ---------------------------------------------------------------

ShortString TOHEX(uint16_t b) {
    static const char digits[] = "0123456789ABCDEF";
    char t[2] = {digits[(b >> 4) & 15], digits[b & 15]};
    return ShortString(std::string_view(t, 2));
}

int HEXGROUPTEXT(uint8_t b, int16_t& linecounter, char text[4]) {
    return formats::hex::group_text(b, linecounter, text);
}

ShortString BYTETOBIN(uint8_t b) {
    char t[8];
    for (int i = 0; i < 8; ++i) t[i] = (b & (0x80 >> i)) ? '1' : '0';
    return ShortString(std::string_view(t, 8));
}

uint16_t HEXTOWORD(const ShortString& s) {
    const int len = s.length() > 4 ? 4 : s.length();
    return formats::hex::group_value(&s.s[1], len);  // the group's own cells 1..len
}

bool HEXREADGROUP(dos::TextFile& f, ShortString& group) {
    if (dos::skip_blanks_eof(f)) return false;
    // Straight into the group's cells 1 and 2.
    const int n = dos::read_chars(f, reinterpret_cast<char*>(&group[1]), 2);
    group.set_length(n);
    return true;
}

bool HEXREADBYTE(dos::TextFile& f, uint8_t& byte) {
    if (dos::skip_blanks_eof(f)) return false;
    unsigned char g[2];
    int n = dos::read_chars(f, reinterpret_cast<char*>(g), 2);
    byte = static_cast<uint8_t>(GROUPVALUE(g, n) & 0xFF);
    return true;
}

// ---- the viewer ------------------------------------------------------------------

namespace {

// Keeps the start of line `line` (0-based) when it begins a page the table
// keeps; halves the table when it is full.
void KEEPPAGESTART(int64_t line, uint64_t position) {
    if (line % (kLinesPerPage * PAGESTRIDE) != 0) return;
    if (PAGEPOSCOUNT == kPagePositions) {
        for (int32_t i = 0; i < kPagePositions / 2; ++i) PAGEPOS[i] = PAGEPOS[2 * i];
        PAGEPOSCOUNT = kPagePositions / 2;
        PAGESTRIDE *= 2;
        if (line % (kLinesPerPage * PAGESTRIDE) != 0) return;
    }
    PAGEPOS[PAGEPOSCOUNT++] = position;
}

// The start of a line that begins a page, waiting for the characters that say
// where (one 0x0A right after the 0x0D is skipped) and whether a line begins
// there at all (not at a 0x1A, not at the physical end).
struct PAGESTART {
    bool WAITING = true;  // line 0 at position 0
    bool SKIPLF = false;
    int64_t LINE = 0;
    uint64_t POSITION = 0;
};

// Looks at the characters of the view (its first at file position base) for a
// waiting page start; it goes on waiting when they end before it is settled.
void SETTLEPAGESTART(PAGESTART& w, const unsigned char* data, size_t n, uint64_t base) {
    while (w.WAITING && w.POSITION - base < n) {
        const unsigned char c = data[w.POSITION - base];
        if (w.SKIPLF) {
            w.SKIPLF = false;
            if (c == 0x0A) {
                ++w.POSITION;
                continue;
            }
        }
        w.WAITING = false;
        if (c != 0x1A && w.LINE < kMaxLines) KEEPPAGESTART(w.LINE, w.POSITION);
    }
}

}  // namespace

int32_t TEXTFILESIZE(const ShortString& name) {
    // The table is cleared as a whole: the viewer takes the same memory
    // whatever the size of the file.
    std::memset(PAGEPOS, 0, sizeof PAGEPOS);
    PAGEPOSVALID = false;
    PAGEPOSCOUNT = 0;
    PAGESTRIDE = 1;
    dos::TextFile f;
    dos::assign(f, name.view());
    if (dos::reset(f) != 0) return 0;
    // The line-by-line rule over the buffered input: a line starts wherever a
    // character other than 0x1A is left; it ends after its 0x0D (and one 0x0A
    // directly behind it), at a 0x1A or at the physical end. So every 0x0D but
    // perhaps the last starts a line after it, and the count is the 0x0D, plus
    // the first line, less one when the text ends right after its last 0x0D.
    uint64_t crs = 0;
    uint64_t chars = 0;
    unsigned char last = 0, before_last = 0;  // the last two characters
    PAGESTART page;
    bool finished = false;
    while (!finished) {
        const uint64_t base = dos::input_position(f);
        const std::string_view v = dos::peek_input(f);
        if (v.empty()) break;
        const unsigned char* data = reinterpret_cast<const unsigned char*>(v.data());
        const size_t n = v.size();
        size_t at = 0;
        formats::hex::ScanStop why = formats::hex::ScanStop::End;
        for (;;) {
            SETTLEPAGESTART(page, data, n, base);
            // The next line that starts a page kept follows the 0x0D numbered mark.
            const uint64_t stride = static_cast<uint64_t>(kLinesPerPage) * static_cast<uint64_t>(PAGESTRIDE);
            const uint64_t mark = (crs / stride + 1) * stride;
            at += formats::hex::scan_lines(data + at, n - at, crs, mark, why);
            if (why != formats::hex::ScanStop::Mark) break;
            ++at;  // past the 0x0D
            page = PAGESTART{true, true, static_cast<int64_t>(crs), base + at};
        }
        if (at >= 2) {
            before_last = data[at - 2];
            last = data[at - 1];
        } else if (at == 1) {
            before_last = last;
            last = data[0];
        }
        chars += at;
        if (why == formats::hex::ScanStop::Sub) finished = true;
        dos::consume_input(f, at);
    }
    dos::close(f);
    PAGEPOSVALID = true;
    int64_t lines = static_cast<int64_t>(crs) + (chars > 0 ? 1 : 0);
    if (crs > 0 && (last == 0x0D || (last == 0x0A && before_last == 0x0D))) --lines;
    return static_cast<int32_t>(std::min<int64_t>(lines, kMaxLines));
}

void TRAKLENSFILE(const ShortString& name) {
    static char READBUFFER[512];
    TRAKLENSSTAT = {0, 0};
    crt::clrscr();
    dos::TextFile f;
    dos::assign(f, name.view());
    dos::set_text_buf(f, READBUFFER, sizeof READBUFFER);
    if (dos::reset(f) != 0) {
        crt::gotoxy(1, 1);
        crt::clreol();
        XYSTRING(1, 1, "Error opening-\x10", 15, 0);
        XYSTRING(16, 1, " " + name.str() + " ", 8, 7);
        crt::write_char(7);
        while (!crt::keypressed()) {
        }
        return;
    }
    crt::gotoxy(1, 1);
    crt::clreol();
    XYSTRING(1, 1, " Checking  " + name.str() + "  file size... ", 8, 7);
    const int32_t pages = TEXTFILESIZE(name) / kLinesPerPage + 1;
    const int32_t middle = pages / 2 < 1 ? 1 : pages / 2;
    int32_t current = 1;
    int32_t first = 1;
    int32_t last = 0;
    bool refill = true;

    XYSTRING(14, 3, kRuler, 4, 0);
    for (int j = 0; j < kLinesPerPage; ++j) {
        char label[3] = {static_cast<char>(j < 10 ? ' ' : '1'), static_cast<char>('0' + j % 10), 0};
        XYSTRING(11, static_cast<uint8_t>(5 + j), label, 4, 0);
    }
    BOX2(13, 4, 63, 21, 15, 0);
    crt::window(14, 5, 62, 20);

    char ch = 0;
    bool fk = false;
    while (KEY != ESCAPEKEY) {
        if (refill) REFILLPAGEBUFFER(f, current, pages, first, last, refill);
        crt::clrscr();
        XYSTRING(1, 1, std::string(47, ' '), 15, 0);
        XYSTRING(1, 1, " File: " + name.str() + "     Page: " + NUMSTR(current) + " of " + NUMSTR(pages) + " ", 8, 7);
        KEYLINE();
        int k = current - first;
        if (k >= 0 && k < kPagesHeld) {
            for (int j = 0; j < kLinesPerPage; ++j) {
                const PAGELINE& e = PAGEBUFFER[k][j];
                if (e.LEN > 0) XYSTRING(15, static_cast<uint8_t>(j + 5), std::string_view(e.S, e.LEN), 14, 0);
            }
        }
        INKEY(ch, fk, KEY);
        if (ch == 'm') {
            current = middle;
            refill = true;
        } else if (ch == 'M' && current != middle) {
            current = middle;
            refill = true;
        } else if (KEY == HOMEKEY && current > 1) {
            current = 1;
            if (first > 1) refill = true;
        } else if (KEY == ENDKEY && current < pages) {
            current = pages;
            if (pages > last) refill = true;
        } else if (KEY == PGDN && current < pages) {
            ++current;
            if (current > last) refill = true;
        } else if (KEY == PGUP && current > 1) {
            --current;
            if (current < first) refill = true;
        }
    }
    crt::window(1, 1, 80, 25);
    dos::close(f);
}

void HEXTRAKLENS() {
    crt::clrscr();
    CENTER(25, "ESC=QUIT", 8, 7);
    CENTER(2, "Enter name of file to Scan.  ie. C:\\REG.HEX", 15, 0);
    ShortString name;
    do {
        name = "C:\\MIDIFILE.HEX                         ";  // 25 blanks: 40 in all
        INPUTSTRING(name, 20, 3, 40, 4, 0, {CARRIAGERETURN, ESCAPEKEY});
        if (KEY == ESCAPEKEY) return;
    } while (name.length() < 2);
    TRAKLENSFILE(name);
}

// ---- the compare -------------------------------------------------------------------

namespace {

// The prompt for one name: an empty field each time, until at least 2 characters.
bool ASKNAME(ShortString& name, uint8_t row) {
    do {
        name.set_length(0);
        INPUTSTRING(name, 20, row, 40, 4, 0, {CARRIAGERETURN, ESCAPEKEY});
        if (KEY == ESCAPEKEY) return false;
    } while (name.length() < 2);
    return true;
}

void NOTFOUND(const ShortString& name) {
    crt::clrscr();
    ERRORCLICK();
    crt::write(name.view());
    crt::writeln(" not found!");
    crt::writeln("Press any key to continue...");
    CH = crt::readkey();
    crt::clrscr();
}

void GROUPFIELD(const unsigned char* g, int len) {
    char t[4] = {' ', ' ', ' ', ' '};
    int n = len + 1;
    for (int i = 0; i < len; ++i) t[4 - n + i] = static_cast<char>(g[i]);
    t[3] = 'h';
    crt::write(std::string_view(t, 4));
}

}  // namespace

void COMPAREHEXFILE() {
    crt::clrscr();
    CENTER(2, "Enter name of file one to compare.  ie. C:\\ONE.HEX", 15, 0);
    CENTER(25, "ESC=QUIT", 8, 7);
    ShortString one;
    ShortString two;
    if (!ASKNAME(one, 3)) return;
    CENTER(5, "Enter name of file two to compare.  ie. C:\\TWO.HEX", 15, 0);
    if (!ASKNAME(two, 6)) return;
    CENTER(8, "Comparing HEX ASCII file " + one.str() + " to " + two.str(), 15, 0);
    crt::gotoxy(1, 10);

    dos::TextFile fone;
    dos::TextFile ftwo;
    dos::assign(fone, one.view());
    if (dos::reset(fone) != 0) {
        NOTFOUND(one);
        return;
    }
    dos::assign(ftwo, two.view());
    if (dos::reset(ftwo) != 0) {
        dos::close(fone);
        NOTFOUND(two);
        return;
    }

    int64_t location = 0;
    int64_t errors = 0;
    bool stopped = false;
    DOSTEXT sone{fone};
    DOSTEXT stwo{ftwo};
    HEXCURSOR a(sone);
    HEXCURSOR b(stwo);
    unsigned char ga[2];
    unsigned char gb[2];
    bool onedone = false;
    bool twodone = false;
    for (;;) {
        location += SKIPSAMETEXT(a, b);
        if (a.finished()) {
            onedone = true;
            break;
        }
        if (b.finished()) {
            twodone = true;
            break;
        }
        int la = a.group(ga);
        int lb = b.group(gb);
        bool same =
            (la == lb && ga[0] == gb[0] && (la == 1 || ga[1] == gb[1])) || GROUPVALUE(ga, la) == GROUPVALUE(gb, lb);
        if (!same) {
            ERRORCLICK();
            crt::write(one.view());
            crt::write(" ");
            crt::highvideo();
            GROUPFIELD(ga, la);
            crt::normvideo();
            crt::write("    ");
            crt::write(two.view());
            crt::write(" ");
            crt::highvideo();
            GROUPFIELD(gb, lb);
            crt::normvideo();
            crt::write("  Error at location: ");
            crt::writeln(NUMSTR(location));
            ++errors;
            // Escape stops a compare that reports difference after difference;
            // other keys typed meanwhile are dropped.
            while (crt::keypressed()) {
                char k = crt::readkey();
                if (k == 0) {
                    (void)crt::readkey();
                } else if (k == 27) {
                    stopped = true;
                }
            }
        }
        ++location;
        if (stopped) break;
    }
    // Groups left over in the longer file, not compared.
    int64_t leftover = 0;
    const ShortString* longer = nullptr;
    if (!stopped) {
        HEXCURSOR* rest = nullptr;
        if (onedone && !b.finished()) {
            rest = &b;
            longer = &two;
        } else if (twodone) {
            rest = &a;
            longer = &one;
        }
        if (rest) {
            unsigned char g[2];
            while (!rest->finished()) {
                rest->group(g);
                ++leftover;
            }
        }
    }
    a.sync();
    b.sync();
    if (stopped) crt::writeln("Compare stopped by ESC.");
    crt::writeln();
    crt::writeln("Total bytes compared = " + NUMSTR(location));
    crt::writeln("Total errors = " + NUMSTR(errors) + "     Press any key to continue...");
    if (longer && leftover > 0)
        crt::writeln(longer->str() + " has " + NUMSTR(leftover) +
                     (leftover == 1 ? " more group, not compared." : " more groups, not compared."));
    CH = crt::readkey();
    dos::close(fone);
    dos::close(ftwo);
    crt::clrscr();
}
