// HEXU: the HEX text file format with its conversions, the HEX viewer
// ("HEX Trak Lens") and the compare of two HEX text files.
#include "hexfile/hexfile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "units/keybrd.h"
#include "units/video.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace crt = pc::crt;
namespace dos = pc::dos;

char TEXTBUFFER[513];
TRAKLENSSTATS TRAKLENSSTAT = {0, 0};
bool HEXSCANWIDE = true;

namespace {

// Value of one character in a group: 0..15 for a hex digit (either case), 0 for
// a blank, 0xFF for anything else.
struct DIGITTABLE {
    uint8_t V[256];
    constexpr DIGITTABLE() : V() {
        for (int i = 0; i < 256; ++i) V[i] = 0xFF;
        for (int i = 0; i < 10; ++i) V['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            V['A' + i] = static_cast<uint8_t>(10 + i);
            V['a' + i] = static_cast<uint8_t>(10 + i);
        }
        V[' '] = 0;
    }
};
constexpr DIGITTABLE DIGITS;

// HEXTOWORD of a group of one or two characters.
inline uint16_t GROUPVALUE(const unsigned char* g, int len) {
    if (len <= 0) return 0;
    uint8_t hi = DIGITS.V[g[0]];
    if (len == 1) return hi == 0xFF ? 0 : hi;
    uint8_t lo = DIGITS.V[g[1]];
    if (hi == 0xFF || lo == 0xFF) return 0;
    return static_cast<uint16_t>(hi * 16 + lo);
}

// Decimal text of a number, no leading blanks or zeros.
std::string NUMSTR(long long v) { return std::to_string(v); }

// ---- scans of whole files, 64 characters at a time ----------------------------

// What stopped a line scan (hexscan.inc).
enum SCANSTOP { SCANEND, SCANMARK, SCANSUB };

#define SCANFN inline
#if defined(__x86_64__)
namespace SCANSSE2 {  // every x86-64 processor
inline uint64_t MASKEQ(const unsigned char* p, unsigned char c) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(c));
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)))) << (16 * k);
    }
    return m;
}
inline uint64_t MASKABOVE(const unsigned char* p, unsigned char c) {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i v = _mm_set1_epi8(static_cast<char>(c ^ 0x80));
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), bias);
        m |= uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(x, v)))) << (16 * k);
    }
    return m;
}
inline uint64_t COUNTBITS(uint64_t m) {  // no popcnt instruction before x86-64-v2
    m = m - ((m >> 1) & 0x5555555555555555ull);
    m = (m & 0x3333333333333333ull) + ((m >> 2) & 0x3333333333333333ull);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (m * 0x0101010101010101ull) >> 56;
}
#include "hexfile/hexscan.inc"
}  // namespace SCANSSE2

#undef SCANFN
#define SCANFN [[gnu::target("avx2,popcnt")]] inline
namespace SCANAVX2 {
SCANFN uint64_t MASKEQ(const unsigned char* p, unsigned char c) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))) |
           uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v)))) << 32;
}
SCANFN uint64_t MASKABOVE(const unsigned char* p, unsigned char c) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i v = _mm256_set1_epi8(static_cast<char>(c ^ 0x80));
    const __m256i lo = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), bias);
    const __m256i hi = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), bias);
    return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(lo, v)))) |
           uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(hi, v)))) << 32;
}
SCANFN uint64_t COUNTBITS(uint64_t m) { return static_cast<uint64_t>(__builtin_popcountll(m)); }
#include "hexfile/hexscan.inc"
}  // namespace SCANAVX2
#else
namespace SCANPLAIN {  // any other processor
inline uint64_t MASKEQ(const unsigned char* p, unsigned char c) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= uint64_t(p[i] == c) << i;
    return m;
}
inline uint64_t MASKABOVE(const unsigned char* p, unsigned char c) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= uint64_t(p[i] > c) << i;
    return m;
}
inline uint64_t COUNTBITS(uint64_t m) { return static_cast<uint64_t>(__builtin_popcountll(m)); }
#include "hexfile/hexscan.inc"
}  // namespace SCANPLAIN
#endif
#undef SCANFN

// The scans for the processor the program runs on.
struct SCANNER {
    size_t (*LINES)(const unsigned char* p, size_t n, uint64_t& crs, uint64_t mark, SCANSTOP& why);
    int64_t (*GROUPS)(const unsigned char* p, size_t n, unsigned& inside);
};

SCANNER SCAN() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (avx2 && HEXSCANWIDE) return {SCANAVX2::SCANLINES, SCANAVX2::COUNTGROUPS};
    return {SCANSSE2::SCANLINES, SCANSSE2::COUNTGROUPS};
#else
    return {SCANPLAIN::SCANLINES, SCANPLAIN::COUNTGROUPS};
#endif
}

// ---- the group-by-group reading rule over the file's input buffer --------------

struct HEXCURSOR {
    dos::TextFile* F;
    const unsigned char* S;  // start of the current view (consumed up to here)
    const unsigned char* P;  // next character
    const unsigned char* E;  // end of the view
};

void CURSORINIT(HEXCURSOR& c, dos::TextFile& f) {
    c.F = &f;
    c.S = c.P = c.E = nullptr;
}

// Hands back what was used and takes the next view; false at the physical end.
bool CURSORREFILL(HEXCURSOR& c) {
    if (c.S) dos::consume_input(*c.F, static_cast<size_t>(c.P - c.S));
    std::string_view v = dos::peek_input(*c.F);
    c.S = c.P = reinterpret_cast<const unsigned char*>(v.data());
    c.E = c.S + v.size();
    return !v.empty();
}

void CURSORSYNC(HEXCURSOR& c) {
    if (c.S) dos::consume_input(*c.F, static_cast<size_t>(c.P - c.S));
    c.S = c.P;
}

// Steps 1 and 2 of the rule: true when the file is finished.
inline bool CURSORFINISHED(HEXCURSOR& c) {
    for (;;) {
        while (c.P < c.E && *c.P <= 0x20 && *c.P != 0x1A) ++c.P;
        if (c.P < c.E) return *c.P == 0x1A;
        if (!CURSORREFILL(c)) return true;
    }
}

// Step 3, after CURSORFINISHED said false: one group of one or two characters.
inline int CURSORGROUP(HEXCURSOR& c, unsigned char* g) {
    g[0] = *c.P++;
    if (c.P == c.E && !CURSORREFILL(c)) return 1;
    unsigned char ch = *c.P;
    if (ch == 0x0D || ch == 0x1A) return 1;
    g[1] = ch;
    ++c.P;
    return 2;
}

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
    size_t n = static_cast<size_t>(std::min(a.E - a.P, b.E - b.P));
    if (n < 2) return 0;
    size_t k = COMMONPREFIX(a.P, b.P, n);
    if (const void* sub = std::memchr(a.P, 0x1A, k))
        k = static_cast<size_t>(static_cast<const unsigned char*>(sub) - a.P);
    // A group starts at a character above 0x20 that is not the second character
    // of the group before; the character after a group's first one is its second
    // one whatever it is (a 0x0D or 0x1A ends the group early, but is then
    // skipped, or ends the stretch, anyway).
    unsigned inside = 0;
    int64_t count = SCAN().GROUPS(a.P, k, inside);
    if (inside) {  // the last group's second character lies beyond the stretch
        --k;
        --count;
    }
    a.P += k;
    b.P += k;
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
    const ShortString g = TOHEX(b);
    text[0] = static_cast<char>(g[1]);
    text[1] = static_cast<char>(g[2]);
    text[2] = ' ';
    if (g == "F7" || linecounter == 15) {
        text[3] = '\r';
        linecounter = 0;
        return 4;
    }
    linecounter = static_cast<int16_t>(linecounter + 1);
    return 3;
}

ShortString BYTETOBIN(uint8_t b) {
    char t[8];
    for (int i = 0; i < 8; ++i) t[i] = (b & (0x80 >> i)) ? '1' : '0';
    return ShortString(std::string_view(t, 8));
}

uint16_t HEXTOWORD(const ShortString& s) {
    int len = s.length() > 4 ? 4 : s.length();
    uint16_t sum = 0;
    uint16_t weight = 1;
    for (int i = len; i >= 1; --i) {
        uint8_t d = DIGITS.V[s[i]];
        if (d == 0xFF) return 0;
        sum = static_cast<uint16_t>(sum + d * weight);
        weight = static_cast<uint16_t>(weight * 16);
    }
    return sum;
}

bool HEXREADGROUP(dos::TextFile& f, ShortString& group) {
    if (dos::skip_blanks_eof(f)) return false;
    char g[2];
    int n = dos::read_chars(f, g, 2);
    group.assign(std::string_view(g, static_cast<size_t>(n)));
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
    const SCANNER scan = SCAN();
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
        SCANSTOP why = SCANEND;
        for (;;) {
            SETTLEPAGESTART(page, data, n, base);
            // The next line that starts a page kept follows the 0x0D numbered mark.
            const uint64_t stride = static_cast<uint64_t>(kLinesPerPage) * static_cast<uint64_t>(PAGESTRIDE);
            const uint64_t mark = (crs / stride + 1) * stride;
            at += scan.LINES(data + at, n - at, crs, mark, why);
            if (why != SCANMARK) break;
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
        if (why == SCANSUB) finished = true;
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
    HEXCURSOR a;
    HEXCURSOR b;
    CURSORINIT(a, fone);
    CURSORINIT(b, ftwo);
    unsigned char ga[2];
    unsigned char gb[2];
    bool onedone = false;
    bool twodone = false;
    for (;;) {
        location += SKIPSAMETEXT(a, b);
        if (CURSORFINISHED(a)) {
            onedone = true;
            break;
        }
        if (CURSORFINISHED(b)) {
            twodone = true;
            break;
        }
        int la = CURSORGROUP(a, ga);
        int lb = CURSORGROUP(b, gb);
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
        if (onedone && !CURSORFINISHED(b)) {
            rest = &b;
            longer = &two;
        } else if (twodone) {
            rest = &a;
            longer = &one;
        }
        if (rest) {
            unsigned char g[2];
            while (!CURSORFINISHED(*rest)) {
                CURSORGROUP(*rest, g);
                ++leftover;
            }
        }
    }
    CURSORSYNC(a);
    CURSORSYNC(b);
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
