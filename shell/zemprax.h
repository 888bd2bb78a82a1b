// The main program: start-up, the menus, and the way out. Returns the exit code.
#pragma once
int ZEMPRAX();
// Its start-up, before the card is looked for: the units started, the screen
// cleared white on black, the cursor off (what every command finds; a test
// that runs one command alone starts with it too).
void STARTUP();

#include "shell/menuu.h"

// The pull-down menus of the main program.
extern MENUTYPE MIDIGENERALMENU;
extern MENUTYPE PRINTMENU;
extern MENUTYPE ADJUSTMENU;

void DEFINEBARMENU();
void DEFINEMIDIGENERALMENU();
void DEFINEPRINTMENU();
void DEFINEADJUSTMENU();
void MIDIGENERALMENUPROC();
void PRINTMENUPROC();
void ADJUSTMENUPROC();
void NULLPROC();  // Edit and Options: "Routine not implemented yet..."
void EXITPROC();  // Quit: resets the card and ends the menus
