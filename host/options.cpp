// Command-line options: they describe the machine the program runs on (its MIDI
// connection, drives, printer and speaker); the program itself takes no arguments.
#include <CLI/CLI.hpp>

#include <cctype>
#include <iostream>
#include <string>

#include "host/commands/commands.h"
#include "host/options.h"
#include "host/tell.h"
#include "pc/chars.h"

#ifndef ZEMPRAX_VERSION
// A fallback for builds that define no version. It has to be a string literal, because the
// --version output joins it to its neighbours at compile time.
#define ZEMPRAX_VERSION "0.0.0"
#endif

namespace host {

namespace {

// Searching backwards from position 0 can only match at the very start, so the rest of the string
// is never scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// As a CLI11 validator it returns an empty string to accept the value and a message to refuse it.
// Only the form is checked here: "jack:" (5 characters) is refused, "jack:x" passes, whether or
// not such a port exists.
std::string check_midi(const std::string& v) {
    if (v == "none" || v == "sim" || v == "loop" || v == "jack" || v == "alsa") return {};
    if (starts_with(v, "jack:") || starts_with(v, "alsa:")) {
        if (v.size() > 5) return {};
        return "'" + v + "' needs a port name pattern after the colon";
    }
    if (starts_with(v, "raw:")) {
        if (v.size() > 4) return {};
        return "'raw:' needs a device path, e.g. raw:/dev/snd/midiC1D0";
    }
    return "unknown MIDI connection '" + v +
           "' (use none, sim, loop, jack, jack:PATTERN, alsa, alsa:PATTERN or raw:PATH)";
}

// The length test comes first so that v[0] and v[1] exist: "C=" is refused, "C=." passes. The cast
// keeps isalpha defined for bytes above 0x7F where char is signed.
std::string check_drive(const std::string& v) {
    if (v.size() < 3 || v[1] != '=' || !std::isalpha(static_cast<unsigned char>(v[0])))
        return "'" + v + "' is not of the form X=DIR (a drive letter, '=', a directory)";
    return {};
}

// A command of blanks alone passes here; setup_printer refuses it later.
std::string check_lpt1(const std::string& v) {
    if (v == "none") return {};
    if (starts_with(v, "file:")) {
        if (v.size() > 5) return {};
        return "'file:' needs a path, e.g. file:LPT1.PRN";
    }
    if (starts_with(v, "pipe:")) {
        if (v.size() > 5) return {};
        return "'pipe:' needs a command, e.g. \"pipe:lp -o raw\"";
    }
    return "unknown printer '" + v + "' (use file:PATH, pipe:COMMAND or none)";
}

}  // namespace

int parse_options(int argc, char** argv, Options& options) {
    CLI::App app{
        "Zemprax: a full-screen MIDI utility. Capture, view, compare, print and send back\n"
        "System Exclusive dumps and other MIDI data through an emulated MPU-401 card.\n"
        "The program takes no arguments; these options set up the machine it runs on.\n"
        "With a command it does one job from the shell instead (zemprax COMMAND --help).",
        "zemprax"};
    app.get_formatter()->column_width(30);

    // The raw X=DIR texts, split into letter and directory once parsing has succeeded.
    std::vector<std::string> drives;
    bool version = false;
    // default_str only sets what the help shows. The real default is the initializer in Options,
    // so the two must be changed together.
    app.add_option("--midi", options.midi,
                   "What the card's MIDI connectors are wired to: sim (a simulated instrument),\n"
                   "none (no card installed), loop (OUT cabled back to IN), jack, alsa,\n"
                   "jack:PATTERN, alsa:PATTERN, raw:PATH")
        ->type_name("CONNECTION")
        ->default_str("sim")
        ->check(CLI::Validator(check_midi, ""));
    app.add_option("--drive", drives,
                   "Map a DOS drive to a host directory (repeatable); C: defaults to the\n"
                   "current directory")
        ->type_name("X=DIR")
        ->check(CLI::Validator(check_drive, ""));
    app.add_option("--sound", options.sound, "Speaker: bell (the terminal's bell) or off")
        ->type_name("bell|off")
        ->default_str("bell")
        ->check(CLI::IsMember({"bell", "off"}).description(""));
    // Without the option the string stays empty, which setup_printer takes as the default file.
    app.add_option("--lpt1", options.lpt1,
                   "Printer on LPT1: file:PATH, pipe:COMMAND or none\n"
                   "(default: LPT1.PRN in drive C:'s directory, appended)")
        ->type_name("WHERE")
        ->check(CLI::Validator(check_lpt1, ""));
    app.add_option("--pace", options.pace,
                   "MIDI OUT pacing: safe (no more per JACK cycle than common receivers\n"
                   "take), off (full speed), or cable (hold output to MIDI cable speed)")
        ->type_name("safe|off|cable")
        ->default_str("safe")
        ->check(CLI::IsMember({"safe", "off", "cable"}).description(""));
    app.add_option("--pace-sysex", options.pace_sysex_ms,
                   "Pause in milliseconds after each System Exclusive message sent (0..1000)")
        ->type_name("MS")
        ->default_str("0")
        ->check(CLI::Range(0, 1000).description(""));
    app.add_flag("--list-midi", options.list_midi, "List the MIDI ports each available API sees, and exit");
    app.add_flag("--version", version, "Print the version and exit");

    // Commands must be registered before parse, which recognizes only the subcommands it already
    // knows.
    commands::add_commands(app, options.command);

    // CallForHelp derives from ParseError, so its handler must come first; otherwise a request for
    // help would end as an error with code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        std::cout << app.help();  // a chosen command's own help
        return 0;
    } catch (const CLI::ParseError& e) {
        // If a command was already recognized when parsing failed, the hint points to that
        // command's own help.
        const auto chosen = app.get_subcommands();
        const std::string help =
            chosen.empty() ? "zemprax --help" : "zemprax " + chosen.front()->get_name() + " --help";
        tell(std::string(e.what()) + "\nRun '" + help + "' for the options.");
        return 2;
    }
    // Tested after parsing, so a bad option beside --version still gives the error; --version
    // itself wins over --list-midi and over a command.
    if (version) {
        std::cout << "zemprax " ZEMPRAX_VERSION "\n";
        return 0;
    }
    // Lists only the subcommands given on the command line. With none the name stays empty, and
    // main goes on to the full-screen program.
    for (const CLI::App* sub : app.get_subcommands()) options.command.name = sub->get_name();
    // check_drive has vouched for the letter and the '=', so the directory starts at index 2:
    // "D=/tmp" gives 'D' and "/tmp".
    for (const std::string& d : drives) {
        const char letter = pc::upcase(d[0]);
        options.drives.emplace_back(letter, d.substr(2));
    }
    return -1;
}

}  // namespace host
