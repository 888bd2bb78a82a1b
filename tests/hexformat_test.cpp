// The HEX text file format: conversions and the group-by-group reading rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hexfile/hexfile.h"
#include "pc/dos.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own directory as drive C. mkdtemp replaces the six X's in place, which is
// why t is a modifiable string. The drives are reset before the new one is mapped, and the caller
// removes the directory at its end.
std::string temp_drive() {
    std::string t = (fs::temp_directory_path() / "hexfmt-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    pc::dos::reset_drives();
    pc::dos::map_drive('C', t);
    return t;
}

// The groups and bytes a file's text yields by the group-by-group rule.
struct Read {
    std::vector<std::string> groups;
    std::vector<int> bytes;
};

// Reads the same text twice, first as groups and then as bytes. The file is opened anew for the
// second pass because the first has run to its end.
Read read_text(const std::string& dir, const std::string& text) {
    {
        // Binary mode keeps CR, LF and NUL as given. The inner block closes the stream, so the
        // text is written out before the DOS layer opens the file.
        std::ofstream o(dir + "/T.HEX", std::ios::binary | std::ios::trunc);
        o << text;
    }
    Read r;
    pc::dos::TextFile f;
    pc::dos::assign(f, "C:\\T.HEX");
    EXPECT_EQ(pc::dos::reset(f), 0);
    ShortString g;
    while (HEXREADGROUP(f, g)) r.groups.push_back(g.str());
    pc::dos::close(f);
    pc::dos::assign(f, "C:\\T.HEX");
    EXPECT_EQ(pc::dos::reset(f), 0);
    uint8_t b;
    while (HEXREADBYTE(f, b)) r.bytes.push_back(b);
    pc::dos::close(f);
    // A group that is not hex still yields a byte, 0, so both passes must count alike.
    EXPECT_EQ(r.groups.size(), r.bytes.size());
    return r;
}

// The writing rule, as the capture carries it out.
std::string written(const std::vector<int>& bytes) {
    std::string s;
    // Bytes already on the current line, 0 to 15; at 15 the byte in hand is the sixteenth and
    // closes the line.
    int line = 0;
    for (int b : bytes) {
        ShortString g = TOHEX(static_cast<uint16_t>(b));
        s += g.str() + " ";
        // One condition covers both reasons, so an F7 that is also the sixteenth byte gives a
        // single CR.
        if (g == "F7" || line == 15) {
            s += '\r';
            line = 0;
        } else {
            ++line;
        }
    }
    return s;
}

}  // namespace

TEST(HexFormat, TheTwoExamplesReadBackAsTheirBytes) {
    std::string dir = temp_drive();
    std::vector<int> ex1 = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7, 0x90, 0x3C, 0x64};
    std::string t1 = written(ex1);
    EXPECT_EQ(t1, "F0 41 10 42 12 40 00 7F 00 41 F7 \r90 3C 64 ");
    // Fourteen groups of three characters make 42, and the CR after F7 makes 43; the last line is
    // not full and gets none.
    EXPECT_EQ(t1.size(), 43u);
    EXPECT_EQ(read_text(dir, t1).bytes, ex1);
    std::vector<int> ex2;
    for (int b = 0x20; b <= 0x33; ++b) ex2.push_back(b);
    std::string t2 = written(ex2);
    // Twenty groups make 60 characters, plus one CR after the sixteenth.
    EXPECT_EQ(t2.size(), 61u);
    EXPECT_EQ(t2.substr(0, 49), "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F \r");
    EXPECT_EQ(read_text(dir, t2).bytes, ex2);
    // Seventeen bytes, a lone F7, sixteen ending in F7, and every byte value.
    std::vector<int> all;
    for (int b = 0; b < 256; ++b) all.push_back(b);
    EXPECT_EQ(written(std::vector<int>(17, 0x11)).size(), 52u);
    EXPECT_EQ(written({0xF7}), "F7 \r");
    std::vector<int> sixteen(15, 0x01);
    sixteen.push_back(0xF7);
    std::string w16 = written(sixteen);
    EXPECT_EQ(std::count(w16.begin(), w16.end(), '\r'), 1);
    EXPECT_EQ(w16.back(), '\r');
    // F7 cuts its line short after eight bytes (F0 to F7), so F8 to FF follow on a line without a
    // CR.
    EXPECT_EQ(read_text(dir, written(all)).bytes, all);
    fs::remove_all(dir);
}

TEST(HexFormat, Conversions) {
    EXPECT_EQ(TOHEX(0), "00");
    EXPECT_EQ(TOHEX(255), "FF");
    EXPECT_EQ(TOHEX(0x07), "07");
    EXPECT_EQ(TOHEX(0x1AB), "AB");  // only the low byte
    EXPECT_EQ(BYTETOBIN(0), "00000000");
    EXPECT_EQ(BYTETOBIN(255), "11111111");
    EXPECT_EQ(BYTETOBIN(0x30), "00110000");
    EXPECT_EQ(BYTETOBIN(0xF7), "11110111");
    struct Case {
        const char* s;
        uint16_t v;
    } cases[] = {
        {"F0", 0xF0},      {"f7", 0xF7}, {"7F", 0x7F}, {"F", 0x0F}, {"F ", 0xF0},     {"FFFF", 0xFFFF},
        {"12345", 0x1234}, {"G1", 0},    {"1G", 0},    {"", 0},     {"  ", 0},        {"ab", 0xAB},
        {" 7", 0x07},      {"\n", 0},    {"F\t", 0},   {"0", 0},    {"aBcD", 0xABCD},
    };
    // A lone digit is the low one ("F" gives 0x0F), but a blank behind it counts as a zero digit
    // ("F " gives 0xF0). Only the first four characters count, and a tab, a line feed or a letter
    // past F makes the result 0.
    for (auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(HEXTOWORD(ShortString(c.s)), c.v);
    }
}

TEST(HexFormat, GroupByGroupReadingRule) {
    std::string dir = temp_drive();
    using G = std::vector<std::string>;
    using B = std::vector<int>;
    struct Case {
        const char* what;
        std::string text;
        // The groups keep the characters as read: a blank or LF after one digit becomes part of
        // the group, while a CR or the 1A character ends it.
        G groups;
        B bytes;
    } cases[] = {
        {"empty", "", {}, {}},
        {"only blanks and line ends", " \r\n\t \r", {}, {}},
        {"no separator at the end", "F0 41", {"F0", "41"}, {0xF0, 0x41}},
        {"no blanks", "F041", {"F0", "41"}, {0xF0, 0x41}},
        {"several blanks", "F0    41  \r\r", {"F0", "41"}, {0xF0, 0x41}},
        {"lower case", "f7 ab", {"f7", "ab"}, {0xF7, 0xAB}},
        {"lf line ends", "F0\n41\n", {"F0", "41"}, {0xF0, 0x41}},
        {"cr lf line ends", "F0 \r\n41 \r\n", {"F0", "41"}, {0xF0, 0x41}},
        {"one digit before cr", "F\r0F", {"F", "0F"}, {0x0F, 0x0F}},
        {"one digit before blank", "F 1", {"F ", "1"}, {0xF0, 0x01}},
        {"one digit before lf", "F\n", {"F\n"}, {0}},
        {"one digit at the end", "41 7", {"41", "7"}, {0x41, 0x07}},
        {"sub in the middle",
         std::string("F0 4\x1a"
                     "1 42",
                     8),
         {"F0", "4"},
         {0xF0, 0x04}},
        {"sub first",
         std::string("\x1a"
                     "F0",
                     3),
         {},
         {}},
        {"not hex", "ZZ 4G FF", {"ZZ", "4G", "FF"}, {0, 0, 0xFF}},
        {"nul bytes are skipped", std::string("\0F0\0", 4), {"F0"}, {0xF0}},
        {"binary", "\xff\xfe", {"\xff\xfe"}, {0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read_text(dir, c.text);
        EXPECT_EQ(r.groups, c.groups);
        EXPECT_EQ(r.bytes, c.bytes);
    }
    fs::remove_all(dir);
}
