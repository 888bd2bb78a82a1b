// MENUU: the menu engine. A menu bar on row 1 and pull-down menus below it; each
// item holds a parameterless procedure, run when the item is chosen.
#pragma once
#include <cstdint>

#include "pc/shortstring.h"
#include "units/keybrd.h"
#include "units/video.h"

using MENUPROC = void (*)();

struct MENUITEM {
    ShortString ITEMLABEL;  // at most 40 characters
    MENUPROC NEXTPROC;
};

struct MENUTYPE {
    MENUITEM ITEM[15];       // items 1..15 are ITEM[0]..ITEM[14]
    uint8_t X1, Y1, X2, Y2;  // item area of a pull-down (0 on the bar)
    uint8_t MAXMENULABELS;   // items in use, 1..15
    uint8_t MENUSELECTION;   // current item, 1..MAXMENULABELS
    KEYTYPE KEY;             // class of the last key read by this menu
    SCREENS WSCR;            // the menu's screen image
};

using MENUPTR = MENUTYPE*;

extern MENUTYPE MAINBARMENU;
extern bool EXITMENU;
extern int16_t I;
extern uint8_t BCOLOR;
extern uint8_t BNORM;
extern uint8_t BCHARHI;
extern uint8_t BSELECT;

// The engine's own last key, apart from the main program's CH and FK.
namespace MENUU {
extern char CH;
extern bool FK;
}  // namespace MENUU

void STARTMENU();
void GENERALMENUPROC(MENUTYPE& menu);
void UPDATEBAR(MENUTYPE& menu);
void SHOWMENU(MENUTYPE& menu);
void HIGHLIGHTMENLINE(MENUTYPE& menu, int n);
void UNHIGHLIGHTMENLINE(MENUTYPE& menu, int n);
void MENUBOX(SCREENS& image, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t attribute);
void GETMENSELECTION(MENUTYPE& menu, char& ch, bool& fk);
// The first-letter search: the item whose label starts with ch (upper-cased),
// 0 when none does. Steps the global I.
int FIRSTLETTER(MENUTYPE& menu, char ch);
