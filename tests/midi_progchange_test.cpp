// Program Change: the two value editors, their wrap rules, typed entry, the send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/keys.h"
#include "midi/midi.h"
#include "pc/card.h"
#include "tests/support/midi_rig.h"
#include "units/keybrd.h"

namespace {

using testing_support::MidiRig;
using testing_support::run;
namespace scan = host::scan;

// Compares exactly two cells at column 37 of row 4, so a one-digit channel needs its leading
// blank, as in " 1".
bool channel_shows(const MidiRig& r, const char* two) { return r.screen.text_at(37, 4, 2) == two; }
// Three cells here, so program 1 has to be given as "  1".
bool program_shows(const MidiRig& r, const char* three) { return r.screen.text_at(65, 4, 3) == three; }

// Each case: keys for the channel editor, then keys for the program editor,
// and the two bytes that must go out.
struct Case {
    const char* what;
    // Each pair is a character and its scan code, in the order `key` takes them.
    std::vector<std::pair<uint8_t, uint8_t>> channel_keys;
    std::vector<std::pair<uint8_t, uint8_t>> program_keys;
    // Both numbers go out one lower than shown: channel 10 and program 1 give C9 00, channel 16
    // and program 128 give CF 7F.
    std::vector<uint8_t> sent;
};

// Keys without a character have 0 as the first half and are told apart by scan code alone.
// `kCtrlA` serves as the key that the editors don't classify.
constexpr std::pair<uint8_t, uint8_t> kEnter{0x0D, scan::kEnter}, kPlus{'+', 0x0D}, kMinus{'-', 0x0C},
    kPgUp{0, scan::kPgUp}, kPgDn{0, scan::kPgDn}, kEsc{0x1B, scan::kEsc}, kCtrlA{0x01, 0x1E};
// Typed characters carry scan code 0, so a case that uses `ch` relies on the character alone.
std::pair<uint8_t, uint8_t> ch(char c) { return {static_cast<uint8_t>(c), 0}; }

TEST(ProgramChange, WrapRulesTypedEntryAndTheBytesSent) {
    // A step past either end lands on the opposite end and the remainder is dropped: 3 minus 4
    // gives 16, not 15. The key that opens typing is not entered, so '5' then Escape leaves an
    // empty field, which becomes 16; minus makes it 15, sent as CE. Ctrl+A after PGUP steps by 4
    // again, 1 to 5 to 9, sent as C8.
    const Case cases[] = {
        {"channel 10 typed (the opening digit is not entered)",
         {ch('1'), ch('1'), ch('0'), kEnter},
         {kEnter},
         {0xC9, 0x00}},
        {"1 minus gives 16; 1 minus gives 128", {kMinus, kEnter}, {kMinus, kEnter}, {0xCF, 0x7F}},
        {"16 plus gives 1; 128 plus gives 1", {kMinus, kPlus, kEnter}, {kMinus, kPlus, kEnter}, {0xC0, 0x00}},
        {"13 PGUP gives 1; 5 PGDN gives 128",
         {kPgUp, kPgUp, kPgUp, kPgUp, kPlus, kPgUp, kEnter},  // 1 5 9 13 17->1 ... 2, 6
         {kPgDn, kEnter},
         {0xC5, 0x7F}},
        {"3 minus 4 gives 16; 125 PGUP gives 1",
         {kPlus, kPlus, kPgDn, kEnter},
         {kPgDn, kMinus, kMinus, kMinus, kPgUp, kEnter},
         {0xCF, 0x00}},
        {"0 typed shows 16, 177 typed shows 1",
         {ch('0'), ch('0'), kEnter, kEnter},
         {ch('1'), ch('1'), ch('7'), ch('7'), kEnter, kEnter},
         {0xCF, 0x00}},
        {"a letter ends the typing and shows 16", {ch('1'), ch('x'), kEnter}, {kEnter}, {0xCF, 0x00}},
        {"Escape in the field returns to stepping", {ch('5'), kEsc, kMinus, kEnter}, {kEnter}, {0xCE, 0x00}},
        {"an unclassified key repeats PGUP", {kPgUp, kCtrlA, kEnter}, {kEnter}, {0xC8, 0x00}},
        {"channel 1, program 128 typed", {kEnter}, {ch('1'), ch('1'), ch('2'), ch('8'), kEnter}, {0xC0, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiRig r;
        // `CH` and `KEY` live outside the test, so they are set again for each case; otherwise the
        // last key of one case could reach the next.
        CH = 0x0D;
        KEY = CARRIAGERETURN;
        for (auto [a, s] : c.channel_keys) r.screen.key(a, s);
        // The whole script is queued before `run` starts. This wait keeps the program keys back
        // until the second editor has drawn its label, so the channel editor can't take them.
        r.screen.until([&r] { return r.screen.text_at(40, 4, 25) == " Program Number (1-128) \u00BB"; });
        for (auto [a, s] : c.program_keys) r.screen.key(a, s);
        run(r, PROGRAMCHANGE);
        // The bytes may reach the fake connection after the command returns, so wait for both
        // before comparing.
        ASSERT_TRUE(r.fake->wait_sent(2, 3000));
        EXPECT_EQ(r.sent(), c.sent);
        EXPECT_TRUE(pc::card()->uart_mode());  // left in UART mode after a send
        EXPECT_TRUE(r.screen.script_done());
    }
}

TEST(ProgramChange, ScreenAndTheSendingLine) {
    MidiRig r;
    CH = 0x0D;
    KEY = CARRIAGERETURN;
    // Label and attribute are picked up in mid-script, while the channel editor is the active one,
    // because the attribute may differ once the command has moved on.
    std::string label;
    uint8_t label_attr = 0;
    r.screen.until([&r] { return channel_shows(r, " 1"); })
        .then([&] {
            label = r.screen.text_at(15, 4, 22);
            label_attr = r.screen.attr(15, 4);
        })
        .enter()
        .until([&r] { return program_shows(r, "  1"); })
        .enter();
    run(r, PROGRAMCHANGE);
    EXPECT_NE(r.screen.row(1).find(" Send MIDI Program Change "), std::string::npos);
    EXPECT_NE(r.screen.row(2).find("+ - PGUP PGDN or enter numbers."), std::string::npos);
    EXPECT_NE(r.screen.row(25).find("ESC=QUIT"), std::string::npos);
    EXPECT_EQ(label, " Midi Channel (1-16) \u00BB");
    EXPECT_EQ(label_attr, 0x78);
    // The numbers are padded to three and two places, hence the extra blanks.
    EXPECT_NE(r.screen.row(6).find(" Sending Program   1 on MIDI Channel  1"), std::string::npos);
    ASSERT_TRUE(r.fake->wait_sent(2));
    EXPECT_EQ(r.sent(), (std::vector<uint8_t>{0xC0, 0x00}));
}

TEST(ProgramChange, EscapeSendsNothingAndResetsTheCard) {
    // The first pass escapes from the channel editor; the second presses Enter first and escapes
    // from the program editor.
    for (int program_editor = 0; program_editor < 2; ++program_editor) {
        MidiRig r;
        CH = 0x0D;
        KEY = CARRIAGERETURN;
        // Has to be read between the two Escapes, since leaving the command switches UART mode off
        // again.
        bool uart_while_editing = false;
        if (program_editor) r.screen.enter();
        r.screen
            .text("4")  // typing
            .esc()      // back to stepping
            .then([&] { uart_while_editing = pc::card()->uart_mode(); })
            .esc();  // leaves
        run(r, PROGRAMCHANGE);
        EXPECT_TRUE(uart_while_editing);
        EXPECT_FALSE(pc::card()->uart_mode());
        // Drain first: a byte still queued in the card would otherwise go unnoticed by the check
        // that nothing was sent.
        pc::card()->drain_output(1000);
        EXPECT_TRUE(r.sent().empty());
        EXPECT_TRUE(r.screen.script_done());
    }
}

}  // namespace

namespace {

// The General Midi pull-down runs the commands.
TEST(MidiMenu, TheGeneralMidiEntriesRunTheCommands) {
    MidiRig r;
    auto menu_open = [&r] { return r.screen.row(3).find("Midi Reader/Saver") != std::string::npos; };
    // The menu comes back with the last entry still selected, so the arrow counts are relative:
    // four down from the first entry reach the fifth, three up the second, one down the third.
    // Each wait for `menu_open` stops the arrows from going to a command that is still closing.
    r.screen.until([&r] { return r.screen.row(1).find("General Midi") != std::string::npos; })
        .enter()
        .until(menu_open)
        .enter()  // Midi Reader/Saver
        .until([&r] { return r.capturing(); })
        .then([&r] {
            r.fake->inject({0xF0, 0x7E, 0xF7});
        })
        .until([&r] { return r.count_is(3); })
        .text(" ")
        .text("n")
        .until(menu_open)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .enter()  // Program Change
        .until([&r] { return r.screen.row(1).find(" Send MIDI Program Change ") != std::string::npos; })
        .enter()
        .enter()
        .until(menu_open)
        .ext(scan::kUp)
        .ext(scan::kUp)
        .ext(scan::kUp)
        .enter()  // System Exclusive
        .until([&r] { return r.screen.row(1).find(" Create Ten Byte System Exclusive Message ") != std::string::npos; })
        .esc()
        .until(menu_open)
        .ext(scan::kDown)
        .enter()  // Bulk Data Dump
        .until([&r] { return r.screen.row(2).find("Enter name of file to dump.") != std::string::npos; })
        .esc();
    // Runs the whole program, not a single command. No key in the script quits it, so the run ends
    // when the script does.
    EXPECT_EQ(r.machine.run_app(), testing_support::kScriptEnded);
    EXPECT_TRUE(r.screen.script_done());
    EXPECT_EQ(r.file("MidiFile.HEX"), "F0 7E F7 \r");
    ASSERT_TRUE(r.fake->wait_sent(2));
    // An exact match also shows that the two commands left with Escape sent nothing.
    EXPECT_EQ(r.sent(), (std::vector<uint8_t>{0xC0, 0x00}));
}

}  // namespace
