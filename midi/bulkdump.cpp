// Bulk data dump: the bytes of a HEX text file out of the card's MIDI OUT, group
// by group, echoed on screen and counted.
#include "hexfile/hexfile.h"
#include "mcc/mcc.h"
#include "midi/capture.h"
#include "midi/midi.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "units/keybrd.h"
#include "units/video.h"

namespace crt = pc::crt;
namespace dos = pc::dos;

// In static storage, so that an orderly end of the program during a dump can
// still return the card to rest and close the file.
static dos::TextFile DUMPFILE;
static bool DUMPACTIVE = false;
static bool DUMPHOOKED = false;

static void DUMPEXITHOOK() {
    if (!DUMPACTIVE) return;
    DUMPACTIVE = false;
    MCC_FLUSH();
    MCC_RESET();
    dos::close(DUMPFILE);
}

void BULKDATA() {
    ShortString filename;
    crt::clrscr();
    CENTER(2, "Enter name of file to dump.  ie. C:\\REG.HEX", 15, 0);
    CENTER(25, "ESC=QUIT", 8, 7);
    do {
        filename.set_length(0);
        INPUTSTRING(filename, 20, 3, 40, 4, 0, {CARRIAGERETURN, ESCAPEKEY});
        if (KEY == ESCAPEKEY) return;
    } while (filename.length() < 2);

    CENTER(5, "Sending MIDI data...", 15, 0);
    dos::assign(DUMPFILE, filename.view());
    if (dos::reset(DUMPFILE) != 0) {
        crt::clrscr();
        ERRORCLICK();
        CENTER(2, JOIN({filename.view(), " can not be opened!"}).view(), 15, 0);
        CENTER(4, "Press any key to continue...", 4, 0);
        CH = crt::readkey();
        crt::clrscr();
        return;
    }
    if (!DUMPHOOKED) {
        DUMPHOOKED = true;
        pc::add_exit_hook(DUMPEXITHOOK);
    }
    DUMPACTIVE = true;

    int32_t bytecount = 0;
    BOX2(16, 6, 65, 23, 15, 0);
    crt::window(17, 7, 64, 22);
    crt::clrscr();

    MCC_SET_NOSLIH();
    MCC_COMMAND(0x3F);
    COUNTINGPAUSE();

    ShortString group;
    while (HEXREADGROUP(DUMPFILE, group)) {
        crt::write(group.view());
        crt::write(" ");
        MCC_PUT(HEXTOWORD(group) & 0xFF);
        bytecount = bytecount + 1;
    }

    crt::window(1, 1, 80, 25);
    crt::gotoxy(1, 24);
    crt::write("   Total Bytes Sent -> ");
    crt::write_int(bytecount);
    crt::writeln();
    crt::write("      Press any key to continue...");
    crt::writeln();
    CH = crt::readkey();
    COUNTINGPAUSE();
    MCC_FLUSH();
    MCC_RESET();
    dos::close(DUMPFILE);
    DUMPACTIVE = false;
    crt::clrscr();
}
