// The console: the text console's window, wrap and scroll, cursor moves and
// attributes, the BIOS keyboard and the console's held second code, cursor
// types, the colour adapter's status port, delay and the speaker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/headless.h"
#include "pc/console.h"
#include "pc/machine.h"

namespace {

using namespace pc;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = &host::install_headless();
        crt::reset();
        // A screen of dots in attribute 0x07, so that what the console touches stands out.
        uint8_t* v = video_memory();
        for (int i = 0; i < 2000; ++i) {
            v[2 * i] = '.';
            v[2 * i + 1] = 0x07;
        }
    }
    host::Headless* screen = nullptr;
};

TEST_F(ConsoleTest, BothSegmentsNameTheOneColourBuffer) {
    EXPECT_EQ(bios_video_mode(), 3);
    EXPECT_EQ(video_segment(0xB800), video_memory());
    EXPECT_EQ(video_segment(0xB000), video_memory());
}

TEST_F(ConsoleTest, WriteWrapsAndScrollsInsideTheWindow) {
    crt::window(10, 5, 14, 7);  // 5 columns, 3 rows
    crt::set_textattr(0x1E);
    crt::clrscr();
    EXPECT_EQ(screen->text_at(9, 5, 7), ".     .");
    EXPECT_EQ(screen->attr(10, 5), 0x1E);
    crt::write("ABCDEFGHIJKLM");
    EXPECT_EQ(screen->text_at(10, 5, 5), "ABCDE");
    EXPECT_EQ(screen->text_at(10, 6, 5), "FGHIJ");
    EXPECT_EQ(screen->text_at(10, 7, 5), "KLM  ");
    EXPECT_EQ(crt::wherex(), 4);
    EXPECT_EQ(crt::wherey(), 3);
    // Filling the last cell of the window scrolls it at once, as Crt does.
    crt::write("NO");
    EXPECT_EQ(screen->text_at(10, 5, 5), "FGHIJ");
    EXPECT_EQ(screen->text_at(10, 6, 5), "KLMNO");
    EXPECT_EQ(screen->text_at(10, 7, 5), "     ");
    EXPECT_EQ(screen->attr(14, 7), 0x1E);
    EXPECT_EQ(crt::wherex(), 1);
    EXPECT_EQ(crt::wherey(), 3);
    // Nothing outside the window moved.
    EXPECT_EQ(screen->text_at(9, 5, 1), ".");
    EXPECT_EQ(screen->text_at(15, 6, 1), ".");
    EXPECT_EQ(screen->text_at(10, 4, 5), ".....");
    EXPECT_EQ(screen->text_at(10, 8, 5), ".....");
    // The hardware cursor follows the console.
    EXPECT_EQ(screen->cursor_x(), 10);
    EXPECT_EQ(screen->cursor_y(), 7);
}

// The BIOS cursor is shared: moved outside the window by someone else, text
// output starts again inside it (at the window's left edge, on the nearest row),
// and a control code in the middle of a text acts where it falls.
TEST_F(ConsoleTest, TextStartsInsideTheWindowWhenTheCursorIsOutside) {
    crt::window(10, 5, 14, 7);
    set_cursor_pos(30, 20);  // below and right of the window
    crt::write("ABCDEFG\rH\nI");
    // ABCDE on the last row, the wrap scrolls; FG, back to column 10 for H over
    // the F, the line feed scrolls again and I falls below the G.
    EXPECT_EQ(screen->text_at(10, 5, 5), "ABCDE");
    EXPECT_EQ(screen->text_at(10, 6, 5), "HG   ");
    EXPECT_EQ(screen->text_at(10, 7, 5), " I   ");
    EXPECT_EQ(crt::wherex(), 3);
    EXPECT_EQ(crt::wherey(), 3);
}

TEST_F(ConsoleTest, ControlCharacters) {
    crt::window(1, 1, 80, 3);
    crt::write("abc\rX");
    EXPECT_EQ(screen->text_at(1, 1, 4), "Xbc.");
    crt::write("\n");  // line feed only: same column
    EXPECT_EQ(crt::wherex(), 2);
    EXPECT_EQ(crt::wherey(), 2);
    crt::write("\b\bY");  // backspace stops at the window's left edge, erases nothing
    EXPECT_EQ(screen->text_at(1, 2, 2), "Y.");
    const int bells = screen->bells();
    crt::write("\a");
    EXPECT_EQ(screen->bells(), bells + 1);
    EXPECT_EQ(crt::wherex(), 2);
    EXPECT_EQ(screen->text_at(2, 2, 1), ".");
    crt::writeln("Z");
    EXPECT_EQ(crt::wherex(), 1);
    EXPECT_EQ(crt::wherey(), 3);
    crt::writeln();  // at the bottom: scrolls
    EXPECT_EQ(screen->text_at(1, 1, 3), "YZ.");
    EXPECT_EQ(crt::wherey(), 3);
}

TEST_F(ConsoleTest, GotoxyIsWindowRelativeAndIgnoresPositionsOutside) {
    crt::window(11, 6, 20, 10);  // 10 x 5
    crt::gotoxy(3, 2);
    EXPECT_EQ(crt::wherex(), 3);
    EXPECT_EQ(crt::wherey(), 2);
    EXPECT_EQ(cursor_col(), 12);
    EXPECT_EQ(cursor_row(), 6);
    struct {
        int x, y;
    } outside[] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}, {-1, 3}, {11, 6}};
    for (auto p : outside) {
        crt::gotoxy(p.x, p.y);
        EXPECT_EQ(crt::wherex(), 3) << p.x << "," << p.y;
        EXPECT_EQ(crt::wherey(), 2) << p.x << "," << p.y;
    }
    crt::gotoxy(10, 5);  // the window's last cell
    EXPECT_EQ(screen->cursor_x(), 20);
    EXPECT_EQ(screen->cursor_y(), 10);
    // An invalid window is refused and the old one stays.
    crt::window(30, 5, 20, 10);
    crt::window(1, 1, 81, 25);
    crt::gotoxy(1, 1);
    EXPECT_EQ(screen->cursor_x(), 11);
    EXPECT_EQ(screen->cursor_y(), 6);
}

TEST_F(ConsoleTest, ClreolAndClrscrStayInTheWindow) {
    crt::window(5, 3, 12, 4);
    crt::set_textattr(0x4F);
    crt::gotoxy(3, 2);
    crt::clreol();
    EXPECT_EQ(screen->text_at(1, 4, 14), "......      ..");
    EXPECT_EQ(screen->attr(7, 4), 0x4F);
    EXPECT_EQ(screen->attr(6, 4), 0x07);
    EXPECT_EQ(crt::wherex(), 3);  // the cursor stays
    crt::clrscr();
    EXPECT_EQ(screen->text_at(4, 3, 10), ".        .");
    EXPECT_EQ(screen->text_at(5, 2, 8), "........");
    EXPECT_EQ(screen->text_at(5, 5, 8), "........");
    EXPECT_EQ(crt::wherex(), 1);
    EXPECT_EQ(crt::wherey(), 1);
}

TEST_F(ConsoleTest, WriteIntIsRightAligned) {
    struct {
        long value;
        int width;
        const char* text;
    } cases[] = {
        {42, 5, "   42"}, {-7, 3, " -7"}, {12345, 2, "12345"},
        {0, 0, "0"},      {0, 1, "0"},    {-2147483648L, 0, "-2147483648"},
    };
    for (auto& c : cases) {
        crt::clrscr();
        crt::write_int(c.value, c.width);
        const std::string want = c.text;
        EXPECT_EQ(screen->text_at(1, 1, int(want.size()) + 1), want + " ") << c.value << ":" << c.width;
    }
}

TEST_F(ConsoleTest, TextAttributes) {
    crt::normvideo();
    EXPECT_EQ(crt::textattr(), 0x07);
    crt::textcolor(14);
    crt::textbackground(1);
    EXPECT_EQ(crt::textattr(), 0x1E);
    crt::lowvideo();
    EXPECT_EQ(crt::textattr(), 0x16);
    crt::highvideo();
    EXPECT_EQ(crt::textattr(), 0x1E);
    crt::textcolor(4 + 128);  // blink
    EXPECT_EQ(crt::textattr(), 0x94);
    crt::textbackground(15);  // backgrounds are 0..7
    EXPECT_EQ(crt::textattr(), 0xF4);
    crt::normvideo();
    crt::write("n");
    EXPECT_EQ(screen->attr(1, 1), 0x07);
}

TEST_F(ConsoleTest, ExtendedKeyGivesZeroThenTheHeldScanCode) {
    bios_key_push({0, 0x48});
    bios_key_push({'a', 0x1E});
    EXPECT_TRUE(crt::keypressed());
    EXPECT_EQ(crt::readkey(), 0);
    // The second code is held by the console: a flush of the BIOS buffer does
    // not reach it, and keypressed still sees it.
    while (bios_key_available()) bios_key_read();
    EXPECT_EQ(bios_key_count(), 0);
    EXPECT_TRUE(crt::keypressed());
    EXPECT_EQ(crt::readkey(), 0x48);
    EXPECT_FALSE(crt::keypressed());
    // reset() drops a held code.
    bios_key_push({0, 0x50});
    EXPECT_EQ(crt::readkey(), 0);
    crt::reset();
    EXPECT_FALSE(crt::keypressed());
}

TEST_F(ConsoleTest, BiosKeyboardBufferIsFirstInFirstOut) {
    EXPECT_FALSE(bios_key_available());
    bios_key_push({'x', 0x2D});
    bios_key_push({0x0D, 0x1C});
    EXPECT_EQ(bios_key_count(), 2);
    EXPECT_TRUE(bios_key_available());
    Keystroke k = bios_key_read();
    EXPECT_EQ(k.ch, 'x');
    EXPECT_EQ(k.scan, 0x2D);
    EXPECT_EQ(crt::readkey(), 0x0D);
    EXPECT_EQ(bios_key_count(), 0);
}

TEST_F(ConsoleTest, KeyReadRefreshesTheScreenBeforeWaiting) {
    screen->key('k', 0x25);
    const int before = screen->refreshes();
    EXPECT_EQ(crt::readkey(), 'k');
    EXPECT_GT(screen->refreshes(), before);
}

TEST_F(ConsoleTest, CursorTypes) {
    struct {
        uint8_t start, end;
        bool visible;
    } cases[] = {
        {6, 7, true}, {0, 7, true}, {0x20, 0x20, false}, {12, 13, true}, {0x26, 0x07, false},
    };
    for (auto& c : cases) {
        bios_set_cursor_type(c.start, c.end);
        EXPECT_EQ(cursor_start(), c.start);
        EXPECT_EQ(cursor_end(), c.end);
        EXPECT_EQ(screen->cursor_visible(), c.visible) << int(c.start);
    }
}

TEST_F(ConsoleTest, StatusPortAlternatesRetraceAndDisplay) {
    int retrace = 0, display = 0;
    uint8_t last = inb(0x3DA);
    for (int i = 0; i < 10; ++i) {
        const uint8_t v = inb(0x3DA);
        EXPECT_NE(v & 0x01, last & 0x01) << "read " << i;
        if (v & 0x01) {
            EXPECT_EQ(v & 0x08, 0x08);  // a vertical retrace, which also counts as retrace
            ++retrace;
        } else {
            EXPECT_EQ(v & 0x08, 0);
            ++display;
        }
        last = v;
    }
    EXPECT_EQ(retrace, 5);
    EXPECT_EQ(display, 5);
    // A machine reset takes devices off the bus; the video start-up puts it back.
    reset_machine();
    bios_video_mode();
    const uint8_t a = inb(0x3DA), b = inb(0x3DA);
    EXPECT_NE(a & 1, b & 1);
}

// A device that raises line 2 when a host thread says so; its handler counts.
std::atomic<bool> g_armed{false};
int g_taken = 0;
struct LateDevice : IrqSource {
    bool irq_asserted() override { return g_armed.load(); }
};
void late_handler() {
    ++g_taken;
    g_armed = false;
    outb(0x20, 0x20);
}

TEST_F(ConsoleTest, DelayTakesInterruptsWhileItWaits) {
    LateDevice device;
    g_taken = 0;
    g_armed = false;
    attach_irq(2, &device);
    set_vector(10, late_handler);
    std::thread host([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g_armed = true;
        wake();
    });
    crt::delay(200);
    host.join();
    EXPECT_EQ(g_taken, 1);
    detach_irq(2);
}

TEST_F(ConsoleTest, KeypressedTakesInterruptsAndSeesScriptKeys) {
    LateDevice device;
    g_taken = 0;
    g_armed = false;
    attach_irq(2, &device);
    set_vector(10, late_handler);
    g_armed = true;
    irq_changed();
    EXPECT_FALSE(crt::keypressed());
    EXPECT_EQ(g_taken, 1);
    detach_irq(2);
    // A polling loop gets a script key in time, without any key wait.
    screen->key('z', 0x2C);
    bool seen = false;
    for (int i = 0; i < 100000000 && !seen; ++i) seen = crt::keypressed();
    EXPECT_TRUE(seen);
    EXPECT_EQ(crt::readkey(), 'z');
}

TEST_F(ConsoleTest, ToneBecomesOneBellInAShortInterval) {
    set_sound_enabled(true);
    const int bells = screen->bells();
    crt::sound(4000);
    crt::delay(10);
    crt::nosound();
    crt::sound(4000);  // a click right after the first: no second bell
    crt::nosound();
    EXPECT_EQ(screen->bells(), bells + 1);
    EXPECT_EQ(screen->tones(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    crt::sound(440);
    crt::nosound();
    EXPECT_EQ(screen->bells(), bells + 2);
    // Sound off: silent, but the tone is still made (and its wait kept).
    set_sound_enabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    crt::sound(4000);
    crt::delay(10);
    crt::nosound();
    EXPECT_EQ(screen->bells(), bells + 2);
    EXPECT_EQ(screen->tones(), 4);
}

}  // namespace
