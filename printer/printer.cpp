// PRINTU: the printer on the first parallel port, and the Print menu commands.
//
// The status test and the initialisation go to the BIOS printer service; every
// printed character (text and control codes) goes through the channel LST on the
// DOS device "LPT1".
#include "printer/printer.h"

#include <string>

#include "hexfile/hexfile.h"
#include "pc/console.h"
#include "units/keybrd.h"
#include "units/video.h"

pc::dos::TextFile LST;
pc::printer::Registers REGS;

namespace {

// Status bits with their texts, in the order they are added (out of paper
// before selected).
struct StatusText {
    uint8_t mask;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {0x01, " *Time out* "}, {0x08, " *I/O error* "},   {0x20, " *Out of paper* "},
    {0x10, " *Selected* "}, {0x40, " *Acknowledge* "}, {0x80, " *Printer not busy* "},
};

// True when the printer took the whole text.
bool WRITELST(std::string_view text) { return pc::dos::write(LST, text) == 0; }

bool WRITELSTCHAR(char c) { return pc::dos::write_char(LST, c) == 0; }

// The texts of the status bits that are set.
void STATUSTEXT(uint8_t status, ShortString& text) {
    char buf[255];
    int n = 0;
    for (const StatusText& t : kStatusTexts) {
        if (!(status & t.mask)) continue;
        for (const char* p = t.text; *p && n < 255; ++p) buf[n++] = *p;
    }
    text.assign(std::string_view(buf, static_cast<size_t>(n)));
}

// The screen shown instead of printing when the status test fails, or when the
// printer stops taking bytes part way (then with the status of that failure,
// read without printing, and sent >= 0: the groups the printer took).
void NOTONLINE(const ShortString& status, int32_t sent = -1) {
    pc::crt::clrscr();
    CENTER(12, "Printer Not on line", 0, 15);
    CENTER(14, status.view(), 15, 0);
    if (sent >= 0) {
        pc::crt::gotoxy(1, 24);
        pc::crt::write("   Total Bytes Sent To Printer -> ");
        pc::crt::write_int(sent);
    }
    ERRORCLICK();
    CENTER(16, "Press any key", 4, 0);
    CH = pc::crt::readkey();
}

// A write to the printer failed: the not-on-line screen with its status.
void WRITEFAILED(int32_t sent = -1) {
    REGS.AH = 2;  // status only, nothing printed
    REGS.DX = 0;
    pc::printer::bios_printer(REGS);
    ShortString status;
    STATUSTEXT(REGS.AH, status);
    NOTONLINE(status, sent);
}

// The groups of a printout that the printer took whole when it took `taken`
// bytes of it after the heading: the printout is laid out again from the start
// of the file (FILETOPRINTPROC's layout).
int32_t GROUPSTAKEN(pc::dos::TextFile& hexfile, uint64_t taken) {
    if (pc::dos::reset(hexfile) != 0) return 0;
    ShortString group;
    uint64_t at = 0;
    int32_t n = 0;
    int16_t column = 0;
    while (HEXREADGROUP(hexfile, group)) {
        at += static_cast<uint64_t>(group.length());
        if (at > taken) break;
        ++n;
        at += 1;
        if (++column == 16) {
            at += 2;
            column = 0;
        }
    }
    return n;
}

}  // namespace

// ---- the printer module ----------------------------------------------------------

void PRINTU_INIT() {
    pc::dos::assign(LST, "LPT1");
    (void)pc::dos::rewrite(LST);
}

bool PRINTEROK(ShortString& text) {
    REGS = pc::printer::Registers{};
    REGS.AH = 0;  // print a character
    REGS.AL = 7;  // BEL
    REGS.DX = 0;  // the first parallel port
    pc::printer::bios_printer(REGS);
    const uint8_t status = REGS.AH;
    STATUSTEXT(status, text);
    return status == 0x10;
}

void BIOSINITPRINTER() {
    REGS.AH = 1;  // initialise; AL keeps what the last call left
    REGS.DX = 0;
    pc::printer::bios_printer(REGS);
}

void ELITE() { (void)WRITELST("\x1B\x4D"); }
void CONDENSED() { (void)WRITELST("\x1B\x0F"); }
void ITALIC() { (void)WRITELST("\x1B\x34"); }
void DOUBLESTRIKE() { (void)WRITELST("\x1B\x47"); }
void EMPHASIZE() { (void)WRITELST("\x1B\x45"); }

bool LINEFEED(int16_t n) {
    for (int16_t i = 0; i < n; ++i)
        if (!WRITELSTCHAR('\x0A')) return false;
    return true;
}

bool FORMFEED() { return WRITELSTCHAR('\x0C'); }

// ---- the Print menu ----------------------------------------------------------------

void SETUPPROC() {
    pc::crt::clrscr();
    CENTER(1, "S e t u p   P r i n t e r", 15, 0);
    CENTER(2, "Printer error please wait...  ", 0, 15);
    ShortString status;
    if (!PRINTEROK(status)) {
        NOTONLINE(status);
        return;
    }
    CENTER(2, "for Epson LX/FX and equivalent", 4, 0);

    XYSTRING(35, 25, "ESC", 8, 7);
    XYSTRING(38, 25, "=Quit", 8, 7);
    XYSTRING(30, 5, "F1", 8, 7);
    XYSTRING(32, 5, "=Initialize Printer", 15, 0);
    XYSTRING(30, 7, "F2", 8, 7);
    XYSTRING(32, 7, "=Elite 12 pitch", 15, 0);
    XYSTRING(30, 9, "F3", 8, 7);
    XYSTRING(32, 9, "=Condensed 17 pitch", 15, 0);
    XYSTRING(30, 11, "F4", 8, 7);
    XYSTRING(32, 11, "=Italic", 15, 0);
    XYSTRING(30, 13, "F5", 8, 7);
    XYSTRING(32, 13, "=Doublestrike", 15, 0);
    XYSTRING(30, 15, "F6", 8, 7);
    XYSTRING(32, 15, "=Emphasize", 15, 0);

    do {
        INKEY(CH, FK, KEY);
        switch (KEY) {
            case F1:
                BIOSINITPRINTER();
                break;
            case F2:
                ELITE();
                break;
            case F3:
                CONDENSED();
                break;
            case F4:
                ITALIC();
                break;
            case F5:
                DOUBLESTRIKE();
                break;
            case F6:
                EMPHASIZE();
                break;
            default:
                break;
        }
        ERRORCLICK();
    } while (KEY != ESCAPEKEY);
}

void LINEFEEDPROC() {
    pc::crt::clrscr();
    CENTER(12, "Sending linefeed...", 15, 0);
    ShortString status;
    if (!PRINTEROK(status))
        NOTONLINE(status);
    else if (!LINEFEED(1))
        WRITEFAILED();
}

void FORMFEEDPROC() {
    pc::crt::clrscr();
    CENTER(12, "Sending Formfeed...", 15, 0);
    ShortString status;
    if (!PRINTEROK(status))
        NOTONLINE(status);
    else if (!FORMFEED())
        WRITEFAILED();
}

void FILETOPRINTPROC() {
    ShortString name;
    pc::crt::clrscr();
    CENTER(25, "ESC=QUIT", 8, 7);
    CENTER(2, "Enter name of file to Print.  ie. C:\\REG.HEX", 15, 0);
    do {
        // The field's cells after the offered name hold blanks, so that typing
        // into it leaves blanks (ignored by the open) rather than stray cells.
        name.assign(std::string(40, ' '));
        name = "C:\\MIDIFILE.HEX";
        INPUTSTRING(name, 20, 3, 40, 4, 0, {CARRIAGERETURN, ESCAPEKEY});
        if (KEY == ESCAPEKEY) return;
    } while (name.length() < 2);

    CENTER(5, "Printer error please wait......", 0, 15);
    ShortString status;
    if (!PRINTEROK(status)) {
        NOTONLINE(status);
        return;
    }
    CENTER(5, "Sending MIDI data to Printer...", 15, 0);

    // The name without the field's trailing blanks, for the message on screen.
    std::string_view entered = name.view();
    while (!entered.empty() && entered.back() == ' ') entered.remove_suffix(1);

    pc::dos::TextFile hexfile;
    pc::dos::assign(hexfile, name.view());
    if (pc::dos::reset(hexfile) != 0) {
        pc::crt::clrscr();
        ERRORCLICK();
        ShortString message(std::string(entered) + " can not be opened!");
        CENTER(2, message.view(), 15, 0);
        CENTER(4, "Press any key to continue...", 4, 0);
        CH = pc::crt::readkey();
        pc::crt::clrscr();
        return;
    }

    int32_t count = 0;
    int16_t column = 0;
    BOX2(16, 6, 65, 23, 15, 0);
    pc::crt::window(17, 7, 64, 22);
    pc::crt::clrscr();

    // The heading holds the name as it was entered, trailing blanks and all.
    // A write that the printer does not take whole ends the printout at once;
    // the count is then what the printer took.
    bool taken = WRITELST(name.view()) && WRITELST("\r\n");
    const uint64_t after_heading = pc::printer::taken();

    ShortString group;
    while (taken && HEXREADGROUP(hexfile, group)) {
        pc::crt::write(group.view());
        pc::crt::write(" ");
        taken = WRITELST(group.view());
        if (!taken) break;
        ++count;
        taken = WRITELST(" ");
        ++column;
        if (column == 16) {
            taken = taken && WRITELST("\r\n");
            column = 0;
        }
    }
    if (taken) taken = LINEFEED(1);
    // Printed once the printer says so: a command that prints it has ended well.
    if (taken && pc::printer::end_job() != pc::printer::kReady) {
        pc::crt::window(1, 1, 80, 25);
        WRITEFAILED();
        (void)pc::dos::close(hexfile);
        return;
    }
    if (!taken) {
        // Bytes the printer had taken may have been lost since (a pipe whose
        // command went away): the count follows what it kept.
        const uint64_t now = pc::printer::taken();
        count = now >= after_heading ? GROUPSTAKEN(hexfile, now - after_heading) : 0;
        pc::crt::window(1, 1, 80, 25);
        WRITEFAILED(count);
        (void)pc::dos::close(hexfile);
        return;
    }

    pc::crt::window(1, 1, 80, 25);
    pc::crt::gotoxy(1, 24);
    pc::crt::write("   Total Bytes Sent To Printer -> ");
    pc::crt::write_int(count);
    pc::crt::writeln();
    pc::crt::writeln("      Press any key to continue...");
    CH = pc::crt::readkey();
    (void)pc::dos::close(hexfile);
    pc::crt::clrscr();
}
