// Command-line options: they describe the machine the program runs on (its MIDI
// connection, drives, printer and speaker), parsed once into typed values; the
// program itself takes no arguments. The host commands beside it come from the
// command table (host/commands/commands.h).
#include "host/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "host/commands/commands.h"
#include "host/tell.h"
#include "pc/chars.h"
#include "pc/pacer.h"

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

// A CLI11 check that parses into a typed value.
template <class T>
CLI::Validator parsing(bool (*parse)(const std::string&, T&, std::string&)) {
    return CLI::Validator(
        [parse](const std::string& v) {
            T value;
            std::string error;
            return parse(v, value, error) ? std::string() : error;
        },
        "");
}

const char* const kDescription =
    "Zemprax: a full-screen MIDI utility. Capture, view, compare, print and send back\n"
    "System Exclusive dumps and other MIDI data through an emulated MPU-401 card.\n"
    "The program takes no arguments; these options set up the machine it runs on.\n"
    "With a command it does one job from the shell instead (zemprax COMMAND --help).";

// The options of the machine (before or after a command's name).
void add_machine_options(CLI::App& app, Options& o, OptionTexts& t) {
    app.add_option("--midi", t.midi,
                   "What the card's MIDI connectors are wired to: sim (a simulated instrument),\n"
                   "none (no card installed), loop (OUT cabled back to IN), jack, alsa,\n"
                   "jack:PATTERN, alsa:PATTERN, raw:PATH. The commands need it (or ZEMPRAX_MIDI)")
        ->type_name("CONNECTION")
        ->default_str("sim")
        ->check(parsing<MidiConnection>(parse_midi));
    app.add_option("--drive", t.drives,
                   "Map a DOS drive to a host directory (repeatable); C: defaults to the\n"
                   "current directory")
        ->type_name("X=DIR")
        ->check(parsing<Drive>(parse_drive));
    app.add_option("--sound", t.sound, "Speaker: bell (the terminal's bell) or off")
        ->type_name("bell|off")
        ->default_str("bell")
        ->check(CLI::IsMember({"bell", "off"}).description(""));
    app.add_option("--lpt1", t.lpt1,
                   "Printer on LPT1: file:PATH, pipe:COMMAND or none\n"
                   "(default: LPT1.PRN in drive C:'s directory, appended)")
        ->type_name("WHERE")
        ->check(parsing<PrinterChoice>(parse_printer));
    app.add_option("--pace", t.pace,
                   "MIDI OUT pacing: safe (no more per JACK cycle than common receivers\n"
                   "take), off (full speed), or cable (hold output to MIDI cable speed)")
        ->type_name("safe|off|cable")
        ->default_str("safe")
        ->check(CLI::IsMember({"safe", "off", "cable"}).description(""));
    app.add_option("--pace-sysex", o.pace_sysex_ms,
                   "Pause in milliseconds after each System Exclusive message sent, before the\n"
                   "next message (0..60000: instruments that write each to flash need seconds)")
        ->type_name("MS")
        ->default_str("0")
        ->check(CLI::Validator(
            [](const std::string& v) { return commands::check_milliseconds(v, pc::Pacer::kMaxSysexPauseMs); }, ""));
    app.add_option("--input-queue", o.input_queue_mib,
                   "The most MiB that received bytes may take while the program is behind\n"
                   "(the card's MIDI IN queue grows as they wait, and gives the memory back;\n"
                   "beyond it bytes are lost, and told)")
        ->type_name("MIB")
        ->default_str("512")
        ->check(CLI::Range(1, 65536).description(""));
    app.add_flag("--list-midi", o.list_midi, "List the MIDI ports each available API sees, and exit");
    app.add_flag("-V,--version", t.version, "Print the version and exit");
}

// The typed values of what the options said. ZEMPRAX_MIDI is read only
// where a connection is used: a command that uses none (convert, ports)
// runs whatever it holds.
bool take_values(Options& o, const OptionTexts& t, bool midi_given, std::string& error) {
    if (midi_given) {
        parse_midi(t.midi, o.midi, error);
        o.midi.named = true;
    } else if (const char* env = std::getenv(kMidiVariable); env && *env && commands::uses_midi(o.command.name)) {
        if (!parse_midi(env, o.midi, error)) {
            error = std::string(kMidiVariable) + ": " + error;
            return false;
        }
        o.midi.named = true;
    }
    for (const std::string& d : t.drives) {
        Drive drive;
        if (parse_drive(d, drive, error)) o.drives.push_back(drive);
    }
    if (!t.lpt1.empty()) parse_printer(t.lpt1, o.lpt1, error);
    o.sound = t.sound != "off";
    o.pace = t.pace == "off" ? Pace::Off : t.pace == "cable" ? Pace::Cable : Pace::Safe;
    error.clear();
    return true;
}

}  // namespace

bool parse_midi(const std::string& v, MidiConnection& out, std::string& error) {
    out = MidiConnection{};
    out.text = v;
    if (v == "none") {
        out.api = MidiConnection::None;
    } else if (v == "sim") {
        out.api = MidiConnection::Sim;
    } else if (v == "loop") {
        out.api = MidiConnection::Loop;
    } else if (v == "jack" || v == "alsa") {
        out.api = v == "jack" ? MidiConnection::Jack : MidiConnection::Alsa;
    } else if (starts_with(v, "jack:") || starts_with(v, "alsa:")) {
        if (v.size() == 5) {
            error = "'" + v + "' needs a port name pattern after the colon";
            return false;
        }
        out.api = v[0] == 'j' ? MidiConnection::Jack : MidiConnection::Alsa;
        out.pattern = v.substr(5);
    } else if (starts_with(v, "raw:")) {
        if (v.size() == 4) {
            error = "'raw:' needs a device path, e.g. raw:/dev/snd/midiC1D0";
            return false;
        }
        out.api = MidiConnection::Raw;
        out.path = v.substr(4);
    } else {
        error = "unknown MIDI connection '" + v +
                "' (use none, sim, loop, jack, jack:PATTERN, alsa, alsa:PATTERN or raw:PATH)";
        return false;
    }
    return true;
}

bool parse_printer(const std::string& v, PrinterChoice& out, std::string& error) {
    out = PrinterChoice{};
    if (v == "none") {
        out.kind = PrinterChoice::None;
        return true;
    }
    if (starts_with(v, "file:") || starts_with(v, "pipe:")) {
        out.kind = v[0] == 'f' ? PrinterChoice::File : PrinterChoice::Pipe;
        out.where = v.substr(5);
        if (out.kind == PrinterChoice::File && out.where.empty()) {
            error = "'file:' needs a path, e.g. file:LPT1.PRN";
            return false;
        }
        if (out.kind == PrinterChoice::Pipe && out.where.find_first_not_of(" \t") == std::string::npos) {
            error = "'pipe:' needs a command, e.g. \"pipe:lp -o raw\"";
            return false;
        }
        return true;
    }
    error = "unknown printer '" + v + "' (use file:PATH, pipe:COMMAND or none)";
    return false;
}

bool parse_drive(const std::string& v, Drive& out, std::string& error) {
    if (v.size() < 3 || v[1] != '=' || !std::isalpha(static_cast<unsigned char>(v[0]))) {
        error = "'" + v + "' is not of the form X=DIR (a drive letter, '=', a directory)";
        return false;
    }
    out.letter = pc::upcase(v[0]);
    out.dir = v.substr(2);
    return true;
}

MidiConnection midi_connection(const std::string& text) {
    MidiConnection m;
    std::string error;
    if (!parse_midi(text, m, error)) throw std::invalid_argument(error);
    m.named = true;
    return m;
}

PrinterChoice printer_choice(const std::string& text) {
    PrinterChoice p;
    std::string error;
    if (!text.empty() && !parse_printer(text, p, error)) throw std::invalid_argument(error);
    return p;
}

void build_command_line(CLI::App& app, Options& options, OptionTexts& text) {
    app.description(kDescription);
    app.name("zemprax");
    app.get_formatter()->column_width(30);
    add_machine_options(app, options, text);
    commands::add_commands(app, options.command);
}

int parse_options(int argc, char** argv, Options& options) {
    CLI::App app;
    OptionTexts text;
    build_command_line(app, options, text);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        std::cout << app.help();  // a chosen command's own help
        return 0;
    } catch (const CLI::ParseError& e) {
        const auto chosen = app.get_subcommands();
        const std::string help =
            chosen.empty() ? "zemprax --help" : "zemprax " + chosen.front()->get_name() + " --help";
        tell(std::string(e.what()) + "\nRun '" + help + "' for the options.");
        return commands::kUsage;
    }
    if (text.version) {
        std::cout << "zemprax " ZEMPRAX_VERSION "\n";
        return 0;
    }
    for (const CLI::App* sub : app.get_subcommands()) options.command.name = sub->get_name();
    if (std::string error; !take_values(options, text, app.count("--midi") > 0, error)) {
        tell(error);
        return commands::kUsage;
    }
    return -1;
}

}  // namespace host
