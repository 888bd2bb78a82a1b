// Length-prefixed strings of at most 255 characters, as the application uses them.
// Cell 0 holds the length; cells 1..255 hold the characters. Shortening a string or
// assigning a shorter text changes only the length: the cells beyond keep what they
// held (the line editor relies on that).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct ShortString {
    unsigned char s[256] = {};

    ShortString() = default;
    ShortString(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose

    int length() const { return s[0]; }
    void set_length(int n) { s[0] = static_cast<unsigned char>(n < 0 ? 0 : (n > 255 ? 255 : n)); }
    bool empty() const { return s[0] == 0; }

    // 1-based cell access, as the application's algorithms name the characters.
    unsigned char& operator[](int i) { return s[i]; }
    unsigned char operator[](int i) const { return s[i]; }

    // Copies the text into cells 1.. and sets the length; cells past it stay.
    void assign(std::string_view text) {
        size_t n = text.size() > 255 ? 255 : text.size();
        std::memcpy(s + 1, text.data(), n);
        s[0] = static_cast<unsigned char>(n);
    }
    ShortString& operator=(std::string_view text) {
        assign(text);
        return *this;
    }

    std::string_view view() const { return {reinterpret_cast<const char*>(s + 1), s[0]}; }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
};
