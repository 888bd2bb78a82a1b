// The host program: sets the machine up from the options, runs the
// application on the terminal and restores everything on the way out.
#include <iostream>
#include <string>

#include "host/commands/commands.h"
#include "host/options.h"
#include "host/tell.h"
#include "host/terminal.h"
#include "host/transports.h"
#include "pc/card.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "host/notices.h"
#include "shell/zemprax.h"

namespace {

// Every way out (Quit, No at the card question, SIGTERM, SIGHUP, SIGINT) lets
// the MIDI output still on its way leave before the card goes, for as long as
// it needs at its pace, with the card's reset message on the screen meanwhile.
void finish_midi() {
    pc::Mpu401* card = pc::card();
    if (!card) return;
    if (card->output_pending()) {
        pc::crt::window(1, 1, 80, 25);
        pc::crt::set_textattr(0x0F);
        pc::crt::clrscr();
        pc::crt::gotoxy(23, 12);
        pc::crt::write("Resetting Midi Co-Processor Card...");
        if (pc::front_end()) pc::front_end()->refresh(true);
    }
    pc::remove_card();
}

// What the screen could not tell, once the terminal is the shell's again.
void tell_losses() {
    for (const std::string& line : host::notices::exit_lines()) host::tell(line);
}

}  // namespace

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
        host::tell(error);
        host::shutdown();
        return 2;
    }
    // Exit hooks run newest first: the MIDI output leaves, then the terminal
    // is restored, then the losses are told.
    pc::add_exit_hook(tell_losses);
    if (!host::install_terminal(error)) {
        host::tell(error);
        host::shutdown();
        return 2;
    }
    pc::add_exit_hook(finish_midi);
    const int code = ZEMPRAX();
    // Flushes open files, lets MIDI output leave, restores the terminal, tells
    // what was lost.
    pc::run_exit_hooks();
    host::shutdown();
    return code;
}
