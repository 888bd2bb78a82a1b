// Code page 437, the PC's character set, and Unicode.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace host {
char32_t cp437_to_unicode(uint8_t c);
std::string cp437_to_utf8(std::string_view cp437);
// The code page 437 code of a typed Unicode character; -1 when there is none.
int unicode_to_cp437(char32_t u);
}  // namespace host
