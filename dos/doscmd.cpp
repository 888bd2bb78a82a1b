// The commands that reach out to the operating system: the command shell and the
// change of the current directory.
#include "dos/doscmd.h"

#include <string>

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/shortstring.h"
#include "units/keybrd.h"
#include "units/video.h"

void OS() {
    pc::crt::clrscr();
    CURSORSMALL();
    pc::crt::writeln("Type Exit to return to Zemprax...");
    pc::dos::swap_vectors();
    ShortString comspec(pc::dos::getenv("COMSPEC"));
    (void)pc::dos::exec(comspec.view(), "");
    CURSOROFF();
    pc::dos::swap_vectors();
}

void DIRECTORYCHANGE() {
    pc::crt::clrscr();
    ShortString olddir(pc::dos::current_directory());
    ShortString entry;
    entry.assign(std::string(40, ' '));
    entry.assign(pc::dos::current_directory());  // the cells after it keep their blanks
    CENTER(10, "Enter New Directory", 15, 0);
    INPUTSTRING(entry, 15, 12, 40, 4, 0, {CARRIAGERETURN});
    if (pc::dos::change_directory(entry.view()) != pc::dos::kOk) {
        pc::crt::write_char('\x07');
        if (pc::dos::change_directory(olddir.view()) != pc::dos::kOk) {
            // The old directory has gone in the meantime: say so, and stay where
            // the change left us.
            pc::crt::clrscr();
            ERRORCLICK();
            ShortString message(std::string(olddir.view()) + " is no longer there");
            CENTER(12, message.view(), 15, 0);
            CENTER(14, "Press any key", 4, 0);
            CH = pc::crt::readkey();
        }
    }
}
