// Builds the machine the application runs on from the host options: drives,
// the MPU-401 card with its MIDI connection, the printer port and the speaker.
#include <signal.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "host/notices.h"
#include "host/options.h"
#include "host/printer_port.h"
#include "host/run_loop.h"
#include "host/transports.h"
#include "pc/card.h"
#include "pc/chars.h"
#include "pc/console.h"
#include "pc/dos.h"

namespace host {

namespace {

bool map_one(char letter, const std::string& dir, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        error = std::string("drive ") + letter + ": directory '" + dir + "' does not exist";
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        error = std::string("drive ") + letter + ": '" + dir + "' is not a directory";
        return false;
    }
    if (!pc::dos::map_drive(letter, dir)) {
        error = std::string("drive ") + letter + ": cannot use directory '" + dir + "'";
        return false;
    }
    return true;
}

}  // namespace

bool check_drives(const Options& options, std::string& error) {
    namespace fs = std::filesystem;
    for (const Drive& d : options.drives) {
        std::error_code ec;
        if (!fs::exists(d.dir, ec)) {
            error = std::string("drive ") + d.letter + ": directory '" + d.dir + "' does not exist";
            return false;
        }
        if (!fs::is_directory(d.dir, ec)) {
            error = std::string("drive ") + d.letter + ": '" + d.dir + "' is not a directory";
            return false;
        }
    }
    return true;
}

bool map_drives(const Options& options, std::string& error) {
    error.clear();
    // A file-size limit (ulimit -f) makes a write fail with EFBIG, reported as a
    // write error like a full disk, instead of ending the program.
    struct sigaction sa {};
    if (sigaction(SIGXFSZ, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
    bool c_mapped = false;
    for (const Drive& d : options.drives) {
        const char letter = pc::upcase(d.letter);
        if (letter < 'A' || letter > 'Z') {
            error = std::string("'") + d.letter + "' is not a drive letter";
            return false;
        }
        if (!map_one(letter, d.dir, error)) return false;
        if (letter == 'C') c_mapped = true;
    }
    if (!c_mapped) {
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        if (ec || !map_one('C', cwd, error)) {
            if (error.empty()) error = "cannot use the current directory as drive C:";
            return false;
        }
    }
    return true;
}

bool boot(const Options& options, std::string& error) {
    install_run_loop();
    if (!map_drives(options, error)) return false;

    if (options.midi.api != MidiConnection::None) {
        auto transport = make_transport(options.midi, error, options.pace);
        if (!transport) {
            if (error.empty()) error = "cannot set up MIDI connection '" + options.midi.text + "'";
            return false;
        }
        pc::CardOptions card_options;
        card_options.pace_cable = options.pace == Pace::Cable;
        card_options.pace_sysex_ms = options.pace_sysex_ms;
        card_options.input_queue_bytes = size_t(options.input_queue_mib) << 20;
        card_options.report = notices::card_loss;
        if (!pc::install_card(0x330, 2, std::move(transport), card_options)) {
            error = pc::install_card_error();
            return false;
        }
    }
    // With --midi none nothing is at the card's ports: they float.

    if (!setup_printer(options.lpt1, error)) {
        if (error.empty()) error = "cannot set up the printer on LPT1";
        shutdown();
        return false;
    }
    pc::set_sound_enabled(options.sound);
    return true;
}

void shutdown() {
    if (pc::card()) pc::remove_card();
    close_printer();
}

}  // namespace host
