// The host commands on the program's command line.
#include <CLI/CLI.hpp>

#include <cstdlib>

#include "host/commands/commands.h"
#include "host/transports.h"

namespace host::commands {

namespace {

// CLI11 takes an empty result as acceptance and any other text as the error to show. strtoll has
// to stop at the closing zero, so "12" passes while "12x", "1.5", "0" and an empty value are
// refused.
std::string check_count(const std::string& v) {
    char* end = nullptr;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    return (!v.empty() && *end == 0 && n >= 1) ? std::string() : "'" + v + "' is not a count of 1 or more";
}

// The same contract as check_count, for fractions too: "0" and "0.5" pass, "5s" and "-1" do not.
// Refusing negatives keeps the -1 in CommandLine free to mean that the option was not given. The
// upper bound also turns away "inf", and "nan" fails both comparisons.
std::string check_seconds(const std::string& v) {
    char* end = nullptr;
    const double s = std::strtod(v.c_str(), &end);
    return (!v.empty() && *end == 0 && s >= 0 && s < 1e9) ? std::string()
                                                          : "'" + v + "' is not a number of seconds, 0 or more";
}

// Shared by receive and request, which therefore fill the same fields. The two default texts
// appear in the help only: default_str sets no variable, so an omitted --idle or --timeout stays
// -1 and the command itself has to put its default in. Changing a default means changing both
// places.
void receive_options(CLI::App* sub, CommandLine& line, const char* idle_default, const char* timeout_default) {
    sub->add_option("--messages", line.messages, "Stop once N complete System Exclusive messages have arrived")
        ->type_name("N")
        ->check(CLI::Validator(check_count, ""));
    sub->add_option("--idle", line.idle, "Stop when S seconds pass without a byte, after the first one")
        ->type_name("S")
        ->default_str(idle_default)
        ->check(CLI::Validator(check_seconds, ""));
    sub->add_option("--timeout", line.timeout, "Stop when S seconds have passed in all (0: never)")
        ->type_name("S")
        ->default_str(timeout_default)
        ->check(CLI::Validator(check_seconds, ""));
    sub->add_flag("--all", line.all, "Keep every byte that arrives, not only System Exclusive messages");
}

}  // namespace

// The options keep references into line and write to it during parsing, so line must outlive the
// parse. Nothing here fills line.name, by which run picks the command.
void add_commands(CLI::App& app, CommandLine& line) {
    // No subcommand at all is valid, since that starts the full-screen program; two on one command
    // line are an error.
    app.require_subcommand(0, 1);
    auto quiet = [&line](CLI::App* sub) {
        sub->add_flag("-q,--quiet", line.quiet, "No progress and no summary on standard error (errors still)");
        sub->fallthrough();  // the host options may follow the command's name
    };

    CLI::App* convert = app.add_subcommand(
        "convert",
        "Convert IN to OUT, each by its extension: HEX text (.hex), raw bytes (.syx, .bin) or a Standard "
        "MIDI File (.mid: its System Exclusive events)");
    // A callback, because inputs is a vector: bound directly, IN could take several values. This
    // way it holds exactly one name, the one convert reads.
    convert
        ->add_option_function<std::string>(
            "IN", [&line](const std::string& in) { line.inputs = {in}; }, "The file to read")
        ->required()
        ->type_name("");
    convert->add_option("OUT", line.output, "The file to write (replaced only once it is complete)")
        ->required()
        ->type_name("");
    quiet(convert);

    CLI::App* send = app.add_subcommand(
        "send",
        "Send files (.syx, .bin, .hex, .mid) over --midi, with --pace and --pace-sysex; exit 0 only when "
        "every byte has left the port");
    // Bound to the vector itself, so one or more names are taken and keep their order.
    send->add_option("FILE", line.inputs, "Files to send, one after another")->required()->type_name("");
    send->add_flag("--timing", line.timing,
                   "Send every event of a .mid at its time (otherwise only its System Exclusive events, at once)");
    quiet(send);

    CLI::App* receive = app.add_subcommand(
        "receive",
        "Record System Exclusive messages from --midi into OUT (.syx, .bin, .hex or .mid) until a limit "
        "or Ctrl-C");
    receive->add_option("OUT", line.output, "The file to write")->required()->type_name("");
    receive_options(receive, line, "none", "none");
    quiet(receive);

    CLI::App* request = app.add_subcommand(
        "request", "Send one message given in hex (e.g. \"F0 43 20 09 F7\") and record the answer as receive does");
    // Taken as one argument, hence the quotes in the example, and only stored as text at this
    // point.
    request->add_option("BYTES", line.message, "The message, two hex digits a byte")->required()->type_name("");
    request->add_option("-o,--output", line.output, "The file to write the answer to")->required()->type_name("OUT");
    receive_options(request, line, "1", "10");
    quiet(request);

    CLI::App* ports = app.add_subcommand("ports", "List the MIDI ports each available API sees (as --list-midi)");
    // Without the quiet helper, as this command has no summary to silence; the host options may
    // still follow its name.
    ports->fallthrough();
}

int run(const Options& options) {
    const std::string& name = options.command.name;
    if (name == "convert") return convert(options);
    if (name == "send") return send(options);
    if (name == "receive") return receive(options);
    if (name == "request") return request(options);
    if (name == "ports") {
        list_midi_ports();
        return kDone;
    }
    // Reached with an empty or unknown name. The empty one stands for the full-screen program, so
    // a caller should test for it before coming here.
    return kUsage;
}

}  // namespace host::commands
