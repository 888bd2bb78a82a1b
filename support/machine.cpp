#include "support/machine.h"

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "shell/zemprax.h"

namespace testing_support {

namespace {

std::string make_temp_dir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zemprax-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary directory");
    return templ;
}

host::Options with_defaults(host::Options options, const std::string& dir) {
    bool has_c = false;
    for (auto& d : options.drives)
        if (d.letter == 'C') has_c = true;
    if (!has_c) options.drives.insert(options.drives.begin(), host::Drive{'C', dir});
    if (options.lpt1.kind == host::PrinterChoice::Default)
        options.lpt1 = {host::PrinterChoice::File, dir + "/LPT1.PRN"};
    return options;
}

// A machine that does not boot takes its drive directory with it.
host::Headless& boot_headless(const host::Options& options, const std::string& dir) {
    std::string error;
    if (!host::boot(options, error)) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        throw std::runtime_error("boot failed: " + error);
    }
    return host::install_headless();
}

host::Options sim_options(std::string midi) {
    host::Options o;
    o.midi = host::midi_connection(midi);
    o.sound = false;
    return o;
}

}  // namespace

void boot_quiet_machine(const std::string& drive_c) {
    host::Options o;
    o.midi = host::midi_connection("none");
    o.sound = false;
    o.drives = {{'C', drive_c}};
    o.lpt1 = host::printer_choice("none");
    std::string error;
    if (!host::boot(o, error)) throw std::runtime_error("boot: " + error);
}

TestMachine::TestMachine(std::string midi) : TestMachine(sim_options(std::move(midi))) {}

TestMachine::TestMachine(host::Options opts)
    : drive_c(make_temp_dir()),
      options(with_defaults(std::move(opts), drive_c)),
      screen(boot_headless(options, drive_c)) {}

TestMachine::~TestMachine() {
    host::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(drive_c, ec);
}

int TestMachine::run_app() {
    try {
        return ZEMPRAX();
    } catch (const host::ScriptEnded&) {
        return kScriptEnded;
    }
}

std::string TestMachine::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void TestMachine::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool TestMachine::exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

}  // namespace testing_support
