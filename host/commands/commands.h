// The host commands beside the full-screen program: convert, send, receive,
// request and ports. They do from the shell what the program's MIDI and HEX
// commands do, on the same transports, framer, pacing and HEX code.
#pragma once
#include <string>

#include "host/commands/command_line.h"
#include "host/options.h"

namespace CLI {
class App;
}

namespace host::commands {

// Exit codes: the job was done; it was not (in whole or in part); the command
// line is wrong or the MIDI connection cannot be made.
enum : int { kDone = 0, kNotDone = 1, kUsage = 2 };

// The commands as subcommands of the program's command line; the host options
// stand before or after the command's name.
void add_commands(CLI::App& app, CommandLine& line);
// Runs options.command.
int run(const Options& options);

int convert(const Options& options);
int send(const Options& options);
int receive(const Options& options);
int request(const Options& options);

}  // namespace host::commands
