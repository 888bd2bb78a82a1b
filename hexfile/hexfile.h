// HEX text files: the format's conversions, the viewer and the compare.
#pragma once
#include <cstdint>

#include "pc/shortstring.h"

// The capture file's 513-character buffer.
extern char TEXTBUFFER[513];

ShortString TOHEX(uint16_t b);            // two upper-case hex digits of the low byte
ShortString BYTETOBIN(uint8_t b);         // eight characters '0'/'1', most significant first
uint16_t HEXTOWORD(const ShortString& s); // up to four hex characters to a word

void HEXTRAKLENS();                       // "HEX Trak Lens"
void TRAKLENSFILE(const ShortString& name);
int32_t TEXTFILESIZE(const ShortString& name);
void COMPAREHEXFILE();                    // "Compare Files"
