// A machine for one test: drive C: on a fresh temporary directory, a card with
// the chosen MIDI transport ("sim", "loop", or "none" for no card at all), the
// printer writing to LPT1.PRN in that directory, sound off, and the headless
// front end. Every test runs in a process of its own, so one TestMachine per test.
#pragma once
#include <string>

#include "host/headless.h"
#include "host/options.h"

namespace testing_support {

// run_app() returns this when the key script ran out while the program still
// waited for a key.
constexpr int kScriptEnded = -1000;

// The program's machine as the program boots it, in this process, with drive
// C: at drive_c, no card, no sound and no printer (for the benchmarks that
// look inside the program). Throws when it cannot boot.
void boot_quiet_machine(const std::string& drive_c);

struct TestMachine {
    explicit TestMachine(std::string midi = "sim");
    // Same, with further options (drives, printer, pacing). Drive C: is added
    // on the temporary directory unless the options map C: themselves; lpt1 ""
    // becomes "file:<drive_c>/LPT1.PRN".
    explicit TestMachine(host::Options options);
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    std::string drive_c;     // host directory behind C: (removed at the end)
    host::Options options;   // what the machine was booted with (defaults filled in)
    host::Headless& screen;  // the front end: key script and screen reads

    // Runs the whole program (ZEMPRAX()) with the script given to screen so far.
    // Returns its exit code, or kScriptEnded when the script ran out first.
    int run_app();

    // Host path of a file in drive C:'s directory.
    std::string path(const std::string& name) const { return drive_c + "/" + name; }
    // Whole file as bytes ("" when missing); writes a file.
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;
    bool exists(const std::string& name) const;
};

}  // namespace testing_support
