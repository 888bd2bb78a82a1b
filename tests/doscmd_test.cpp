// The command shell and the directory change, through the headless front end:
// DOS drive and directory semantics over the mapped drives, the bell on a failed
// change, and the shell started in the host directory of the current directory.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "dos/doscmd.h"
#include "host/keys.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "shell/zemprax.h"
#include "support/machine.h"
#include "units/keybrd.h"
#include "units/video.h"

using testing_support::TestMachine;
namespace fs = std::filesystem;

namespace {

// realpath follows symbolic links, so the result can be compared with what getcwd and pwd report
// even when the temporary directory is reached through a link. A path that does not exist gives an
// empty string.
std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Drive C: with C:\MIDI\SUB and C:\DATA; drive D: with D:\SONGS, whose current
// directory is D:\SONGS. The test starts in C:\MIDI.
struct DosMachine {
    std::string d_dir;
    std::unique_ptr<TestMachine> m;
    DosMachine() {
        d_dir = (fs::temp_directory_path() / "zemprax-d-XXXXXX").string();
        if (!mkdtemp(d_dir.data())) std::abort();
        fs::create_directories(d_dir + "/Songs");
        host::Options o;
        o.sound = false;
        o.drives.push_back({'D', d_dir});
        m = std::make_unique<TestMachine>(o);
        fs::create_directories(m->path("MIDI/SUB"));
        fs::create_directories(m->path("DATA"));
        STARTUP();
        EXPECT_EQ(pc::dos::change_directory("D:\\SONGS"), 0);
        EXPECT_EQ(pc::dos::change_directory("C:\\MIDI"), 0);
    }
    ~DosMachine() {
        m.reset();
        std::error_code ec;
        fs::remove_all(d_dir, ec);
    }
    host::Headless& screen() { return m->screen; }
    bool run(void (*command)()) {
        try {
            command();
            return true;
        } catch (const host::ScriptEnded&) {
            return false;
        }
    }
};

// Queues n Del keys. The callers pass 7, the length of C:\MIDI, which empties the field from its
// first column.
void del(host::Headless& s, int n) {
    for (int i = 0; i < n; ++i) s.ext(host::scan::kDel);
}

TEST(DirectoryChange, EdgeCases) {
    struct Case {
        const char* what;
        std::function<void(host::Headless&)> keys;
        const char* directory;  // current directory afterwards
        int bells;
        // Only a case that moves D: itself has to give this. For all others it checks that D: kept
        // its own directory, also after a failed change.
        const char* d_directory = "D:\\Songs";
    };
    const Case cases[] = {
        {"Enter at once changes to itself", [](host::Headless& s) { s.enter(); }, "C:\\MIDI", 0},
        {"a path that does not exist",
         [](host::Headless& s) {
             del(s, 7);
             s.text("C:\\NOPE").enter();
         },
         "C:\\MIDI", 1},
        {"a relative path",
         [](host::Headless& s) {
             // Without a drive or a leading backslash the name is taken from C:\MIDI, and the
             // result has the spelling on the host, SUB.
             del(s, 7);
             s.text("sub").enter();
         },
         "C:\\MIDI\\SUB", 0},
        {"a bare drive letter: that drive with its own directory",
         [](host::Headless& s) {
             del(s, 7);
             s.text("d:").enter();
         },
         "D:\\Songs", 0},
        {"a drive that is not mapped",
         [](host::Headless& s) {
             del(s, 7);
             s.text("Q:").enter();
         },
         "C:\\MIDI", 1},
        {"a missing directory on another drive: back to drive and directory",
         [](host::Headless& s) {
             // The drive exists but the directory does not, so a change done in two steps must not
             // leave D: as the current drive.
             del(s, 7);
             s.text("D:\\NOPE").enter();
         },
         "C:\\MIDI", 1},
        {"another drive's directory",
         [](host::Headless& s) {
             del(s, 7);
             s.text("D:\\").enter();
         },
         "D:\\", 0, "D:\\"},
        {"all characters deleted: nothing changes",
         [](host::Headless& s) {
             del(s, 7);
             s.enter();
         },
         "C:\\MIDI", 0},
        {"Escape does nothing until Enter", [](host::Headless& s) { s.esc().esc().enter(); }, "C:\\MIDI", 0},
        {"a subdirectory appended past the end, blanks behind it",
         [](host::Headless& s) {
             // Seven steps to the right put the cursor just behind C:\MIDI, so the typed text is
             // appended instead of replacing the path.
             for (int i = 0; i < 7; ++i) s.ext(host::scan::kRight);
             s.text("\\SUB").enter();
         },
         "C:\\MIDI\\SUB", 0},
        {"the old path deleted and a new one typed",
         [](host::Headless& s) {
             del(s, 7);
             s.text("C:\\DATA").enter();
         },
         "C:\\DATA", 0},
        {"..",
         [](host::Headless& s) {
             del(s, 7);
             s.text("..").enter();
         },
         "C:\\", 0},
        {".. at the root stays there",
         [](host::Headless& s) {
             // The leading backslash starts at the root, so both steps up have nowhere to go; that
             // is no error and rings no bell.
             del(s, 7);
             s.text("\\..\\..").enter();
         },
         "C:\\", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case, so that none starts in the directory that the one before it
        // left.
        DosMachine dm;
        auto& s = dm.screen();
        c.keys(s);
        ASSERT_TRUE(dm.run(DIRECTORYCHANGE));
        // Keys left over would mean that the command returned before it had read the whole input.
        EXPECT_TRUE(s.script_done());
        EXPECT_EQ(pc::dos::current_directory(), c.directory);
        EXPECT_EQ(s.bells(), c.bells);
        EXPECT_EQ(pc::dos::current_directory('D'), c.d_directory);
    }
}

TEST(DirectoryChange, PromptFieldAndTheHostDirectory) {
    DosMachine dm;
    auto& s = dm.screen();
    std::string row10, row12;
    uint8_t field_attr = 0;
    for (int i = 0; i < 7; ++i) s.ext(host::scan::kRight);
    // The action sits between the last typed character and Enter, so it sees the finished field
    // while the prompt is still on the screen.
    s.text("\\sub")
        .then([&] {
            row10 = s.row(10);
            row12 = s.row(12);
            // Screen columns count from 1 and string offsets from 0: column 15 here is offset 14
            // in the row below.
            field_attr = s.attr(15, 12);
        })
        .enter();
    ASSERT_TRUE(dm.run(DIRECTORYCHANGE));
    EXPECT_EQ(row10.find("Enter New Directory"), 30u);
    // The field shows the old path with the new part, then the blanks it was
    // prepared with: no fill characters.
    EXPECT_EQ(row12.substr(14, 40), "C:\\MIDI\\sub" + std::string(29, ' '));
    EXPECT_EQ(field_attr, 0x04);
    EXPECT_EQ(pc::dos::current_directory(), "C:\\MIDI\\SUB");
    // The process follows, so that a program started now starts there.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), real(dm.m->path("MIDI/SUB")));
}

TEST(DirectoryChange, DeletedPathShowsFillCharacters) {
    DosMachine dm;
    auto& s = dm.screen();
    std::string row12;
    del(s, 7);
    s.text("D:\\").then([&] { row12 = s.row_raw(12); }).enter();
    ASSERT_TRUE(dm.run(DIRECTORYCHANGE));
    // Three typed characters and seven fill characters make the ten columns compared. The raw row
    // is needed because row() would turn each fill byte into a longer UTF-8 sequence.
    EXPECT_EQ(row12.substr(14, 10), "D:\\\xB2\xB2\xB2\xB2\xB2\xB2\xB2");
    EXPECT_EQ(pc::dos::current_directory(), "D:\\");
}

// ---- the command shell -------------------------------------------------------

struct EnvVar {
    std::string name;
    // Keeps an unset variable apart from an empty one, since the two are restored differently.
    bool had;
    std::string old;
    // Sets the variable, or removes it when value is null, until the end of the scope. The old
    // value is copied first because setenv may invalidate the pointer from getenv.
    EnvVar(const char* n, const char* value) : name(n) {
        const char* v = ::getenv(n);
        had = v != nullptr;
        if (had) old = v;
        if (value)
            ::setenv(n, value, 1);
        else
            ::unsetenv(n);
    }
    ~EnvVar() {
        if (had)
            ::setenv(name.c_str(), old.c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(CommandShell, ComspecFromTheHost) {
    {
        EnvVar c("COMSPEC", "/usr/bin/env");
        EXPECT_EQ(pc::dos::getenv("COMSPEC"), "/usr/bin/env");
    }
    {
        // With no COMSPEC the host's SHELL stands in, and with neither set the answer is /bin/sh.
        EnvVar c("COMSPEC", nullptr), s("SHELL", "/bin/bash");
        EXPECT_EQ(pc::dos::getenv("COMSPEC"), "/bin/bash");
    }
    {
        EnvVar c("COMSPEC", nullptr), s("SHELL", nullptr);
        EXPECT_EQ(pc::dos::getenv("COMSPEC"), "/bin/sh");
    }
    EnvVar other("ZEMPRAX_TEST_VAR", "value");
    EXPECT_EQ(pc::dos::getenv("ZEMPRAX_TEST_VAR"), "value");
    EXPECT_EQ(pc::dos::getenv("ZEMPRAX_NOT_SET_ANYWHERE"), "");
}

TEST(CommandShell, RunsTheInterpreterInTheCurrentDirectory) {
    DosMachine dm;
    std::string script = dm.m->path("shell.sh");
    std::string out = dm.m->path("ran.txt");
    {
        // The inner block closes the file before the script is started; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream f(script);
        // The script records its working directory and then its argument count. The output path is
        // absolute because the script runs in another directory.
        f << "#!/bin/sh\npwd > '" << out << "'\necho \"$#\" >> '" << out << "'\n";
    }
    ::chmod(script.c_str(), 0755);
    EnvVar c("COMSPEC", script.c_str());
    ASSERT_EQ(pc::dos::change_directory("C:\\MIDI\\SUB"), 0);
    ASSERT_TRUE(dm.run(OS));
    std::ifstream in(out);
    std::string dir, argc;
    std::getline(in, dir);
    std::getline(in, argc);
    EXPECT_EQ(dir, real(dm.m->path("MIDI/SUB")));
    EXPECT_EQ(argc, "0");  // an empty command line
    EXPECT_EQ(dm.screen().row(1).substr(0, 33), "Type Exit to return to Zemprax...");
    EXPECT_FALSE(dm.screen().cursor_visible());
    EXPECT_EQ(pc::dos::current_directory(), "C:\\MIDI\\SUB");
}

// A device that raises its line once a host thread says so.
struct LateDevice : pc::IrqSource {
    // Atomic because the raising thread stores it while the test thread polls the line and runs
    // the handler.
    std::atomic<int> pending{0};
    bool irq_asserted() override { return pending.load() > 0; }
};
// The handler takes no arguments, so the device and the file name have to reach it through
// globals.
LateDevice g_device;
std::string g_signal_file;

void late_device_handler() {
    // The line has to drop before the end of interrupt below; if it were still raised then, the
    // same interrupt would be requested again.
    g_device.pending.fetch_sub(1);
    std::ofstream(g_signal_file) << "interrupt";
    // End of interrupt to the first interrupt controller, which otherwise holds back this level
    // and the lower ones.
    pc::outb(0x20, 0x20);
}

TEST(CommandShell, InterruptsAreTakenWhileTheProgramRuns) {
    DosMachine dm;
    g_signal_file = dm.m->path("irq.seen");
    std::string result = dm.m->path("result.txt");
    pc::attach_irq(5, &g_device);
    // IRQ 0 to 7 use vectors 8 to 15, so IRQ 5 arrives at vector 13.
    pc::set_vector(5 + 8, late_device_handler);
    // A set bit in the mask register blocks its IRQ. Clearing bit 5 comes last, when device and
    // handler are in place, and leaves the other bits as they were.
    pc::outb(0x21, static_cast<uint8_t>(pc::inb(0x21) & ~(1u << 5)));
    // The program waits (up to 10 s) for what only the interrupt handler writes.
    std::string command = "i=0; while [ ! -f '" + g_signal_file +
                          "' ] && [ $i -lt 200 ]; do sleep 0.05; "
                          "i=$((i+1)); done; [ -f '" +
                          g_signal_file + "' ] && echo seen > '" + result + "' || echo missed > '" + result + "'";
    std::string script = dm.m->path("wait.sh");
    {
        std::ofstream f(script);
        f << "#!/bin/sh\n" << command << "\n";
    }
    ::chmod(script.c_str(), 0755);
    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_device.pending.store(1);
        // The wake follows the store, so that a thread sleeping in exec finds the line raised when
        // it looks.
        pc::wake();
    });
    // Zero alone proves little, since the script also ends with 0 after writing "missed"; the word
    // in the result file decides.
    EXPECT_EQ(pc::dos::exec(script, ""), 0);
    raiser.join();
    std::ifstream in(result);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "seen");
    pc::detach_irq(5);
}

TEST(CommandShell, AnInterpreterThatCannotStart) {
    DosMachine dm;
    EnvVar c("COMSPEC", "/no/such/interpreter");
    EXPECT_EQ(pc::dos::exec("/no/such/interpreter", ""), pc::dos::kFileNotFound);
    // exec returns the error to its caller, but the menu command has to come back normally, with
    // the cursor hidden again.
    ASSERT_TRUE(dm.run(OS));  // nothing reported; back to the menu
    EXPECT_FALSE(dm.screen().cursor_visible());
}

}  // namespace
