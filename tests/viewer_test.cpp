// The HEX viewer through the headless front end: counting, the frame, paging
// with the page-buffer window, and files that are not what the viewer expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hexfile/hexfile.h"
#include "host/keys.h"
#include "pc/console.h"
#include "support/machine.h"
#include "units/keybrd.h"

using testing_support::TestMachine;

namespace {

constexpr uint8_t kHome = 0x47, kPgUp = 0x49, kRight = 0x4D, kEnd = 0x4F, kPgDn = 0x51;

// "L0001".."Lnnnn", one per line, lone CR line ends.
std::string numbered(int lines) {
    std::string s;
    char b[16];
    for (int i = 1; i <= lines; ++i) {
        std::snprintf(b, sizeof b, "L%04d\r", i);
        s += b;
    }
    return s;
}

std::string title(host::Headless& h) { return h.row(1); }

bool shows_page(host::Headless& h, int page, int pages) {
    return title(h).find("Page: " + std::to_string(page) + " of " + std::to_string(pages) + " ") != std::string::npos;
}

// Runs the viewer on a name until the script ends or ESC.
void view(TestMachine& m, const std::string& name) {
    KEY = CARRIAGERETURN;
    try {
        TRAKLENSFILE(ShortString(name));
    } catch (const host::ScriptEnded&) {
        ADD_FAILURE() << "the script ran out:\n" << m.screen.dump();
    }
}

// The text of row y from column 15, as many characters as a line shows.
std::string line_at(host::Headless& h, int y) {
    std::string s = h.text_at(15, y, 48);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TEST(Viewer, EmptyFileShowsPageOneOfOneInTheFrame) {
    TestMachine m("none");
    m.write("EMPTY.HEX", "");
    auto& h = m.screen;
    bool checked = false;
    h.until([&] { return shows_page(h, 1, 1); }).then([&] {
        checked = true;
        EXPECT_EQ(h.text_at(1, 1, 37), " File: C:\\EMPTY.HEX     Page: 1 of 1 ");
        EXPECT_EQ(h.attr(1, 1), 0x78);
        EXPECT_EQ(h.text_at(14, 3, 47), " 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15");
        EXPECT_EQ(h.text_at(11, 5, 2), " 0");
        EXPECT_EQ(h.text_at(11, 20, 2), "15");
        EXPECT_EQ(h.ch(13, 4), 0xC9);  // double-line corners
        EXPECT_EQ(h.ch(63, 21), 0xBC);
        for (int y = 5; y <= 20; ++y) EXPECT_EQ(line_at(h, y), "") << y;
        EXPECT_EQ(h.text_at(1, 25, 43), "ESC=Quit PGUP PGDN HOME END M=Mid TRAKLENS ");
        EXPECT_EQ(h.attr(35, 25), 0xF0);
        EXPECT_EQ(h.attr(44, 25), 0x7E);
        EXPECT_EQ(h.attr(77, 25), 0x7E);  // 34 characters of banner
        EXPECT_NE(h.text_at(44, 25, 34).find_first_not_of(' '), std::string::npos);
    });
    h.esc();
    view(m, "C:\\EMPTY.HEX");
    EXPECT_TRUE(checked);
}

TEST(Viewer, PageCountsAtTheSixteenLineBoundary) {
    struct Case {
        int lines;
        int pages;
    } cases[] = {{1, 1}, {15, 1}, {16, 2}, {17, 2}, {32, 3}};
    TestMachine m("none");
    auto& h = m.screen;
    for (auto& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string name = "T" + std::to_string(c.lines) + ".HEX";
        m.write(name, numbered(c.lines));
        h.until([&] { return shows_page(h, 1, c.pages); });
        h.then([&] { EXPECT_EQ(line_at(h, 5), "L0001"); });
        for (int p = 2; p <= c.pages; ++p) h.ext(kPgDn).until([&h, p, &c] { return shows_page(h, p, c.pages); });
        // Once more PGDN and END on the last page: nothing changes.
        h.ext(kPgDn).ext(kEnd).then([&] {
            EXPECT_TRUE(shows_page(h, c.pages, c.pages));
            if (c.lines % 16 == 0) {
                for (int y = 5; y <= 20; ++y) EXPECT_EQ(line_at(h, y), "") << y;
            }
        });
        h.esc();
        view(m, "C:\\" + name);
        EXPECT_EQ(TRAKLENSSTAT.REFILLS, 1);
    }
}

TEST(Viewer, FortyPagesRefillOnlyOutsideTheWindow) {
    TestMachine m("none");
    m.write("T.HEX", numbered(39 * 16 + 5));  // 629 lines: 40 pages
    auto& h = m.screen;
    struct Stat {
        int page;
        int refills;
        int64_t lines;
    };
    std::vector<Stat> seen;
    auto at = [&](int page) {
        h.until([&h, page] { return shows_page(h, page, 40); }).then([&, page] {
            seen.push_back({page, TRAKLENSSTAT.REFILLS, TRAKLENSSTAT.LINESREAD});
            int first = (page - 1) * 16 + 1;
            char b[16];
            std::snprintf(b, sizeof b, "L%04d", first);
            if (first <= 629) {
                EXPECT_EQ(line_at(h, 5), b) << page;
            }
        });
    };
    at(1);
    for (int p = 2; p <= 21; ++p) {
        h.ext(kPgDn);
        at(p);
    }
    h.ext(kHome);
    at(1);
    h.ext(kEnd);
    at(40);
    for (int p = 39; p >= 29; --p) {
        h.ext(kPgUp);
        at(p);
    }
    h.ext(kHome);  // from page 29, the window 19..38 does not hold page 1
    at(1);
    h.ext(kPgDn);
    at(2);
    h.ext(kPgUp).ext(kPgUp).ext(kHome);  // page 1: nothing changes, no refill
    at(1);
    h.esc();
    view(m, "C:\\T.HEX");
    ASSERT_EQ(seen.size(), 37u);
    auto refills_at = [&](size_t i) { return seen[i].refills; };
    EXPECT_EQ(refills_at(0), 1);
    EXPECT_EQ(refills_at(19), 1);                              // page 20: still the first window
    EXPECT_EQ(refills_at(20), 2);                              // page 21: window 11..30
    EXPECT_EQ(refills_at(21), 3);                              // HOME: window 1..20
    EXPECT_EQ(refills_at(22), 4);                              // END: window 30..40
    EXPECT_EQ(seen[22].lines - seen[21].lines, 11 * 16 - 11);  // only the pages it holds
    EXPECT_EQ(refills_at(32), 4);                              // page 30: still inside
    EXPECT_EQ(refills_at(33), 5);                              // page 29: window 19..38
    EXPECT_EQ(refills_at(34), 6);                              // HOME
    EXPECT_EQ(refills_at(36), 6);
}

TEST(Viewer, MiddleKeys) {
    TestMachine m("none");
    m.write("T.HEX", numbered(40 * 16 - 1));  // 40 pages, middle page 20
    auto& h = m.screen;
    std::vector<int> refills;
    auto mark = [&] { refills.push_back(TRAKLENSSTAT.REFILLS); };
    h.until([&] { return shows_page(h, 1, 40); });
    h.text("m").until([&] { return shows_page(h, 20, 40); }).then(mark);
    h.text("M").ext(kPgDn).until([&] { return shows_page(h, 21, 40); }).then(mark);  // M on 20: nothing
    h.text("m").until([&] { return shows_page(h, 20, 40); }).then(mark);
    h.text("m").ext(kPgUp).until([&] { return shows_page(h, 19, 40); }).then(mark);
    h.ext(kRight).until([&] { return shows_page(h, 20, 40); }).then(mark);  // right arrow is M
    h.esc();
    view(m, "C:\\T.HEX");
    EXPECT_EQ(refills, (std::vector<int>{2, 2, 3, 4, 5}));

    // With one page both stay on page 1.
    m.write("ONE.HEX", numbered(3));
    bool ok = false;
    h.until([&] { return shows_page(h, 1, 1); }).text("mM").ext(kRight).text("m").then([&] {
        ok = shows_page(h, 1, 1) && line_at(h, 5) == "L0001";
    });
    h.esc();
    view(m, "C:\\ONE.HEX");
    EXPECT_TRUE(ok);
}

TEST(Viewer, ManyLinesCountInThirtyTwoBits) {
    TestMachine m("none");
    m.write("BIG.HEX", std::string(40000, '\r') + "LAST\r");  // 40,001 lines
    auto& h = m.screen;
    bool ok = false;
    h.until([&] { return shows_page(h, 1, 2501); });
    h.ext(kEnd).until([&] { return shows_page(h, 2501, 2501); }).then([&] { ok = line_at(h, 5) == "LAST"; });
    h.esc();
    view(m, "C:\\BIG.HEX");
    EXPECT_TRUE(ok) << h.dump();
}

TEST(Viewer, MillionsOfLinesKeepPagePlacesWithinBounds) {
    // 2,200,005 lines: more pages than page places are kept one by one.
    TestMachine m("none");
    const int lines = 2200005, pages = lines / 16 + 1, middle = pages / 2;
    std::string s(static_cast<size_t>(lines), '\r');
    auto mark = [&](int line, const std::string& text) { s.insert(static_cast<size_t>(line), text); };
    // Inserted from the back, so earlier line indexes stay valid.
    mark((pages - 1) * 16, "LAST");
    mark((pages - 2) * 16 + 3, "PREV3");
    mark((middle - 1) * 16, "MID");
    mark((middle - 11) * 16 + 15, "MIDMINUS10ROW15");
    m.write("HUGE.HEX", s);
    auto& h = m.screen;
    std::vector<std::string> got;
    auto at = [&](int page, int row) {
        h.until([&h, page, pages] { return shows_page(h, page, pages); }).then([&h, &got, row] {
            got.push_back(line_at(h, 5 + row));
        });
    };
    at(1, 0);
    h.ext(kEnd);
    at(pages, 0);
    h.ext(kPgUp);
    at(pages - 1, 3);
    h.text("m");
    at(middle, 0);
    for (int i = 1; i <= 10; ++i) h.ext(kPgUp);
    at(middle - 10, 15);
    h.esc();
    view(m, "C:\\HUGE.HEX");
    EXPECT_EQ(got, (std::vector<std::string>{"", "LAST", "PREV3", "MID", "MIDMINUS10ROW15"}));
    EXPECT_EQ(TRAKLENSSTAT.REFILLS, 3);
    EXPECT_LE(TRAKLENSSTAT.LINESREAD, 3 * 21 * 16);
}

// Pages whose first line follows a 0x0D at the very end of a 64 KiB read block,
// with the 0x0A that is skipped after it, or the line's first character, at the
// start of the next block; lines of every length ending in 0x0D or 0x0D 0x0A,
// some with a lone 0x0A inside. The pages that refills start from (End: page
// 30; m: page 10) show the lines the reading rule gives, with either set of
// vector instructions for the line count.
TEST(Viewer, PageStartsAfterEveryKindOfLineEnd) {
    constexpr size_t kBlock = 64 * 1024;
    constexpr int kLines = 39 * 16 + 5;  // 40 pages
    struct Case {
        const char* what;
        const char* end_at_block;  // the line end of line 29 * 16 - 1 (0-based)
    } cases[] = {{"0x0A in the next block", "\r\n"}, {"the line in the next block", "\r"}};
    for (const auto& c : cases) {
        // Lines up to the start of page 30, the last of them padded so that its
        // 0x0D is the last character of the first block.
        std::string text;
        uint32_t x = 12345;
        auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
        std::vector<std::string> lines;
        for (int i = 0; i < kLines; ++i) {
            std::string line;
            const unsigned len = next() % 120;
            for (unsigned k = 0; k < len; ++k)
                line += static_cast<char>(k % 17 == 16 && next() % 4 == 0 ? '\n' : 'A' + next() % 26);
            if (i == 29 * 16 - 1) {
                ASSERT_LT(text.size() + line.size(), kBlock);
                line.append(kBlock - 1 - text.size() - line.size(), 'P');
                text += line + c.end_at_block;
                ASSERT_EQ(text[kBlock - 1], '\r');
            } else {
                text += line + (next() % 2 ? "\r\n" : "\r");
            }
            lines.push_back(line.substr(0, 48));
        }
        for (bool wide : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (wide ? ", widest instructions" : ", plain instructions"));
            HEXSCANWIDE = wide;
            TestMachine m("none");
            m.write("T.HEX", text);
            auto& h = m.screen;
            std::vector<std::string> seen, wanted;
            auto page = [&](int p) {
                h.until([&h, p] { return shows_page(h, p, 40); }).then([&h, &seen, &wanted, &lines, p] {
                    for (int j = 0; j < 16; ++j) {
                        const size_t n = static_cast<size_t>((p - 1) * 16 + j);
                        wanted.push_back(n < lines.size() ? host::cp437_to_utf8(lines[n]) : "");
                        std::string shown = line_at(h, 5 + j);
                        seen.push_back(shown);
                    }
                });
            };
            page(1);
            h.ext(kEnd);
            page(40);
            for (int p = 39; p >= 30; --p) {
                h.ext(kPgUp);
                page(p);
            }
            h.text("m");
            page(20);
            for (int p = 19; p >= 10; --p) {
                h.ext(kPgUp);
                page(p);
            }
            h.esc();
            view(m, "C:\\T.HEX");
            // line_at drops trailing blanks; the lines have none.
            EXPECT_EQ(seen, wanted);
            EXPECT_EQ(TRAKLENSSTAT.REFILLS, 3);
        }
    }
    HEXSCANWIDE = true;
}

TEST(Viewer, DefaultNameKeepsItsBlanksInTheTitle) {
    TestMachine m("none");
    m.write("MidiFile.hex", "F0 41 F7 \r");
    auto& h = m.screen;
    std::string name = "C:\\MIDIFILE.HEX" + std::string(25, ' ');
    bool ok = false;
    h.until([&] { return h.row(2).find("Enter name of file to Scan.  ie. C:\\REG.HEX") != std::string::npos; });
    h.enter().until([&] { return shows_page(h, 1, 1); }).then([&] {
        ok = h.text_at(1, 1, 65) == " File: " + name + "     Page: 1 of 1 " && line_at(h, 5) == "F0 41 F7";
    });
    h.esc();
    try {
        HEXTRAKLENS();
    } catch (const host::ScriptEnded&) {
        ADD_FAILURE() << h.dump();
    }
    EXPECT_TRUE(ok) << h.dump();
}

TEST(Viewer, NamesThatCannotBeOpenedShowTheErrorLine) {
    const char* names[] = {"C:\\ADIR", "C:\\*.HEX", "C:\\NODIR\\X.HEX", "Q:\\X.HEX", "C:\\MISSING.HEX", "C:\\T?.HEX"};
    TestMachine m("none");
    std::filesystem::create_directory(m.path("ADIR"));
    auto& h = m.screen;
    for (const char* n : names) {
        SCOPED_TRACE(n);
        FLUSHKEY();
        h.text("x");
        KEY = CARRIAGERETURN;
        int bells = h.bells();
        TRAKLENSFILE(ShortString(n));
        EXPECT_EQ(h.text_at(1, 1, 15), "Error opening-\u25BA");
        EXPECT_EQ(h.text_at(16, 1, static_cast<int>(std::strlen(n)) + 2), std::string(" ") + n + " ");
        EXPECT_EQ(h.attr(16, 1), 0x78);
        EXPECT_GT(h.bells(), bells);
        EXPECT_EQ(pc::bios_key_count(), 1);  // the key is left for the menu
    }
}

TEST(Viewer, FilesThatAreNotHexShowSoundPages) {
    std::string bin;
    for (int i = 0; i < 4096; ++i) bin += static_cast<char>((i * 37) & 0xFF);
    struct Case {
        const char* what;
        std::string bytes;
        int pages;
        std::string first;  // row 5 (at most 48 characters)
    } cases[] = {
        {"long line", std::string(100, 'A') + "\rB", 1, std::string(48, 'A')},
        {"1 MB line", std::string(1 << 20, 'C'), 1, std::string(48, 'C')},
        {"sub in the middle", std::string("F0 \r41 \x1a\r42 \r", 12), 1, "F0"},
        {"cr lf", "F0 \r\n41 \r\n", 1, "F0"},
        {"lf only", "F0\n41\n", 1, "F0\u25D941\u25D9"},
        {"lower case", "f7 ab \r", 1, "f7 ab"},
        {"binary", bin, 0, ""},
        {"nul bytes", std::string("\0\0\r\0", 4), 1, ""},
    };
    TestMachine m("none");
    auto& h = m.screen;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        m.write("T.HEX", c.bytes);
        bool ok = false;
        h.until([&] { return title(h).find("Page: 1 of ") != std::string::npos; }).then([&] {
            ok = true;
            if (c.pages) {
                EXPECT_TRUE(shows_page(h, 1, c.pages)) << title(h);
            }
            if (!c.first.empty()) {
                EXPECT_EQ(line_at(h, 5), c.first);
            }
            EXPECT_EQ(h.text_at(14, 3, 3), " 0 ");  // the frame is intact
            EXPECT_EQ(h.ch(63, 21), 0xBC);
        });
        h.ext(kEnd).ext(kHome).text("m");
        h.esc();
        view(m, "C:\\T.HEX");
        EXPECT_TRUE(ok);
    }
}
