// VIDEO: direct access to the text screen as character/attribute cells.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/shortstring.h"

// Treats the text screen as 25 rows of 80 cells, with calls that copy runs of cells to and from
// video memory, draw text and boxes, and shape the cursor. VIDEO_INIT picks STYPE and VIDSEG from
// the video mode, and the copies depend on both.
enum SCREENTYPE : uint8_t { MONO = 0, COLOR = 1 };

struct SCREENCHARS {
    uint8_t CH;
    uint8_t AT;
};

struct SCREENS {
    SCREENCHARS POSITION[25][80];  // [row][column], 0-based here; 4000 bytes
    uint8_t X;
    uint8_t Y;
};

extern SCREENTYPE STYPE;
extern uint16_t VIDSEG;

void VIDEO_INIT();  // the module's start-up step

// Cells count from 0 row by row, so column 1 of row 2 is cell 80.
void SHOWSCREEN(const SCREENCHARS* source, uint16_t dest_cell, uint16_t count);
void GETSCREEN(uint16_t source_cell, SCREENCHARS* dest, uint16_t count);
void READSCR(SCREENS& image);
void WRITESCR(const SCREENS& image);
void XYSTRING(uint8_t x, uint8_t y, std::string_view s, uint8_t fg, uint8_t bg);
void HORSTR(uint8_t x, uint8_t y, uint8_t n, uint8_t fg, uint8_t bg, char c);
void VERSTR(uint8_t x, uint8_t y, uint8_t n, uint8_t fg, uint8_t bg, char c);
void BOX2(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fg, uint8_t bg);
void CENTER(uint8_t y, std::string_view s, uint8_t fg, uint8_t bg);
void CURSOROFF();
void CURSORSMALL();
void CURSORBIG();
