// The headless front end: the key script (one key at a time, conditions that
// hold it, actions, the end of the script), the screen readers, code page 437.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/headless.h"
#include "host/keys.h"
#include "pc/console.h"
#include "pc/machine.h"

namespace {

using host::Headless;
using host::ScriptEnded;

// Each test gets a newly installed front end and a reset console, so no keys or screen state carry
// over. The fixture only points to the front end and does not own it.
class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = &host::install_headless();
        pc::crt::reset();
    }
    Headless* screen = nullptr;
};

TEST_F(HeadlessTest, KeysComeOneAtATimeAsTheBufferEmpties) {
    screen->text("ab").ext(host::scan::kDown);
    // A flush of the type-ahead buffer finds nothing: the script waits for the
    // program to ask for a key.
    EXPECT_FALSE(pc::bios_key_available());
    // Asking through the console fetches the next script key, which the BIOS query above does not
    // do. Just one of the three queued keys reaches the buffer.
    EXPECT_TRUE(pc::crt::keypressed());
    EXPECT_EQ(pc::bios_key_count(), 1);
    EXPECT_EQ(pc::crt::readkey(), 'a');
    EXPECT_EQ(pc::crt::readkey(), 'b');
    // An extended key takes two reads: a zero, then its scan code.
    EXPECT_EQ(pc::crt::readkey(), 0);
    EXPECT_EQ(pc::crt::readkey(), host::scan::kDown);
    EXPECT_TRUE(screen->script_done());
    EXPECT_THROW(pc::crt::readkey(), ScriptEnded);
}

TEST_F(HeadlessTest, TextFillsInPcScanCodes) {
    // text() looks up the scan code for each character, while key() with two arguments passes both
    // on unchanged, here Ctrl-A with the scan code of the A key.
    screen->text("aZ1 -\r\t\x1b\x08").key(0x01, 0x1E);
    const std::vector<pc::Keystroke> want = {
        {'a', 0x1E},  {'Z', 0x2C},  {'1', 0x02},  {' ', 0x39},  {'-', 0x0C},
        {0x0D, 0x1C}, {0x09, 0x0F}, {0x1B, 0x01}, {0x08, 0x0E}, {0x01, 0x1E},
    };
    for (auto& w : want) {
        pc::Keystroke k = pc::bios_key_read();
        EXPECT_EQ(k.ch, w.ch);
        EXPECT_EQ(k.scan, w.scan) << "for character " << int(w.ch);
    }
    screen->enter().esc();
    EXPECT_EQ(pc::bios_key_read().scan, host::scan::kEnter);
    EXPECT_EQ(pc::bios_key_read().scan, host::scan::kEsc);
}

TEST_F(HeadlessTest, UntilHoldsTheRestOfTheScript) {
    int tested = 0;
    // The condition fails on its first two tests and holds on the third, so 'b' cannot arrive
    // before tested is 3.
    screen->key('a').until([&] { return ++tested >= 3; }).key('b');
    EXPECT_EQ(pc::crt::readkey(), 'a');
    EXPECT_EQ(pc::crt::readkey(), 'b');
    EXPECT_GE(tested, 3);
}

TEST_F(HeadlessTest, UntilTestsAtKeyboardPollsToo) {
    bool ready = false;
    screen->until([&] { return ready; }).key('c');
    // A thousand idle polls must neither release the key nor end the run while a condition is
    // pending.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(pc::crt::keypressed());
    ready = true;
    bool seen = false;
    // The condition need not be tested at every poll, so the loop keeps asking; the bound turns a
    // key that never comes into a failure instead of a hang.
    for (long i = 0; i < 100000000 && !seen; ++i) seen = pc::crt::keypressed();
    EXPECT_TRUE(seen);
    EXPECT_EQ(pc::crt::readkey(), 'c');
}

TEST_F(HeadlessTest, UntilThatNeverHoldsEndsTheRun) {
    // The second argument limits the wait. When it is used up the run ends, and 'x' is never
    // delivered.
    screen->until([] { return false; }, 50).key('x');
    EXPECT_THROW(pc::crt::readkey(), ScriptEnded);
}

TEST_F(HeadlessTest, ThenRunsWhenTheProgramHasTakenTheKeyBefore) {
    // Starts at -1 so that an action that never ran cannot pass for an empty buffer.
    int seen_count = -1;
    std::string seen_row;
    screen->key('a')
        .then([&] {
            seen_count = pc::bios_key_count();
            seen_row = screen->text_at(1, 1, 1);
        })
        .key('b');
    EXPECT_EQ(pc::crt::readkey(), 'a');
    // Written after 'a' was taken but before the next read. The action runs during that read, so
    // it finds the letter on the screen and 'b' not yet in the buffer.
    pc::crt::write("A");
    EXPECT_EQ(pc::crt::readkey(), 'b');
    EXPECT_EQ(seen_count, 0);
    EXPECT_EQ(seen_row, "A");
}

TEST_F(HeadlessTest, TypeAheadGoesStraightIntoTheBuffer) {
    screen->key('s');
    screen->type_ahead("xyz");
    // These three bypass the script, so they are there before 's' although they were queued later.
    // The flush takes them and leaves 's' for the next read.
    EXPECT_EQ(pc::bios_key_count(), 3);
    while (pc::bios_key_available()) pc::bios_key_read();  // a flush
    EXPECT_EQ(pc::crt::readkey(), 's');
}

TEST_F(HeadlessTest, AnEmptyScriptEndsAPollingLoop) {
    // A program that polls for a key with nothing more to come is ended too,
    // once its polls have been idle for a while.
    EXPECT_THROW(
        {
            while (!pc::crt::keypressed()) {
            }
        },
        ScriptEnded);
    // A blocking wait ends the same way, as no key could ever finish it.
    EXPECT_THROW(pc::wait_for_event(10), ScriptEnded);
}

TEST_F(HeadlessTest, ScreenReaders) {
    uint8_t* v = pc::video_memory();
    const uint8_t cells[] = {0xC9, 0xCD, 0xBB, 0x01, 0x00, 0x10, 0x18, 0x19, 0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0x82};
    for (size_t i = 0; i < sizeof cells; ++i) {
        // A cell is two bytes, character then attribute, and a row has 80 cells, so row 2 starts
        // at byte 160.
        v[2 * (80 + i)] = cells[i];
        // A different attribute in each cell shows whether attr() picks the right one: the third
        // cell has 0x72.
        v[2 * (80 + i) + 1] = uint8_t(0x70 + i);
    }
    EXPECT_EQ(screen->text_at(1, 2, 14), "╔═╗☺ ►↑↓░▒▓█▄é");
    EXPECT_EQ(screen->row_raw(2).substr(0, 14), std::string(reinterpret_cast<const char*>(cells), 14));
    // Offsets in row() are UTF-8 bytes, and one box character takes three of them.
    EXPECT_EQ(screen->row(2).substr(0, 3), "╔");
    EXPECT_EQ(screen->ch(1, 2), 0xC9);
    EXPECT_EQ(screen->attr(3, 2), 0x72);
    EXPECT_EQ(screen->ch(0, 2), 0);  // off the screen
    // text_at runs on into the next row and stops at the last cell.
    pc::crt::gotoxy(79, 25);
    pc::crt::set_textattr(0x07);
    pc::crt::write_char('Q');
    // Ten cells are requested, but only columns 79 and 80 are left on the last row: the Q and a
    // blank.
    EXPECT_EQ(screen->text_at(79, 25, 10).size(), 2u);
    // Cell 79 ends row 1 and cell 80 begins row 2, so the two letters are neighbours across the
    // row break.
    v[2 * 79] = 'E';
    v[2 * 80] = 'S';
    EXPECT_EQ(screen->text_at(80, 1, 2), "ES");
    // Cursor: 1-based, visible unless the start line has bit 5.
    pc::set_cursor_pos(4, 9);
    EXPECT_EQ(screen->cursor_x(), 5);
    EXPECT_EQ(screen->cursor_y(), 10);
    pc::bios_set_cursor_type(0x20, 0x20);
    EXPECT_FALSE(screen->cursor_visible());
    pc::bios_set_cursor_type(6, 7);
    EXPECT_TRUE(screen->cursor_visible());
    const std::string d = screen->dump();
    // Starts at 1 because 24 line breaks separate 25 rows, with none after the last.
    int lines = 1;
    for (char c : d) lines += c == '\n';
    EXPECT_EQ(lines, 25);
}

TEST(Cp437, TableAndRoundTrip) {
    struct {
        uint8_t code;
        char32_t u;
    } cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x02, U'☻'}, {0x03, U'♥'}, {0x10, U'►'}, {0x18, U'↑'}, {0x19, U'↓'},
        {0x1A, U'→'}, {0x1B, U'←'}, {0x20, U' '}, {'A', U'A'},  {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x82, U'é'},
        {0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'}, {0xBA, U'║'}, {0xBB, U'╗'}, {0xC4, U'─'}, {0xC9, U'╔'},
        {0xCD, U'═'}, {0xDB, U'█'}, {0xDC, U'▄'}, {0xE1, U'ß'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (auto& c : cases) EXPECT_EQ(host::cp437_to_unicode(c.code), c.u) << int(c.code);
    // Starts at 1 because codes 0x00 and 0x20 both show as a blank, and a blank can map back to
    // only one of them.
    for (int i = 1; i < 256; ++i) EXPECT_EQ(host::unicode_to_cp437(host::cp437_to_unicode(uint8_t(i))), i);
    EXPECT_EQ(host::unicode_to_cp437(U'€'), -1);
    EXPECT_EQ(host::cp437_to_utf8("\xC9\xCD\xBB"), "╔═╗");
}

TEST(Keys, AltLetters) {
    EXPECT_EQ(host::scan::alt_letter('X'), 0x2D);
    EXPECT_EQ(host::scan::alt_letter('x'), 0x2D);
    EXPECT_EQ(host::scan::alt_letter('A'), 0x1E);
    EXPECT_EQ(host::scan::alt_letter('Q'), 0x10);
    EXPECT_EQ(host::scan::alt_letter('M'), 0x32);
    // A character that is not a letter gives 0.
    EXPECT_EQ(host::scan::alt_letter('1'), 0);
}

}  // namespace
