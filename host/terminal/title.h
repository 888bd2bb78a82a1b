// The terminal's window title: the status line strings where the terminal's
// description has them (tsl, fsl), the xterm title (OSC 2) where the terminal
// takes that, nothing where it has no title. The title found is kept on the
// terminal's title stack where it has one, and put back at the end.
#pragma once
#include <string>
#include <string_view>

#include "host/terminal/caps.h"

namespace host::term {

class WindowTitle {
public:
    void choose(const Caps& caps);
    bool available() const { return method_ != Method::None; }
    std::string save() const;  // on entering full-screen mode
    std::string set(std::string_view text) const;
    std::string restore() const;  // on leaving it

private:
    enum class Method { None, StatusLine, Xterm } method_ = Method::None;
    bool stack_ = false;  // xterm's title stack (CSI 22 t, CSI 23 t)
    std::string tsl_, fsl_, dsl_;
};

}  // namespace host::term
