// The host commands beside the full-screen program: convert, send, receive,
// request and ports. They do from the shell what the program's MIDI and HEX
// commands do, on the same transports, framer, pacing and file formats.
//
// One table holds them: each command's name, what it does, what its
// operands are, its own options and the function that runs it. The command
// line (--help), the man page and the shell completion are all made from it
// (and from the machine's options: host/options.h). To add a command: a
// function int NAME(const Options&) in a file of its own here, and a row in
// the table (commands.cpp) with its options.
#pragma once
#include <string>
#include <vector>

#include "host/commands/command_line.h"
#include "host/options.h"

namespace CLI {
class App;
}

namespace host::commands {

// Exit codes: the job was done; it was not (in whole or in part); the command
// line is wrong or the MIDI connection cannot be made.
enum : int { kDone = 0, kNotDone = 1, kUsage = 2 };

struct Command {
    const char* name;
    const char* summary;   // a line: what it does
    const char* operands;  // as the synopsis shows them ("IN OUT")
    const char* details;   // a paragraph for the man page
    // Its operands and options, on its subcommand of the command line.
    void (*add_options)(CLI::App& sub, CommandLine& line);
    int (*run)(const Options& options);
    bool uses_midi = true;  // takes its connection from --midi or ZEMPRAX_MIDI
};
// Whether the command of that name uses a MIDI connection (the full-screen
// program, name "", does).
bool uses_midi(const std::string& name);
// A number of milliseconds from 0 to most, for a CLI11 check: "" when it is one.
std::string check_milliseconds(const std::string& value, int most);

// Every command, in the order --help and the man page show them.
const std::vector<Command>& table();

// The commands as subcommands of the program's command line; the host options
// stand before or after the command's name.
void add_commands(CLI::App& app, CommandLine& line);
// Runs options.command.
int run(const Options& options);

int convert(const Options& options);
int send(const Options& options);
int receive(const Options& options);
int request(const Options& options);
int monitor(const Options& options);
int identify(const Options& options);
int list(const Options& options);
int split(const Options& options);
int ports(const Options& options);

}  // namespace host::commands
