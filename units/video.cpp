// VIDEO: the text screen as character/attribute cells, written and read
// directly in the video buffer. On a colour adapter every cell is moved during a
// display retrace, with interrupts off for that one access, so the adapter
// shows no snow.
#include "units/video.h"

#include <cstring>

#include "pc/console.h"
#include "pc/machine.h"

SCREENTYPE STYPE = COLOR;
uint16_t VIDSEG = 0xB800;

namespace {

constexpr uint16_t kCells = 2000;
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kRetrace = 0x01;
constexpr uint8_t kVerticalRetrace = 0x08;

uint8_t* video_cell(uint16_t cell) { return pc::video_segment(VIDSEG) + 2 * cell; }

uint8_t attribute(uint8_t fg, uint8_t bg) { return static_cast<uint8_t>(fg | (bg << 4)); }

// Keeps a copy inside the 2000 cells of the buffer.
uint16_t clip(uint16_t first, uint16_t count) {
    if (first >= kCells) return 0;
    return count > kCells - first ? static_cast<uint16_t>(kCells - first) : count;
}

}  // namespace

void VIDEO_INIT() {
    if (pc::bios_video_mode() == 7) {
        STYPE = MONO;
        VIDSEG = 0xB000;
    } else {
        STYPE = COLOR;
        VIDSEG = 0xB800;
    }
}

void SHOWSCREEN(const SCREENCHARS* source, uint16_t dest_cell, uint16_t count) {
    count = clip(dest_cell, count);
    if (count == 0) return;
    if (STYPE == MONO) {
        std::memcpy(video_cell(dest_cell), source, 2u * count);
        return;
    }
    uint16_t* dest = pc::video_cells(VIDSEG) + dest_cell;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t word = pc::video_word(source[i].CH, source[i].AT);
        // Each wait's first read apart from its loop: the usual cell is then
        // straight-line code.
        uint8_t status = pc::inb(kStatusPort);
        while (status & kRetrace) status = pc::inb(kStatusPort);
        pc::cli();
        status = pc::inb(kStatusPort);
        while (!(status & (kRetrace | kVerticalRetrace))) status = pc::inb(kStatusPort);
        dest[i] = word;
        pc::sti();
    }
}

void GETSCREEN(uint16_t source_cell, SCREENCHARS* dest, uint16_t count) {
    count = clip(source_cell, count);
    if (count == 0) return;
    const uint8_t* source = video_cell(source_cell);
    if (STYPE == MONO) {
        std::memcpy(dest, source, 2u * count);
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t status = pc::inb(kStatusPort);
        while (status & kRetrace) status = pc::inb(kStatusPort);
        pc::cli();
        status = pc::inb(kStatusPort);
        while (!(status & kRetrace)) status = pc::inb(kStatusPort);
        SCREENCHARS word{source[2 * i], source[2 * i + 1]};
        pc::sti();
        dest[i] = word;
    }
}

void READSCR(SCREENS& image) { GETSCREEN(0, &image.POSITION[0][0], kCells); }

void WRITESCR(const SCREENS& image) { SHOWSCREEN(&image.POSITION[0][0], 0, kCells); }

void XYSTRING(uint8_t x, uint8_t y, std::string_view s, uint8_t fg, uint8_t bg) {
    if (s.empty() || x == 0 || x > 80 || y == 0 || y > 25) return;
    SCREENCHARS cells[255];
    const uint16_t n = static_cast<uint16_t>(s.size() > 255 ? 255 : s.size());
    const uint8_t at = attribute(fg, bg);
    for (uint16_t i = 0; i < n; ++i) cells[i] = {static_cast<uint8_t>(s[i]), at};
    SHOWSCREEN(cells, static_cast<uint16_t>((y - 1) * 80 + (x - 1)), n);
}

// Each cell goes through the range test of XYSTRING on its own. A position
// past 255 is off the screen as well: it stops the run instead of wrapping
// round to column or row 1.
void HORSTR(uint8_t x, uint8_t y, uint8_t n, uint8_t fg, uint8_t bg, char c) {
    for (int i = 0; i < n && x + i <= 255; ++i)
        XYSTRING(static_cast<uint8_t>(x + i), y, std::string_view(&c, 1), fg, bg);
}

void VERSTR(uint8_t x, uint8_t y, uint8_t n, uint8_t fg, uint8_t bg, char c) {
    for (int i = 0; i < n && y + i <= 255; ++i)
        XYSTRING(x, static_cast<uint8_t>(y + i), std::string_view(&c, 1), fg, bg);
}

void BOX2(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fg, uint8_t bg) {
    if (x1 < 1 || x2 > 80 || y1 < 1 || y2 > 25) return;
    if (int(x2) - int(x1) < 2 || int(y2) - int(y1) < 2) return;
    XYSTRING(x1, y1, "\xC9", fg, bg);
    XYSTRING(x2, y1, "\xBB", fg, bg);
    XYSTRING(x1, y2, "\xC8", fg, bg);
    XYSTRING(x2, y2, "\xBC", fg, bg);
    const uint8_t high = static_cast<uint8_t>(y2 - y1 - 1);
    const uint8_t wide = static_cast<uint8_t>(x2 - x1 - 1);
    VERSTR(x1, static_cast<uint8_t>(y1 + 1), high, fg, bg, '\xBA');
    VERSTR(x2, static_cast<uint8_t>(y1 + 1), high, fg, bg, '\xBA');
    HORSTR(static_cast<uint8_t>(x1 + 1), y1, wide, fg, bg, '\xCD');
    HORSTR(static_cast<uint8_t>(x1 + 1), y2, wide, fg, bg, '\xCD');
}

void CENTER(uint8_t y, std::string_view s, uint8_t fg, uint8_t bg) {
    const int len = static_cast<int>(s.size() > 255 ? 255 : s.size());
    XYSTRING(static_cast<uint8_t>(40 - len / 2), y, s, fg, bg);
}

void CURSOROFF() { pc::bios_set_cursor_type(0x20, 0x20); }

void CURSORSMALL() {
    if (STYPE == MONO)
        pc::bios_set_cursor_type(12, 13);
    else
        pc::bios_set_cursor_type(6, 7);
}

void CURSORBIG() {
    if (STYPE == MONO)
        pc::bios_set_cursor_type(0, 13);
    else
        pc::bios_set_cursor_type(0, 7);
}
