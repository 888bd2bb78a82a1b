// Upper case as the PC's system has it: only a to z change (the accented
// letters of code page 437 stay as they are). The program's "upper-case a
// character", DOS names (drive letters, file names matched without regard to
// case, environment names) and the keyboard's letters all follow this rule.
#pragma once
#include <string_view>

namespace pc {

inline char upcase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

}  // namespace pc
