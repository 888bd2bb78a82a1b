// zemprax convert IN OUT: a piece at a time, whatever the size.
#include <csignal>

#include "host/commands/commands.h"
#include "host/commands/files.h"
#include "host/commands/progress.h"
#include "host/commands/transfer.h"
#include "host/tell.h"

namespace host::commands {

int convert(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(false);
    auto fail = [&progress](const std::string& error, int code) {
        progress.note(told(error));
        return code;
    };
    const std::string& in_name = c.inputs.at(0);
    std::string error, in_path, out_path;
    FileKind in_kind, out_kind;
    if (!kind_of(in_name, in_kind, error) || !kind_of(c.output, out_kind, error)) return fail(error, kUsage);
    if (!check_drives(options, error)) return fail(error, kUsage);
    if (!host_path(in_name, options, true, in_path, error) || !host_path(c.output, options, false, out_path, error))
        return fail(error, kNotDone);

    InputFile in;
    OutputFile out;
    if (!in.open(in_name, in_path, in_kind, false, error)) return fail(error, kNotDone);
    if (!out.open(c.output, out_path, out_kind, OutputFile::Mode::Replace, error)) return fail(error, kNotDone);
    MessageCounter messages;
    Piece piece;
    while (in.next(piece, error)) {
        messages.feed(piece.bytes.data(), piece.bytes.size());
        if (!out.write(piece.bytes.data(), piece.bytes.size(), error)) return fail(error, kNotDone);
    }
    if (!error.empty()) return fail(error, kNotDone);
    if (out.bytes() == 0) {
        out.discard();
        return fail(
            in_name +
                (in_kind == FileKind::Midi ? ": no System Exclusive events in this MIDI file" : ": holds no bytes") +
                "; nothing to convert, no file written",
            kNotDone);
    }
    if (!out.commit(error)) return fail(error, kNotDone);
    if (!c.quiet)
        progress.note(c.output + ": " + Progress::count(out.bytes(), "byte") + ", " +
                      Progress::count(messages.messages(), "message"));
    return kDone;
}

}  // namespace host::commands
