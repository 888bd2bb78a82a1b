// The whole program driven by key scripts: the card question, the title screen,
// the menu bar, the pull-downs and Quit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/keys.h"
#include "pc/card.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

using testing_support::kScriptEnded;
using testing_support::TestMachine;
namespace scan = host::scan;

// The blanks at both ends belong to the highlighted strip: 36 characters from column 22 end at
// column 57, the range whose colour the tests check.
const std::string kQuestion = " A MIDI 401 Card is not installed ! ";
const std::string kTitle = " ZEMPRAX.EXE V0.01A  MIDI UTILITY ";

// A key script with named checkpoints: each check waits (up to 5 s) until the
// screen shows what it should; a failed check ends the run.
struct AppRun {
    // Without a card the program asks its question first, so a default run needs start() or an
    // answer of its own; "sim" goes straight to the bar.
    explicit AppRun(std::string midi = "none") : m(std::move(midi)), s(m.screen) {}
    // Has to be declared before s: members are built in declaration order, and s is bound to this
    // machine's screen.
    TestMachine m;
    host::Headless& s;
    std::vector<std::string> reached;
    int checks = 0;

    // Only queues a step; cond first runs inside go(). What it captures by reference must
    // therefore outlive that call, and the AppRun must not move, since the step holds its address.
    // Keys queued afterwards on s come after the check in the script.
    AppRun& check(const std::string& name, std::function<bool()> cond) {
        ++checks;
        // The name is copied into the step because the reference parameter may be gone by the time
        // the step runs. A check that never holds adds nothing, so reached stays shorter than
        // checks.
        s.until(std::move(cond), 5000).then([this, name] { reached.push_back(name); });
        return *this;
    }
    // Plays the queued script against the program. The result is 0 when the program ended by
    // itself and kScriptEnded when the script ran out with the program still waiting.
    int go() { return m.run_app(); }
    std::string report() const {
        std::string r = "checks passed:";
        for (auto& n : reached) r += " [" + n + "]";
        return r + "\nscreen:\n" + s.dump();
    }

    // ---- what the screen shows
    bool row_has(int y, const std::string& text) const { return s.row(y).find(text) != std::string::npos; }
    bool at(int x, int y, const std::string& text) const {
        int cells = 0;  // characters, not UTF-8 bytes
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: three
        // box-drawing characters take nine bytes but give 3 cells.
        for (unsigned char c : text) cells += (c & 0xC0) != 0x80;
        return s.text_at(x, y, cells) == text;
    }
    bool attrs(int x1, int x2, int y, uint8_t a) const {
        // Both ends are included, and a single cell of another colour fails the whole range.
        for (int x = x1; x <= x2; ++x)
            if (s.attr(x, y) != a) return false;
        return true;
    }
    bool title_shown() const { return at(23, 12, kTitle) && attrs(23, 56, 12, 0x78); }
    // Bar item n selected (and only it).
    bool bar_selected(int n) const {
        // Entry 0 only fills the array so that items count from 1. The columns span the label
        // alone: "Print" is 23 to 27.
        static const int first[5] = {0, 6, 23, 33, 42}, last[5] = {0, 17, 27, 36, 48};
        for (int i = 1; i <= 4; ++i) {
            // A selected label has one colour throughout; a plain one has its first letter, the
            // hot key, in 0x0F and the rest in 0x04.
            const bool sel = s.attr(first[i], 1) == 0x78 && attrs(first[i], last[i], 1, 0x78);
            const bool plain = s.attr(first[i], 1) == 0x0F && attrs(first[i] + 1, last[i], 1, 0x04);
            // Every item is tested, so two highlighted labels fail just as none does.
            if (i == n ? !sel : !plain) return false;
        }
        return true;
    }
    // A pull-down frame one cell around the item area, in red.
    bool frame(int x1, int y1, int x2, int y2) const {
        // The arguments give the item area, and the frame lies one cell outside it: area 6..23 by
        // 3..11 has its corners at (5,2) and (24,12). Corners and a few edge cells are sampled,
        // not the whole border.
        return s.ch(x1 - 1, y1 - 1) == 0xC9 && s.ch(x2 + 1, y1 - 1) == 0xBB && s.ch(x1 - 1, y2 + 1) == 0xC8 &&
               s.ch(x2 + 1, y2 + 1) == 0xBC && s.ch(x1, y1 - 1) == 0xCD && s.ch(x2, y2 + 1) == 0xCD &&
               s.ch(x1 - 1, y1) == 0xBA && s.ch(x2 + 1, y2) == 0xBA && s.attr(x1 - 1, y1 - 1) == 0x04 &&
               s.attr(x2 + 1, y2) == 0x04;
    }
    // Item n of the pull-down with area x1..x2 from row y1 is the selected one.
    bool item_selected(int x1, int y1, int x2, int n, int count) const {
        for (int i = 1; i <= count; ++i) {
            // Items stand on consecutive rows without gaps: with y1 = 3, item 9 is on row 11.
            const int y = y1 + i - 1;
            const bool sel = attrs(x1, x2, y, 0x78);
            // Labels start one cell inside the area, so an unselected row has a red cell at x1 and
            // the bright first letter at x1 + 1. A selected row is 0x78 over its full width,
            // blanks included.
            const bool plain = s.attr(x1, y) == 0x04 && s.attr(x1 + 1, y) == 0x0F;
            if (i == n ? !sel : !plain) return false;
        }
        return true;
    }
    bool general_midi(int n) const { return frame(6, 3, 23, 11) && item_selected(6, 3, 23, n, 9); }
    bool print_menu(int n) const { return frame(22, 3, 29, 5) && item_selected(22, 3, 29, n, 3); }
    // This area begins in the column of Print's right border, so an open Adjust hides part of that
    // frame.
    bool adjust_menu(int n) const { return frame(30, 5, 38, 6) && item_selected(30, 5, 38, n, 2); }
    // Looks for the top left corners of General Midi and Print. Adjust needs no test of its own,
    // since Print's corner still shows while Adjust is open.
    bool no_pulldown() const { return s.ch(5, 2) != 0xC9 && s.ch(21, 2) != 0xC9; }
    // The title test also proves that the screen was restored: General Midi's bottom border lies
    // on row 12 up to column 24, over the first two cells of the title, which starts at column 23.
    bool at_bar(int n) const { return bar_selected(n) && no_pulldown() && title_shown(); }
    // Character 0 and a space both count as blank, but all 2000 cells must have the attribute
    // 0x0F.
    bool cleared() const {
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x)
                if ((s.ch(x, y) != ' ' && s.ch(x, y) != 0) || s.attr(x, y) != 0x0F) return false;
        return true;
    }
    // Past the card question (no card: answered Y) to the bar.
    AppRun& start() {
        // The answer is queued behind this check, so it is typed only once the question is on the
        // screen. With a card there is no question and the check would time out.
        check("question", [this] { return row_has(2, kQuestion); });
        s.text("y");
        return check("bar", [this] { return at_bar(1); });
    }
};

// ---- the card question ----------------------------------------------------------

TEST(CardQuestion, AppearsWithoutACardAndNoEndsTheProgram) {
    AppRun r("none");
    r.check("question", [&r] {
        // The cursor has to be hidden while the question waits; the end of the test checks that it
        // comes back.
        return r.at(22, 2, kQuestion) && r.attrs(22, 57, 2, 0x78) && r.at(33, 3, "Continue (Y/N)") &&
               r.attrs(33, 46, 3, 0x0F) && !r.s.cursor_visible();
    });
    // Other keys are ignored, extended keys included (Down's scan code 0x50 is 'P').
    r.s.text("x1 q").ext(scan::kDown).esc().enter().ext(scan::kF1);
    r.check("still asking", [&r] { return r.row_has(2, kQuestion); });
    r.s.text("n");
    // The value 0 shows that N ended the program; had it gone on, the script would have run out
    // and given kScriptEnded.
    EXPECT_EQ(r.go(), 0) << r.report();
    EXPECT_EQ(r.reached.size(), 2u) << r.report();
    EXPECT_TRUE(r.cleared()) << r.report();
    EXPECT_TRUE(r.s.cursor_visible());
    EXPECT_EQ(pc::cursor_start(), 6);
    EXPECT_EQ(pc::cursor_end(), 7);
    EXPECT_TRUE(r.s.script_done());
}

TEST(CardQuestion, UpperCaseNAlsoEnds) {
    AppRun r("none");
    r.check("question", [&r] { return r.row_has(3, "Continue (Y/N)"); });
    r.s.text("N");
    EXPECT_EQ(r.go(), 0) << r.report();
    EXPECT_TRUE(r.cleared());
}

TEST(CardQuestion, YesGoesOnToTheTitleScreen) {
    AppRun r("none");
    r.check("question", [&r] { return r.row_has(2, kQuestion); });
    // The z must be passed over without using up the question, so that the y behind it still
    // counts as the answer.
    r.s.text("z").text("y");
    r.check("title", [&r] { return r.at_bar(1); });
    // Nothing quits here: the program is waiting at the bar when the script runs out, so
    // kScriptEnded is the expected result.
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(r.reached.size(), 2u) << r.report();
}

TEST(CardQuestion, UpperCaseYGoesOn) {
    AppRun r("none");
    r.check("question", [&r] { return r.row_has(2, kQuestion); });
    r.s.text("Y");
    r.check("title", [&r] { return r.at_bar(1); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(r.reached.size(), 2u) << r.report();
}

// ---- the title screen ------------------------------------------------------------

TEST(TitleScreen, ComesAtOnceWithTheCardAndShowsItsParts) {
    AppRun r("sim");
    bool asked = false;
    r.check("bar", [&] {
        // The condition is polled, so a sighting is latched: the question counts even if it has
        // gone by the time the bar appears.
        asked = asked || r.row_has(2, "Continue") || r.row_has(3, "Continue");
        return r.at_bar(1);
    });
    std::string failed;
    r.check("layout", [&r, &failed] {
        // Starting afresh on each poll drops complaints about a half-drawn screen. Once ok is
        // false the later tests are skipped and failed keeps its text, so it names the first part
        // that was wrong in the last poll.
        failed.clear();
        auto& s = r.s;
        // The grid, centred from column 11 to 69 on rows 6 to 18.
        bool ok = s.ch(11, 6) == 0xDA && s.ch(12, 6) == 0xC4 && s.ch(13, 6) == 0xC2 && s.ch(69, 6) == 0xBF &&
                  s.ch(11, 11) == 0xC3 && s.ch(13, 11) == 0xC5 && s.ch(69, 11) == 0xB4 && s.ch(11, 18) == 0xC0 &&
                  s.ch(13, 18) == 0xC1 && s.ch(69, 18) == 0xD9 && s.ch(10, 11) != 0xC4 && s.ch(70, 11) != 0xC4 &&
                  s.attr(40, 17) == 0x0F;
        if (!ok && failed.empty()) failed = "grid characters";
        // The codes were compared above; this compares the same cells as text, so the translation
        // of the codes to Unicode is covered too.
        ok = ok && r.at(11, 6, "\u250C\u2500\u252C") && r.at(11, 18, "\u2514\u2500\u2534");
        if (!ok && failed.empty()) failed = "grid glyphs";
        // The logo in blocks on rows 7 to 9, its shadow line on row 10.
        int blocks = 0;
        // Counts full and lower half blocks over 3 rows of 59 cells; more than 40 of these 177
        // must be blocks, which leaves the exact letter shapes open.
        for (int y = 7; y <= 9; ++y)
            for (int x = 11; x <= 69; ++x) blocks += s.ch(x, y) == 0xDB || s.ch(x, y) == 0xDC;
        ok = ok && blocks > 40 && r.attrs(18, 36, 10, 0x07) && r.attrs(40, 64, 10, 0x07) && s.attr(17, 10) == 0x0F &&
             s.attr(37, 10) == 0x0F && s.attr(65, 10) == 0x0F;
        if (!ok && failed.empty()) failed = "logo and its shadow";
        for (int y = 10; y <= 17; ++y)
            for (int x = 11; x <= 69; ++x) ok = ok && s.ch(x, y) != 0xDB && s.ch(x, y) != 0xDC;
        if (!ok && failed.empty()) failed = "nothing of the logo below row 9";
        // Title and banner with their shadows.
        ok = ok && r.title_shown() && s.ch(22, 12) == 0xC4 && s.ch(57, 12) == 0xC5;
        if (!ok && failed.empty()) failed = "title";
        // A shadow only recolours: the grid characters stay and the attribute becomes 0x07. The
        // title covers columns 23 to 56 of row 12, its shadow 26 to 57 of row 13.
        ok = ok && s.ch(26, 13) == 0xC4 && s.ch(27, 13) == 0xC5 && s.ch(57, 13) == 0xC5 && r.attrs(26, 57, 13, 0x07) &&
             s.attr(25, 13) == 0x0F && s.attr(58, 13) == 0x0F;
        if (!ok && failed.empty()) failed = "title shadow";
        ok = ok && r.attrs(23, 57, 15, 0x78) && s.attr(22, 15) == 0x0F && s.attr(58, 15) == 0x0F;
        if (!ok && failed.empty()) failed = "banner";
        // The banner's shadow lies one row down and two columns right: 23 to 57 becomes 25 to 59.
        ok = ok && s.ch(25, 16) == 0xC5 && s.ch(26, 16) == 0xC4 && s.ch(59, 16) == 0xC5 && r.attrs(25, 59, 16, 0x07) &&
             s.attr(24, 16) == 0x0F && s.attr(60, 16) == 0x0F;
        if (!ok && failed.empty()) failed = "banner shadow";
        // Revision notes and the beta notice.
        ok = ok && r.at(15, 19, "09/21/90   - Increased midi receive data buffer to 25K.") &&
             r.at(15, 20, "09/22/90   - Added printing functions for .HEX files.") &&
             r.at(15, 21, "09/22/90   - Added HEX Trak Lens under General Midi.") &&
             r.at(15, 22, "09/23/90   - Added <ESC> ability for functions.") && r.attrs(15, 60, 20, 0x0F);
        if (!ok && failed.empty()) failed = "revision notes";
        ok = ok && r.attrs(9, 70, 25, 0x04) && s.ch(9, 25) != ' ' && s.ch(70, 25) != ' ' &&
             (s.ch(8, 25) == ' ' || s.ch(8, 25) == 0) && (s.ch(71, 25) == ' ' || s.ch(71, 25) == 0);
        if (!ok && failed.empty()) failed = "beta notice";
        // The bar: labels from columns 6, 23, 33, 42; blank cells are character 0 in red.
        ok = ok && r.at(6, 1, "General Midi") && r.at(23, 1, "Print") && r.at(33, 1, "Edit") &&
             r.at(42, 1, "Options") && s.ch(1, 1) == 0 && s.attr(1, 1) == 0x04 && s.ch(22, 1) == 0 &&
             s.attr(80, 1) == 0x04 && !s.cursor_visible();
        if (!ok && failed.empty()) failed = "bar";
        return ok;
    });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(r.reached.size(), 2u) << failed << "\n" << r.report();
    EXPECT_FALSE(asked);
}

// ---- the bar ------------------------------------------------------------------------

TEST(MenuBar, MovesAndWrapsAndIgnoresKeysThatMeanNothing) {
    AppRun r;
    r.start();
    r.s.ext(scan::kLeft);
    r.check("left wraps to Options", [&r] { return r.at_bar(4); });
    r.s.ext(scan::kRight);
    r.check("right wraps to General Midi", [&r] { return r.at_bar(1); });
    // z (no item), 1 (a digit), Escape, Up, F1: nothing; then Right shows where we are.
    r.s.text("z1").esc().ext(scan::kUp).ext(scan::kF1).ext(scan::kRight);
    // Ignored keys leave nothing to wait for, so the Right behind them provides the visible
    // change; had any of them moved the bar or opened something, item 2 would not be the one
    // selected.
    r.check("still on the bar, one to the right", [&r] { return r.at_bar(2); });
    // An unclassified key (Ctrl+A) repeats the last key: Right once more.
    r.s.key(0x01, 0x1E);
    r.check("Ctrl+A moves right again", [&r] { return r.at_bar(3); });
    EXPECT_EQ(r.go(), kScriptEnded);
    // Since the script may also run out after a failed check, the result of go() is not enough:
    // the names reached must be as many as the checks queued.
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

TEST(MenuBar, HotKeysOpenTheirPullDowns) {
    AppRun r;
    r.start();
    r.s.text("p");
    // One hot key is tried in lower case and the other in upper case, so both forms are covered.
    r.check("p opens Print", [&r] { return r.bar_selected(2) && r.print_menu(1); });
    r.s.esc().text("G");
    r.check("G opens General Midi", [&r] { return r.bar_selected(1) && r.general_midi(1); });
    r.s.esc();
    r.check("closed", [&r] { return r.at_bar(1); });
    r.s.enter();
    r.check("Enter opens", [&r] { return r.general_midi(1); });
    r.s.esc().ext(scan::kRight).ext(scan::kDown);
    r.check("Down opens", [&r] { return r.bar_selected(2) && r.print_menu(1); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

TEST(MenuBar, EditAndOptionsShowTheNotImplementedScreen) {
    AppRun r;
    r.start();
    r.s.text("e");
    r.check("not implemented", [&r] {
        // The missing "Print" on row 1 shows that this screen replaces the bar instead of being
        // drawn below it.
        return r.at(25, 12, "Routine not implemented yet...") && r.attrs(25, 54, 12, 0x0F) &&
               r.at(34, 14, "Press any key") && r.attrs(34, 46, 14, 0x04) && !r.row_has(1, "Print");
    });
    // Any key leaves the screen and is used up by it; the bar then returns with the item that led
    // here still selected.
    r.s.text("a");
    r.check("back with Edit selected", [&r] { return r.at_bar(3); });
    r.s.ext(scan::kRight).ext(scan::kDown);
    r.check("Down on Options", [&r] { return r.row_has(12, "Routine not implemented yet..."); });
    r.s.enter();
    r.check("back with Options selected", [&r] { return r.at_bar(4); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

TEST(MenuBar, AnExtendedKeyAtTheNotImplementedScreenLeavesItsCodeForTheBar) {
    AppRun r;
    r.start();
    // Left from the first item wraps round to the fourth, and Enter opens it.
    r.s.ext(scan::kLeft).enter();  // Options
    r.check("not implemented", [&r] { return r.row_has(12, "Routine not implemented yet..."); });
    // Down: the screen takes the 0, the bar reads 0x50 as the letter P.
    r.s.ext(scan::kDown);
    r.check("Print opened", [&r] { return r.bar_selected(2) && r.print_menu(1); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

// ---- the pull-downs -------------------------------------------------------------------

TEST(PullDown, GeneralMidiFrameItemsAndColours) {
    AppRun r;
    r.start();
    r.s.enter();
    r.check("open", [&r] {
        auto& s = r.s;
        static const char* labels[9] = {"Midi Reader/Saver", "System Exclusive", "Bulk Data Dump",
                                        "Compare Files",     "Program Change",   "HEX Trak Lens",
                                        "Directory Change",  "OS Shell",         "Quit   \"Zemprax\""};
        bool ok = r.general_midi(1) && r.at(5, 2, "\u2554\u2550") && r.at(23, 12, "\u2550\u255D");
        // Labels begin in column 7 because column 6 holds a character 0, the blank cell in front
        // of each item.
        for (int i = 0; i < 9; ++i) ok = ok && r.at(7, 3 + i, labels[i]) && s.ch(6, 3 + i) == 0;
        // Empty cells after a label: character 0, red; the frame leaves the rest of the screen.
        ok = ok && s.ch(21, 10) == 0 && s.attr(21, 10) == 0x04 && s.ch(23, 4) == 0 && s.attr(23, 4) == 0x04 &&
             s.attr(23, 3) == 0x78;
        ok = ok && s.ch(25, 7) != 0xBA && s.ch(4, 7) != 0xBA && r.bar_selected(1);
        return ok;
    });
    r.s.ext(scan::kUp);
    r.check("Up on the first selects Quit", [&r] { return r.general_midi(9); });
    r.s.ext(scan::kDown);
    r.check("Down on Quit selects the first", [&r] { return r.general_midi(1); });
    // Down goes from item 1 to 2, and the unclassified key repeats it, which gives 3.
    r.s.ext(scan::kDown).key(0x01, 0x1E);
    r.check("Ctrl+A after Down moves down again", [&r] { return r.general_midi(3); });
    // The closing Down makes the two ignored keys testable: from item 3 it must arrive at exactly
    // 4.
    r.s.text("x").ext(scan::kEnd).ext(scan::kDown);
    r.check("x and End do nothing", [&r] { return r.general_midi(4); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

TEST(PullDown, EscapeLeftAndRightCloseAndTheSelectionIsKept) {
    AppRun r;
    r.start();
    // The two Downs move from item 1 to 3 before Escape, a position that differs from the default
    // and so shows whether the selection is kept.
    r.s.enter().ext(scan::kDown).ext(scan::kDown).esc();
    r.check("Escape closes", [&r] { return r.at_bar(1); });
    r.s.enter();
    r.check("reopens on item 3", [&r] { return r.general_midi(3); });
    // With a pull-down open, the first Right only closes it; the bar moves on the second.
    r.s.ext(scan::kRight);
    r.check("Right closes, bar stays", [&r] { return r.at_bar(1); });
    r.s.ext(scan::kRight);
    r.check("Right again moves", [&r] { return r.at_bar(2); });
    r.s.enter().ext(scan::kUp);
    r.check("Print on File", [&r] { return r.print_menu(3); });
    r.s.ext(scan::kLeft);
    r.check("Left closes", [&r] { return r.at_bar(2); });
    // Print was opened and moved in between, so finding item 3 again shows that each pull-down
    // keeps a selection of its own.
    r.s.ext(scan::kLeft).enter();
    r.check("General Midi still on item 3", [&r] { return r.general_midi(3); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

TEST(PullDown, AdjustOpensOverThePrintPullDown) {
    AppRun r;
    r.start();
    r.s.text("p").ext(scan::kDown).enter();
    r.check("Adjust open", [&r] {
        auto& s = r.s;
        // Adjust's frame starts at (29,4), so the Adjust row of Print can be tested only up to
        // column 28. Print's corner cell (30,6) has become the blank first cell of Adjust's second
        // item.
        return r.adjust_menu(1) && r.at(31, 5, "Linefeed") && r.at(31, 6, "Formfeed") &&
               // Print's frame still shows left and above; its right corner is under Adjust.
               s.ch(21, 2) == 0xC9 && s.ch(30, 2) == 0xBB && s.ch(30, 3) == 0xBA && s.ch(21, 6) == 0xC8 &&
               s.ch(30, 6) == 0 && s.attr(30, 6) == 0x04 && s.ch(29, 4) == 0xC9 && r.attrs(22, 28, 4, 0x78) &&
               r.bar_selected(2);
    });
    r.s.ext(scan::kDown).ext(scan::kDown);
    r.check("Adjust wraps", [&r] { return r.adjust_menu(1); });
    r.s.esc();
    // Closing must bring back what lay underneath: the corner at (30,6) returns and the L of
    // Linefeed is gone.
    r.check("back in Print on Adjust",
            [&r] { return r.print_menu(2) && r.s.ch(30, 6) == 0xBC && r.s.ch(31, 5) != 'L'; });
    r.s.enter();
    r.check("Enter reopens Adjust", [&r] { return r.adjust_menu(1); });
    // Right closes just the innermost pull-down; the Left that follows closes Print, and the bar
    // stays on item 2 throughout.
    r.s.ext(scan::kRight);
    r.check("Right back in Print", [&r] { return r.print_menu(2); });
    r.s.ext(scan::kLeft);
    r.check("Left back on the bar", [&r] { return r.at_bar(2); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

TEST(PullDown, AHotKeyRunsTheItemWithoutRedrawingFirst) {
    AppRun r;
    r.start();
    // A in Print opens Adjust at once: the Print pull-down behind it still shows
    // Setup selected, as it was on the screen when the key came.
    r.s.text("pa");
    // Row 3 is still highlighted and the A of Adjust at (23,4) still has the colour of an
    // unselected item.
    r.check("Adjust over Print with Setup shown",
            [&r] { return r.adjust_menu(1) && r.attrs(22, 28, 3, 0x78) && r.s.attr(23, 4) == 0x0F; });
    // Closing Adjust redraws Print, and only then does the selection made by the hot key become
    // visible.
    r.s.esc();
    r.check("Print with Adjust selected", [&r] { return r.print_menu(2); });
    EXPECT_EQ(r.go(), kScriptEnded);
    EXPECT_EQ(static_cast<int>(r.reached.size()), r.checks) << r.report();
}

// ---- Quit -------------------------------------------------------------------------------

// Sees the card's port accesses on the way to the card, and what row 12 shows then.
struct PortSpy : pc::PortDevice {
    // Must be set before the ports are mapped to the spy, because in() and out() use it without a
    // test for null.
    pc::PortDevice* card = nullptr;
    host::Headless* screen = nullptr;
    std::vector<std::string> row12_at_reset;
    uint8_t in(uint16_t port) override { return card->in(port); }
    void out(uint16_t port, uint8_t value) override {
        // The row is copied before the write is passed on, so it shows the screen at the moment
        // the reset command is given.
        if (port == 0x331 && value == 0xFF) row12_at_reset.push_back(screen->row_raw(12));
        card->out(port, value);
    }
};

TEST(Quit, ResetsTheCardShowingItsMessageAndEndsCleanly) {
    AppRun r("sim");
    PortSpy spy;
    spy.screen = &r.s;
    r.check("bar", [&] { return r.at_bar(1); });
    // The spy is put in place once the bar is up, so resets sent during start-up are not recorded.
    // The mapping covers two ports, 0x330 and 0x331.
    r.s.then([&] {
        spy.card = pc::card();
        pc::map_ports(0x330, 2, &spy);
    });
    r.s.text("g").text("q");  // the hot key runs Quit at once
    const int rc = r.go();
    // The ports go back to the card before spy leaves scope; otherwise they would point at a
    // destroyed object.
    pc::map_ports(0x330, 2, pc::card());
    EXPECT_EQ(rc, 0) << r.report();
    // Has to stop the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(spy.row12_at_reset.empty());
    EXPECT_NE(spy.row12_at_reset.front().find("Resetting Midi Co-Processor Card..."), std::string::npos)
        << spy.row12_at_reset.front();
    // find() counts from 0, so 22 is column 23: the 35 characters leave 45 blank cells, 22 before
    // and 23 after.
    EXPECT_EQ(spy.row12_at_reset.front().find("Resetting"), 22u);  // centred: column 23
    EXPECT_TRUE(r.cleared()) << r.report();
    EXPECT_TRUE(r.s.cursor_visible());
    EXPECT_TRUE(r.s.script_done());
}

TEST(Quit, FromTheLastItemWithEnterWithoutACard) {
    AppRun r;
    r.start();
    // Up on the first item wraps to the last, which is Quit.
    r.s.enter().ext(scan::kUp);
    r.check("on Quit", [&r] { return r.general_midi(9); });
    r.s.enter();
    EXPECT_EQ(r.go(), 0) << r.report();
    EXPECT_TRUE(r.cleared());
    EXPECT_EQ(pc::cursor_start(), 6);
}

}  // namespace
