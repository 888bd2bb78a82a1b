// Key reading and classification, the line editor, FLUSHKEY and ERRORCLICK.
#include <gtest/gtest.h>

#include <string>

#include "host/headless.h"
#include "host/keys.h"
#include "pc/console.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace {

namespace scan = host::scan;

class KeybrdTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = &host::install_headless();
        VIDEO_INIT();
        KEYBRD_INIT();
    }
    host::Headless* screen = nullptr;
};

TEST_F(KeybrdTest, InkeyClassifiesEveryListedKey) {
    struct Case {
        uint8_t ch, scan;
        bool fk;
        uint8_t code;
        KEYTYPE key;
    };
    const Case cases[] = {
        {0, scan::kF1, true, 0x3B, F1},
        {0, scan::kF5, true, 0x3F, F5},
        {0, scan::kF10, true, 0x44, F10},
        {0, scan::kHome, true, 0x47, HOMEKEY},
        {0, scan::kUp, true, 0x48, UPARROW},
        {0, scan::kPgUp, true, 0x49, PGUP},
        {0, scan::kLeft, true, 0x4B, LEFTARROW},
        {0, scan::kRight, true, 0x4D, RIGHTARROW},
        {0, scan::kEnd, true, 0x4F, ENDKEY},
        {0, scan::kDown, true, 0x50, DOWNARROW},
        {0, scan::kPgDn, true, 0x51, PGDN},
        {0, scan::kIns, true, 0x52, INSERTKEY},
        {0, scan::kDel, true, 0x53, DELKEY},
        {0x08, scan::kBackspace, false, 0x08, BACKSPACEKEY},
        {0x09, scan::kTab, false, 0x09, TABKEY},
        {0x0D, scan::kEnter, false, 0x0D, CARRIAGERETURN},
        {0x1B, scan::kEsc, false, 0x1B, ESCAPEKEY},
        {0x20, scan::kSpace, false, 0x20, SPACEKEY},
        {'0', 0x0B, false, '0', NUMBERKEY},
        {'9', 0x0A, false, '9', NUMBERKEY},
        {'!', 0x02, false, '!', TEXTKEY},
        {'/', 0x35, false, '/', TEXTKEY},
        {':', 0x27, false, ':', TEXTKEY},
        {'P', 0x19, false, 'P', TEXTKEY},
        {0x7F, 0x0E, false, 0x7F, TEXTKEY},
        {0x80, 0, false, 0x80, TEXTKEY},
        {0xB2, 0, false, 0xB2, TEXTKEY},
        {0xFF, 0, false, 0xFF, TEXTKEY},
    };
    for (const Case& c : cases) screen->key(c.ch, c.scan);
    for (const Case& c : cases) {
        char ch = 0;
        bool fk = !c.fk;
        KEY = NULLKEY;
        INKEY(ch, fk, KEY);
        EXPECT_EQ(fk, c.fk) << "code " << int(c.code);
        EXPECT_EQ(static_cast<uint8_t>(ch), c.code);
        EXPECT_EQ(KEY, c.key) << "code " << int(c.code);
    }
}

TEST_F(KeybrdTest, InkeyLeavesTheClassOfUnlistedKeys) {
    // Alt+X, Ctrl+A, Shift+Tab, F11, Ctrl+Z, 0x1C, 0x1F, line feed.
    struct Case {
        uint8_t ch, scan;
        bool fk;
        uint8_t code;
    };
    const Case unlisted[] = {
        {0, scan::alt_letter('X'), true, 0x2D},
        {0x01, 0x1E, false, 0x01},
        {0, scan::kShiftTab, true, 0x0F},
        {0, scan::kF11, true, 0x85},
        {0x1A, 0x2C, false, 0x1A},
        {0x1C, 0x2B, false, 0x1C},
        {0x1F, 0x0C, false, 0x1F},
        {0x0A, 0x1C, false, 0x0A},
    };
    for (const Case& c : unlisted) screen->text("a").key(c.ch, c.scan);
    for (const Case& c : unlisted) {
        char ch = 0;
        bool fk = false;
        INKEY(ch, fk, KEY);
        ASSERT_EQ(KEY, TEXTKEY);
        INKEY(ch, fk, KEY);
        EXPECT_EQ(KEY, TEXTKEY) << "code " << int(c.code);
        EXPECT_EQ(fk, c.fk);
        EXPECT_EQ(static_cast<uint8_t>(ch), c.code);
    }
    // It is the variable passed that keeps its class, whatever it was.
    KEYTYPE mine = DOWNARROW;
    char ch;
    bool fk;
    screen->key(0x01, 0x1E);
    INKEY(ch, fk, mine);
    EXPECT_EQ(mine, DOWNARROW);
}

// The line editor, driven by a key script. Returns the text it gave back.
class EditorTest : public KeybrdTest {
protected:
    std::string edit(ShortString& s, uint8_t len, KEYSETTYPE keyset = {CARRIAGERETURN, ESCAPEKEY}) {
        INPUTSTRING(s, 20, 3, len, 4, 0, keyset);
        EXPECT_TRUE(screen->script_done());
        return s.str();
    }
    // The field as shown: n cells from column 20 of row 3, raw.
    std::string field(int n) const { return screen->row_raw(3).substr(19, n); }
    const std::string fill = std::string(1, '\xB2');
};

TEST_F(EditorTest, EmptyFieldShowsFillCharactersAndTypingFillsFromTheLeft) {
    ShortString s;
    screen->until([&] { return field(8) == std::string(8, '\xB2'); }, 2000).text("ab").enter();
    EXPECT_EQ(edit(s, 8), "ab");
    EXPECT_EQ(KEY, CARRIAGERETURN);
    EXPECT_EQ(field(8), "ab" + std::string(6, '\xB2'));
    EXPECT_EQ(screen->attr(20, 3), 0x04);
    EXPECT_FALSE(screen->cursor_visible());
}

TEST_F(EditorTest, CursorFollowsThePositionAndShowsTheMode) {
    ShortString s;
    bool small_at_1 = false, big_at_2 = false;
    screen->until([&] {
        small_at_1 = screen->cursor_x() == 20 && screen->cursor_y() == 3 && pc::cursor_start() == 6;
        return true;
    });
    screen->text("x").ext(scan::kIns);
    screen->until(
        [&] {
            big_at_2 = screen->cursor_x() == 21 && pc::cursor_start() == 0 && pc::cursor_end() == 7;
            return big_at_2;
        },
        2000);
    screen->enter();
    edit(s, 8);
    EXPECT_TRUE(small_at_1);
    EXPECT_TRUE(big_at_2);
    EXPECT_FALSE(INSERTON);  // kept for the next call
    ShortString t;
    screen->until([&] { return pc::cursor_start() == 0; }, 2000).text("q").enter();
    EXPECT_EQ(edit(t, 4), "q");
}

TEST_F(EditorTest, RightStopsAtTheFirstFillCharacterAndLeftAtOne) {
    ShortString s;
    // a b, then Right three times (stops at 3), type Z there; Left five times
    // (stops at 1), type Y before everything.
    screen->text("ab").ext(scan::kRight).ext(scan::kRight).ext(scan::kRight).text("Z");
    for (int i = 0; i < 5; ++i) screen->ext(scan::kLeft);
    screen->text("Y").enter();
    EXPECT_EQ(edit(s, 8), "YabZ");
    // In an empty field Right does not move.
    ShortString e;
    screen->ext(scan::kRight).ext(scan::kRight).text("k").enter();
    EXPECT_EQ(edit(e, 8), "k");
}

TEST_F(EditorTest, FullFieldInInsertModeLosesItsLastCharacter) {
    ShortString s("abcdefgh");
    screen->text("x").enter();
    EXPECT_EQ(edit(s, 8), "xabcdefg");
}

TEST_F(EditorTest, OverwriteReplacesAndKeepsTheLength) {
    ShortString s("abcd");
    screen->ext(scan::kIns).text("XY").enter();
    EXPECT_EQ(edit(s, 8), "XYcd");
    // A cell beyond a shorter text is written without joining the text.
    ShortString t("ab");
    screen->ext(scan::kRight).ext(scan::kRight).text("Q").enter();
    EXPECT_EQ(edit(t, 8), "ab");
    EXPECT_EQ(t[3], 'Q');
    INSERTON = true;
}

TEST_F(EditorTest, DeleteAndBackspaceCloseTheGap) {
    ShortString s;
    screen->text("abc").ext(scan::kLeft).ext(scan::kLeft).ext(scan::kDel);
    screen->until([&] { return field(8) == "ac" + std::string(6, '\xB2'); }, 2000).enter();
    EXPECT_EQ(edit(s, 8), "ac");

    // Backspace at 1 does nothing; after a move it deletes the character before.
    ShortString t;
    screen->text("xyz").key(0x08, scan::kBackspace).ext(scan::kHome).ext(scan::kEnd);
    screen->key(0x08, scan::kBackspace);  // Home and End do not move: still at 3
    screen->ext(scan::kLeft).ext(scan::kLeft).key(0x08, scan::kBackspace).enter();
    EXPECT_EQ(edit(t, 8), "x");
}

TEST_F(EditorTest, ShorterTextGetsNoFillAndInsertionBringsInTheCellsBehindIt) {
    // The caller's variable once held "abcdefgh"; now it holds "ab" (length 2).
    ShortString s("abcdefgh");
    s.assign("ab");
    // Right may move up to cell 8 in a text without fill characters; a letter
    // typed there is added right after the text, and the cells up to 8 join it.
    for (int i = 0; i < 9; ++i) screen->ext(scan::kRight);
    screen->text("Z").enter();
    EXPECT_EQ(edit(s, 8), "abZdefgh");
}

TEST_F(EditorTest, DeleteBeyondTheEndGrowsTheText) {
    ShortString s("ab");
    s[3] = 'c';
    s[4] = 'd';
    // At 3 (beyond the end) Del appends one fill character: the text is a, b
    // and a fill character, and the result is cut at it again.
    screen->ext(scan::kRight).ext(scan::kRight).ext(scan::kDel);
    screen->until([&] { return field(3) == "ab\xB2"; }, 2000);
    screen->text("x").enter();  // inserted before the fill character at 3
    EXPECT_EQ(edit(s, 8), "abx");
}

TEST_F(EditorTest, LongerTextIsCutToTheField) {
    ShortString s("abcdefghij");
    screen->enter();
    EXPECT_EQ(edit(s, 4), "abcd");
    EXPECT_EQ(s[5], 'e');  // the cells keep their content
}

TEST_F(EditorTest, TheKeySetEndsTheInputAfterTheKeysOwnAction) {
    // Escape ends with the edited text, not the original.
    ShortString s("old");
    screen->ext(scan::kDel).esc();
    EXPECT_EQ(edit(s, 8), "ld");
    EXPECT_EQ(KEY, ESCAPEKEY);

    // A text key in the set is typed and ends the input at once.
    ShortString t;
    screen->text("q");
    EXPECT_EQ(edit(t, 8, {TEXTKEY}), "q");

    // Keys outside the set do not end it; an unclassified key after a letter
    // is typed as a letter (Ctrl+A after 'a', Alt+X gives its scan code 0x2D).
    ShortString u;
    screen->text("a").key(0x01, 0x1E).ext(scan::alt_letter('X')).ext(scan::kF1).ext(scan::kPgDn).enter();
    EXPECT_EQ(edit(u, 8, {CARRIAGERETURN}), std::string("a\x01-"));

    // Trailing blanks are kept.
    ShortString v;
    screen->text("a  ").enter();
    EXPECT_EQ(edit(v, 8), "a  ");
}

TEST_F(KeybrdTest, FlushKeyEmptiesTheBufferButNotAHeldScanCode) {
    screen->type_ahead("xyz");
    EXPECT_EQ(pc::bios_key_count(), 3);
    FLUSHKEY();
    EXPECT_EQ(pc::bios_key_count(), 0);
    FLUSHKEY();  // nothing waiting: returns at once
    EXPECT_EQ(pc::bios_key_count(), 0);

    // Down arrow half read: the 0 is taken, the scan code is held by the console.
    screen->ext(scan::kDown);
    EXPECT_EQ(pc::crt::readkey(), 0);
    screen->type_ahead("ab");
    FLUSHKEY();
    EXPECT_EQ(pc::bios_key_count(), 0);
    EXPECT_EQ(static_cast<uint8_t>(pc::crt::readkey()), 0x50);
}

TEST_F(KeybrdTest, ErrorClickSoundsTheSpeaker) {
    pc::set_sound_enabled(true);
    const int before = screen->tones() + screen->bells();
    ERRORCLICK();
    EXPECT_GT(screen->tones() + screen->bells(), before);
}

}  // namespace
