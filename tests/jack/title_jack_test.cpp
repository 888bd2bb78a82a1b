// What the program must tell reaches the window title while it sleeps: the
// real program in a pseudo-terminal on a JACK server of the test's own, led
// into each state by the keys a user types, and then the server stopped (or
// the bytes of a dump going nowhere) with no key typed after it. The title
// must say it within the server's own detection and a frame; before, a
// sleeping program said nothing until the next key.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/jack_server.h"
#include "support/programs.h"
#include "support/terminal_reader.h"

namespace {

using namespace testing_support;

// The server's own detection (a server that ends tells its clients at once;
// one that stops answering is taken for stopped after half a second) and a
// frame, with a wide margin for a machine busy with other tests.
constexpr double kToldWithin = 5.0;
constexpr double kStepLimit = 15.0;

const char* const kTitleScreen = " ZEMPRAX.EXE V0.01A  MIDI UTILITY ";

struct App {
    JackServer server;
    TempDir dir;
    PtyChild pty;

    bool start(std::vector<std::string> more = {}, const std::string& midi = "jack") {
        std::vector<std::string> argv = {ZEMPRAX_BINARY, "--midi", midi, "--drive", "C=" + dir.path, "--sound", "off"};
        argv.insert(argv.end(), more.begin(), more.end());
        return pty.start(argv, dir.path) && shows(kTitleScreen);
    }
    bool shows(const std::string& text, double limit = kStepLimit) {
        return pty.wait_screen([&](const TermScreen& s) { return s.text().find(text) != std::string::npos; }, limit);
    }
    bool titled(const std::string& text, double limit = kToldWithin) {
        return pty.wait_screen([&](const TermScreen& s) { return s.title().find(text) != std::string::npos; }, limit);
    }
    // Keys one at a time, each once the screen has settled, as a user types.
    void keys(const std::vector<std::string>& ks) {
        for (const std::string& k : ks) {
            pty.wait_quiet(0.15, 2);
            pty.type(k);
        }
        pty.wait_quiet(0.15, 2);
    }
    std::string seen() const { return "title: '" + pty.screen().title() + "'\n" + pty.screen().text(); }
};

const std::string kEnter = "\r";

// Each state a user leaves the program in, and the keys that lead there.
struct State {
    const char* name;
    std::vector<std::string> keys;  // from the title screen on
    const char* shown;              // what the screen shows once there
};

TEST(TitleJack, AServerThatStopsIsToldInEveryStateWithoutAKey) {
    const std::vector<State> states = {
        {"the title screen", {}, kTitleScreen},
        {"the menus", {" ", kEnter}, "Midi Reader/Saver"},
        {"a capture with nothing arriving", {" ", kEnter, kEnter}, "Press any key to stop Midi Reader"},
        {"a dialog waiting for a key", {" ", kEnter, kEnter, " "}, "Scan through HEX file"},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        App app;
        ASSERT_TRUE(app.server.running()) << app.server.error();
        ASSERT_TRUE(app.start()) << app.seen();
        app.keys(st.keys);
        ASSERT_TRUE(app.shows(st.shown)) << app.seen();
        ASSERT_TRUE(app.titled("Zemprax")) << app.seen();
        app.server.stop();
        EXPECT_TRUE(app.titled("Zemprax - the JACK server stopped")) << app.seen();
    }
}

// A dump going out while the server stops, and the end screen of a dump
// whose bytes nothing took: the title says both, with no key typed.
TEST(TitleJack, ADumpTellsWhatWasNotSentAndWhy) {
    std::string hex;
    for (int i = 0; i < 3000; ++i) hex += "F8 ";  // 3,000 bytes: about a second at cable pace
    {
        App app;
        ASSERT_TRUE(app.server.running()) << app.server.error();
        app.dir.write("DUMP.HEX", hex);
        ASSERT_TRUE(app.start({"--pace", "cable"})) << app.seen();
        app.keys({" ", kEnter, "b"});
        app.pty.type("C:\\DUMP.HEX\r");
        ASSERT_TRUE(app.shows("F8 F8 F8 F8")) << app.seen();
        app.server.stop();
        EXPECT_TRUE(app.titled("the JACK server stopped")) << app.seen();
        EXPECT_TRUE(app.titled(" bytes not sent")) << app.seen();
    }
    {
        App app;  // nothing connected to zemprax:out
        ASSERT_TRUE(app.server.running()) << app.server.error();
        app.dir.write("DUMP.HEX", hex.substr(0, 1800 * 3));
        ASSERT_TRUE(app.start()) << app.seen();
        app.keys({" ", kEnter, "b"});
        app.pty.type("C:\\DUMP.HEX\r");
        ASSERT_TRUE(app.shows("Press any key to continue...")) << app.seen();
        EXPECT_TRUE(app.titled("1800 bytes not sent")) << app.seen();
        EXPECT_TRUE(app.titled("nothing is connected to JACK port zemprax:out")) << app.seen();
    }
}

// A port that goes away and comes back, told as it happens and taken back
// when it is there again, with the program in its menus.
TEST(TitleJack, APortThatGoesAndComesBackIsToldBothWays) {
    App app;
    ASSERT_TRUE(app.server.running()) << app.server.error();
    auto peer = std::make_unique<MidiPeer>(std::vector<std::string>{"--jack", "peer"});
    ASSERT_TRUE(peer->ready());
    App& a = app;
    ASSERT_TRUE(a.start({}, "jack:peer")) << a.seen();
    a.keys({" ", kEnter});
    ASSERT_TRUE(a.shows("Midi Reader/Saver")) << a.seen();
    peer.reset();  // the instrument is switched off
    EXPECT_TRUE(a.titled("went away")) << a.seen();
    peer = std::make_unique<MidiPeer>(std::vector<std::string>{"--jack", "peer"});
    ASSERT_TRUE(peer->ready());
    EXPECT_TRUE(a.pty.wait_screen([](const TermScreen& s) { return s.title() == "Zemprax"; }, kToldWithin)) << a.seen();
}

// While a child program (the OS shell) has the terminal the title is the
// child's; what happened meanwhile is in it as soon as the program has the
// terminal back, before any key.
TEST(TitleJack, WhatHappenedInTheOsShellIsToldOnItsReturn) {
    App app;
    ASSERT_TRUE(app.server.running()) << app.server.error();
    TempDir home;
    home.write("shell.sh", "#!/bin/sh\necho in-the-shell\nread line\n");
    ASSERT_EQ(::chmod(home.at("shell.sh").c_str(), 0755), 0);
    ::setenv("COMSPEC", home.at("shell.sh").c_str(), 1);
    ASSERT_TRUE(app.start()) << app.seen();
    ::unsetenv("COMSPEC");
    app.keys({" ", kEnter, "o"});
    ASSERT_TRUE(app.pty.wait_for("in-the-shell", kStepLimit)) << app.seen();
    app.server.stop();
    app.pty.drain(1.0);  // the program notices while the shell runs
    app.pty.type("\r");  // the shell's line: the shell ends
    EXPECT_TRUE(app.titled("Zemprax - the JACK server stopped")) << app.seen();
}

}  // namespace
