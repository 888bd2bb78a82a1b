// The terminal front end: shows the PC's 80 x 25 text screen in a terminal and
// turns terminal keys into BIOS keystrokes. It is made of parts with one job
// each (host/terminal/): the terminal device, its description, the colours,
// the glyphs, a mirror of what the terminal shows, key decoding, the window
// title and the signal handling.
#pragma once
#include <cstdint>
#include <string>

#include "host/terminal/caps.h"
#include "host/terminal/glyphs.h"
#include "host/terminal/mirror.h"
#include "host/terminal/palette.h"
#include "host/terminal/signals.h"
#include "host/terminal/title.h"
#include "host/terminal/tty.h"
#include "pc/console.h"

namespace host {

class Terminal : public pc::FrontEnd {
public:
    ~Terminal() override;
    bool refresh(bool force) override;
    int64_t paint_due() const override;
    void wait_input(int64_t until) override;
    void take_typed_keys() override;
    void bell() override;
    void suspend() override;
    void resume() override;

    // How the sixteen PC colours are shown: "vga" (palette set to the exact VGA
    // colours), "256" (nearest of the 256-colour cube), "16" or "8" (with bold
    // for bright foregrounds), "none". For diagnostics.
    const char* colour_mode() const;

private:
    friend Terminal* install_terminal(std::string& error);
    Terminal() = default;
    bool start(std::string& error);
    void enter_screen();
    void leave_screen();
    void take_size();
    void check_signals();
    void paint(bool force);
    void show_title();
    bool title_due() const;
    void read_keys();
    void send();
    term::Output output() const { return {caps_, palette_, glyphs_}; }
    static void exit_hook();

    // The one terminal of the process, for the exit hook.
    static Terminal* instance_;

    term::Tty tty_;
    term::Caps caps_;
    term::Palette palette_;
    term::Glyphs glyphs_;
    term::WindowTitle title_;
    term::ScreenMirror mirror_;
    term::SignalGuard signals_;
    std::string out_;         // bytes to go to the terminal
    std::string input_;       // bytes typed and not yet decoded
    int64_t input_at_ = 0;    // when the last of them came
    bool active_ = false;     // in full-screen mode
    bool suspended_ = false;  // a child program has the terminal
    uint64_t title_generation_ = 0;
    bool title_shown_ = false;
};

// Puts the terminal into full-screen mode and makes it the machine's front end.
// Fails with a message (and changes nothing) when standard input or output is
// not a terminal or the terminal type is unknown. The terminal is restored by
// an exit hook, on SIGTERM, SIGHUP and SIGINT (which end the program in order at
// its next delivery point) and, as far as can be done, on a crash.
Terminal* install_terminal(std::string& error);

}  // namespace host
