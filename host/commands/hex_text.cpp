#include "host/commands/hex_text.h"

#include <cctype>

namespace host::commands {

std::string quoted(const std::string& text) {
    constexpr size_t kMost = 40;
    if (text.size() <= kMost) return "\"" + text + "\"";
    return "\"" + text.substr(0, kMost - 3) + "...\" (" + std::to_string(text.size()) + " characters)";
}

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    size_t i = 0;
    auto digit = [](char ch) {
        const int c = std::tolower(static_cast<unsigned char>(ch));
        return std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    };
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ',') ++end;
        const std::string token = text.substr(i, end - i);
        std::string digits = token;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
        bool good = digits.size() % 2 == 0;
        for (char ch : digits) good = good && digit(ch) >= 0;
        if (!good) {
            error = quoted(token) + " is not bytes of two hexadecimal digits";
            return false;
        }
        for (size_t k = 0; k < digits.size(); k += 2)
            out.push_back(static_cast<uint8_t>(digit(digits[k]) * 16 + digit(digits[k + 1])));
        i = end;
    }
    if (out.empty()) {
        error = "no bytes in " + quoted(text);
        return false;
    }
    if (out[0] < 0x80) {
        error = "\"" + text + "\" must start with a status byte (80 to FF), e.g. F0 for System Exclusive";
        return false;
    }
    return true;
}

bool parse_hex_message(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
    if (!parse_hex_bytes(text, out, error)) {
        error = "the message: " + error;
        return false;
    }
    if (out[0] == 0xF0) {
        bool good = out.size() >= 2 && out.back() == 0xF7;
        for (size_t k = 1; good && k + 1 < out.size(); ++k) good = out[k] < 0x80;
        if (!good) {
            error = "a System Exclusive message is F0, data bytes (00 to 7F), then F7";
            return false;
        }
    }
    return true;
}

}  // namespace host::commands
