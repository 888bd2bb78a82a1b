// PRINTU: the printer on LPT1, and the commands of the Print menu.
#pragma once
#include <cstdint>

#include "pc/dos.h"
#include "pc/printer.h"
#include "pc/shortstring.h"

extern pc::dos::TextFile LST;        // the printer channel, opened on "LPT1" at start-up
extern pc::printer::Registers REGS;  // the registers of the last BIOS printer call

void PRINTU_INIT();  // the module's start-up step
bool PRINTEROK(ShortString& text);
void BIOSINITPRINTER();
void ELITE();
void CONDENSED();
void ITALIC();
void DOUBLESTRIKE();
void EMPHASIZE();
// These two return false when the printer did not take what was written.
bool LINEFEED(int16_t n);
bool FORMFEED();

void SETUPPROC();        // "Setup"
void LINEFEEDPROC();     // "Linefeed"
void FORMFEEDPROC();     // "Formfeed"
void FILETOPRINTPROC();  // "File"
