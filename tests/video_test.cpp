// The screen toolkit: cells, strings, boxes, centred text, whole-screen images,
// cursor shapes, and the retrace-synchronised cell access of the colour adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/headless.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "units/video.h"

namespace {

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen = &host::install_headless();
        VIDEO_INIT();
        // A screen of dots in attribute 0x07, so that what a call draws stands out.
        for (int y = 1; y <= 25; ++y) HORSTR(1, static_cast<uint8_t>(y), 80, 7, 0, '.');
    }
    // Number of cells that are no longer the background dot.
    int drawn() const {
        int n = 0;
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x)
                if (screen->ch(x, y) != '.' || screen->attr(x, y) != 0x07) ++n;
        return n;
    }
    host::Headless* screen = nullptr;
};

TEST_F(VideoTest, StartUpFindsTheColourAdapter) {
    EXPECT_EQ(STYPE, COLOR);
    EXPECT_EQ(VIDSEG, 0xB800);
}

TEST_F(VideoTest, XyStringWritesCellsWithTheAttribute) {
    XYSTRING(3, 2, "Hi", 8, 7);
    EXPECT_EQ(screen->ch(3, 2), 'H');
    EXPECT_EQ(screen->ch(4, 2), 'i');
    EXPECT_EQ(screen->attr(3, 2), 0x78);
    EXPECT_EQ(screen->ch(5, 2), '.');
    XYSTRING(1, 1, "A", 15, 0);
    EXPECT_EQ(screen->attr(1, 1), 0x0F);
    // A foreground above 15 spills into the background bits; high background bits are lost.
    XYSTRING(1, 3, "B", 0x1C, 0);
    EXPECT_EQ(screen->attr(1, 3), 0x1C);
    XYSTRING(1, 4, "C", 1, 0x12);
    EXPECT_EQ(screen->attr(1, 4), 0x21);
    EXPECT_EQ(drawn(), 5);
}

TEST_F(VideoTest, XyStringContinuesOnTheNextRowAndStopsAtTheLastCell) {
    XYSTRING(75, 3, "0123456789", 15, 0);
    EXPECT_EQ(screen->text_at(75, 3, 6), "012345");
    EXPECT_EQ(screen->text_at(1, 4, 4), "6789");
    EXPECT_EQ(drawn(), 10);

    SetUp();
    XYSTRING(75, 25, "0123456789", 15, 0);
    EXPECT_EQ(screen->text_at(75, 25, 6), "012345");
    EXPECT_EQ(drawn(), 6);

    // A 255-character text from the last cell draws one cell.
    SetUp();
    XYSTRING(80, 25, std::string(300, 'x'), 15, 0);
    EXPECT_EQ(drawn(), 1);
}

TEST_F(VideoTest, XyStringOutsideTheScreenDrawsNothing) {
    const struct {
        uint8_t x, y;
        const char* s;
    } cases[] = {
        {0, 5, "text"}, {81, 5, "text"}, {5, 0, "text"}, {5, 26, "text"}, {5, 5, ""}, {255, 255, "x"},
    };
    for (const auto& c : cases) {
        XYSTRING(c.x, c.y, c.s, 15, 0);
        EXPECT_EQ(drawn(), 0) << "x=" << int(c.x) << " y=" << int(c.y);
    }
}

TEST_F(VideoTest, CenterPlacesTextAroundColumnForty) {
    CENTER(12, " ZEMPRAX.EXE V0.01A  MIDI UTILITY ", 8, 7);  // 34 characters
    EXPECT_EQ(screen->ch(22, 12), '.');
    EXPECT_EQ(screen->ch(23, 12), ' ');
    EXPECT_EQ(screen->ch(24, 12), 'Z');
    EXPECT_EQ(screen->ch(56, 12), ' ');
    EXPECT_EQ(screen->attr(56, 12), 0x78);
    EXPECT_EQ(screen->ch(57, 12), '.');

    CENTER(2, "Checking MIDI 401 card...", 15, 0);  // 25 characters
    EXPECT_EQ(screen->ch(27, 2), '.');
    EXPECT_EQ(screen->ch(28, 2), 'C');

    CENTER(1, "x", 15, 0);  // column 40 - 0
    EXPECT_EQ(screen->ch(40, 1), 'x');
}

TEST_F(VideoTest, CenterOfEightyOrMoreCharactersDrawsNothing) {
    for (int len : {80, 81, 82, 160, 255}) {
        CENTER(5, std::string(len, 'x'), 15, 0);
        EXPECT_EQ(drawn(), 0) << len;
    }
    CENTER(5, std::string(79, 'x'), 15, 0);  // column 1
    EXPECT_EQ(screen->ch(1, 5), 'x');
    EXPECT_EQ(screen->ch(79, 5), 'x');
    EXPECT_EQ(drawn(), 79);
}

TEST_F(VideoTest, Box2DrawsADoubleFrameAndLeavesTheInside) {
    BOX2(13, 4, 63, 21, 15, 0);
    EXPECT_EQ(screen->ch(13, 4), 0xC9);
    EXPECT_EQ(screen->ch(63, 4), 0xBB);
    EXPECT_EQ(screen->ch(13, 21), 0xC8);
    EXPECT_EQ(screen->ch(63, 21), 0xBC);
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = 1; x <= 80; ++x) {
        top += screen->ch(x, 4) == 0xCD;
        bottom += screen->ch(x, 21) == 0xCD;
    }
    for (int y = 1; y <= 25; ++y) {
        left += screen->ch(13, y) == 0xBA;
        right += screen->ch(63, y) == 0xBA;
    }
    EXPECT_EQ(top, 49);
    EXPECT_EQ(bottom, 49);
    EXPECT_EQ(left, 16);
    EXPECT_EQ(right, 16);
    EXPECT_EQ(drawn(), 4 + 2 * 49 + 2 * 16);
    EXPECT_EQ(screen->attr(40, 21), 0x0F);
    EXPECT_EQ(screen->ch(40, 10), '.');
    // Box-drawing characters come out as such.
    EXPECT_EQ(screen->text_at(13, 4, 2), "\u2554\u2550");
}

TEST_F(VideoTest, Box2RejectsBoxesOffTheScreenOrTooSmall) {
    const struct {
        uint8_t x1, y1, x2, y2;
    } cases[] = {
        {10, 5, 11, 9},  // two columns wide
        {10, 5, 20, 6},  // two rows high
        {20, 5, 10, 9},  // corners the wrong way round
        {0, 5, 10, 9},  {1, 0, 10, 9}, {70, 5, 81, 9}, {1, 20, 10, 26},
    };
    for (const auto& c : cases) {
        BOX2(c.x1, c.y1, c.x2, c.y2, 15, 0);
        EXPECT_EQ(drawn(), 0) << int(c.x1) << "," << int(c.y1) << "," << int(c.x2) << "," << int(c.y2);
    }
    BOX2(1, 1, 80, 25, 4, 0);  // the whole screen is allowed
    EXPECT_EQ(screen->ch(80, 25), 0xBC);
    EXPECT_EQ(screen->ch(1, 25), 0xC8);
}

TEST_F(VideoTest, HorStrAndVerStrSkipCellsOffTheScreen) {
    HORSTR(78, 3, 5, 15, 0, '*');
    EXPECT_EQ(screen->text_at(78, 3, 3), "***");
    EXPECT_EQ(screen->ch(1, 4), '.');  // no wrap: each cell is tested on its own
    EXPECT_EQ(drawn(), 3);
    VERSTR(2, 23, 5, 15, 0, '#');
    EXPECT_EQ(screen->ch(2, 25), '#');
    EXPECT_EQ(drawn(), 6);
    HORSTR(5, 5, 0, 15, 0, '*');
    EXPECT_EQ(drawn(), 6);
    // Runs that pass position 255 do not come round to the start of the row or column.
    HORSTR(200, 7, 80, 15, 0, '*');
    VERSTR(9, 240, 40, 15, 0, '#');
    EXPECT_EQ(drawn(), 6);
}

TEST_F(VideoTest, WholeScreenImagesRoundTrip) {
    XYSTRING(1, 1, "top left", 14, 1);
    XYSTRING(73, 25, "bottom!!", 9, 0);
    SCREENS image{};
    READSCR(image);
    EXPECT_EQ(image.POSITION[0][0].CH, 't');
    EXPECT_EQ(image.POSITION[0][0].AT, 0x1E);
    EXPECT_EQ(image.POSITION[24][79].CH, '!');
    EXPECT_EQ(image.POSITION[24][79].AT, 0x09);

    for (int y = 1; y <= 25; ++y) HORSTR(1, static_cast<uint8_t>(y), 80, 0, 0, ' ');
    image.POSITION[12][40] = {0xB2, 0x4F};
    WRITESCR(image);
    EXPECT_EQ(screen->text_at(1, 1, 8), "top left");
    EXPECT_EQ(screen->ch(41, 13), 0xB2);
    EXPECT_EQ(screen->attr(41, 13), 0x4F);
    EXPECT_EQ(screen->ch(2, 2), '.');
}

TEST_F(VideoTest, CursorShapes) {
    CURSOROFF();
    EXPECT_EQ(pc::cursor_start(), 0x20);
    EXPECT_EQ(pc::cursor_end(), 0x20);
    EXPECT_FALSE(screen->cursor_visible());
    CURSORSMALL();
    EXPECT_EQ(pc::cursor_start(), 6);
    EXPECT_EQ(pc::cursor_end(), 7);
    EXPECT_TRUE(screen->cursor_visible());
    CURSORBIG();
    EXPECT_EQ(pc::cursor_start(), 0);
    EXPECT_EQ(pc::cursor_end(), 7);
    EXPECT_TRUE(screen->cursor_visible());
}

// A status port that plays a script of values and notes, at every read, the
// interrupt flag and what the first cell of the screen holds.
struct ScriptedStatus : pc::PortDevice {
    std::vector<uint8_t> values;
    size_t next = 0;
    struct Read {
        bool interrupts;
        uint8_t cell0;
    };
    std::vector<Read> reads;
    uint8_t in(uint16_t) override {
        reads.push_back({pc::interrupts_enabled(), pc::video_memory()[0]});
        return next < values.size() ? values[next++] : 0x09;
    }
    void out(uint16_t, uint8_t) override {}
};

TEST_F(VideoTest, ColourWritesWaitForTheNextRetraceWithInterruptsOff) {
    ScriptedStatus port;
    // A retrace already running (bit 0 twice), then display (0), then display
    // again, then the start of a vertical retrace (bit 3 alone).
    port.values = {0x01, 0x01, 0x00, 0x00, 0x08};
    pc::map_ports(0x3DA, 1, &port);
    XYSTRING(1, 1, "Z", 15, 0);
    pc::unmap_ports(0x3DA, 1);

    ASSERT_EQ(port.reads.size(), 5u);
    // The wait for the running retrace to pass is made with interrupts on...
    EXPECT_TRUE(port.reads[0].interrupts);
    EXPECT_TRUE(port.reads[1].interrupts);
    EXPECT_TRUE(port.reads[2].interrupts);
    // ...the wait for the next retrace with interrupts off, and the cell is
    // written only after it.
    EXPECT_FALSE(port.reads[3].interrupts);
    EXPECT_FALSE(port.reads[4].interrupts);
    EXPECT_EQ(port.reads[4].cell0, '.');
    EXPECT_EQ(screen->ch(1, 1), 'Z');
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST_F(VideoTest, ColourReadsWaitForTheHorizontalRetraceOnly) {
    ScriptedStatus port;
    // Running retrace, then display, then a vertical-retrace flag without bit 0
    // (not enough for a read), then bit 0.
    port.values = {0x01, 0x00, 0x08, 0x01};
    pc::map_ports(0x3DA, 1, &port);
    SCREENCHARS cell{};
    GETSCREEN(0, &cell, 1);
    pc::unmap_ports(0x3DA, 1);
    ASSERT_EQ(port.reads.size(), 4u);
    EXPECT_TRUE(port.reads[0].interrupts);
    EXPECT_TRUE(port.reads[1].interrupts);
    EXPECT_FALSE(port.reads[2].interrupts);
    EXPECT_FALSE(port.reads[3].interrupts);
    EXPECT_EQ(cell.CH, '.');
    EXPECT_EQ(cell.AT, 0x07);
    EXPECT_TRUE(pc::interrupts_enabled());
}

}  // namespace
