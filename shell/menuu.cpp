// MENUU: the menu engine.
#include "shell/menuu.h"

#include "pc/chars.h"

// Runs a menu bar and the pull-downs it opens. Cells are drawn into a menu's own image, WSCR, and
// the whole image then goes to WRITESCR, so a menu repaints itself after an item has overwritten
// the screen. STARTMENU loops on the bar; an item's procedure may enter GENERALMENUPROC, which can
// nest in the same way. Setting EXITMENU ends each of these loops on the way out. The colour
// globals are read at drawing time, so they must be set before a menu starts.
MENUTYPE MAINBARMENU;
bool EXITMENU = false;
int16_t I = 0;
uint8_t BCOLOR = 0;
uint8_t BNORM = 0;
uint8_t BCHARHI = 0;
uint8_t BSELECT = 0;

namespace MENUU {
char CH = 0;
bool FK = false;
}  // namespace MENUU

namespace {

SCREENCHARS& cell(SCREENS& image, int x, int y) { return image.POSITION[y - 1][x - 1]; }

bool on_screen(int x, int y) { return x >= 1 && x <= 80 && y >= 1 && y <= 25; }

// Drops cells that lie off the 80 by 25 screen instead of indexing outside POSITION. MENUBOX needs
// this: an area starting at column 1 has its frame at column 0.
void put(SCREENS& image, int x, int y, uint8_t ch, uint8_t at) {
    if (on_screen(x, y)) cell(image, x, y) = {ch, at};
}

// Draws the row of item n, selected or not, into the image.
void draw_item_row(MENUTYPE& menu, int n, bool selected) {
    if (n < 1 || n > 15) return;
    const int row = menu.Y1 + n - 1;
    const ShortString& label = menu.ITEM[n - 1].ITEMLABEL;
    // Column X1 is a blank margin and the label starts at X1 + 1.
    put(menu.WSCR, menu.X1, row, 0, selected ? BSELECT : BNORM);
    for (int x = menu.X1 + 1, j = 1; x <= menu.X2; ++x, ++j) {
        // Cells beyond the label's length may hold old characters, so 0 is drawn there, which also
        // carries the row's colour on to X2.
        const uint8_t ch = j <= label.length() ? label[j] : 0;
        uint8_t at = BNORM;
        if (selected)
            at = BSELECT;
        else if (j == 1 && label.length() >= 1)
            at = BCHARHI;
        put(menu.WSCR, x, row, ch, at);
    }
}

void run_item(MENUTYPE& menu, int n) {
    if (n < 1 || n > 15) return;
    if (MENUPROC proc = menu.ITEM[n - 1].NEXTPROC) proc();
}

}  // namespace

// Only ch is upper-cased, so a label that starts in lower case is not found. When labels share a
// first letter, the lowest item wins.
int FIRSTLETTER(MENUTYPE& menu, char ch) {
    ch = pc::upcase(ch);
    for (I = 1; I <= menu.MAXMENULABELS; ++I) {
        const ShortString& label = menu.ITEM[I - 1].ITEMLABEL;
        if (label.length() >= 1 && label[1] == static_cast<unsigned char>(ch)) return I;
    }
    return 0;
}

void UPDATEBAR(MENUTYPE& menu) {
    for (int x = 1; x <= 80; ++x) cell(menu.WSCR, x, 1) = {0, BNORM};
    int a = 0;
    for (int i = 1; i <= menu.MAXMENULABELS; ++i) {
        // Five blank columns precede each label: "General Midi" takes columns 6 to 17 and "Print"
        // 23 to 27.
        a += 5;
        const ShortString& label = menu.ITEM[i - 1].ITEMLABEL;
        for (int j = 1; j <= label.length(); ++j) {
            ++a;
            uint8_t at = BNORM;
            if (i == menu.MENUSELECTION)
                at = BSELECT;
            else if (j == 1)
                at = BCHARHI;
            put(menu.WSCR, a, 1, label[j], at);
        }
    }
    WRITESCR(menu.WSCR);
}

void HIGHLIGHTMENLINE(MENUTYPE& menu, int n) { draw_item_row(menu, n, true); }

void UNHIGHLIGHTMENLINE(MENUTYPE& menu, int n) { draw_item_row(menu, n, false); }

void SHOWMENU(MENUTYPE& menu) {
    // The rows Y1 to Y2, not MAXMENULABELS, decide how many items are drawn.
    for (int n = 1; menu.Y1 + n - 1 <= menu.Y2; ++n) draw_item_row(menu, n, n == menu.MENUSELECTION);
    WRITESCR(menu.WSCR);
}

void MENUBOX(SCREENS& image, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t attribute) {
    put(image, x1 - 1, y1 - 1, 0xC9, attribute);
    for (int x = x1; x <= x2; ++x) put(image, x, y1 - 1, 0xCD, attribute);
    put(image, x2 + 1, y1 - 1, 0xBB, attribute);
    for (int y = y1; y <= y2; ++y) put(image, x2 + 1, y, 0xBA, attribute);
    put(image, x2 + 1, y2 + 1, 0xBC, attribute);
    for (int x = x2; x >= x1; --x) put(image, x, y2 + 1, 0xCD, attribute);
    put(image, x1 - 1, y2 + 1, 0xC8, attribute);
    for (int y = y2; y >= y1; --y) put(image, x1 - 1, y, 0xBA, attribute);
}

void GETMENSELECTION(MENUTYPE& menu, char& ch, bool& fk) {
    HIGHLIGHTMENLINE(menu, menu.MENUSELECTION);
    WRITESCR(menu.WSCR);
    INKEY(ch, fk, menu.KEY);
    // Changes the image only; the screen keeps the highlight until the next WRITESCR. It has to
    // come before the selection moves, or the old row would stay highlighted in the image.
    UNHIGHLIGHTMENLINE(menu, menu.MENUSELECTION);
    if (menu.KEY == DOWNARROW) {
        menu.MENUSELECTION = menu.MENUSELECTION >= menu.MAXMENULABELS ? 1 : menu.MENUSELECTION + 1;
    } else if (menu.KEY == UPARROW) {
        menu.MENUSELECTION = menu.MENUSELECTION <= 1 ? menu.MAXMENULABELS : menu.MENUSELECTION - 1;
    }
}

void GENERALMENUPROC(MENUTYPE& menu) {
    READSCR(menu.WSCR);
    MENUBOX(menu.WSCR, menu.X1, menu.Y1, menu.X2, menu.Y2, BCOLOR);
    SHOWMENU(menu);
    do {
        GETMENSELECTION(menu, MENUU::CH, MENUU::FK);
        // KEY belongs to each menu: Escape in a nested menu leaves this one's KEY at
        // CARRIAGERETURN, so only the inner menu closes.
        if (menu.KEY == CARRIAGERETURN) {
            run_item(menu, menu.MENUSELECTION);
        } else if (menu.KEY == TEXTKEY || menu.KEY == NUMBERKEY) {
            if (int i = FIRSTLETTER(menu, MENUU::CH)) {
                menu.MENUSELECTION = static_cast<uint8_t>(i);
                run_item(menu, i);
            }
        }
    } while (menu.KEY != ESCAPEKEY && menu.KEY != LEFTARROW && menu.KEY != RIGHTARROW && !EXITMENU);
}

void STARTMENU() {
    CURSOROFF();
    EXITMENU = false;
    MENUTYPE& bar = MAINBARMENU;
    do {
        UPDATEBAR(bar);
        INKEY(MENUU::CH, MENUU::FK, bar.KEY);
        switch (bar.KEY) {
            case RIGHTARROW:
                bar.MENUSELECTION = bar.MENUSELECTION >= bar.MAXMENULABELS ? 1 : bar.MENUSELECTION + 1;
                break;
            case LEFTARROW:
                bar.MENUSELECTION = bar.MENUSELECTION <= 1 ? bar.MAXMENULABELS : bar.MENUSELECTION - 1;
                break;
            case CARRIAGERETURN:
            case DOWNARROW:
                run_item(bar, bar.MENUSELECTION);
                break;
            case TEXTKEY:
                if (int i = FIRSTLETTER(bar, MENUU::CH)) {
                    bar.MENUSELECTION = static_cast<uint8_t>(i);
                    // The bar is redrawn with the new selection before the item runs, because a
                    // pull-down reads the screen as its background.
                    UPDATEBAR(bar);
                    run_item(bar, i);
                }
                break;
            default:
                break;
        }
    } while (!EXITMENU);
    CURSORSMALL();
}
