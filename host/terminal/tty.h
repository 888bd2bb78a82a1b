// The terminal device: its modes (as found, and the program's own), its size,
// and the bytes to and from it.
#pragma once
#include <termios.h>

#include <string>
#include <string_view>

namespace host::term {

class Tty {
public:
    // Standard input and output must be a terminal; keeps the modes found.
    bool open(std::string& error);
    int in() const { return in_; }
    int out() const { return out_; }
    const termios* original_modes() const { return have_original_ ? &original_ : nullptr; }

    // The program's modes: keys one at a time and unechoed, Ctrl+S, Ctrl+Q,
    // Ctrl+Z, Ctrl+\, Ctrl+V and Ctrl+O as keys of the program (no flow
    // control, job control or line editing), Enter as carriage return, and
    // reads that never wait. Ctrl+C stays the interrupt (an orderly end).
    void enter_program_modes();
    // The modes as they were found.
    void restore_modes();

    // The size the terminal reports, or from LINES and COLUMNS, or the
    // description's; 0 where none says.
    void size(int& rows, int& cols) const;

    // Writes everything (false when the terminal is gone).
    bool write_all(std::string_view bytes) const;
    // Appends what has been typed, without waiting: the count of bytes, 0 for
    // none, -1 when the terminal is gone.
    long read_available(std::string& into) const;

private:
    int in_ = 0, out_ = 1;
    termios original_{};
    bool have_original_ = false;
};

}  // namespace host::term
