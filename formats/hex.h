// HEX text, the one file format of the 1990 program: each byte as two
// upper-case hexadecimal digits and a blank, with a line end (a lone carriage
// return, 0x0D) after each End of Exclusive (F7) and after every sixteen
// bytes. Read group by group: characters of code 0x20 or below are skipped
// (all but 0x1A, which ends the text, as on DOS), and a group is one or two
// characters (it stops early before a 0x0D, before a 0x1A and at the end).
//
// What is here knows nothing of screens, DOS or MIDI connections: the writing
// rule, the reading rule over any source of text, the scans of whole files
// (64 characters at a time, with the widest vector instructions the
// processor has), and a strict reader for files that come from outside (the
// host commands), which says where a file is not HEX text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formats::hex {

// ---- characters and groups --------------------------------------------------

// Value of one character of a group: 0..15 for a hex digit (either case), 0 for
// a blank, 0xFF for anything else.
struct DigitTable {
    uint8_t v[256];
    constexpr DigitTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = 0xFF;
        for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            v['A' + i] = static_cast<uint8_t>(10 + i);
            v['a' + i] = static_cast<uint8_t>(10 + i);
        }
        v[' '] = 0;
    }
};
inline constexpr DigitTable kDigits;

// The value of a group of up to four characters, as the program reads one:
// its hex digits as a number, 0 when any character is not one.
inline uint16_t group_value(const unsigned char* g, int len) {
    uint16_t sum = 0;
    for (int i = 0; i < len && i < 4; ++i) {
        const uint8_t d = kDigits.v[g[i]];
        if (d == 0xFF) return 0;
        sum = static_cast<uint16_t>(sum * 16 + d);
    }
    return sum;
}

// The writing rule, one byte at a time: two upper-case digits and a blank,
// then the line end 0x0D when this group closes its line (the byte is F7, or
// line_groups is 15). line_groups counts the groups since the last line end
// (0 for a new file) and is kept up to date. Puts the characters into text and
// returns their number: 3, or 4 when the line ends.
inline int group_text(uint8_t b, int16_t& line_groups, char text[4]) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    text[0] = kHexDigits[b >> 4];
    text[1] = kHexDigits[b & 15];
    text[2] = ' ';
    if (b == 0xF7 || line_groups == 15) {
        text[3] = '\r';
        line_groups = 0;
        return 4;
    }
    line_groups = static_cast<int16_t>(line_groups + 1);
    return 3;
}

// Bytes to HEX text, a piece at a time, as a capture writes them.
class Writer {
public:
    // Appends the text of the bytes.
    void put(const uint8_t* bytes, size_t n, std::string& out);
    // Writes the text of the bytes at out, which holds at least max_text(n)
    // characters; returns their number.
    size_t put(const uint8_t* bytes, size_t n, char* out);
    static constexpr size_t max_text(size_t n) { return 4 * n; }

private:
    int16_t line_groups_ = 0;
};

// ---- the group-by-group reading rule over a source of text ----------------------

// A Source hands out the text from where the reading stands, a view at a time,
// and takes back what was read:
//   std::string_view view();   // the characters from here on (empty at the end)
//   void consume(size_t n);    // n characters of the view were read
template <class Source>
class Cursor {
public:
    explicit Cursor(Source& source) : source_(source) {}
    ~Cursor() { sync(); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Skips every character of code 0x20 or below except 0x1A; true when the
    // text is finished (its end, or a 0x1A: the 0x1A and what follows are
    // never read).
    bool finished() {
        for (;;) {
            while (p_ < e_ && *p_ <= 0x20 && *p_ != 0x1A) ++p_;
            if (p_ < e_) return *p_ == 0x1A;
            if (!refill()) return true;
        }
    }
    // After finished() said false: one group of one or two characters into g,
    // returning its length.
    int group(unsigned char g[2]) {
        g[0] = *p_++;
        if (p_ == e_ && !refill()) return 1;
        const unsigned char c = *p_;
        if (c == 0x0D || c == 0x1A) return 1;
        g[1] = c;
        ++p_;
        return 2;
    }
    // Gives back to the source what was read so far.
    void sync() {
        if (s_ && p_ != s_) source_.consume(static_cast<size_t>(p_ - s_));
        s_ = p_;
    }
    // The characters of the current view not read yet (for scans that move
    // over many groups at once: move() then says how far they went).
    const unsigned char* at() const { return p_; }
    const unsigned char* view_end() const { return e_; }
    void move(size_t n) { p_ += n; }
    // A view for at(): the next one when this one is used up; false at the end.
    bool ensure_view() { return p_ < e_ || refill(); }

private:
    bool refill() {
        sync();
        const std::string_view v = source_.view();
        s_ = p_ = reinterpret_cast<const unsigned char*>(v.data());
        e_ = p_ + v.size();
        return !v.empty();
    }
    Source& source_;
    const unsigned char* s_ = nullptr;  // the start of the view (given back up to here)
    const unsigned char* p_ = nullptr;  // the next character
    const unsigned char* e_ = nullptr;  // the end of the view
};

// ---- scans of whole files, 64 characters at a time ------------------------------

enum class ScanStop { End, Mark, Sub };

// Counts the 0x0D of the line-by-line reading rule in the n characters at p:
// crs is the count so far, over the whole file. Stops at the first 0x1A
// (Sub; the 0x1A is not counted over) and at the 0x0D that makes the count
// reach mark (Mark); otherwise scans all n (End). Returns the offset it
// stopped at (n at the end).
size_t scan_lines(const unsigned char* p, size_t n, uint64_t& crs, uint64_t mark, ScanStop& why);
// Counts the groups that start in the n characters at p by the group-by-group
// reading rule, for text with no 0x1A in it. inside says whether the character
// before p began a group (its second character is then the first one here);
// it is updated for the character before p + n.
int64_t count_groups(const unsigned char* p, size_t n, unsigned& inside);
// The scans use the widest vector instructions the processor has; false keeps
// them to those every processor of its kind has. For tests.
extern bool g_wide_scans;

// ---- HEX text from outside ----------------------------------------------------

// Reads HEX text that may be anything (a file a user names): every group must
// be two hexadecimal digits between characters the rule skips (blanks, tabs,
// line ends); a 0x1A may only end the text; text with no group in it is no
// HEX text. Fed in pieces; a fault is reported with its line and column
// (0x0D, 0x0A and 0x0D 0x0A end a line) and what is there.
class StrictReader {
public:
    // Appends the bytes of the text's next piece; false (and error) at the
    // first fault.
    bool feed(const uint8_t* text, size_t n, std::vector<uint8_t>& bytes, std::string& error);
    // The text has ended: false (and error) when a group was cut short or
    // there was no HEX text at all.
    bool finish(std::string& error);
    uint64_t bytes() const { return groups_; }

private:
    bool fault(const std::string& what, std::string& error);
    void step(unsigned char c);  // line and column past c
    uint64_t line_ = 1, column_ = 1;
    bool after_cr_ = false;
    int have_ = 0;  // characters of the group being read
    unsigned char first_ = 0;
    uint64_t first_line_ = 0, first_column_ = 0;
    bool ended_ = false;  // a 0x1A came
    uint64_t end_line_ = 0, end_column_ = 0;
    uint64_t groups_ = 0;
};

// How a character is shown in a message: itself when printable, else \xHH.
std::string shown(unsigned char c);

}  // namespace formats::hex
