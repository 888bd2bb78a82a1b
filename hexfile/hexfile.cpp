#include "hexfile/hexfile.h"

char TEXTBUFFER[513];

ShortString TOHEX(uint16_t b) {
    static const char digits[] = "0123456789ABCDEF";
    char t[2] = {digits[(b >> 4) & 15], digits[b & 15]};
    return ShortString(std::string_view(t, 2));
}
ShortString BYTETOBIN(uint8_t b) {
    char t[8];
    for (int i = 0; i < 8; ++i) t[i] = (b & (0x80 >> i)) ? '1' : '0';
    return ShortString(std::string_view(t, 8));
}
uint16_t HEXTOWORD(const ShortString& s) { (void)s; return 0; }
void HEXTRAKLENS() {}
void TRAKLENSFILE(const ShortString& name) { (void)name; }
int32_t TEXTFILESIZE(const ShortString& name) { (void)name; return 0; }
void COMPAREHEXFILE() {}
