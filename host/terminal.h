// The terminal front end: shows the PC's 80 x 25 text screen in a terminal
// through ncursesw and turns terminal keys into BIOS keystrokes.
#pragma once
#include <cstdint>
#include <string>

#include "pc/console.h"

namespace host {

class Terminal : public pc::FrontEnd {
public:
    ~Terminal() override;
    void refresh(bool force) override;
    void wait_input(int timeout_ms) override;
    void take_typed_keys() override;
    void bell() override;
    void suspend() override;
    void resume() override;

    // How the sixteen PC colours are shown: "vga" (palette set to the exact VGA
    // colours), "256" (nearest of the 256-colour cube), "16" or "8" (with bold
    // for bright foregrounds). For diagnostics.
    const char* colour_mode() const;

private:
    friend Terminal* install_terminal(std::string& error);
    Terminal() = default;
    bool start(std::string& error);
};

// Puts the terminal into full-screen mode and makes it the machine's front end.
// Fails with a message (and changes nothing) when standard input or output is
// not a terminal or the terminal type is unknown. The terminal is restored by
// an exit hook, on SIGTERM, SIGHUP and SIGINT (which end the program in order at
// its next delivery point) and, as far as can be done, on a crash.
Terminal* install_terminal(std::string& error);
// The same, printing the message to standard error.
Terminal* install_terminal();

}  // namespace host
