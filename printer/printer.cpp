#include "printer/printer.h"

pc::dos::TextFile LST;

void PRINTU_INIT() {}
bool PRINTEROK(ShortString& text) { text.set_length(0); return false; }
void BIOSINITPRINTER() {}
void ELITE() {}
void CONDENSED() {}
void ITALIC() {}
void DOUBLESTRIKE() {}
void EMPHASIZE() {}
void LINEFEED(int16_t n) { (void)n; }
void FORMFEED() {}
void SETUPPROC() {}
void LINEFEEDPROC() {}
void FORMFEEDPROC() {}
void FILETOPRINTPROC() {}
