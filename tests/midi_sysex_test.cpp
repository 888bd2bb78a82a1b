// The System Exclusive command: the ten-byte editor and the capture of the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/keys.h"
#include "mcc/mcc.h"
#include "midi/midi.h"
#include "pc/card.h"
#include "tests/support/midi_rig.h"
#include "units/keybrd.h"

namespace {

using testing_support::MidiRig;
using testing_support::run;
namespace scan = host::scan;

// Byte n of the editor is element n - 1 here, so byte 5 is `kDefault[4]`.
const std::vector<uint8_t> kDefault = {0xF0, 0x06, 0x05, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

// Also used negated, to see that the editor has gone back from the confirmation to a byte.
bool at_confirmation(const MidiRig& r) {
    return r.screen.row(24).find(" Press ENTER to send message, \u2191 to edit.") != std::string::npos;
}

TEST(SysEx, DefaultMessageIsSentAndTheAnswerCapturedFromItsFirstByte) {
    MidiRig r;
    std::string preview, row5;
    // Nine Enters go from byte 1 to byte 10, the tenth to the confirmation. The eleventh, further
    // down, sends the message.
    for (int i = 0; i < 10; ++i) r.screen.enter();
    // The answer is injected only once capture is running and all ten bytes are out, so its first
    // byte can't arrive too early. The space that ends the capture waits in turn for all six bytes
    // to be counted.
    r.screen.until([&r] { return at_confirmation(r); })
        .then([&] { preview = r.screen.text_at(7, 20, 56); })
        .enter()
        .until([&r] { return r.capturing() && r.fake->sent_count() >= 10; })
        .then([&r] {
            r.fake->inject({0xF0, 0x06, 0x05, 0x01, 0x02, 0xF7});
        })
        .until([&r] { return r.count_is(6); })
        .text(" ")
        .until(
            [&r] { return r.screen.row(2).find(" Scan through HEX file MidiFile.HEX ?  (Y/N) ") != std::string::npos; })
        .text("x")  // ignored: only Y or N
        .text("n");
    run(r, MIDICOMMAND);
    EXPECT_EQ(preview, "System Exclusive Message \u25BA F0 06 05 30 00 00 00 00 00 F7");
    EXPECT_EQ(r.sent(), kDefault);
    // Each byte is written as two hex digits and a blank, with a carriage return after F7.
    EXPECT_EQ(r.file("MidiFile.HEX"), "F0 06 05 01 02 F7 \r");
    EXPECT_FALSE(pc::card()->uart_mode());
    EXPECT_EQ(MCC_GET(), -1);
    EXPECT_TRUE(r.screen.script_done());
}

TEST(SysEx, EditorStepsWrapAndNavigation) {
    MidiRig r;
    std::string row8, preview, label4, row7_after;
    uint8_t label_attr = 0;
    r.screen.enter().enter().enter();  // to byte 4
    // PGUP adds 8, so two of them take byte 4 from 30 to 40, shown in hex, binary and decimal.
    // Byte n sits on row n + 4, which is why byte 3 is read from row 7 and byte 10 from row 14.
    r.screen.ext(scan::kPgUp)
        .ext(scan::kPgUp)
        .until([&r] { return r.screen.text_at(33, 8, 17) == "40  01000000   64"; })
        .then([&] {
            row8 = r.screen.text_at(33, 8, 17);
            preview = r.screen.text_at(7, 20, 56);
            label4 = r.screen.text_at(3, 8, 29);
            label_attr = r.screen.attr(3, 8);
        })
        .ext(scan::kUp)  // byte 3
        .text("-")
        .text("-")
        .text("-")
        .text("-")
        .text("-")
        .text("-")         // 05 - 6 = FF
        .ext(scan::kPgDn)  // F7
        .key(0x01, 0x1E)   // Ctrl+A: not classified, so PGDN again: EF
        .until([&r] { return r.screen.text_at(33, 7, 2) == "EF"; })
        .then([&] { row7_after = r.screen.text_at(3, 7, 29); })
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)
        .ext(scan::kDown)  // byte 10
        .text("+")         // F7 + 1 = F8
        .ext(scan::kDown)  // the confirmation
        .until([&r] { return at_confirmation(r); })
        .ext(scan::kDown)  // ignored here
        .ext(scan::kUp)    // back to byte 10
        .until([&r] { return !at_confirmation(r) && r.screen.text_at(3, 14, 4) == "   \""; })
        .ext(scan::kUp)  // byte 9
        .text("+")
        .enter()  // byte 10
        .enter()  // confirmation
        .until([&r] { return at_confirmation(r); })
        .esc();
    run(r, MIDICOMMAND);
    EXPECT_EQ(row8, "40  01000000   64");
    // Taken before bytes 3 and 10 were changed, so it still shows 05 and F7.
    EXPECT_EQ(preview, "System Exclusive Message \u25BA F0 06 05 40 00 00 00 00 00 F7");
    EXPECT_EQ(label4, "                  4th byte -\u25BA");
    EXPECT_EQ(label_attr, 0x78);
    EXPECT_EQ(row7_after, "      Product ID  3rd byte -\u25BA");
    // Escape at the confirmation: nothing sent, no file, the card untouched.
    EXPECT_TRUE(r.sent().empty());
    EXPECT_FALSE(r.machine.exists("MidiFile.HEX"));
    EXPECT_FALSE(pc::card()->uart_mode());
    // The edited values stay in these variables after Escape: 05 less 6 is FF, and two steps of 8
    // down give EF.
    EXPECT_EQ(SYSX3BYTE, 0xEF);
    EXPECT_EQ(SYSX9BYTE, 0x01);
    EXPECT_EQ(SYSX10BYTE, 0xF8);
    EXPECT_TRUE(r.screen.script_done());
}

// Both runs share one rig. The first leaves F1 and FE behind in the edit variables, so the second
// sends the right message only if the command sets its defaults again on entry.
TEST(SysEx, EditedBytesAreSentAsTheyAreAndARunStartsFromTheDefaults) {
    MidiRig r;
    // First run: byte 1 + 1, byte 2 - 8 (06 - 8 = FE), then Escape in byte 3.
    r.screen.text("+").enter().ext(scan::kPgDn).enter().esc();
    run(r, MIDICOMMAND);
    EXPECT_EQ(SYSX1BYTE, 0xF1);
    EXPECT_EQ(SYSX2BYTE, 0xFE);
    EXPECT_TRUE(r.sent().empty());

    // Second run starts from the defaults; byte 5 set to 0x80 and sent as it is.
    r.screen.enter().enter().enter().enter();
    // Sixteen steps of 8 add 128, taking byte 5 from 00 to 80. Six Enters then lead through bytes
    // 6 to 10 to the confirmation.
    for (int i = 0; i < 16; ++i) r.screen.ext(scan::kPgUp);
    for (int i = 0; i < 6; ++i) r.screen.enter();
    r.screen.until([&r] { return at_confirmation(r); })
        .enter()
        .until([&r] { return r.capturing() && r.fake->sent_count() >= 10; })
        .text(" ")
        .text("N");
    run(r, MIDICOMMAND);
    std::vector<uint8_t> expect = kDefault;
    expect[4] = 0x80;
    // 80 has its top bit set and would be a status byte inside the message; it must go out
    // unmasked.
    EXPECT_EQ(r.sent(), expect);
    // No answer was injected, so the file is created but stays empty.
    EXPECT_EQ(r.file("MidiFile.HEX"), "");
}

TEST(SysEx, AnExistingFileMeetsTheOverwriteQuestion) {
    MidiRig r;
    // The content only has to exist to bring up the question; the final check shows that it was
    // replaced.
    r.machine.write("MidiFile.HEX", "x");
    for (int i = 0; i < 11; ++i) r.screen.enter();
    // Set while the question is on screen, proving that nothing is sent before the overwrite is
    // agreed to.
    bool asked = false;
    r.screen.until([&r] { return r.screen.row(24).find("File already exists!") != std::string::npos; })
        .then([&] { asked = r.fake->sent().empty(); })
        .text("Y")
        .until([&r] { return r.capturing() && r.fake->sent_count() >= 10; })
        .then([&r] {
            r.fake->inject({0xFF, 0x41, 0xFF});
        })
        .until([&r] { return r.count_is(1); })
        .text(" ")
        .text("n");
    run(r, MIDICOMMAND);
    EXPECT_TRUE(asked);
    // Both FF bytes are left out of the count and the file. With no F7 there is no carriage return
    // either.
    EXPECT_EQ(r.file("MidiFile.HEX"), "41 ");
}

// With the simulated instrument: the default message asks it for its patch,
// which arrives as one System Exclusive message starting F0 06 05.
TEST(SysEx, TheSimulatedInstrumentAnswersTheDefaultMessage) {
    host::Options o;
    o.midi = host::midi_connection("sim");
    o.sound = false;
    MidiRig r(o);
    for (int i = 0; i < 11; ++i) r.screen.enter();
    r.screen.until([&r] { return r.capturing(); })
        .until(
            [&r] {
                std::string s = r.screen.dump();
                return s.find("F7") != std::string::npos;
            },
            30000)
        .text(" ")
        .text("n");
    run(r, MIDICOMMAND);
    std::string f = r.file("MidiFile.HEX");
    ASSERT_GE(f.size(), 12u);
    EXPECT_EQ(f.substr(0, 9), "F0 06 05 ");
    EXPECT_EQ(f.substr(f.size() - 4), "F7 \r");
}

}  // namespace
