// zemprax convert IN OUT
#include "host/commands/byte_files.h"
#include "host/commands/commands.h"
#include "host/commands/progress.h"
#include "host/commands/transfer.h"
#include "host/tell.h"

namespace host::commands {

int convert(const Options& options) {
    const CommandLine& c = options.command;
    // Built with false, so no progress line is ever drawn; the object serves for its notes.
    Progress progress(false);
    // Does not look at --quiet, which silences the summary but not errors.
    auto fail = [&progress](const std::string& error, int code) {
        progress.note(told(error));
        return code;
    };
    const std::string& in_name = c.inputs.at(0);
    std::string error, in_path, out_path;
    FileKind in_kind, out_kind;
    // Both extensions are settled before any file is touched; a bad one is a usage error, later
    // failures are not.
    if (!kind_of(in_name, in_kind, error) || !kind_of(c.output, out_kind, error)) return fail(error, kUsage);
    if (!host_path(in_name, options, true, in_path, error) || !host_path(c.output, options, false, out_path, error))
        return fail(error, kNotDone);

    std::vector<uint8_t> bytes;
    if (!load_bytes(in_path, in_kind, bytes, error)) return fail(error, kNotDone);
    // Tested for MIDI input only; other kinds with no bytes are not stopped here.
    if (in_kind == FileKind::Midi && bytes.empty())
        return fail(in_name + ": no System Exclusive events in this MIDI file; nothing written", kNotDone);

    OutputFile out;
    // Stops at the first failure, so commit gives the file its final name only after a whole
    // write.
    if (!out.open(out_path, out_kind, error) || !out.write(bytes.data(), bytes.size(), error) || !out.commit(error))
        return fail(error, kNotDone);
    if (!c.quiet) {
        // Counts the data, not the output file: three bytes written as HEX text still report "3
        // bytes".
        MessageCounter messages;
        messages.feed(bytes.data(), bytes.size());
        progress.note(c.output + ": " + Progress::count(bytes.size(), "byte") + ", " +
                      Progress::count(messages.messages(), "message"));
    }
    return kDone;
}

}  // namespace host::commands
