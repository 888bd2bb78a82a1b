// Bulk data dump: a HEX text file out of MIDI OUT, group by group.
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

struct Dumped {
    std::vector<uint8_t> sent;
    std::string report;  // rows 23 and 24 at the key wait
    std::string window;  // first window row
};

// The file must exist beforehand. The whole dialogue is queued first and is played inside run(),
// so the steps may refer to d; the screen rows are copied before the final key takes them away.
Dumped dump(MidiRig& r, const std::string& name) {
    Dumped d;
    r.screen.text(name)
        .enter()
        .until([&r] { return r.screen.row(24).find("Press any key to continue...") != std::string::npos; })
        .then([&] {
            d.report = r.screen.row(23) + "|" + r.screen.row(24);
            // 48 cells hold one full line of 16 groups at three characters each.
            d.window = r.screen.text_at(17, 6, 48);  // one row up: the screen scrolled
        })
        .text(" ");
    run(r, BULKDATA);
    // The output is drained before the bytes are read, so that none still on its way is missing
    // from the comparison.
    pc::card()->drain_output(3000);
    d.sent = r.sent();
    return d;
}

TEST(BulkDump, SendsEveryGroupInOrderAndReportsTheCount) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<uint8_t> sent;
        const char* window;
    };
    // Two hex digits make a group even without a blank: "F041" gives F0 and 41. In the 0x1A case
    // the literal is split because "\x1A40" would be read as one longer escape.
    const Case cases[] = {
        {"one line", "F0 7E 7F 09 01 F7 \r", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, "F0 7E 7F 09 01 F7 "},
        {"lower case is sent as its value and echoed as typed", "f0 41 f7", {0xF0, 0x41, 0xF7}, "f0 41 f7 "},
        {"line ends and blanks play no part, no separator",
         "F041\r\n  42\t\r43",
         {0xF0, 0x41, 0x42, 0x43},
         "F0 41 42 43 "},
        {"a group that is not hex is sent as 00; single digit before CR", "ZZ 7\r", {0x00, 0x07}, "ZZ 7  "},
        {"0x1A ends the file",
         "90 40\x1A"
         "40 80",
         {0x90, 0x40},
         "90 40 "},
        {"only blanks and line ends", " \r\r\n ", {}, ""},
        {"empty", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case keeps the sent bytes and the screen of one case out of the next.
        MidiRig r;
        r.machine.write("DUMP.HEX", c.file);
        Dumped d = dump(r, "C:\\DUMP.HEX");
        EXPECT_EQ(d.sent, c.sent);
        std::string count = "   Total Bytes Sent -> " + std::to_string(c.sent.size());
        EXPECT_EQ(d.report.substr(0, count.size()), count);
        EXPECT_NE(d.report.find("|      Press any key to continue..."), std::string::npos);
        // Only the beginning is compared, so an empty expectation accepts any window text.
        EXPECT_EQ(d.window.substr(0, std::string(c.window).size()), c.window);
        EXPECT_FALSE(pc::card()->uart_mode());
        EXPECT_TRUE(r.screen.script_done());
    }
}

TEST(BulkDump, ACaptureIsSentBackByteForByte) {
    MidiRig r;
    std::vector<uint8_t> bytes;
    // The remainder by 0xFF never yields FF, a byte the capture drops, so all 300 bytes are kept.
    // Byte 239 becomes F7, and byte 255 starts again at 00.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<uint8_t>(i % 0xF0 == 0xEF ? 0xF7 : i % 0xFF));
    r.screen.until([&r] { return r.capturing(); })
        .then([&r, bytes] { r.fake->inject(bytes); })
        .until([&r] { return r.count_is(300); })
        .text(" ")
        .text("n");
    run(r, MIDIREADER);
    std::vector<uint8_t> before = r.sent();
    EXPECT_TRUE(before.empty());
    Dumped d = dump(r, "C:\\MidiFile.HEX");
    EXPECT_EQ(d.sent, bytes);
}

// Pacing for slow instruments holds the bytes back; none is lost or repeated.
TEST(BulkDump, APacedDumpReachesTheTransportWhole) {
    pc::CardOptions opt;
    opt.input_byte_us = 0;
    opt.pace_cable = true;
    opt.pace_sysex_ms = 20;
    MidiRig r(opt);
    std::vector<uint8_t> bytes;
    std::string text;
    char g[4];
    for (int i = 0; i < 6000; ++i) {
        // Builds six messages of 1000 bytes, F0 first and F7 last; the mask keeps the data between
        // below 0x80, for example 19 * 7 = 133 becomes 5.
        uint8_t b = (i % 1000 == 0) ? 0xF0 : (i % 1000 == 999) ? 0xF7 : static_cast<uint8_t>((i * 7) & 0x7F);
        bytes.push_back(b);
        std::snprintf(g, sizeof g, "%02X ", b);
        text += g;
    }
    r.machine.write("PACED.HEX", text);
    Dumped d = dump(r, "C:\\PACED.HEX");
    // Pacing can still hold bytes back after dump() returns, so the test waits for the full number
    // before comparing.
    EXPECT_TRUE(r.fake->wait_sent(bytes.size(), 10000));
    EXPECT_EQ(r.sent(), bytes);
}

TEST(BulkDump, ShortNamesAskAgainAndAMissingFileIsReported) {
    MidiRig r;
    std::string row2, row4;
    uint8_t row4_attr = 0;
    r.screen.text("A")
        .enter()  // too short: asked again
        .until([&r] { return r.screen.ch(20, 3) == 0xB2; })
        .text("NOSUCH.HEX")
        .enter()
        .until([&r] { return r.screen.row(4).find("Press any key to continue...") != std::string::npos; })
        .then([&] {
            row2 = r.screen.row(2);
            row4 = r.screen.row(4);
            row4_attr = r.screen.attr(27, 4);
        })
        .text(" ");
    run(r, BULKDATA);
    EXPECT_NE(row2.find("NOSUCH.HEX can not be opened!"), std::string::npos);
    EXPECT_EQ(row4_attr, 0x04);
    EXPECT_FALSE(pc::card()->uart_mode());
    EXPECT_TRUE(r.sent().empty());

    // Escape in the name field: back to the menu, the driver untouched.
    r.screen.text("XY").esc();
    run(r, BULKDATA);
    EXPECT_TRUE(r.screen.script_done());
    EXPECT_TRUE(r.sent().empty());
}

}  // namespace
