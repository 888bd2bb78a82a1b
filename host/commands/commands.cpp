// The command table, and the commands on the program's command line.
#include "host/commands/commands.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>

#include "host/transports.h"
#include "pc/pacer.h"

namespace host::commands {

namespace {

std::string check_count(const std::string& v) {
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    return (!v.empty() && *end == 0 && n >= 1) ? std::string() : "'" + v + "' is not a count of 1 or more";
}

}  // namespace

std::string check_milliseconds(const std::string& v, int most) {
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (!v.empty() && *end == 0 && n >= 0 && n <= most) return {};
    return "'" + v + "' is not a whole number of milliseconds from 0 to " + std::to_string(most);
}

namespace {

std::string check_seconds(const std::string& v) {
    char* end = nullptr;
    const double s = std::strtod(v.c_str(), &end);
    return (!v.empty() && *end == 0 && s >= 0 && s < 1e9) ? std::string()
                                                          : "'" + v + "' is not a number of seconds, 0 or more";
}

void quiet_option(CLI::App& sub, CommandLine& line) {
    sub.add_flag("-q,--quiet", line.quiet, "No progress and no summary on standard error (errors still)");
}

// What a receive keeps, and when it ends.
void receive_options(CLI::App& sub, CommandLine& line, const char* idle_default, const char* timeout_default) {
    sub.add_option("--messages", line.messages, "Stop once N complete System Exclusive messages have arrived")
        ->type_name("N")
        ->check(CLI::Validator(check_count, ""));
    sub.add_option("--idle", line.idle, "Stop when S seconds pass without a byte, after the first one")
        ->type_name("S")
        ->default_str(idle_default)
        ->check(CLI::Validator(check_seconds, ""));
    sub.add_option("--timeout", line.timeout, "Stop when S seconds have passed in all (0: never)")
        ->type_name("S")
        ->default_str(timeout_default)
        ->check(CLI::Validator(check_seconds, ""));
    sub.add_flag("--all", line.all, "Keep every byte that arrives, not only System Exclusive messages");
    sub.add_flag("--ignore-realtime", line.ignore_realtime,
                 "With --all: not the real-time bytes (timing clock, active sensing...)");
    sub.add_flag("--ignore-clock", line.ignore_clock, "With --all: not the timing clock (F8)");
    sub.add_flag("--dump", line.dump,
                 "Show what arrives on standard output, a message a line in hex (as OUT -; with a file\n"
                 "named too, both)");
    sub.add_flag("--timestamps", line.timestamps,
                 "With a dump: each line starts with the seconds since the first byte");
    quiet_option(sub, line);
}

// One input file IN and where its result goes.
void in_and_out(CLI::App& sub, CommandLine& line, const char* in_help, const char* out_name, const char* out_help) {
    sub.add_option_function<std::string>(
           "IN", [&line](const std::string& in) { line.inputs = {in}; }, in_help)
        ->required()
        ->type_name("");
    sub.add_option(out_name, line.output, out_help)->required()->type_name("");
    quiet_option(sub, line);
}

void convert_options(CLI::App& sub, CommandLine& line) {
    in_and_out(sub, line, "The file to read", "OUT", "The file to write (replaced only once it is complete)");
}

void send_options(CLI::App& sub, CommandLine& line) {
    CLI::Option* files = sub.add_option("FILE", line.inputs, "Files to send, one after another")->type_name("");
    CLI::Option* hex =
        sub.add_option("--hex", line.hex,
                       "Bytes to send, two hex digits a byte (\"F0 43 20 09 F7\"); repeatable, and sent in\n"
                       "their place among the files")
            ->type_name("BYTES")
            ->allow_extra_args(false);  // one value each time: files may follow it
    sub.add_flag("--timing", line.timing,
                 "Send every event of a .mid at its time (otherwise only its System Exclusive events, at once)");
    sub.add_option("--pause-files", line.pause_files, "Wait S seconds between one file and the next")
        ->type_name("S")
        ->check(CLI::Validator(check_seconds, ""));
    sub.add_option("--chunk", line.chunk,
                   "Send N bytes at a time with a pause after each (for instruments with small buffers)")
        ->type_name("N")
        ->check(CLI::Validator(check_count, ""));
    sub.add_option("--chunk-pause", line.chunk_pause_ms,
                   "The silence after each chunk has left, in milliseconds (default 100; 0: none)")
        ->type_name("MS")
        ->check(CLI::Validator([](const std::string& v) { return check_milliseconds(v, pc::Pacer::kMaxSysexPauseMs); },
                               ""));
    quiet_option(sub, line);
    sub.callback([&line, &sub, files, hex] {
        line.order.clear();
        for (const CLI::Option* o : sub.parse_order()) line.order += o == files ? 'f' : o == hex ? 'h' : '\0';
        std::erase(line.order, '\0');
        if (line.inputs.empty() && line.hex.empty())
            throw CLI::ValidationError("send", "nothing to send: name FILEs or give --hex BYTES");
    });
}

void receive_command_options(CLI::App& sub, CommandLine& line) {
    sub.add_option("OUT", line.output,
                   "The file to write (.syx, .bin, .hex or .mid), or - for standard output (with --dump, OUT\n"
                   "may be left out; with both, the file is written and the dump shown)")
        ->type_name("");
    receive_options(sub, line, "none", "none");
    sub.callback([&line] {
        if (line.output.empty() && !line.dump)
            throw CLI::ValidationError("OUT", "is required: name the file to write, or - (or give --dump)");
    });
}

void request_options(CLI::App& sub, CommandLine& line) {
    sub.add_option("BYTES", line.message, "The message, two hex digits a byte")->required()->type_name("");
    sub.add_option("-o,--output", line.output, "The file to write the answer to, or - for standard output")
        ->type_name("OUT");
    receive_options(sub, line, "1", "10");
}

void monitor_options(CLI::App& sub, CommandLine& line) {
    sub.add_flag("--hex", line.hex_beside, "The message's bytes in hex beside each line");
    sub.add_flag("--json", line.json, "One JSON object a line (its fields in the manual page) instead of words");
    sub.add_flag("--ignore-realtime", line.ignore_realtime, "Leave out the real-time messages (F8 to FF)");
    sub.add_flag("--ignore-clock", line.ignore_clock, "Leave out the timing clock (F8)");
    sub.add_flag("--ignore-active-sensing", line.ignore_active_sensing, "Leave out active sensing (FE)");
    sub.add_option("--channel", line.channel, "Only the channel messages of channel N (1 to 16)")
        ->type_name("N")
        ->check(CLI::Range(1, 16).description(""));
    sub.add_option("--timeout", line.timeout, "Stop when S seconds have passed in all (0: never)")
        ->type_name("S")
        ->default_str("none")
        ->check(CLI::Validator(check_seconds, ""));
    quiet_option(sub, line);
}

void identify_options(CLI::App& sub, CommandLine& line) {
    sub.add_option("--device", line.device, "Ask the device of this ID (0 to 127) alone, not all devices")
        ->type_name("N")
        ->check(CLI::Range(0, 127).description(""));
    sub.add_flag("--json", line.json, "One JSON object a device (its fields in the manual page) instead of words");
    sub.add_option("--idle", line.idle, "Stop when S seconds pass without a byte, after the request or a reply")
        ->type_name("S")
        ->default_str("1")
        ->check(CLI::Validator(check_seconds, ""));
    sub.add_option("--timeout", line.timeout, "Stop when S seconds have passed in all (0: never)")
        ->type_name("S")
        ->default_str("10")
        ->check(CLI::Validator(check_seconds, ""));
    quiet_option(sub, line);
}

void list_options(CLI::App& sub, CommandLine& line) {
    sub.add_option("FILE", line.inputs, "Files to list (.syx, .bin, .hex, .mid)")->required()->type_name("");
    sub.add_flag("--json", line.json, "One JSON object a line (its fields in the manual page) instead of words");
    quiet_option(sub, line);
}

void split_options(CLI::App& sub, CommandLine& line) {
    in_and_out(sub, line, "The file to split", "DIR", "The directory the messages go into (made when it is not there)");
}

void no_options(CLI::App&, CommandLine&) {}

}  // namespace

const std::vector<Command>& table() {
    static const std::vector<Command> commands = {
        {"convert",
         "Convert IN to OUT, each by its extension: HEX text (.hex), raw bytes (.syx, .bin) or a Standard MIDI File "
         "(.mid: its System Exclusive events)",
         "IN OUT",
         "Reads and writes a piece at a time, whatever the size. OUT is written under a temporary name beside it "
         "and renamed when complete; through a symbolic link, the file it points to is written; a device or a FIFO "
         "is written through.",
         convert_options, convert, false},
        {"send",
         "Send files (.syx, .bin, .hex, .mid) and --hex bytes over --midi, with --pace and --pace-sysex; exit 0 only "
         "when every byte has left the port",
         "[FILE...] [--hex BYTES]...",
         "The summary comes first, in every ending: it names the ports the bytes reached and counts bytes and "
         "messages as they are in the files; the lines after it say why a send was not whole. Bytes that cannot "
         "leave as a message (a System Exclusive message without its F7, a message cut short, data with no status) "
         "are refused before anything is sent. A receiver that goes once the last byte has reached it is no "
         "failure. Ctrl-C stops between messages and says what was sent.",
         send_options, send},
        {"receive",
         "Record System Exclusive messages from --midi into OUT (.syx, .bin, .hex or .mid, or - for standard "
         "output) until a limit or Ctrl-C",
         "OUT | --dump",
         "What arrives is written message by message into OUT.part beside OUT, which becomes OUT when the receive "
         "ends with its job done whole (exit 0); otherwise, and when it is killed, OUT.part keeps the whole messages "
         "it had (nothing of a message the disk took only in part) and OUT is left as it was. The summary names the "
         "file that holds them and the ports they came from.",
         receive_command_options, receive},
        {"request", "Send one message given in hex (e.g. \"F0 43 20 09 F7\") and record the answer as receive does",
         "BYTES [-o OUT]",
         "Stops one second after the answer's last byte (--idle), or after ten seconds with none (--timeout).",
         request_options, request},
        {"monitor",
         "Show every message from --midi as it comes, a line each in words (or JSON), until Ctrl-C or a limit",
         "",
         "Each line: the milliseconds since the first byte, then the message: the channel (1 to 16), a note's name "
         "(middle C is C4) and velocity (a Note On of velocity 0 shown as the Note Off it is), a controller's "
         "standard name and value, a program as musicians count it (1 to 128) and its byte, a pitch bend from "
         "-8192 to +8191, the system messages by name, a System Exclusive message's maker, universal sub-IDs, "
         "length and checksum. Real-time bytes inside a System Exclusive message are shown where they came. "
         "With --json each line is an object with time_ms, kind, name, bytes and, as the kind has them, channel, "
         "note, note_name, velocity, pressure, controller, controller_name, value, program, program_byte, bend, "
         "song_position, song, piece, length, maker, maker_id, universal, device, sub_id_1, sub_id_2, category, "
         "message, checksum, checksum_expected, ended: time_ms the milliseconds since the first byte, kind a word "
         "for scripts (note_on, control_change, sysex, clock...), bytes the message in hex, channel 1 to 16, "
         "note and velocity 0 to 127, program 1 to 128 and program_byte its byte, bend -8192 to +8191, "
         "maker_id the maker's ID in hex, universal \"non-real time\" or \"real time\", device a universal "
         "message's device ID, checksum \"ok\" or \"bad\" and checksum_expected the value it should have, "
         "ended false for a System Exclusive message without its F7. At the end, on standard error: the count "
         "of each kind, shown or not. Ctrl-C or --timeout ends it with exit 0; the connection gone, or a loss "
         "it reported, with 1.",
         monitor_options, monitor},
        {"identify",
         "Send the universal Identity Request and show every device that answers (maker, family, member, "
         "software revision, device ID)",
         "",
         "Waits for replies until the line has been quiet for --idle seconds, and prints them on standard output, a "
         "line a device. With --json each line is an object with device, maker_id, maker, family, member and "
         "revision (the family and member as numbers, LSB first on the wire). Exit 1 when nothing answered or a "
         "byte was lost.",
         identify_options, identify},
        {"list",
         "List the messages of .syx, .bin, .hex and .mid files, a line each: index, offset, length, maker, "
         "universal sub-IDs, checksum",
         "FILE...",
         "The offset counts the file's MIDI bytes (for .hex, the bytes its text holds; for .mid, every event's "
         "bytes in the order they play, running status written out). Roland Data Set and Data Request messages and Yamaha bulk dumps have their checksums checked (OK, or "
         "BAD with the value expected). Bytes in no message are listed as stray. Exit 1 when a checksum is bad, a "
         "message is cut short or has no F7, or the file holds stray bytes. --json gives the fields of monitor "
         "--json, with file, index, offset and length.",
         list_options, list, false},
        {"split", "Write each message of IN into a file of its own in DIR, named by its index and maker", "IN DIR",
         "The files are NNNN-MAKER.syx (0001-Yamaha.syx ...), raw bytes; a file of that name is replaced. From a "
         ".mid, its System Exclusive messages, as convert takes them. Stray bytes are told and make the exit code "
         "1.",
         split_options, split, false},
        {"ports", "List the MIDI ports each available API sees (as --list-midi)", "", "", no_options, ports, false},
    };
    return commands;
}

bool uses_midi(const std::string& name) {
    for (const Command& c : table())
        if (name == c.name) return c.uses_midi;
    return true;
}

void add_commands(CLI::App& app, CommandLine& line) {
    app.require_subcommand(0, 1);
    for (const Command& c : table()) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        c.add_options(*sub, line);
        sub->fallthrough();  // the host options may follow the command's name
    }
}

int run(const Options& options) {
    // A file-size limit (ulimit -f) makes a write fail with EFBIG, told as
    // the write's error, instead of ending the command (and leaving its
    // temporary file).
    struct sigaction sa {};
    if (sigaction(SIGXFSZ, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
    for (const Command& c : table())
        if (options.command.name == c.name) return c.run(options);
    return kUsage;
}

int ports(const Options&) {
    list_midi_ports();
    return kDone;
}

}  // namespace host::commands
