// ZEMPRAX: the main program. Start-up, the card check, the title screen, the
// menu tree, the not-implemented screen and Quit.
#include "shell/zemprax.h"

#include <string_view>

#include "dos/doscmd.h"
#include "hexfile/hexfile.h"
#include "mcc/mcc.h"
#include "midi/midi.h"
#include "pc/chars.h"
#include "pc/console.h"
#include "printer/printer.h"
#include "shell/menuu.h"
#include "units/keybrd.h"
#include "units/video.h"

// The main program's last-key variables.
char CH = 0;
bool FK = false;

MENUTYPE MIDIGENERALMENU;
MENUTYPE PRINTMENU;
MENUTYPE ADJUSTMENU;

namespace {

constexpr std::string_view kTitle = " ZEMPRAX.EXE V0.01A  MIDI UTILITY ";
constexpr std::string_view kBanner = " (C) 1990 Zemprax MIDI Systems Co. ";
constexpr std::string_view kBeta = "BETA TEST VERSION  -  Please report any problems you may find.";
static_assert(kTitle.size() == 34);
static_assert(kBanner.size() == 35);
static_assert(kBeta.size() == 62);

constexpr std::string_view kRevisions[4] = {
    "09/21/90   - Increased midi receive data buffer to 25K.",
    "09/22/90   - Added printing functions for .HEX files.",
    "09/22/90   - Added HEX Trak Lens under General Midi.",
    "09/23/90   - Added <ESC> ability for functions.",
};

// The title grid: 59 columns (11 to 69), rows 6 to 18. Even columns carry the
// horizontal line, odd columns the crossings.
constexpr int kGridLeft = 11, kGridRight = 69, kGridTop = 6, kGridBottom = 18;

// Works from the position alone, so a single cell can be redrawn later without reading the screen.
// Column 12 is 1 past the left edge, an odd distance, and gets the horizontal line; column 69 is
// 58 past it, so the right edge falls on a crossing.
char grid_char(int col, int row) {
    const bool first = col == kGridLeft, last = col == kGridRight;
    if (!first && !last && (col - kGridLeft) % 2 == 1) return '\xC4';
    if (row == kGridTop) return first ? '\xDA' : last ? '\xBF' : '\xC2';
    if (row == kGridBottom) return first ? '\xC0' : last ? '\xD9' : '\xC1';
    return first ? '\xC3' : last ? '\xB4' : '\xC5';
}

// The view points into buf and holds only until buf is filled again. The run must fit in 80 cells;
// the full grid takes 59.
std::string_view grid_row(int row, int from, int to, char (&buf)[80]) {
    int n = 0;
    for (int c = from; c <= to; ++c) buf[n++] = grid_char(c, row);
    return {buf, static_cast<size_t>(n)};
}

// The logo "ZEM PRAX" on rows 7 to 9: '#' a full block, '_' a lower half
// block, a blank leaves the grid. Two groups, from column 17 and column 39.
struct LogoGroup {
    int col;
    std::string_view rows[3];
};
constexpr LogoGroup kLogo[2] = {
    {17, {"_____  _____  _   _", "  _#   #___   ##_##", "_##__  #____  #   #"}},
    {39, {"____   ____   _____ _   _", "#__#   #__#   #___#  _#_ ", "#      #   #  #   # #   #"}},
};
// Equal row widths give the groups fixed spans, columns 17 to 35 and 39 to 63, which the shadow
// line on row 10 follows.
static_assert(kLogo[0].rows[0].size() == 19 && kLogo[0].rows[1].size() == 19 && kLogo[0].rows[2].size() == 19);
static_assert(kLogo[1].rows[0].size() == 25 && kLogo[1].rows[1].size() == 25 && kLogo[1].rows[2].size() == 25);

// Answers blank for any position outside the logo, so the shadow pass can ask about row 6 or a
// column left of a group without checks of its own.
char logo_at(int col, int row) {
    if (row < 7 || row > 9) return ' ';
    for (const LogoGroup& g : kLogo) {
        const int i = col - g.col;
        if (i >= 0 && i < static_cast<int>(g.rows[row - 7].size())) return g.rows[row - 7][i];
    }
    return ' ';
}

bool is_stroke(int col, int row) { return logo_at(col, row) != ' '; }

void draw_grid_cell(int col, int row, uint8_t fg) {
    const char c = grid_char(col, row);
    XYSTRING(static_cast<uint8_t>(col), static_cast<uint8_t>(row), std::string_view(&c, 1), fg, 0);
}

void draw_title_screen() {
    pc::crt::clrscr();
    char buf[80];
    for (int row = kGridTop; row <= kGridBottom; ++row)
        CENTER(static_cast<uint8_t>(row), grid_row(row, kGridLeft, kGridRight, buf), 15, 0);

    // The logo, then its shadow: the grid cells right of and below-right of the
    // strokes, again in light grey, with a full shadow line on row 10.
    for (int row = 7; row <= 9; ++row)
        for (int col = kGridLeft; col <= kGridRight; ++col) {
            const char l = logo_at(col, row);
            if (l == ' ') continue;
            const char block = l == '#' ? '\xDB' : '\xDC';
            XYSTRING(static_cast<uint8_t>(col), static_cast<uint8_t>(row), std::string_view(&block, 1), 15, 0);
        }
    // Asks the logo table, not the screen, and skips strokes so that none is overwritten. On row 7
    // the first letter ends at column 21, so column 22 turns grey.
    for (int row = 7; row <= 9; ++row)
        for (int col = kGridLeft + 1; col <= kGridRight; ++col)
            if (!is_stroke(col, row) && (is_stroke(col - 1, row) || is_stroke(col - 1, row - 1)))
                draw_grid_cell(col, row, 7);
    // Each span is that of its group moved one column right: 17 to 35 becomes 18 to 36.
    for (int col = 18; col <= 36; ++col) draw_grid_cell(col, 10, 7);
    for (int col = 40; col <= 64; ++col) draw_grid_cell(col, 10, 7);

    CENTER(12, kTitle, 8, 7);
    XYSTRING(26, 13, grid_row(13, 26, 57, buf), 7, 0);
    CENTER(15, kBanner, 8, 7);
    XYSTRING(25, 16, grid_row(16, 25, 59, buf), 7, 0);
    for (int i = 0; i < 4; ++i) XYSTRING(15, static_cast<uint8_t>(19 + i), kRevisions[i], 15, 0);
    CENTER(25, kBeta, 4, 0);
}

// n counts from 1 and must stay within 1 to 15, as it is not checked here. MAXMENULABELS is left
// alone, so the caller sets it to match.
void set_item(MENUTYPE& menu, int n, std::string_view label, MENUPROC proc) {
    menu.ITEM[n - 1].ITEMLABEL = label;
    menu.ITEM[n - 1].NEXTPROC = proc;
}

// The area holds the items only; the frame is drawn one cell outside it. It needs one row for each
// item: rows 3 to 11 for nine items.
void set_area(MENUTYPE& menu, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    menu.X1 = x1;
    menu.Y1 = y1;
    menu.X2 = x2;
    menu.Y2 = y2;
    menu.MENUSELECTION = 1;
}

}  // namespace

// Leaves the screen wiped on return; the calling menu brings its own picture back from its image.
void NULLPROC() {
    pc::crt::clrscr();
    ERRORCLICK();
    CENTER(12, "Routine not implemented yet...", 15, 0);
    CENTER(14, "Press any key", 4, 0);
    CH = pc::crt::readkey();
}

// Ends the program by flag only: the pull-down that ran this and then the bar's loop see EXITMENU
// and return in turn. The card is closed before that.
void EXITPROC() {
    pc::crt::clrscr();
    CENTER(12, "Resetting Midi Co-Processor Card...", 15, 0);
    CURSORSMALL();
    MCC_CLOSE();
    pc::crt::clrscr();
    EXITMENU = true;
}

// A MENUPROC takes no argument, so each pull-down has a wrapper that names its menu.
void MIDIGENERALMENUPROC() { GENERALMENUPROC(MIDIGENERALMENU); }
void PRINTMENUPROC() { GENERALMENUPROC(PRINTMENU); }
void ADJUSTMENUPROC() { GENERALMENUPROC(ADJUSTMENU); }

void DEFINEBARMENU() {
    MAINBARMENU = MENUTYPE{};
    set_item(MAINBARMENU, 1, "General Midi", MIDIGENERALMENUPROC);
    set_item(MAINBARMENU, 2, "Print", PRINTMENUPROC);
    set_item(MAINBARMENU, 3, "Edit", NULLPROC);
    set_item(MAINBARMENU, 4, "Options", NULLPROC);
    draw_title_screen();
    // The title screen just drawn becomes the bar's background. UPDATEBAR changes only row 1 of
    // this image, so the title comes back whenever the bar is redrawn.
    READSCR(MAINBARMENU.WSCR);
    WRITESCR(MAINBARMENU.WSCR);
    MAINBARMENU.MAXMENULABELS = 4;
    MAINBARMENU.MENUSELECTION = 1;
}

void DEFINEMIDIGENERALMENU() {
    MIDIGENERALMENU = MENUTYPE{};
    MIDIGENERALMENU.MAXMENULABELS = 9;
    set_item(MIDIGENERALMENU, 1, "Midi Reader/Saver", MIDIREADER);
    set_item(MIDIGENERALMENU, 2, "System Exclusive", MIDICOMMAND);
    set_item(MIDIGENERALMENU, 3, "Bulk Data Dump", BULKDATA);
    set_item(MIDIGENERALMENU, 4, "Compare Files", COMPAREHEXFILE);
    set_item(MIDIGENERALMENU, 5, "Program Change", PROGRAMCHANGE);
    set_item(MIDIGENERALMENU, 6, "HEX Trak Lens", HEXTRAKLENS);
    set_item(MIDIGENERALMENU, 7, "Directory Change", DIRECTORYCHANGE);
    set_item(MIDIGENERALMENU, 8, "OS Shell", OS);
    set_item(MIDIGENERALMENU, 9, "Quit   \"Zemprax\"", EXITPROC);
    // "Midi Reader/Saver" has 17 characters, exactly the cells from column 7 to 23; a longer label
    // would be cut off.
    set_area(MIDIGENERALMENU, 6, 3, 23, 11);
}

void DEFINEPRINTMENU() {
    PRINTMENU = MENUTYPE{};
    PRINTMENU.MAXMENULABELS = 3;
    set_item(PRINTMENU, 1, "Setup", SETUPPROC);
    set_item(PRINTMENU, 2, "Adjust", ADJUSTMENUPROC);
    set_item(PRINTMENU, 3, "File", FILETOPRINTPROC);
    // X1 = 22 puts the labels at column 23, where "Print" starts on the bar.
    set_area(PRINTMENU, 22, 3, 29, 5);
}

void DEFINEADJUSTMENU() {
    ADJUSTMENU = MENUTYPE{};
    ADJUSTMENU.MAXMENULABELS = 2;
    set_item(ADJUSTMENU, 1, "Linefeed", LINEFEEDPROC);
    set_item(ADJUSTMENU, 2, "Formfeed", FORMFEEDPROC);
    // The frame overlaps the right edge of the Print menu, which repaints itself from its own
    // image once this one closes.
    set_area(ADJUSTMENU, 30, 5, 38, 6);
}

void STARTUP() {
    VIDEO_INIT();
    KEYBRD_INIT();
    PRINTU_INIT();

    pc::crt::textbackground(0);
    pc::crt::textcolor(15);
    pc::crt::clrscr();
    CURSOROFF();
}

int ZEMPRAX() {
    STARTUP();
    CENTER(2, "Checking MIDI 401 card...", 15, 0);
    if (MCC_OPEN(0x330, 2) == 0) {
        CENTER(2, " A MIDI 401 Card is not installed ! ", 8, 7);
        CENTER(3, "Continue (Y/N)", 15, 0);
        do {
            CH = pc::crt::readkey();
            CH = pc::upcase(CH);
        } while (CH != 'Y' && CH != 'N');
        if (CH == 'N') {
            pc::crt::clrscr();
            CURSORSMALL();
            return 0;
        }
    }
    MCC_SET_NOSLIH();

    BCOLOR = 4;
    BSELECT = 0x78;
    BNORM = 4;
    BCHARHI = 15;

    DEFINEBARMENU();
    DEFINEMIDIGENERALMENU();
    DEFINEPRINTMENU();
    DEFINEADJUSTMENU();

    STARTMENU();

    pc::crt::textbackground(0);
    pc::crt::textcolor(15);
    pc::crt::clrscr();
    return 0;
}
