// The HEX file compare through the headless front end.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "hexfile/hexfile.h"
#include "pc/console.h"
#include "support/machine.h"
#include "units/keybrd.h"

using testing_support::TestMachine;

namespace {

// Types both names, then runs the compare; returns the screen at the final key.
std::string compare(TestMachine& m, const std::string& one, const std::string& two, std::string* at_totals = nullptr) {
    // Every step of the script is queued before COMPAREHEXFILE is called. The conditions and the
    // callback refer to h and shown and are evaluated while the compare is running, so both must
    // outlive that call.
    auto& h = m.screen;
    std::string shown;
    h.until([&] { return h.row(2).find("file one to compare") != std::string::npos; });
    h.text(one).enter();
    h.until([&] { return h.row(5).find("file two to compare") != std::string::npos; });
    h.text(two).enter();
    // The screen is copied while the compare waits for its last key, because it is cleared once
    // that key is taken. The blank queued below is that key.
    h.until([&] { return h.dump().find("Press any key to continue...") != std::string::npos; }).then([&] {
        shown = h.dump();
    });
    h.text(" ");
    try {
        COMPAREHEXFILE();
    } catch (const host::ScriptEnded&) {
        // A prompt that never appears ends up here. The failure is recorded without leaving the
        // helper, so the caller still gets a string, empty if the final wait was not reached.
        ADD_FAILURE() << "script ran out:\n" << h.dump();
    }
    if (at_totals) *at_totals = shown;
    return shown;
}

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

// The groups of a text by the group-by-group reading rule.
std::vector<std::string> groups_of(const std::string& t) {
    // Cuts the text independently of the compare, to give the tests their expected values.
    // Characters up to 0x20 are skipped before a group, and 0x1A ends the text.
    std::vector<std::string> g;
    size_t i = 0;
    for (;;) {
        while (i < t.size() && static_cast<unsigned char>(t[i]) <= 0x20 && t[i] != 0x1A) ++i;
        if (i >= t.size() || t[i] == 0x1A) break;
        std::string x(1, t[i++]);
        // The second character is taken even if it is a blank or a line feed; only 0x0D and 0x1A
        // are left out. So "1 2" gives "1 " and "2", and "2233" gives "22" and "33".
        if (i < t.size() && t[i] != 0x0D && t[i] != 0x1A) x += t[i++];
        g.push_back(x);
    }
    return g;
}

// The report lines expected for two texts with the same groups but for some values.
std::vector<std::string> expected_reports(const std::vector<std::string>& ga, const std::vector<std::string>& gb) {
    // Groups are paired by index and compared by value, so "7f" against "7F" gives no report.
    // Callers check first that both lists have the same length, as the loop stops at the shorter
    // one.
    std::vector<std::string> expected;
    for (size_t i = 0; i < ga.size() && i < gb.size(); ++i)
        if (HEXTOWORD(ShortString(ga[i])) != HEXTOWORD(ShortString(gb[i])))
            expected.push_back("Error at location: " + std::to_string(i));
    return expected;
}

}  // namespace

TEST(Compare, EqualFilesWhateverTheirLayout) {
    TestMachine m("none");
    m.write("ONE.HEX", "F0 41 10 F7 \r90 3C 64 ");
    m.write("TWO.HEX", "f0    41\r\n10 f7\n90\r3C 64");
    std::string s = compare(m, "C:\\ONE.HEX", "C:\\TWO.HEX");
    EXPECT_TRUE(has(s, "Comparing HEX ASCII file C:\\ONE.HEX to C:\\TWO.HEX")) << s;
    EXPECT_TRUE(has(s, "Total bytes compared = 7")) << s;
    EXPECT_TRUE(has(s, "Total errors = 0     Press any key to continue...")) << s;
    EXPECT_FALSE(has(s, "Error at location")) << s;
    EXPECT_FALSE(has(s, "more group")) << s;
    EXPECT_EQ(m.screen.row(1).find_first_not_of(' '), std::string::npos);  // cleared at the end
    // CH still holds the key that ended the final wait, the blank sent by compare().
    EXPECT_EQ(CH, ' ');
    // One-digit groups and their two-digit forms; two empty files.
    m.write("A.HEX", "F\r7 ");
    // The 0x0D cuts the first group to "F", which must equal 0F. The second group is "7 " with the
    // blank as its second character, and that must equal 70.
    m.write("B.HEX", "0F 70");
    s = compare(m, "C:\\A.HEX", "C:\\B.HEX");
    EXPECT_TRUE(has(s, "Total bytes compared = 2")) << s;
    EXPECT_TRUE(has(s, "Total errors = 0")) << s;
    m.write("E1.HEX", "");
    // Blanks and line ends alone make no group, so this file counts as equal to an empty one.
    m.write("E2.HEX", " \r\r");
    s = compare(m, "C:\\E1.HEX", "C:\\E2.HEX");
    EXPECT_TRUE(has(s, "Total bytes compared = 0")) << s;
    EXPECT_TRUE(has(s, "Total errors = 0")) << s;
}

TEST(Compare, DifferencesAreReportedWithTheirLocation) {
    TestMachine m("none");
    std::string a, b;
    // Sixteen equal groups take locations 0 to 15, so the first difference falls at 16. This shows
    // that locations count from zero and are printed in decimal.
    for (int i = 0; i < 16; ++i) a += "00 ", b += "00 ";
    a += "41 00 F7 \r";
    b += "42 00 f\r";
    m.write("ONE.HEX", a);
    m.write("TWO.HEX", b);
    auto& h = m.screen;
    std::string s = compare(m, "C:\\ONE.HEX", "C:\\TWO.HEX");
    const std::string line1 = "C:\\ONE.HEX  41h    C:\\TWO.HEX  42h  Error at location: 16";
    // The 0x0D after the f makes it a group of one character, which the report pads on the left to
    // two columns and shows in the case it has in the file.
    const std::string line2 = "C:\\ONE.HEX  F7h    C:\\TWO.HEX   fh  Error at location: 18";
    EXPECT_TRUE(has(s, line1)) << s;
    EXPECT_TRUE(has(s, line2)) << s;
    EXPECT_TRUE(has(s, "Total bytes compared = 19")) << s;
    EXPECT_TRUE(has(s, "Total errors = 2     Press any key to continue...")) << s;
    (void)h;
}

TEST(Compare, ReportGroupsAreInHighIntensity) {
    TestMachine m("none");
    m.write("ONE.HEX", "41 ");
    m.write("TWO.HEX", "42 ");
    auto& h = m.screen;
    // If the callback below never ran, group_attr would stay 0 and the high intensity check would
    // fail.
    uint8_t name_attr = 0, group_attr = 0, gap_attr = 0;
    h.until([&] { return h.row(2).find("file one") != std::string::npos; }).text("C:\\ONE.HEX").enter();
    h.until([&] { return h.row(5).find("file two") != std::string::npos; }).text("C:\\TWO.HEX").enter();
    h.until([&] { return h.row(13).find("Press any key") != std::string::npos; }).then([&] {
        EXPECT_EQ(h.row(10).substr(0, 56), "C:\\ONE.HEX  41h    C:\\TWO.HEX  42h  Error at location: 0");
        // attr takes the column first. The name fills columns 1 to 10, two blanks follow, 41h
        // stands in 13 to 15 and the gap starts at 16.
        name_attr = h.attr(1, 10);
        group_attr = h.attr(13, 10);
        gap_attr = h.attr(16, 10);
    });
    h.text("x");
    COMPAREHEXFILE();
    // Bit 0x08 of a text attribute is the intensity of the foreground.
    EXPECT_NE(group_attr & 0x08, 0);
    EXPECT_EQ(name_attr & 0x08, 0);
    EXPECT_EQ(gap_attr & 0x08, 0);
}

TEST(Compare, FilesOfDifferentLengthSayWhichHasGroupsLeft) {
    TestMachine m("none");
    m.write("SHORT.HEX", "F0 41 ");
    m.write("LONG.HEX", "F0 41 10 42 12 \r");
    std::string s = compare(m, "C:\\SHORT.HEX", "C:\\LONG.HEX");
    EXPECT_TRUE(has(s, "Total bytes compared = 2")) << s;
    // Groups without a partner are neither compared nor counted as errors. LONG.HEX has five
    // groups against two, hence the 3 in the next check.
    EXPECT_TRUE(has(s, "Total errors = 0     Press any key to continue...")) << s;
    EXPECT_TRUE(has(s, "C:\\LONG.HEX has 3 more groups, not compared.")) << s;
    s = compare(m, "C:\\LONG.HEX", "C:\\SHORT.HEX");
    EXPECT_TRUE(has(s, "C:\\LONG.HEX has 3 more groups, not compared.")) << s;
    m.write("ONE.HEX", "F0 41 10 ");
    s = compare(m, "C:\\LONG.HEX", "C:\\ONE.HEX");
    EXPECT_TRUE(has(s, "C:\\LONG.HEX has 2 more groups, not compared.")) << s;
    // The blank after \x1a also ends the escape, which would otherwise take in the digits that
    // follow.
    m.write("SUB.HEX", std::string("F0 41 10 42 12 \x1a 55", 18));
    s = compare(m, "C:\\LONG.HEX", "C:\\SUB.HEX");
    EXPECT_FALSE(has(s, "more group")) << s;  // nothing after the 0x1A counts
}

TEST(Compare, NamesThatCannotBeOpened) {
    TestMachine m("none");
    m.write("ONE.HEX", "F0 ");
    // A directory exists under its name but cannot be read as a file, so it must be reported like
    // a missing one.
    std::filesystem::create_directory(m.path("ADIR"));
    struct Case {
        const char* one;
        const char* two;
        const char* missing;
    } cases[] = {
        {"C:\\NONE.HEX", "C:\\ONE.HEX", "C:\\NONE.HEX"}, {"C:\\ONE.HEX", "C:\\NODIR\\X.HEX", "C:\\NODIR\\X.HEX"},
        {"C:\\ADIR", "C:\\ONE.HEX", "C:\\ADIR"},         {"C:\\ONE.HEX", "C:\\*.HEX", "C:\\*.HEX"},
        {"Q:\\X.HEX", "C:\\ONE.HEX", "Q:\\X.HEX"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // Both names are typed in every case, so the second prompt has to come even when the first
        // name is bad.
        std::string s = compare(m, c.one, c.two);
        EXPECT_EQ(m.screen.row(1).find_first_not_of(' '), std::string::npos);
        // The 11 is the length of " not found!", and the message must start at the top left of the
        // screen.
        EXPECT_EQ(s.substr(0, std::string(c.missing).size() + 11), std::string(c.missing) + " not found!") << s;
        // With 80 columns and a line break to each row, offset 81 is the start of the second row.
        EXPECT_EQ(s.substr(81, 28), "Press any key to continue...") << s;
        EXPECT_FALSE(has(s, "Total bytes")) << s;
    }
}

TEST(Compare, EscapeAndShortNames) {
    TestMachine m("none");
    auto& h = m.screen;
    bool reprompted = false;
    h.until([&] { return h.row(2).find("file one") != std::string::npos; });
    h.text("A").enter();  // one character: refused, asked again with an empty field
    h.until([&] { return h.text_at(20, 3, 1) == "\u2593"; }).then([&] { reprompted = true; });
    h.esc();
    // Called directly, as compare() would wait for a closing prompt that does not come after an
    // escape at a name.
    COMPAREHEXFILE();
    EXPECT_TRUE(reprompted);
    EXPECT_EQ(KEY, ESCAPEKEY);
    EXPECT_FALSE(h.dump().find("Comparing") != std::string::npos);
    // Escape at the second name.
    m.write("ONE.HEX", "F0 ");
    h.until([&] { return h.row(2).find("file one") != std::string::npos; }).text("C:\\ONE.HEX").enter();
    h.until([&] { return h.row(5).find("file two") != std::string::npos; }).esc();
    COMPAREHEXFILE();
    EXPECT_EQ(KEY, ESCAPEKEY);
    EXPECT_FALSE(h.dump().find("Comparing") != std::string::npos);
}

TEST(Compare, EscapeStopsAStreamOfDifferences) {
    TestMachine m("none");
    std::string a, b;
    for (int i = 0; i < 5000; ++i) a += "11 ", b += "22 ";
    m.write("ONE.HEX", a);
    m.write("TWO.HEX", b);
    auto& h = m.screen;
    std::string s;
    h.until([&] { return h.row(2).find("file one") != std::string::npos; }).text("C:\\ONE.HEX").enter();
    h.until([&] { return h.row(5).find("file two") != std::string::npos; }).text("C:\\TWO.HEX").enter();
    // Escape is sent while reports are still being written, long before the 5000 differences are
    // through. The closing key wait still follows, so the script needs one more key.
    h.until([&] { return h.dump().find("location: 3") != std::string::npos; }).esc();
    h.until([&] { return h.dump().find("Press any key") != std::string::npos; }).then([&] { s = h.dump(); });
    h.text(" ");
    COMPAREHEXFILE();
    EXPECT_TRUE(has(s, "Compare stopped by ESC.")) << s;
    EXPECT_FALSE(has(s, "Total bytes compared = 5000")) << s;
}

TEST(Compare, LargeFilesWithFewDifferencesAcrossReadBlocks) {
    TestMachine m("none");
    // Groups of varied layout; the same text in both files but for a few
    // characters placed on and around the 64 KiB boundaries of the host reads.
    std::string a;
    const char* pieces[] = {"F0 ", "41 ", "7f\r", "1", "0 ", "\r\n", "2233", "  ", "F7 \r"};
    // Steps of 7 modulo 9 visit all nine pieces before repeating, 24 characters a round. The lone
    // "1" lands before "41 ", so the rule cuts "14" and "1 " there.
    for (unsigned i = 0; a.size() < 200000; ++i) a += pieces[(i * 7) % 9];
    std::string b = a;
    // Each spot hits a digit, so the cutting stays the same. The first two change both characters
    // of one group, 22 to 55, across the 65536 boundary, so five changes give four reports.
    size_t spots[] = {65535, 65536, 131071, 131072 + 40, 150001};
    for (size_t at : spots) b[at] = (b[at] == '5') ? '6' : '5';
    m.write("ONE.HEX", a);
    m.write("TWO.HEX", b);
    // Expected reports by the reading rule, group by group.
    auto ga = groups_of(a), gb = groups_of(b);
    ASSERT_EQ(ga.size(), gb.size());
    const std::vector<std::string> expected = expected_reports(ga, gb);
    ASSERT_GE(expected.size(), 3u);
    std::string s = compare(m, "C:\\ONE.HEX", "C:\\TWO.HEX");
    // The added blank keeps a location such as 12 from being found inside 123.
    for (auto& e : expected) EXPECT_TRUE(has(s, e + " ")) << e << "\n" << s;
    EXPECT_TRUE(has(s, "Total bytes compared = " + std::to_string(ga.size()))) << s;
    EXPECT_TRUE(has(s, "Total errors = " + std::to_string(expected.size()) + " ")) << s;
}

// Long stretches of equal text in every layout the reading rule takes: runs of
// one to five characters above 0x20 (so that groups are cut at every place and
// a group's second character may be a blank), blanks, tabs, control codes and
// line ends of 0x0D, 0x0A and both, in a pseudo-random mix that crosses the
// 64 KiB read blocks; then the same with a few digits changed. The totals and
// reports are those of the rule, with either set of vector instructions.
TEST(Compare, StretchesOfEqualTextInEveryLayout) {
    std::string a;
    uint32_t x = 99;
    // The seed is fixed and the arithmetic wraps at 32 bits, so each run builds the same text.
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    // The empty entry joins two runs, which gives stretches longer than five characters.
    static const char* const kBetween[] = {" ", "  ", "\r", "\r\n", "\n", "\t", "\x01 ", " \r", ""};
    while (a.size() < 300000) {
        const unsigned run = 1 + next() % 5;
        for (unsigned k = 0; k < run; ++k) a += "0123456789ABCDEFabcdefGz"[next() % 24];
        a += kBetween[next() % 9];
    }
    std::string b = a;
    for (size_t at :
         {size_t(63), size_t(64), size_t(4097), size_t(65535), size_t(65536), size_t(131100), size_t(299000)}) {
        // Moves on to the next hex digit, so that only a digit is replaced by a digit. Blanks and
        // line ends stay where they were and both texts keep the same groups.
        size_t i = at;
        while (!std::isxdigit(static_cast<unsigned char>(b[i]))) ++i;
        b[i] = b[i] == '7' ? '8' : '7';
    }
    const auto ga = groups_of(a), gb = groups_of(b);
    ASSERT_EQ(ga.size(), gb.size());
    const std::vector<std::string> expected = expected_reports(ga, gb);
    // Neighbouring changes such as those at 63 and 64 may share a group, so fewer reports than
    // changes are allowed.
    ASSERT_GE(expected.size(), 3u);
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "widest instructions" : "plain instructions");
        // The flag is global and chooses the instructions used for scanning; both passes must give
        // the same totals and reports.
        HEXSCANWIDE = wide;
        TestMachine m("none");
        m.write("ONE.HEX", a);
        m.write("TWO.HEX", a);
        std::string s = compare(m, "C:\\ONE.HEX", "C:\\TWO.HEX");
        EXPECT_TRUE(has(s, "Total bytes compared = " + std::to_string(ga.size()) + " ")) << s;
        EXPECT_TRUE(has(s, "Total errors = 0 ")) << s;
        m.write("TWO.HEX", b);
        s = compare(m, "C:\\ONE.HEX", "C:\\TWO.HEX");
        for (auto& e : expected) EXPECT_TRUE(has(s, e + " ")) << e << "\n" << s;
        EXPECT_TRUE(has(s, "Total bytes compared = " + std::to_string(ga.size()) + " ")) << s;
        EXPECT_TRUE(has(s, "Total errors = " + std::to_string(expected.size()) + " ")) << s;
    }
    // Set back because the flag outlives this test and would affect the ones run after it.
    HEXSCANWIDE = true;
}
