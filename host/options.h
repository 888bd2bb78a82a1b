// Host options and the set-up of the machine the application runs on.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/commands/command_line.h"

namespace host {

struct Options {
    std::string midi = "sim";                          // none | sim | loop | jack[:PATTERN] | alsa[:PATTERN] | raw:PATH
    std::vector<std::pair<char, std::string>> drives;  // --drive X=DIR
    std::string sound = "bell";                        // bell | off
    std::string lpt1;                                  // file:PATH | pipe:COMMAND | none ("" = default file)
    std::string pace = "safe";                         // safe | off | cable
    int pace_sysex_ms = 0;                             // 0..1000
    bool list_midi = false;
    commands::CommandLine command;  // a host command instead of the full-screen program
};

// Parses the command line. Returns -1 to go on, otherwise the exit code (after
// --help, --version or an error, with the message printed). A host command's
// name and its own options go into options.command.
int parse_options(int argc, char** argv, Options& options);

// Builds the machine: drives, card with its transport, printer port, speaker.
// Returns false with a message when the set-up cannot be done (a MIDI port
// pattern that matches nothing, a drive directory that does not exist...).
bool boot(const Options& options, std::string& error);
// Only the drives of --drive (and C: on the current directory by default).
bool map_drives(const Options& options, std::string& error);
void shutdown();

}  // namespace host
