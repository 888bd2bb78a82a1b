/*
 * Builds the strings that keep, change and put back the window title; writing them out is left to
 * the caller. Until choose() has run, they all come out empty.
 */
#include "host/terminal/title.h"

namespace host::term {

void WindowTitle::choose(const Caps& caps) {
    tsl_ = caps.tsl;
    fsl_ = caps.fsl;
    dsl_ = caps.dsl;
    stack_ = caps.xterm_title;
    // The text goes between these two strings, so one alone will not do.
    if (!tsl_.empty() && !fsl_.empty())
        method_ = Method::StatusLine;
    else if (caps.xterm_title)
        method_ = Method::Xterm;
    else
        method_ = Method::None;
}

std::string WindowTitle::save() const { return available() && stack_ ? "\033[22;2t" : ""; }

std::string WindowTitle::set(std::string_view text) const {
    std::string clean;
    for (char c : text)
        if (uint8_t(c) >= 0x20 && c != 0x7F) clean += c;  // no control codes inside the string
    switch (method_) {
        case Method::StatusLine:
            return tsl_ + clean + fsl_;
        case Method::Xterm:
            return "\033]2;" + clean + "\007";
        case Method::None:
            break;
    }
    return {};
}

std::string WindowTitle::restore() const {
    if (!available()) return {};
    // The stack wins over dsl, whichever method sets the title.
    if (stack_) return "\033[23;2t";
    return dsl_;
}

}  // namespace host::term
