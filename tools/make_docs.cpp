// Makes the manual page (zemprax.1) and the bash completion from the command
// line the program parses: the machine's options and the command table, so
// that --help, the manual and the completion never disagree.
//
//   make_docs man FILE
//   make_docs bash FILE
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/options.h"

namespace {

// Text for roff: backslashes and hyphens as roff wants them; a line that
// would start with a control character starts with \& instead.
std::string roff(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// A description as one paragraph (the --help text breaks its lines itself).
std::string paragraph(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

std::string option_roff(const CLI::Option* o) {
    std::string out = ".TP\n";
    if (o->get_positional()) {
        out += ".I " + roff(o->get_name()) + "\n";
    } else {
        std::string names;
        for (const std::string& s : o->get_snames()) names += (names.empty() ? "\\fB\\-" : ", \\fB\\-") + roff(s) + "\\fR";
        for (const std::string& l : o->get_lnames())
            names += (names.empty() ? "\\fB\\-\\-" : ", \\fB\\-\\-") + roff(l) + "\\fR";
        const std::string type = o->get_type_name();
        if (!type.empty() && o->get_type_size() != 0) names += " \\fI" + roff(type) + "\\fR";
        out += names + "\n";
    }
    std::string text = paragraph(o->get_description());
    if (!o->get_default_str().empty() && !o->get_positional() && o->get_type_size() != 0)
        text += " (default: " + o->get_default_str() + ")";
    out += roff(text) + "\n";
    return out;
}

std::vector<const CLI::Option*> options_of(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->get_description().empty() || o->get_positional(); });
}

struct Line {
    host::Options options;
    host::OptionTexts texts;
    CLI::App app;
    Line() { host::build_command_line(app, options, texts); }
};

const char* const kEnvironment =
    ".TP\n.B ZEMPRAX_MIDI\n"
    "The MIDI connection of the commands (and of the full\\-screen program) when \\fB\\-\\-midi\\fR does not "
    "name one, in the same form, e.g. \\fBjack:DX7\\fR.\n"
    ".TP\n.B TERM\n"
    "The terminal the full\\-screen program draws on (its terminfo entry).\n";

const char* const kFiles =
    ".TP\n.I LPT1.PRN\n"
    "In drive C:'s directory (the current directory unless \\fB\\-\\-drive C=\\fR\\fIDIR\\fR): what the "
    "program prints, appended, when \\fB\\-\\-lpt1\\fR names no other printer.\n"
    ".TP\n.I OUT.part\n"
    "Beside a \\fBreceive\\fR's or a \\fBrequest\\fR's OUT: what has arrived so far, written a whole message at "
    "a time; it becomes OUT when the command ends with its job done whole. A command that fails, or is killed, "
    "leaves it there with the whole messages it had (none of a message the disk took only in part), and OUT as "
    "it was.\n"
    ".TP\n.IR NAME .hex\n"
    "HEX text: two hexadecimal digits and a blank a byte, 16 to a line, a line ended after each F7 (CR line "
    "ends); what the full\\-screen program captures and shows.\n";

const char* const kExitStatus =
    "The commands exit 0 exactly when the job was done whole (for \\fBsend\\fR: every byte has left the port "
    "and no loss or late cycle was told; a receiver that goes once the last byte has reached it is no failure; "
    "for \\fBreceive\\fR and \\fBrequest\\fR: what was asked for arrived and is in OUT), 1 when it was not, "
    "in whole or in part, and 2 when the command line is wrong (bytes given with \\-\\-hex that cannot leave as "
    "a message too) or the MIDI connection cannot be made. Every command ends with one summary line on standard "
    "error that says what was done, also when it fails; the lines that say why come after it. The "
    "full\\-screen program exits 0, or 2 when its options are wrong.\n";

const char* const kExamples =
    "Back up a synthesizer's bank, asking for it:\n"
    ".PP\n.RS\n.B zemprax request \"F0 43 20 09 F7\" \\-o dx7\\-bank.syx \\-\\-midi jack:DX7\n.RE\n"
    ".PP\nRestore it at the cable's speed with a pause after each message:\n"
    ".PP\n.RS\n.B zemprax send dx7\\-bank.syx \\-\\-midi jack:DX7 \\-\\-pace cable \\-\\-pace\\-sysex 100\n.RE\n"
    ".PP\nWatch what an instrument sends, with times:\n"
    ".PP\n.RS\n.B zemprax receive \\- \\-\\-all \\-\\-timestamps \\-\\-midi alsa:Keystation\n.RE\n"
    ".PP\nConvert a capture into a Standard MIDI File:\n"
    ".PP\n.RS\n.B zemprax convert MIDIFILE.HEX bank.mid\n.RE\n";

std::string man_page() {
    Line line;
    std::ostringstream m;
    m << ".TH ZEMPRAX 1 \"\" \"zemprax " ZEMPRAX_VERSION "\" \"User Commands\"\n";
    m << ".SH NAME\nzemprax \\- full\\-screen MIDI utility for System Exclusive dumps\n";
    m << ".SH SYNOPSIS\n.B zemprax\n[\\fIOPTIONS\\fR]\n";
    for (const host::commands::Command& c : host::commands::table())
        m << ".br\n.B zemprax\n[\\fIOPTIONS\\fR] \\fB" << roff(c.name) << "\\fR " << roff(c.operands)
          << (*c.operands ? " " : "") << "[\\fICOMMAND OPTIONS\\fR]\n";
    m << ".SH DESCRIPTION\n" << roff(paragraph(line.app.get_description())) << "\n";
    m << ".PP\nIn the program the menus are chosen with the arrow keys and Enter (or the highlighted letter); "
         "Esc goes back. MIDI goes out and comes in through an emulated MPU\\-401 card wired by \\fB\\-\\-midi\\fR "
         "to JACK, the ALSA sequencer, a raw MIDI device or a simulated instrument.\n";
    m << ".SH OPTIONS\nThe options of the machine stand before or after a command's name.\n";
    for (const CLI::Option* o : options_of(line.app)) m << option_roff(o);
    m << ".SH COMMANDS\n";
    for (const host::commands::Command& c : host::commands::table()) {
        const CLI::App* sub = line.app.get_subcommand(c.name);
        m << ".SS \"" << roff(c.name) << (*c.operands ? " " : "") << roff(c.operands) << "\"\n";
        m << roff(paragraph(c.summary)) << ".\n";
        if (*c.details) m << ".PP\n" << roff(paragraph(c.details)) << "\n";
        for (const CLI::Option* o : options_of(*sub))
            if (o->get_name() != "--help" && o->get_lnames() != std::vector<std::string>{"help"}) m << option_roff(o);
    }
    m << ".SH ENVIRONMENT\n" << kEnvironment;
    m << ".SH FILES\n" << kFiles;
    m << ".SH EXIT STATUS\n" << kExitStatus;
    m << ".SH EXAMPLES\n" << kExamples;
    m << ".SH SEE ALSO\n.BR jackd (1),\n.BR jack_lsp (1),\n.BR aconnect (1),\n.BR amidi (1)\n";
    return m.str();
}

// The words an option's value may be, for the completion.
std::string value_words(const std::string& label) {
    if (label == "--midi") return "sim none loop jack jack: alsa alsa: raw:";
    if (label == "--sound") return "bell off";
    if (label == "--pace") return "safe off cable";
    if (label == "--lpt1") return "file: pipe: none";
    return "";
}

std::string bash_completion() {
    Line line;
    std::set<std::string> with_value;
    std::map<std::string, std::string> words;  // per command ("" for none)
    auto add = [&](const std::string& command, const CLI::App& app) {
        for (const CLI::Option* o : app.get_options()) {
            if (o->get_positional()) continue;
            for (const std::string& l : o->get_lnames()) {
                words[command] += " --" + l;
                if (o->get_type_size() != 0) with_value.insert("--" + l);
            }
            for (const std::string& s : o->get_snames()) {
                words[command] += " -" + s;
                if (o->get_type_size() != 0) with_value.insert("-" + s);
            }
        }
    };
    add("", line.app);
    std::string commands;
    for (const host::commands::Command& c : host::commands::table()) {
        commands += std::string(commands.empty() ? "" : " ") + c.name;
        add(c.name, *line.app.get_subcommand(c.name));
    }
    std::ostringstream b;
    b << "# bash completion for zemprax (made from its command line by make_docs)\n";
    b << "_zemprax() {\n";
    b << "    local cur prev command= i\n";
    b << "    COMPREPLY=()\n";
    b << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
    b << "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    b << "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    b << "        case \"${COMP_WORDS[i]}\" in\n";
    b << "            " << [&] {
        std::string alts;
        for (const host::commands::Command& c : host::commands::table())
            alts += std::string(alts.empty() ? "" : "|") + c.name;
        return alts;
    }() << ") command=\"${COMP_WORDS[i]}\"; break ;;\n";
    b << "        esac\n";
    b << "    done\n";
    b << "    case \"$prev\" in\n";
    for (const std::string& o : with_value) {
        const std::string values = value_words(o);
        if (o == "--drive")
            b << "        " << o << ") compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W \"C= D= E=\" -- \"$cur\")); return ;;\n";
        else if (!values.empty())
            b << "        " << o << ") compopt -o nospace 2>/dev/null; COMPREPLY=($(compgen -W \"" << values
              << "\" -- \"$cur\")); return ;;\n";
        else
            b << "        " << o << ") return ;;\n";
    }
    b << "    esac\n";
    b << "    local opts=\"" << words[""].substr(words[""].empty() ? 0 : 1) << "\"\n";
    b << "    case \"$command\" in\n";
    b << "        \"\") opts=\"$opts " << commands << "\" ;;\n";
    for (const host::commands::Command& c : host::commands::table())
        b << "        " << c.name << ") opts=\"$opts" << words[c.name] << "\" ;;\n";
    b << "    esac\n";
    b << "    if [[ \"$cur\" == -* || -z \"$command\" ]]; then\n";
    b << "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
    b << "    else\n";
    b << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    b << "    fi\n";
    b << "}\n";
    b << "complete -o filenames -F _zemprax zemprax\n";
    return b.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "man" && std::string(argv[1]) != "bash")) {
        std::cerr << "usage: make_docs man|bash FILE\n";
        return 2;
    }
    const std::string text = std::string(argv[1]) == "man" ? man_page() : bash_completion();
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "make_docs: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
