// The Midi Reader/Saver: file-name dialog, capture, view offer, and the ways a
// capture can end (a key, a file that cannot be written any more).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/keys.h"
#include "mcc/mcc.h"
#include "midi/midi.h"
#include "pc/card.h"
#include "pc/machine.h"
#include "support/jack_server.h"
#include "support/midi_data.h"
#include "support/programs.h"
#include "tests/support/midi_rig.h"

namespace {

using testing_support::MidiRig;
using testing_support::run;
namespace scan = host::scan;

// Empties the name field (the cursor starts on its first cell).
host::Headless& clear_field(host::Headless& s) {
    for (int i = 0; i < 8; ++i) s.ext(scan::kDel);
    return s;
}

std::vector<uint8_t> range(int from, int count) {
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(from + i));
    return v;
}

// Runs a capture: waits for the capture stage, hands the card the bytes, waits
// until the count line shows `shown`, then presses a key and answers the view
// offer with `answer`.
void capture(MidiRig& r, const std::vector<uint8_t>& bytes, long shown, char answer = 'N') {
    r.screen.until([&r] { return r.capturing(); })
        .then([&r, bytes] { r.fake->inject(bytes); })
        .until([&r, shown] { return r.count_is(shown); })
        .then([] {})
        .text(" ")
        .until([&r] { return r.screen.row(2).find("Scan through HEX file") != std::string::npos; })
        .text(std::string(1, answer));
    run(r, MIDIREADER);
}

TEST(MidiReader, SixBytesGiveOneLineOfNineteenBytes) {
    MidiRig r;
    std::string window_line;
    r.screen.until([&r] { return r.capturing(); })
        .then([&r] {
            r.fake->inject({0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7});
        })
        .until([&r] { return r.count_is(6); })
        .then([&] { window_line = r.screen.text_at(14, 5, 49); })
        .text("x")
        .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
        .then([&] {
            EXPECT_NE(r.screen.row(2).find(" Scan through HEX file MidiFile.HEX ?  (Y/N) "), std::string::npos);
        })
        .text("n");
    run(r, MIDIREADER);
    EXPECT_EQ(r.file("MidiFile.HEX"), "F0 41 10 42 12 F7 \r");
    EXPECT_EQ(window_line, "F0 41 10 42 12 F7                                ");
    // The driver at rest: NO_SLIH, the ring empty, the card out of UART mode.
    EXPECT_FALSE(pc::card()->uart_mode());
    EXPECT_EQ(MCC_GET(), -1);
}

// The count line is counted up in place: right after every carry into a new
// digit (a wrong carry would stay in every count after it).
TEST(MidiReader, TheCountLineIsRightAfterEveryCarry) {
    for (long n : {10L, 100L, 1000L, 10001L}) {
        MidiRig r;
        std::string row1;
        r.screen.until([&r] { return r.capturing(); })
            .then([&r, n] { r.fake->inject(std::vector<uint8_t>(size_t(n), 0x42)); })
            .until([&r, n] { return r.count_is(n); })
            .then([&] { row1 = r.screen.row(1); })
            .text(" ")
            .text("n");
        run(r, MIDIREADER);
        char want[64];
        std::snprintf(want, sizeof want, "Total bytes received = %15ld", n);
        EXPECT_EQ(row1.substr(0, 38), want);
    }
}

TEST(MidiReader, CaptureScreenAndSeventeenBytesWrapAfterSixteen) {
    MidiRig r;
    std::string row1, row2, row25, line1, line2;
    uint8_t box_corner = 0, count_attr = 0;
    r.screen.until([&r] { return r.capturing(); })
        .then([&r] { r.fake->inject(range(0x20, 17)); })
        .until([&r] { return r.count_is(17); })
        .then([&] {
            row1 = r.screen.row(1);
            row25 = r.screen.row(25);
            line1 = r.screen.text_at(14, 5, 49);
            line2 = r.screen.text_at(14, 6, 49);
            box_corner = r.screen.ch(13, 4);
            count_attr = r.screen.attr(1, 1);
        })
        .text(" ")
        .text("n");
    run(r, MIDIREADER);
    EXPECT_EQ(row1.substr(0, 38), "Total bytes received =              17");
    EXPECT_NE(row25.find(" Collecting HEX in text file   C:\\MidiFile.HEX "), std::string::npos);
    EXPECT_EQ(box_corner, 0xC9);
    EXPECT_EQ(count_attr, 0x0F);
    EXPECT_EQ(line1, "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F  ");
    EXPECT_EQ(line2.substr(0, 3), "30 ");
    std::string expect = "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F \r30 ";
    EXPECT_EQ(r.file("MidiFile.HEX"), expect);
    EXPECT_EQ(r.file("MidiFile.HEX").size(), 52u);
}

TEST(MidiReader, FFIsDroppedFEIsKeptAndSixteenEndingInF7CloseOneLine) {
    MidiRig r;
    std::vector<uint8_t> bytes = {0xFF, 0xFE, 0xFF};
    for (int i = 0; i < 14; ++i) bytes.push_back(static_cast<uint8_t>(i));
    bytes.push_back(0xF7);  // the sixteenth group
    bytes.push_back(0x90);
    capture(r, bytes, 17);
    std::string f = r.file("MidiFile.HEX");
    EXPECT_EQ(f, "FE 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D F7 \r90 ");
}

TEST(MidiReader, EmptyCaptureTypeAheadAndLateBytes) {
    MidiRig r;
    // Keys typed before the capture window is drawn do not end the capture.
    r.screen.type_ahead("abc");
    bool count_empty = false;
    r.screen.until([&r] { return r.capturing(); })
        .then([&] { count_empty = r.screen.row(1).find_first_not_of(' ') == std::string::npos; })
        .text(" ")
        .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
        .then([&r] {
            r.fake->inject({0x90, 0x40, 0x40});
        })  // after the key: not recorded
        .esc();
    run(r, MIDIREADER);
    EXPECT_TRUE(count_empty);
    EXPECT_TRUE(r.machine.exists("MidiFile.HEX"));
    EXPECT_EQ(r.file("MidiFile.HEX"), "");
    EXPECT_EQ(MCC_GET(), -1);
}

TEST(MidiReader, OverwriteYesReplacesAndNoAsksForANewName) {
    MidiRig r;
    r.machine.write("MIDIFILE.HEX", "old contents");
    std::string question;
    r.screen.until([&r] { return r.screen.row(24).find("File already exists!") != std::string::npos; })
        .then([&] { question = r.screen.row(25); })
        .text("q")  // neither Y nor N
        .text("n")
        .until([&r] { return r.screen.row(2).find("^New Name?") != std::string::npos; });
    clear_field(r.screen)
        .text("TAKE2")
        .enter()
        .until([&r] { return r.capturing(); })
        .then([&r] { r.fake->inject({0xF7}); })
        .until([&r] { return r.count_is(1); })
        .text(" ")
        .text("n");
    run(r, MIDIREADER);
    EXPECT_NE(question.find("C:\\MidiFile.HEX"), std::string::npos);
    EXPECT_EQ(r.file("MIDIFILE.HEX"), "old contents");
    EXPECT_EQ(r.file("TAKE2.HEX"), "F7 \r");

    // Y replaces the file with an empty one before any byte arrives.
    size_t size_at_start = 99;
    r.screen.until([&r] { return r.screen.row(24).find("File already exists!") != std::string::npos; })
        .text("y")
        .until([&r] { return r.capturing(); })
        .then([&] { size_at_start = r.file("MIDIFILE.HEX").size(); })
        .text(" ")
        .text("n");
    run(r, MIDIREADER);
    EXPECT_EQ(size_at_start, 0u);
    EXPECT_EQ(r.file("MIDIFILE.HEX"), "");
}

TEST(MidiReader, PathNotFoundAsksForAnotherName) {
    MidiRig r;
    std::string message;
    // A name that leads into a folder that does not exist.
    r.screen.until([&r] { return r.screen.row(24).find("File already exists!") != std::string::npos; })
        .text("n")
        .until([&r] { return r.screen.row(2).find("^New Name?") != std::string::npos; });
    clear_field(r.screen)
        .text("NO\\X")
        .enter()
        .until([&r] { return r.screen.row(24).find("File Path or Name Error") != std::string::npos; })
        .then([&] { message = r.screen.row(25); })
        .text(" ");
    clear_field(r.screen).text("OK").enter().until([&r] { return r.capturing(); }).text(" ").text("n");
    r.machine.write("MIDIFILE.HEX", "");
    run(r, MIDIREADER);
    EXPECT_NE(message.find("C:\\NO\\X.HEX"), std::string::npos);
    EXPECT_TRUE(r.machine.exists("OK.HEX"));
}

TEST(MidiReader, OnlyYOpensTheViewer) {
    MidiRig r;
    bool viewer = false;
    r.screen.until([&r] { return r.capturing(); })
        .then([&r] {
            r.fake->inject({0xF0, 0x7E, 0xF7});
        })
        .until([&r] { return r.count_is(3); })
        .text(" ")
        .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
        .text("y")
        .until([&r] { return r.screen.dump().find("F0 7E F7") != std::string::npos; })
        .then([&] { viewer = true; })
        .esc()
        .esc();
    try {
        MIDIREADER();
    } catch (const host::ScriptEnded&) {
    }
    EXPECT_TRUE(viewer);
}

// A file that cannot be written any more (here a file-size limit, with nothing
// done about SIGXFSZ: the program itself must not end on it) ends the capture:
// the message with the path, the driver at rest, the file closed, and in it
// every whole group written before the failure and nothing else: no part of a
// group, whatever byte the limit falls on.
TEST(MidiReader, WriteFailureStopsTheCaptureAndKeepsTheWholeGroups) {
    std::vector<uint8_t> bytes;
    // More than the disk's cache takes at once, so that a failure is found
    // while bytes still come.
    for (int i = 0; i < 8000; ++i) bytes.push_back(static_cast<uint8_t>(i % 0x70));
    // What the capture writes, and where each group (with its line end) ends.
    std::string expect;
    std::vector<size_t> ends;
    int counter = 0;
    char g[4];
    for (uint8_t b : bytes) {
        std::snprintf(g, sizeof g, "%02X ", b);
        expect += g;
        ends.push_back(expect.size());
        if (++counter == 16) {
            expect += '\r', counter = 0;
            ends.push_back(expect.size());
        }
    }
    // Lines are 49 bytes: 1000 falls inside a group, 1028 after a line's last
    // group before its line end, 1029 after the line end.
    for (rlim_t limit : {rlim_t{1000}, rlim_t{1028}, rlim_t{1029}}) {
        SCOPED_TRACE(limit);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim{limit, old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        MidiRig r;
        std::string row24, row25;
        r.screen.until([&r] { return r.capturing(); })
            .then([&r, bytes] { r.fake->inject(bytes); })
            .until([&r] { return r.screen.row(24).find("File Write Error") != std::string::npos; })
            .then([&] {
                row24 = r.screen.row(24);
                row25 = r.screen.row(25);
                EXPECT_FALSE(pc::card()->uart_mode());
            })
            .text(" ")
            .until([&r] { return r.screen.row(2).find("Scan through") != std::string::npos; })
            .text("n");
        run(r, MIDIREADER);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_NE(row24.find(" File Write Error,  Press any key "), std::string::npos);
        EXPECT_NE(row25.find("C:\\MidiFile.HEX"), std::string::npos);
        const size_t whole = *(std::upper_bound(ends.begin(), ends.end(), size_t{limit}) - 1);
        EXPECT_EQ(r.file("MidiFile.HEX"), expect.substr(0, whole));
        EXPECT_EQ(MCC_GET(), -1);
        EXPECT_FALSE(pc::card()->uart_mode());
    }
}

}  // namespace

namespace {

// Checked after the program's own exit hooks, just before the process ends.
testing_support::MidiRig* g_rig = nullptr;
void report_state_at_exit() {
    std::fprintf(stderr, "uart=%d ring=%d file=[%s]\n", pc::card()->uart_mode() ? 1 : 0, MCC_GET(),
                 g_rig->file("MidiFile.HEX").c_str());
    // The process ends here, without the machine's destructor.
    std::error_code ec;
    std::filesystem::remove_all(g_rig->machine.drive_c, ec);
}

// SIGTERM or SIGHUP in the middle of a capture: the file keeps every byte
// received before it, the card is reset.
TEST(MidiReaderDeathTest, AnOrderlyEndDuringACaptureKeepsTheFileAndResetsTheCard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MidiRig r;
            g_rig = &r;
            pc::add_exit_hook(report_state_at_exit);
            r.screen.until([&r] { return r.capturing(); })
                .then([&r] {
                    r.fake->inject({0xF0, 0x41, 0x10, 0x42, 0x12, 0xF7, 0x90});
                })
                .until([&r] { return r.count_is(7); })
                .then([] { pc::request_exit(143); })
                .until([] { return false; });
            MIDIREADER();
        },
        ::testing::ExitedWithCode(143), "uart=0 ring=-1 file=\\[F0 41 10 42 12 F7 \r90 \\]");
}

}  // namespace
