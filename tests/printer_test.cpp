// The printer: the status test and its texts, the codes and line feeds, the Print
// menu commands byte for byte as they reach the printer, the not-on-line screen,
// and the host's printer ports (file, pipe, none).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/keys.h"
#include "host/printer_port.h"
#include "pc/console.h"
#include "pc/printer.h"
#include "printer/printer.h"
#include "shell/zemprax.h"
#include "support/machine.h"
#include "units/keybrd.h"
#include "units/video.h"

using testing_support::TestMachine;

namespace {

// A printer whose status the test sets. Bytes offered to it are logged; the ones
// it takes (while its status is 0x10) are what was printed. After `budget` bytes
// it fails with I/O error (0x08), part way through a write if need be.
struct PrinterLog {
    uint8_t status = 0x10;
    size_t budget = std::string::npos;
    std::string offered;
    std::string printed;
};
PrinterLog g_printer;

class TestPrinter : public pc::printer::Sink {
public:
    uint8_t write(const uint8_t* data, size_t count, size_t& taken) override {
        std::string bytes(reinterpret_cast<const char*>(data), count);
        g_printer.offered += bytes;
        taken = 0;
        if (g_printer.status != 0x10) return g_printer.status;
        taken = std::min(count, g_printer.budget);
        g_printer.budget -= g_printer.budget == std::string::npos ? 0 : taken;
        g_printer.printed += bytes.substr(0, taken);
        if (taken < count) g_printer.status = 0x08;
        return g_printer.status;
    }
};

// A machine with the test printer attached and the application's modules
// started, ready to run one command.
struct PrintMachine {
    TestMachine m;
    PrintMachine() {
        g_printer = PrinterLog{};
        pc::printer::set_sink(std::make_unique<TestPrinter>());
        STARTUP();
    }
    // Runs a command with the key script given so far; false when the script ran
    // out while the command still waited for a key.
    bool run(void (*command)()) {
        try {
            command();
            return true;
        } catch (const host::ScriptEnded&) {
            return false;
        }
    }
};

const std::string kBel = "\x07";
const std::string kHeading = "C:\\MIDIFILE.HEX\r\n";

// ---- status test ----------------------------------------------------------------

TEST(PrinterStatus, TextsInTheirOrderAndOneBelEach) {
    struct Case {
        uint8_t status;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {0x10, true, " *Selected* "},
        {0x90, false, " *Selected*  *Printer not busy* "},
        {0x30, false, " *Out of paper*  *Selected* "},
        {0x01, false, " *Time out* "},
        {0x00, false, ""},
        {0x06, false, ""},
        {0x09, false, " *Time out*  *I/O error* "},
        {0xFF, false, " *Time out*  *I/O error*  *Out of paper*  *Selected*  *Acknowledge*  *Printer not busy* "},
        {0x50, false, " *Selected*  *Acknowledge* "},
    };
    PrintMachine pm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        g_printer.status = c.status;
        g_printer.offered.clear();
        ShortString text("left over from before, longer than any status text");
        EXPECT_EQ(PRINTEROK(text), c.ok);
        EXPECT_EQ(text.str(), c.text);
        EXPECT_EQ(g_printer.offered, kBel);
        EXPECT_EQ(REGS.AH, c.status);
        EXPECT_EQ(REGS.AL, 7);
        EXPECT_EQ(REGS.DX, 0);
    }
}

TEST(PrinterStatus, NoPrinterAttachedIsTimeOutAndIoError) {
    PrintMachine pm;
    pc::printer::set_sink(nullptr);
    ShortString text;
    EXPECT_FALSE(PRINTEROK(text));
    EXPECT_EQ(text.str(), " *Time out*  *I/O error* ");
    // Nothing on the port: the codes go nowhere, and nothing stops.
    ELITE();
    LINEFEED(2);
}

// ---- codes through LST ------------------------------------------------------------

TEST(PrinterCodes, EpsonCodesLineFeedsAndFormFeed) {
    PrintMachine pm;
    struct Case {
        void (*send)();
        std::string bytes;
    };
    const Case cases[] = {
        {ELITE, "\x1B\x4D"},
        {CONDENSED, "\x1B\x0F"},
        {ITALIC, "\x1B\x34"},
        {DOUBLESTRIKE, "\x1B\x47"},
        {EMPHASIZE, "\x1B\x45"},
        {[] { FORMFEED(); }, "\x0C"},
        {[] { LINEFEED(3); }, "\n\n\n"},
        {[] { LINEFEED(0); }, ""},
        {[] { LINEFEED(-2); }, ""},
        {BIOSINITPRINTER, "\x1B@"},  // the printer's own reset
    };
    for (const Case& c : cases) {
        g_printer.printed.clear();
        c.send();
        EXPECT_EQ(g_printer.printed, c.bytes);
    }
}

TEST(PrinterCodes, AfterAFailureNothingIsSentUntilTheNextStatusTest) {
    PrintMachine pm;
    ShortString text;
    ASSERT_TRUE(PRINTEROK(text));
    g_printer.status = 0x08;  // the printer fails
    ELITE();                  // offered, refused
    EMPHASIZE();              // dropped: not offered at all
    EXPECT_EQ(g_printer.offered, kBel + "\x1B\x4D");
    g_printer.status = 0x10;  // back again
    ASSERT_TRUE(PRINTEROK(text));
    ITALIC();
    EXPECT_EQ(g_printer.printed, kBel + kBel + "\x1B\x34");
}

// ---- the Print menu commands ------------------------------------------------------

TEST(PrintCommands, LinefeedAndFormfeed) {
    {
        PrintMachine pm;
        EXPECT_TRUE(pm.run(LINEFEEDPROC));
        EXPECT_EQ(g_printer.printed, kBel + "\n");
        EXPECT_EQ(pm.m.screen.row(12).find("Sending linefeed..."), 30u);
    }
    {
        PrintMachine pm;
        EXPECT_TRUE(pm.run(FORMFEEDPROC));
        EXPECT_EQ(g_printer.printed, kBel + "\x0C");
        EXPECT_EQ(pm.m.screen.row(12).find("Sending Formfeed..."), 30u);
    }
}

TEST(PrintCommands, SetupSendsTheCodeOfEachFunctionKey) {
    PrintMachine pm;
    std::string legend[25];
    auto& s = pm.m.screen;
    s.until([&] { return s.row(15).find("=Emphasize") != std::string::npos; }).then([&] {
        for (int y = 1; y <= 25; ++y) legend[y - 1] = s.row(y);
    });
    s.ext(host::scan::kF2)
        .ext(host::scan::kF3)
        .ext(host::scan::kF4)
        .ext(host::scan::kF5)
        .ext(host::scan::kF6)
        .ext(host::scan::kF1)
        .ext(host::scan::kF2)
        .ext(host::scan::kF11)  // not classified: KEY stays F2, the elite code again
        .text("x")              // a text key: only the click
        .ext(host::scan::kF8)   // F7 to F10: only the click
        .esc();
    ASSERT_TRUE(pm.run(SETUPPROC));
    EXPECT_EQ(g_printer.printed, kBel +
                                     "\x1B\x4D"
                                     "\x1B\x0F"
                                     "\x1B\x34"
                                     "\x1B\x47"
                                     "\x1B\x45"
                                     "\x1B@"
                                     "\x1B\x4D"
                                     "\x1B\x4D");
    EXPECT_EQ(s.tones(), 11);  // a click after every key, ESC included
    EXPECT_EQ(legend[0].find("S e t u p   P r i n t e r"), 27u);
    EXPECT_EQ(legend[1].find("for Epson LX/FX and equivalent"), 24u);
    EXPECT_EQ(legend[4].substr(29, 21), "F1=Initialize Printer");
    EXPECT_EQ(legend[6].substr(29, 17), "F2=Elite 12 pitch");
    EXPECT_EQ(legend[8].substr(29, 21), "F3=Condensed 17 pitch");
    EXPECT_EQ(legend[10].substr(29, 9), "F4=Italic");
    EXPECT_EQ(legend[12].substr(29, 15), "F5=Doublestrike");
    EXPECT_EQ(legend[14].substr(29, 12), "F6=Emphasize");
    EXPECT_EQ(legend[24].substr(34, 8), "ESC=Quit");
    EXPECT_EQ(s.attr(30, 5), 0x78);
    EXPECT_EQ(s.attr(32, 5), 0x0F);
    EXPECT_EQ(s.attr(35, 25), 0x78);
    EXPECT_EQ(s.attr(26, 2), 0x04);
}

// Prints drive C:'s MIDIFILE.HEX (the name offered) and returns the screen (code
// page 437, one byte a cell) as it stood at the closing key.
struct Printout {
    std::string screen[25];
};
Printout print_file(PrintMachine& pm, const std::string& contents) {
    pm.m.write("MIDIFILE.HEX", contents);
    Printout out;
    auto& s = pm.m.screen;
    s.enter()
        .until([&] { return s.row(24).find("Press any key to continue...") != std::string::npos; })
        .then([&] {
            for (int y = 1; y <= 25; ++y) out.screen[y - 1] = s.row_raw(y);
        })
        .key(' ');
    EXPECT_TRUE(pm.run(FILETOPRINTPROC));
    return out;
}

std::string groups(int first, int n) {
    static const char* digits = "0123456789ABCDEF";
    std::string g;
    for (int i = first; i < first + n; ++i) {
        g += digits[(i >> 4) & 15];
        g += digits[i & 15];
        g += ' ';
    }
    return g;
}

TEST(PrintCommands, FilePrintsSixteenGroupsToARow) {
    struct Case {
        const char* what;
        std::string file;
        std::string printed;  // after the BEL of the status test and the heading
        int total;
    };
    const Case cases[] = {
        {"empty file", "", "\n", 0},
        {"only blanks and line ends", " \r \r\n\n", "\n", 0},
        {"sixteen groups", groups(0x20, 16) + "\r", groups(0x20, 16) + "\r\n\n", 16},
        {"seventeen groups", groups(0x20, 16) + "\r" + groups(0x30, 1),
         groups(0x20, 16) + "\r\n" + groups(0x30, 1) + "\n", 17},
        {"lines ended by F7 run together", "F0 41 10 42 12 40 00 7F 00 41 F7 \r90 3C 64 01 02 03 \r",
         "F0 41 10 42 12 40 00 7F 00 41 F7 90 3C 64 01 02 \r\n03 \n", 17},
        {"groups as they stand",
         "f7 G1 F\r0A1A41\x1A"
         "42 ",
         "f7 G1 F 0A 1A 41 \n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintMachine pm;
        Printout out = print_file(pm, c.file);
        EXPECT_EQ(g_printer.printed, kBel + kHeading + c.printed);
        // The totals were written on rows 24 and 25 and the screen scrolled up once.
        EXPECT_EQ(out.screen[22], "   Total Bytes Sent To Printer -> " + std::to_string(c.total) +
                                      std::string(80 - 34 - std::to_string(c.total).size(), ' '));
        EXPECT_EQ(out.screen[23].substr(0, 34), "      Press any key to continue...");
        EXPECT_EQ(out.screen[3].find("Sending MIDI data to Printer..."), 24u);
    }
}

TEST(PrintCommands, FileEchoWrapsInTheWindow) {
    PrintMachine pm;
    // Twenty lines of 17 groups: 340 groups, more than the 16 window rows hold.
    std::string file;
    for (int line = 0; line < 20; ++line) file += groups(line, 16) + "\r" + "F7 \r";
    Printout out = print_file(pm, file);
    // The box, one row up after the final scroll: corners at rows 5 and 22.
    EXPECT_EQ(static_cast<uint8_t>(out.screen[4][15]), 0xC9);
    EXPECT_EQ(static_cast<uint8_t>(out.screen[21][64]), 0xBC);
    // The window's rows (7..22 while printing, 6..21 after the scroll) end with
    // the last groups of the file, sixteen to a row.
    std::vector<std::string> all;
    for (int line = 0; line < 20; ++line) {
        std::string g = groups(line, 16);
        for (size_t i = 0; i < g.size(); i += 3) all.push_back(g.substr(i, 3));
        all.push_back("F7 ");
    }
    ASSERT_EQ(all.size(), 340u);
    std::string last_row;  // 340 = 21 * 16 + 4: the last row holds 4 groups
    for (size_t i = 336; i < 340; ++i) last_row += all[i];
    std::string full_row;
    for (size_t i = 320; i < 336; ++i) full_row += all[i];
    EXPECT_EQ(out.screen[20].substr(16, 48), last_row + std::string(48 - last_row.size(), ' '));
    EXPECT_EQ(out.screen[19].substr(16, 48), full_row);
    // The printout: sixteen groups to a row, whatever the lines of the file.
    std::string expect = kBel + kHeading;
    for (size_t i = 0; i < all.size(); ++i) {
        expect += all[i];
        if (i % 16 == 15) expect += "\r\n";
    }
    expect += "\n";
    EXPECT_EQ(g_printer.printed, expect);
}

TEST(PrintCommands, FileThatCannotBeOpened) {
    PrintMachine pm;
    auto& s = pm.m.screen;
    std::string row2, row4;
    // The offered name is replaced: Delete the 15 characters, type another.
    for (int i = 0; i < 15; ++i) s.ext(host::scan::kDel);
    s.text("C:\\NONE.HEX")
        .enter()
        .until([&] { return s.row(4).find("Press any key") != std::string::npos; })
        .then([&] {
            row2 = s.row(2);
            row4 = s.row(4);
        })
        .key(' ');
    ASSERT_TRUE(pm.run(FILETOPRINTPROC));
    EXPECT_NE(row2.find("C:\\NONE.HEX can not be opened!"), std::string::npos);
    EXPECT_NE(row4.find("Press any key to continue..."), std::string::npos);
    EXPECT_EQ(g_printer.printed, kBel);  // the status test's BEL, nothing more
}

TEST(PrintCommands, FileNameTypedIntoTheField) {
    PrintMachine pm;
    pm.m.write("MIDIFILE.HEX2", "7F ");
    auto& s = pm.m.screen;
    for (int i = 0; i < 15; ++i) s.ext(host::scan::kRight);
    s.text("2").enter().until([&] { return s.row(24).find("Press any key") != std::string::npos; }).key(' ');
    ASSERT_TRUE(pm.run(FILETOPRINTPROC));
    // Typing into the field takes its blank cells up to 40 into the name; the
    // heading holds the name as entered, those blanks included.
    EXPECT_EQ(g_printer.printed, kBel + "C:\\MIDIFILE.HEX2" + std::string(24, ' ') + "\r\n7F \n");
}

TEST(PrintCommands, FileEscapeAndShortNames) {
    {
        PrintMachine pm;
        pm.m.screen.esc();
        ASSERT_TRUE(pm.run(FILETOPRINTPROC));
        EXPECT_EQ(g_printer.offered, "");  // the printer is not even tested
    }
    {
        // A name shorter than two characters brings the offered name back.
        PrintMachine pm;
        pm.m.write("MIDIFILE.HEX", "41 ");
        auto& s = pm.m.screen;
        for (int i = 0; i < 14; ++i) s.ext(host::scan::kDel);
        s.enter();           // the name is "X" now: asked again
        s.enter().key(' ');  // the offered name as it stands
        ASSERT_TRUE(pm.run(FILETOPRINTPROC));
        EXPECT_EQ(g_printer.printed, kBel + kHeading + "41 \n");
    }
}

// ---- the not-on-line screen ----------------------------------------------------

struct NotOnLine {
    std::string row12, row14, row16;
    uint8_t attr12 = 0, attr16 = 0;
};

NotOnLine not_on_line(PrintMachine& pm, void (*command)()) {
    NotOnLine out;
    auto& s = pm.m.screen;
    s.until([&] { return s.row(16).find("Press any key") != std::string::npos; })
        .then([&] {
            out.row12 = s.row(12);
            out.row14 = s.row(14);
            out.row16 = s.row(16);
            out.attr12 = s.attr(31, 12);
            out.attr16 = s.attr(34, 16);
        })
        .key(0, host::scan::kF1);  // a function key: its second code is left waiting
    EXPECT_TRUE(pm.run(command));
    EXPECT_EQ(pc::crt::readkey(), '\x3B');
    return out;
}

// A row holding the text as CENTER places it: from column 40 - length / 2.
std::string centred(const std::string& text) {
    size_t left = 39 - text.size() / 2;
    return std::string(left, ' ') + text + std::string(80 - left - text.size(), ' ');
}

TEST(NotOnLineScreen, ShowsTheStatusTextForEachCase) {
    struct Case {
        uint8_t status;
        const char* text;
    };
    const Case cases[] = {
        {0x90, " *Selected*  *Printer not busy* "},
        {0x30, " *Out of paper*  *Selected* "},
        {0x01, " *Time out* "},
        {0x00, ""},
        {0x06, ""},
        {0x09, " *Time out*  *I/O error* "},
        {0x28, " *I/O error*  *Out of paper* "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        PrintMachine pm;
        g_printer.status = c.status;
        NotOnLine s = not_on_line(pm, LINEFEEDPROC);
        EXPECT_EQ(s.row12, centred("Printer Not on line"));
        EXPECT_EQ(s.row14, *c.text ? centred(c.text) : std::string(80, ' '));
        EXPECT_EQ(s.row16, centred("Press any key"));
        EXPECT_EQ(s.attr12, 0xF0);
        EXPECT_EQ(s.attr16, 0x04);
        EXPECT_EQ(g_printer.offered, kBel);  // the status test only
        EXPECT_EQ(pm.m.screen.tones(), 1);   // the error click
    }
}

TEST(NotOnLineScreen, EveryCommandShowsItInsteadOfPrinting) {
    void (*commands[])() = {SETUPPROC, LINEFEEDPROC, FORMFEEDPROC, FILETOPRINTPROC};
    for (auto command : commands) {
        PrintMachine pm;
        pm.m.write("MIDIFILE.HEX", "41 42 ");
        g_printer.status = 0x30;
        if (command == FILETOPRINTPROC) pm.m.screen.enter();
        NotOnLine s = not_on_line(pm, command);
        EXPECT_EQ(s.row12, centred("Printer Not on line"));
        EXPECT_EQ(s.row14, centred(" *Out of paper*  *Selected* "));
        EXPECT_EQ(g_printer.offered, kBel);
    }
}

// ---- a printer that fails while printing ------------------------------------

// The printout of a file of groups as FILETOPRINTPROC sends it: the status
// test's BEL, the heading, sixteen groups to a row, the closing line feed.
std::string printout(const std::string& groups_text) {
    std::string out = kBel + kHeading;
    for (size_t i = 0, n = 0; i < groups_text.size(); i += 3) {
        out += groups_text.substr(i, 3);
        if (++n % 16 == 0) out += "\r\n";
    }
    return out + "\n";
}

// The screen at the closing key of a print that the printer stopped.
struct StoppedPrint {
    std::string row12, row14, row24;
};
StoppedPrint print_until_stopped(PrintMachine& pm) {
    StoppedPrint out;
    auto& s = pm.m.screen;
    s.enter()
        .until([&] { return s.row(16).find("Press any key") != std::string::npos; })
        .then([&] {
            out.row12 = s.row(12);
            out.row14 = s.row(14);
            out.row24 = s.row(24);
        })
        .key(' ');
    EXPECT_TRUE(pm.run(FILETOPRINTPROC));
    return out;
}

std::string total_row(int total) {
    std::string t = "   Total Bytes Sent To Printer -> " + std::to_string(total);
    return t + std::string(80 - t.size(), ' ');
}

// A printer that fails part way: the printout stops at the failing write, the
// not-on-line screen says why, and the total is the groups the printer took whole.
TEST(PrintCommands, FileStopsAtOnceWhereThePrinterFails) {
    const std::string file = groups(0x20, 40);
    const std::string all = printout(file);  // 1 + 17 + 40 * 3 + 2 * 2 + 1 bytes
    struct Case {
        const char* what;
        size_t budget;   // bytes the printer takes
        size_t refused;  // bytes of the failing write it did not take
        int total;
    };
    const Case cases[] = {
        {"in the heading", 10, 6, 0},
        {"after ten groups", 18 + 30, 2, 10},
        {"inside a group", 18 + 31, 1, 10},
        {"before a group's blank", 18 + 32, 1, 11},
        {"inside the line end", 18 + 48 + 1, 1, 16},
        {"at the closing line feed", all.size() - 1, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintMachine pm;
        pm.m.write("MIDIFILE.HEX", file);
        g_printer.budget = c.budget;
        StoppedPrint out = print_until_stopped(pm);
        EXPECT_EQ(g_printer.printed, all.substr(0, c.budget));
        EXPECT_EQ(g_printer.offered, all.substr(0, c.budget + c.refused));  // nothing after it
        EXPECT_EQ(out.row12, centred("Printer Not on line"));
        EXPECT_EQ(out.row14, centred(" *I/O error* "));
        EXPECT_EQ(out.row24, total_row(c.total));
    }
}

TEST(PrintCommands, LinefeedAndFormfeedThePrinterRefusesShowTheNotOnLineScreen) {
    for (void (*command)() : {LINEFEEDPROC, FORMFEEDPROC}) {
        PrintMachine pm;
        g_printer.budget = 1;  // the status test's BEL only
        NotOnLine s = not_on_line(pm, command);
        EXPECT_EQ(s.row12, centred("Printer Not on line"));
        EXPECT_EQ(s.row14, centred(" *I/O error* "));
        EXPECT_EQ(pm.m.screen.row(24), std::string(80, ' '));  // no total here
        EXPECT_EQ(g_printer.printed, kBel);
    }
}

// ---- host printer ports -------------------------------------------------------

TEST(PrinterPort, FileIsAppendedTo) {
    TestMachine m;
    m.write("LPT1.PRN", "before");
    std::string error;
    ASSERT_TRUE(host::setup_printer(host::printer_choice("file:" + m.path("LPT1.PRN")), error)) << error;
    EXPECT_EQ(pc::printer::print_char('A'), 0x10);
    EXPECT_EQ(pc::printer::initialise(), 0x10);
    EXPECT_EQ(m.read("LPT1.PRN"), "beforeA\x1B@");
}

TEST(PrinterPort, DefaultIsLpt1PrnOnDriveC) {
    host::Options o;
    o.sound = false;
    o.lpt1 = host::printer_choice("none");
    TestMachine m(o);
    m.write("lpt1.prn", "x");  // the name matches in any case
    std::string error;
    ASSERT_TRUE(host::setup_printer(host::PrinterChoice{}, error)) << error;
    STARTUP();
    ShortString text;
    EXPECT_TRUE(PRINTEROK(text));
    FORMFEED();
    EXPECT_EQ(m.read("lpt1.prn"), "x\x07\x0C");
}

TEST(PrinterPort, BadSettingsAreRefused) {
    TestMachine m;
    std::string error;
    EXPECT_FALSE(host::setup_printer(host::printer_choice("file:" + m.path("no/such/dir/LPT1.PRN")), error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos);
    host::PrinterChoice p;
    for (const char* bad : {"pipe:", "lpt2", "file:"}) EXPECT_FALSE(host::parse_printer(bad, p, error)) << bad;
}

TEST(PrinterPort, NoneAnswersTimeOutAndIoError) {
    host::Options o;
    o.sound = false;
    o.lpt1 = host::printer_choice("none");
    TestMachine m(o);
    EXPECT_EQ(pc::printer::print_char(7), 0x09);
    EXPECT_EQ(pc::printer::initialise(), 0x09);
}

TEST(PrinterPort, FullDiskIsIoErrorAndOutOfPaper) {
    TestMachine m;
    std::string error;
    ASSERT_TRUE(host::setup_printer(host::printer_choice("file:/dev/full"), error)) << error;
    EXPECT_EQ(pc::printer::print_char(7), 0x28);
}

TEST(PrinterPort, PipeCarriesEveryByteToTheCommand) {
    TestMachine m;
    std::string error;
    ASSERT_TRUE(host::setup_printer(host::printer_choice("pipe:cat > '" + m.path("job.bin") + "'"), error)) << error;
    STARTUP();
    ShortString text;
    EXPECT_TRUE(PRINTEROK(text));
    std::string big(200000, 'x');  // more than a pipe holds at once
    pc::dos::write(LST, big);
    BIOSINITPRINTER();
    host::close_printer();  // ends the job: the command has had everything
    EXPECT_EQ(m.read("job.bin"), "\x07" + big + "\x1B@");
}

TEST(PrinterPort, PipeWhoseCommandEndsDoesNotStopTheProgram) {
    // SIGPIPE at its default would end this process.
    signal(SIGPIPE, SIG_DFL);
    TestMachine m;
    std::string error;
    ASSERT_TRUE(host::setup_printer(host::printer_choice("pipe:exit 0"), error)) << error;
    uint8_t status = 0x10;
    for (int i = 0; i < 500 && status == 0x10; ++i) {
        status = pc::printer::print_char(7);
        usleep(2000);
    }
    EXPECT_EQ(status, 0x09);  // nothing takes the bytes any more
}

TEST(PrinterPort, PipeJobThatFailsIsReportedOnce) {
    TestMachine m;
    std::string error;
    ASSERT_TRUE(host::setup_printer(host::printer_choice("pipe:cat > /dev/null; exit 1"), error)) << error;
    EXPECT_EQ(pc::printer::print_char(7), 0x10);
    pc::printer::sink()->finish();  // the job ends, with an error
    EXPECT_EQ(pc::printer::print_char(7), 0x08);
    EXPECT_EQ(pc::printer::print_char(7), 0x10);  // a new job
}

// The host's ports failing part way through a printout of 40000 groups, more
// than a pipe holds: the printout stops, and the total is the groups that the
// printer took whole: what a file got, or what a pipe's command read.
TEST(PrinterPort, PrintoutStopsWhereThePortFails) {
    const std::string file = groups(0, 40000);
    const std::string all = printout(file);
    struct Case {
        const char* what;
        std::string lpt1;   // OUT: a file in drive C:'s directory
        rlim_t size_limit;  // 0: none
        const char* status;
        int total;  // -1: fewer than all, not known beforehand
    };
    // 1000 bytes: the BEL, the heading (17), 19 rows of 16 groups (50 each), then
    // 10 groups and the two characters of an 11th: 315 whole groups.
    const Case cases[] = {
        {"a command that reads 1000 bytes", "pipe:dd bs=1 count=1000 status=none of=OUT", 0,
         " *Time out*  *I/O error* ", 315},
        {"a file on a disk that takes 1000 bytes", "file:OUT", 1000, " *I/O error*  *Out of paper* ", 315},
        {"a command whose output fails", "pipe:cat > /dev/full", 0, " *Time out*  *I/O error* ", -1},
        {"a command that ends at once", "pipe:false", 0, " *Time out*  *I/O error* ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintMachine pm;
        pm.m.write("MIDIFILE.HEX", file);
        std::string lpt1 = c.lpt1, error;
        if (lpt1 == "file:OUT")
            lpt1 = "file:" + pm.m.path("OUT");
        else if (size_t at = lpt1.find("OUT"); at != std::string::npos)
            lpt1.replace(at, 3, "'" + pm.m.path("OUT") + "'");
        ASSERT_TRUE(host::setup_printer(host::printer_choice(lpt1), error)) << error;
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        if (c.size_limit) {
            rlimit lim{c.size_limit, old.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        }
        StoppedPrint out = print_until_stopped(pm);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(out.row12, centred("Printer Not on line"));
        EXPECT_EQ(out.row14, centred(c.status));
        if (c.total > 0) {
            EXPECT_EQ(out.row24, total_row(c.total));
            EXPECT_EQ(pm.m.read("OUT"), all.substr(0, 1000));
        } else if (c.total < 0) {
            ASSERT_EQ(out.row24.rfind(total_row(0).substr(0, 34), 0), 0u) << out.row24;
            EXPECT_LT(std::stoi(out.row24.substr(34)), 40000);
        } else if (out.row24 != std::string(80, ' ')) {  // a command gone before the status test
            EXPECT_EQ(out.row24, total_row(0));          // leaves no total to show
        }
    }
}

// A printout through a command is printed when the command has ended well:
// the total only then, otherwise the not-on-line screen with the reason (the
// printout fits in the pipe, so every write succeeds before the end).
TEST(PrinterPort, APrintoutToACommandIsPrintedOnlyWhenTheCommandEndsWell) {
    const std::string file = groups(0x20, 40);
    struct Case {
        const char* lpt1;
        bool printed;
    };
    const Case cases[] = {
        {"pipe:cat > OUT", true},
        {"pipe:cat > /dev/full", false},
        {"pipe:cat > /dev/null; exit 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lpt1);
        PrintMachine pm;
        pm.m.write("MIDIFILE.HEX", file);
        std::string lpt1 = c.lpt1, error;
        if (size_t at = lpt1.find("OUT"); at != std::string::npos) lpt1.replace(at, 3, "'" + pm.m.path("OUT") + "'");
        ASSERT_TRUE(host::setup_printer(host::printer_choice(lpt1), error)) << error;
        StoppedPrint out;
        auto& sc = pm.m.screen;
        std::string total;  // the row that holds it, wherever the screen has scrolled it
        auto ended = [&] {
            for (int row = 1; row <= 25; ++row)
                if (sc.row(row).find("Total Bytes") != std::string::npos) total = sc.row(row);
            return !total.empty() || sc.row(12).find("Not on line") != std::string::npos;
        };
        sc.enter()
            .until(ended)
            .then([&] {
                out.row12 = sc.row(12);
                out.row14 = sc.row(14);
            })
            .key(' ');
        EXPECT_TRUE(pm.run(FILETOPRINTPROC));
        if (c.printed) {
            EXPECT_EQ(total, total_row(40));
            EXPECT_EQ(pm.m.read("OUT"), printout(file));
        } else {
            EXPECT_EQ(out.row12, centred("Printer Not on line"));
            EXPECT_EQ(out.row14, centred(" *I/O error* "));
            EXPECT_EQ(total, "");
        }
        host::close_printer();
    }
}

// A command that stops reading: the pipe fills, and after the time-out the
// printout stops with what the pipe holds.
TEST(PrinterPort, PrintoutToACommandThatStopsReadingTimesOut) {
    PrintMachine pm;
    pm.m.write("MIDIFILE.HEX", groups(0, 40000));
    std::string error;
    const std::string pid_file = pm.m.path("PID");
    ASSERT_TRUE(host::setup_printer(host::printer_choice("pipe:echo $$ > '" + pid_file + "'; exec sleep 100"), error))
        << error;
    StoppedPrint out = print_until_stopped(pm);
    std::ifstream pid_in(pid_file);
    pid_t pid = 0;
    pid_in >> pid;
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(out.row12, centred("Printer Not on line"));
    EXPECT_EQ(out.row14, centred(" *Time out* "));
    ASSERT_EQ(out.row24.rfind(total_row(0).substr(0, 34), 0), 0u) << out.row24;
    const int total = std::stoi(out.row24.substr(34));
    EXPECT_GT(total, 0);
    EXPECT_LT(total, 40000);
}

}  // namespace
