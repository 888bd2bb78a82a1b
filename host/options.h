// The host options, parsed once into typed values: what the machine the program
// runs on is made of (its MIDI connection, drives, printer and speaker), which
// boot, the transports and the host commands take as they are. The program
// itself takes no arguments.
#pragma once
#include <string>
#include <vector>

#include "host/commands/command_line.h"

namespace CLI {
class App;
}

namespace host {

// What the card's MIDI connectors are wired to (--midi).
struct MidiConnection {
    enum Api { None, Sim, Loop, Jack, Alsa, Raw } api = Sim;
    std::string pattern;       // jack:PATTERN, alsa:PATTERN (empty: the client's own ports only)
    std::string path;          // raw:PATH, or raw:IN,OUT (split when it opens: a path may hold a comma)
    bool named = false;        // given by --midi or by ZEMPRAX_MIDI, not the full-screen program's default
    std::string text = "sim";  // as it was given
};

// MIDI OUT pacing (--pace).
enum class Pace { Safe, Off, Cable };

// The printer on LPT1 (--lpt1).
struct PrinterChoice {
    enum Kind { Default, File, Pipe, None } kind = Default;  // Default: LPT1.PRN in drive C:'s directory
    std::string where;                                       // the path or the command
};

struct Drive {
    char letter;  // upper case
    std::string dir;
};

struct Options {
    MidiConnection midi;
    std::vector<Drive> drives;  // --drive X=DIR
    bool sound = true;          // --sound bell|off
    PrinterChoice lpt1;
    Pace pace = Pace::Safe;
    int pace_sysex_ms = 0;  // 0..60000
    // The most the card's MIDI IN queue may hold while the program is
    // behind a burst, in MiB (1..65536).
    int input_queue_mib = 512;
    bool list_midi = false;
    commands::CommandLine command;  // a host command instead of the full-screen program
};

// The typed values of the options' texts: false with a message for a bad one.
bool parse_midi(const std::string& text, MidiConnection& out, std::string& error);
bool parse_printer(const std::string& text, PrinterChoice& out, std::string& error);
bool parse_drive(const std::string& text, Drive& out, std::string& error);
// The same for values known to be good (tests, tools): a bad one throws
// std::invalid_argument.
MidiConnection midi_connection(const std::string& text);
PrinterChoice printer_choice(const std::string& text);

// The environment variable that names the host commands' MIDI connection when
// --midi does not.
inline constexpr const char* kMidiVariable = "ZEMPRAX_MIDI";

// Parses the command line. Returns -1 to go on, otherwise the exit code (after
// --help, --version or an error, with the message printed). A host command's
// name and its own options go into options.command.
int parse_options(int argc, char** argv, Options& options);

// The command line as the program parses it (the machine's options, then the
// commands of the command table), for --help, the man page and the shell
// completion. The texts of the options that parse_options() then types go
// into text.
struct OptionTexts {
    std::string midi, lpt1, sound = "bell", pace = "safe";
    std::vector<std::string> drives;
    bool version = false;
};
void build_command_line(CLI::App& app, Options& options, OptionTexts& text);

// Builds the machine: drives, card with its transport, printer port, speaker.
// Returns false with a message when the set-up cannot be done (a MIDI port
// pattern that matches nothing, a drive directory that does not exist...).
bool boot(const Options& options, std::string& error);
// Only the drives of --drive (and C: on the current directory by default).
bool map_drives(const Options& options, std::string& error);
// That every drive of --drive names a directory (a command checks them
// whether it uses them or not).
bool check_drives(const Options& options, std::string& error);
void shutdown();

}  // namespace host
