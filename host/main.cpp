// The host program: sets the machine up from the options, runs the
// application on the terminal and restores everything on the way out.
#include <iostream>
#include <string>

#include "host/commands/commands.h"
#include "host/options.h"
#include "host/terminal.h"
#include "host/transports.h"
#include "pc/machine.h"
#include "shell/zemprax.h"

int main(int argc, char** argv) {
    host::Options options;
    if (int code = host::parse_options(argc, argv, options); code >= 0) return code;
    if (!options.command.name.empty()) return host::commands::run(options);
    if (options.list_midi) {
        host::list_midi_ports();
        return 0;
    }
    std::string error;
    if (!host::boot(options, error)) {
        std::cerr << "zemprax: " << error << "\n";
        host::shutdown();
        return 2;
    }
    if (!host::install_terminal(error)) {
        std::cerr << "zemprax: " << error << "\n";
        host::shutdown();
        return 2;
    }
    const int code = ZEMPRAX();
    // Flushes open files, resets the card, restores the terminal.
    pc::run_exit_hooks();
    host::shutdown();
    return code;
}
