// Bytes given on the command line in hex (send --hex, request): two
// hexadecimal digits a byte, with blanks or commas between bytes if wanted
// ("F0 43 20 09 F7", "F0432009F7", "0xF0,0x43,...").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::commands {

// The bytes; false with a message when the text is not bytes in hex, is
// empty, or does not start with a status byte.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out, std::string& error);
// The same for one message (request): a System Exclusive one must be whole
// (F0, data bytes, F7).
bool parse_hex_message(const std::string& text, std::vector<uint8_t>& out, std::string& error);
// Text from the command line as a message quotes it: in double quotes, and
// no longer than a line (a long text cut, "..." after it).
std::string quoted(const std::string& text);

}  // namespace host::commands
