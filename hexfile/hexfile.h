// HEX text files: the format's conversions, the viewer and the compare (the
// format itself, its rules and scans, is formats/hex.h).
#pragma once
#include <cstdint>

#include "pc/dos.h"
#include "pc/shortstring.h"

// The capture file's 513-character buffer.
extern char TEXTBUFFER[513];

ShortString TOHEX(uint16_t b);             // two upper-case hex digits of the low byte
ShortString BYTETOBIN(uint8_t b);          // eight characters '0'/'1', most significant first
uint16_t HEXTOWORD(const ShortString& s);  // up to four hex characters to a word

// The writing rule of a HEX text file, one byte at a time: TOHEX of the byte
// and a blank, then the line end 0x0D when this group closes its line (the
// byte is F7, or linecounter is 15). linecounter counts the groups since the
// last line end (0 for a new file) and is kept up to date. Puts the characters
// into text and returns their number: 3, or 4 when the line ends.
int HEXGROUPTEXT(uint8_t b, int16_t& linecounter, char text[4]);

// The group-by-group reading rule of a HEX text file open for input: skips every
// character of code 0x20 or below except 0x1A; false when the file is finished
// (its physical end or a 0x1A comes first: the 0x1A and what follows are never
// read). Otherwise reads one group of up to two characters, stopping early before
// a 0x0D, before a 0x1A and at the physical end, and returns true.
bool HEXREADGROUP(pc::dos::TextFile& f, ShortString& group);
// The same, giving the group's byte: the low 8 bits of HEXTOWORD of the group.
bool HEXREADBYTE(pc::dos::TextFile& f, uint8_t& byte);

void HEXTRAKLENS();  // "HEX Trak Lens"
void TRAKLENSFILE(const ShortString& name);
// Number of text lines of the file (0 when it cannot be opened). Also keeps the
// file position of the start of every page for the viewer that asked.
int32_t TEXTFILESIZE(const ShortString& name);
void COMPAREHEXFILE();  // "Compare Files"

// The viewer's page-buffer refills of the last TRAKLENSFILE run, and the lines
// they read: for measuring how much of the file a move reads.
struct TRAKLENSSTATS {
    int32_t REFILLS;
    int64_t LINESREAD;
};
extern TRAKLENSSTATS TRAKLENSSTAT;

// The whole-file scans (the viewer's line count, the compare's stretches of
// equal text: formats/hex.h) use the widest vector instructions the processor
// has; false keeps them to those every processor of its kind has. For tests.
extern bool& HEXSCANWIDE;
