// Host options and the machine set-up they lead to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/options.h"
#include "pc/card.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

struct Args {
    std::vector<std::string> words;
    // Points into the strings of words, so words must not change once this is filled.
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        // The program name goes in before the pointers are taken, because inserting moves the
        // strings and would leave earlier pointers dangling.
        words.insert(words.begin(), "zemprax");
        for (auto& s : words) argv.push_back(s.data());
    }
    // The tests below fix the results: -1 to carry on with the options, 0 to end at once after
    // help or version, 2 for an error.
    int parse(host::Options& o) { return host::parse_options(static_cast<int>(argv.size()), argv.data(), o); }
};

TEST(HostOptions, DefaultsAndValues) {
    host::Options o;
    EXPECT_EQ(Args({}).parse(o), -1);
    EXPECT_EQ(o.midi.api, host::MidiConnection::Sim);
    EXPECT_FALSE(o.midi.named) << "the simulated instrument is the full-screen program's own, not asked for";
    EXPECT_TRUE(o.sound);
    EXPECT_EQ(o.pace, host::Pace::Safe);
    EXPECT_EQ(o.pace_sysex_ms, 0);
    EXPECT_TRUE(o.drives.empty());
    EXPECT_EQ(o.lpt1.kind, host::PrinterChoice::Default);

    host::Options p;
    EXPECT_EQ(Args({"--midi", "jack:Synth", "--drive", "c=/tmp", "--drive", "D=/var/x=y", "--sound", "off", "--lpt1",
                    "pipe:lp -o raw", "--pace", "cable", "--pace-sysex", "60000", "--list-midi"})
                  .parse(p),
              -1);
    EXPECT_EQ(p.midi.api, host::MidiConnection::Jack);
    EXPECT_EQ(p.midi.pattern, "Synth");
    EXPECT_TRUE(p.midi.named);
    ASSERT_EQ(p.drives.size(), 2u);
    EXPECT_EQ(p.drives[0].letter, 'C');
    EXPECT_EQ(p.drives[0].dir, "/tmp");
    EXPECT_EQ(p.drives[1].letter, 'D');
    EXPECT_EQ(p.drives[1].dir, "/var/x=y");
    EXPECT_FALSE(p.sound);
    EXPECT_EQ(p.lpt1.kind, host::PrinterChoice::Pipe);
    EXPECT_EQ(p.lpt1.where, "lp -o raw");
    EXPECT_EQ(p.pace, host::Pace::Cable);
    EXPECT_EQ(p.pace_sysex_ms, 60000);
    EXPECT_TRUE(p.list_midi);
    // The raw device and the environment's connection.
    host::Options r;
    setenv(host::kMidiVariable, "raw:/dev/snd/midiC1D0", 1);
    EXPECT_EQ(Args({}).parse(r), -1);
    unsetenv(host::kMidiVariable);
    EXPECT_EQ(r.midi.api, host::MidiConnection::Raw);
    EXPECT_EQ(r.midi.path, "/dev/snd/midiC1D0");
    EXPECT_TRUE(r.midi.named);
}

TEST(HostOptions, BadValuesAreErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {"--midi", "bogus"},       {"--midi", "raw:"},    {"--midi", "alsa:"},
        {"--sound", "loud"},       {"--pace", "fast"},    {"--pace-sysex", "-1"},
        {"--pace-sysex", "60001"}, {"--pace-sysex", "x"}, {"--lpt1", "lpr"},
        {"--lpt1", "file:"},       {"--drive", "C"},      {"--drive", "1=/tmp"},
        {"--drive", "C:/tmp"},     {"argument"},          {"--unknown"},
    };
    for (const auto& words : bad) {
        host::Options o;
        EXPECT_EQ(Args(words).parse(o), 2) << words[0] << " " << (words.size() > 1 ? words[1] : "");
    }
}

TEST(HostOptions, HelpAndVersionEndAtOnce) {
    host::Options o;
    for (const char* v : {"--version", "-V"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Args({v}).parse(o), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "zemprax " ZEMPRAX_VERSION "\n") << v;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(Args({"--help"}).parse(o), 0);
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* opt : {"--midi", "--drive", "--sound", "--lpt1", "--pace", "--pace-sysex", "--list-midi"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

TEST(HostOptions, CommandsTakeTheHostOptionsBeforeOrAfterTheirName) {
    struct Case {
        std::vector<std::string> words;
        std::string command, midi, pace, output;
        int pace_sysex;
    };
    const std::vector<Case> cases = {
        {{"--midi", "loop", "--pace", "cable", "send", "a.syx", "b.hex"}, "send", "loop", "cable", "", 0},
        {{"send", "a.syx", "--midi", "loop", "b.hex", "--pace-sysex", "20"}, "send", "loop", "safe", "", 20},
        {{"receive", "out.syx", "--messages", "2", "--midi", "jack:Synth"},
         "receive",
         "jack:Synth",
         "safe",
         "out.syx",
         0},
        {{"--drive", "D=/tmp", "request", "F0 7E 7F 06 01 F7", "-o", "id.syx", "--pace", "cable"},
         "request",
         "sim",
         "cable",
         "id.syx",
         0},
        {{"convert", "in.mid", "out.hex"}, "convert", "sim", "safe", "out.hex", 0},
        {{"ports", "--midi", "none"}, "ports", "none", "safe", "", 0},
    };
    for (const Case& c : cases) {
        host::Options o;
        EXPECT_EQ(Args(c.words).parse(o), -1) << c.words[0];
        EXPECT_EQ(o.command.name, c.command);
        EXPECT_EQ(o.midi.text, c.midi) << c.command;
        EXPECT_EQ(o.pace, c.pace == "cable" ? host::Pace::Cable : host::Pace::Safe) << c.command;
        EXPECT_EQ(o.pace_sysex_ms, c.pace_sysex) << c.command;
        EXPECT_EQ(o.command.output, c.output) << c.command;
    }
    host::Options o;
    ASSERT_EQ(Args({"send", "a.syx", "--midi", "loop", "b.hex"}).parse(o), -1);
    EXPECT_EQ(o.command.inputs, (std::vector<std::string>{"a.syx", "b.hex"}));
    host::Options r;
    ASSERT_EQ(Args({"request", "F0 01 F7", "-o", "x.syx", "--idle", "0.5", "--timeout", "3", "--all"}).parse(r), -1);
    EXPECT_EQ(r.command.message, "F0 01 F7");
    EXPECT_DOUBLE_EQ(r.command.idle, 0.5);
    EXPECT_DOUBLE_EQ(r.command.timeout, 3);
    EXPECT_TRUE(r.command.all);
    host::Options none;
    ASSERT_EQ(Args({"--midi", "loop"}).parse(none), -1);
    EXPECT_TRUE(none.command.name.empty());  // the full-screen program

    const std::vector<std::vector<std::string>> bad = {
        {"convert", "in.syx"},
        {"send"},
        {"receive"},
        {"request"},
        {"receive", "o.syx", "--messages", "0"},
        {"receive", "o.syx", "--idle", "-1"},
        {"send", "a.syx", "--all"},
        {"frobnicate"},
        {"convert", "a.syx", "b.hex", "c.mid"},
    };
    for (const auto& words : bad) {
        host::Options b;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Args(words).parse(b), 2) << words[0] << " " << words.size();
        testing::internal::GetCapturedStderr();
    }
}

class HostBoot : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs that run at the same time out of each other's
        // directory.
        dir = (std::filesystem::temp_directory_path() / ("zemprax-boot-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir + "/sub");
    }
    void TearDown() override {
        // Runs after a failed assertion too, and shuts the machine down before the directory
        // behind its drives is removed.
        host::shutdown();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
};

TEST_F(HostBoot, NoCardLeavesThePortsFloating) {
    host::Options o;
    o.midi = host::midi_connection("none");
    o.sound = false;
    o.drives = {{'C', dir}};
    o.lpt1 = host::printer_choice("none");
    std::string error;
    ASSERT_TRUE(host::boot(o, error)) << error;
    EXPECT_EQ(pc::card(), nullptr);
    EXPECT_EQ(pc::inb(0x331), 0xFF);
    EXPECT_EQ(pc::inb(0x330), 0xFF);
    std::string path;
    EXPECT_EQ(pc::dos::resolve("C:\\SUB", path, true), 0);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical(dir + "/sub"));
}

TEST_F(HostBoot, TheSimulatedInstrumentIsACardAt330) {
    host::Options o;
    o.sound = false;
    o.drives = {{'C', dir}, {'d', dir + "/sub"}};
    o.lpt1 = host::printer_choice("none");
    std::string error;
    ASSERT_TRUE(host::boot(o, error)) << error;
    ASSERT_NE(pc::card(), nullptr);
    EXPECT_NE(pc::inb(0x331), 0xFF);
    EXPECT_TRUE(pc::dos::drive_mapped('D'));
}

TEST_F(HostBoot, CDefaultsToTheCurrentDirectory) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/sub");
    host::Options o;
    o.midi = host::midi_connection("none");
    o.lpt1 = host::printer_choice("none");
    std::string error;
    ASSERT_TRUE(host::boot(o, error)) << error;
    std::string path;
    EXPECT_EQ(pc::dos::resolve("C:\\NEW.HEX", path), 0);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::canonical(dir + "/sub"));
    std::filesystem::current_path(before);
}

TEST_F(HostBoot, AMissingDriveDirectoryIsAClearError) {
    host::Options o;
    o.midi = host::midi_connection("none");
    o.lpt1 = host::printer_choice("none");
    o.drives = {{'E', dir + "/nothing-here"}};
    std::string error;
    EXPECT_FALSE(host::boot(o, error));
    EXPECT_NE(error.find("E:"), std::string::npos) << error;
    EXPECT_NE(error.find("nothing-here"), std::string::npos) << error;

    o.drives = {{'C', dir + "/sub"}, {'F', dir + "/sub/../sub"}};
    o.midi = host::midi_connection("raw:" + dir + "/no-such-device");
    EXPECT_FALSE(host::boot(o, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
