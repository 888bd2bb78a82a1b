// HEX text on its own (formats/hex.h): the writing rule, the reading rule over
// text given in views of any size, the scans against a plain count, and the
// strict reader's faults with their places.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "formats/hex.h"

namespace {

using namespace formats::hex;
using Bytes = std::vector<uint8_t>;

// Text handed out in views of at most `piece` characters.
struct Pieces {
    std::string text;
    size_t piece;
    size_t at = 0;
    std::string_view view() { return std::string_view(text).substr(at, piece); }
    void consume(size_t n) { at += n; }
};

std::string written(const Bytes& b) {
    std::string out;
    Writer w;
    w.put(b.data(), b.size(), out);
    return out;
}

// The groups the reading rule finds, as the program reads them (value of each).
std::vector<uint16_t> groups(const std::string& text, size_t piece) {
    Pieces src{text, piece};
    Cursor<Pieces> c(src);
    std::vector<uint16_t> out;
    unsigned char g[2];
    while (!c.finished()) {
        const int n = c.group(g);
        out.push_back(group_value(g, n));
    }
    return out;
}

TEST(Hex, WritingRuleEndsALineAfterF7AndEverySixteenBytes) {
    Bytes b = {0xF0, 0x43, 0xF7};
    for (int i = 0; i < 17; ++i) b.push_back(uint8_t(i));
    EXPECT_EQ(written(b), "F0 43 F7 \r00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r10 ");
    // A piece at a time gives the same text.
    std::string pieces;
    Writer w;
    for (uint8_t x : b) w.put(&x, 1, pieces);
    EXPECT_EQ(pieces, written(b));
}

TEST(Hex, ReadingRuleOverViewsOfAnySize) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<uint16_t> want;
    } cases[] = {
        {"capture text", "F0 43 F7 \r00 7F ", {0xF0, 0x43, 0xF7, 0x00, 0x7F}},
        {"lower case, no blanks", "f0437f", {0xF0, 0x43, 0x7F}},
        {"a group cut by a line end", "A\rBC", {0x0A, 0xBC}},
        {"0x1A ends the text",
         "01 02\x1A"
         "03",
         {0x01, 0x02}},
        {"a blank as second character", "A B", {0xA0, 0x0B}},
        {"not a digit reads as 0", "ZZ 12", {0x00, 0x12}},
        {"control characters are blanks",
         std::string("\x00\x01"
                     "12\x7"
                     "34",
                     7),
         {0x12, 0x34}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(1000)})
            EXPECT_EQ(groups(c.text, piece), c.want) << c.what << ", views of " << piece;
}

TEST(Hex, ScansAgreeWithAPlainCountInBothWidths) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += (i % 7 == 0) ? "F7 \r" : (i % 13 == 0 ? "A\t" : "4C ");
    for (bool wide : {true, false}) {
        g_wide_scans = wide;
        uint64_t crs = 0;
        ScanStop why;
        EXPECT_EQ(scan_lines(reinterpret_cast<const unsigned char*>(text.data()), text.size(), crs, ~0ull, why),
                  text.size());
        EXPECT_EQ(why, ScanStop::End);
        EXPECT_EQ(crs, uint64_t(std::count(text.begin(), text.end(), '\r')));
        unsigned inside = 0;
        EXPECT_EQ(size_t(count_groups(reinterpret_cast<const unsigned char*>(text.data()), text.size(), inside)),
                  groups(text, 1000).size())
            << (wide ? "wide" : "narrow");
        // A 0x1A stops the line scan there.
        std::string cut = text;
        cut[500] = 0x1A;
        crs = 0;
        EXPECT_EQ(scan_lines(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), crs, ~0ull, why), 500u);
        EXPECT_EQ(why, ScanStop::Sub);
    }
    g_wide_scans = true;
}

TEST(Hex, StrictReaderTakesHexTextAndSaysWhereItIsNot) {
    struct Case {
        const char* what;
        std::string text;
        Bytes want;  // when it is HEX text
        std::string fault;
    } cases[] = {
        {"capture text", "F0 43 F7 \r00 ", {0xF0, 0x43, 0xF7, 0x00}, ""},
        {"lower case, LF and CR LF lines, tabs", "f0\t43\nf7\r\n7f", {0xF0, 0x43, 0xF7, 0x7F}, ""},
        {"a DOS end-of-file mark at the end", "01 02 \x1A\x1A", {0x01, 0x02}, ""},
        {"one digit", "01 2 03", {}, "line 1, column 4: \"2\" is not a byte of two hexadecimal digits"},
        {"a letter", "01\r0G", {}, "line 2, column 1: \"0G\" is not a byte of two hexadecimal digits"},
        {"binary", std::string("01 \x00\x00", 5), {}, "line 1, column 4: \"\\x00\" is not HEX text"},
        {"0x1A before the end",
         "01 \x1A"
         "02",
         {},
         "line 1, column 4: an end-of-file mark (\\x1A) before the end"},
        {"nothing but blanks", "  \r\n ", {}, "no HEX text in it"},
        {"empty", "", {}, "no HEX text in it"},
        {"cut short", "01 0", {}, "line 1, column 4: \"0\" is not a byte of two hexadecimal digits (the text ends"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(1), size_t(1000)}) {
            StrictReader r;
            Bytes got;
            std::string error;
            bool ok = true;
            for (size_t at = 0; ok && at < c.text.size(); at += piece)
                ok = r.feed(reinterpret_cast<const uint8_t*>(c.text.data()) + at, std::min(piece, c.text.size() - at),
                            got, error);
            if (ok) ok = r.finish(error);
            if (c.fault.empty()) {
                EXPECT_TRUE(ok) << c.what << ": " << error;
                EXPECT_EQ(got, c.want) << c.what;
            } else {
                EXPECT_FALSE(ok) << c.what;
                EXPECT_EQ(error.rfind(c.fault, 0), 0u) << c.what << ": " << error;
            }
        }
    }
}

}  // namespace
