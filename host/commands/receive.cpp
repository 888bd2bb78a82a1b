// zemprax receive OUT, zemprax request BYTES -o OUT
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/commands/commands.h"
#include "host/commands/files.h"
#include "host/commands/hex_text.h"
#include "host/commands/progress.h"
#include "host/commands/stop_signals.h"
#include "host/commands/transfer.h"
#include "host/tell.h"

namespace host::commands {

namespace {

// A file, message by message.
class FileSink : public ReceiveSink {
public:
    explicit FileSink(OutputFile& file) : file_(file) {}
    bool message(const uint8_t* data, size_t count, double, std::string& error) override {
        return file_.write_message(data, count, error);
    }
    uint64_t bytes() const override { return file_.bytes(); }

private:
    OutputFile& file_;
};

// Standard output: a message a line, in hex, as it comes (with the seconds
// since the first byte, when asked).
class DumpSink : public ReceiveSink {
public:
    explicit DumpSink(bool timestamps) : timestamps_(timestamps) {}
    bool message(const uint8_t* data, size_t count, double at, std::string& error) override {
        static const char digits[] = "0123456789ABCDEF";
        line_.clear();
        if (timestamps_) {
            char t[32];
            std::snprintf(t, sizeof t, "%.6f ", at);
            line_ += t;
        }
        for (size_t i = 0; i < count; ++i) {
            if (i) line_ += ' ';
            line_ += digits[data[i] >> 4];
            line_ += digits[data[i] & 15];
        }
        line_ += '\n';
        size_t done = 0;
        while (done < line_.size()) {
            const ssize_t w = ::write(STDOUT_FILENO, line_.data() + done, line_.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = "standard output: " + std::string(std::strerror(errno));
                return false;
            }
            done += size_t(w);
        }
        bytes_ += count;
        return true;
    }
    uint64_t bytes() const override { return bytes_; }

private:
    bool timestamps_;
    std::string line_;
    uint64_t bytes_ = 0;
};

ReceiveLimits limits_of(const CommandLine& c, double idle_default, double timeout_default) {
    ReceiveLimits l;
    l.messages = c.messages;
    l.idle = c.idle < 0 ? idle_default : c.idle;
    l.timeout = c.timeout < 0 ? timeout_default : c.timeout;
    l.all = c.all || c.ignore_realtime || c.ignore_clock;
    l.ignore_realtime = c.ignore_realtime;
    l.ignore_clock = c.ignore_clock;
    return l;
}

// Where what arrives goes: standard output as a dump (OUT -, --dump, or no
// OUT), a file (OUT), or both (OUT and --dump).
bool to_standard_output(const CommandLine& c) { return c.dump || c.output == "-" || c.output.empty(); }
bool to_file(const CommandLine& c) { return !c.output.empty() && c.output != "-"; }

// Both: each message into the file and onto standard output.
class BothSinks : public ReceiveSink {
public:
    BothSinks(ReceiveSink& file, ReceiveSink& dump) : file_(file), dump_(dump) {}
    bool message(const uint8_t* data, size_t count, double at, std::string& error) override {
        return file_.message(data, count, at, error) && dump_.message(data, count, at, error);
    }
    uint64_t bytes() const override { return file_.bytes(); }

private:
    ReceiveSink& file_;
    ReceiveSink& dump_;
};

// Opens the output file (unless the dump goes to standard output) and the
// connection; the code to end with when either fails.
int prepare(const Options& options, OutputFile& out, Connection& connection, Progress& progress) {
    const CommandLine& c = options.command;
    std::string error, path;
    FileKind kind;
    auto fail = [&](int code) {
        out.discard();
        progress.note(told(error));
        return code;
    };
    if (!check_drives(options, error)) return fail(kUsage);
    if (to_file(c)) {
        if (!kind_of(c.output, kind, error)) return fail(kUsage);
        // A FIFO's reader is waited for as long as the receive may last.
        OutputFile::Patience patience{.going = [] { return !StopSignals::raised(); }};
        if (c.timeout > 0) patience.until = Clock::now() + seconds(c.timeout);
        out.set_patience(std::move(patience));
        if (!host_path(c.output, options, false, path, error) ||
            !out.open(c.output, path, kind, OutputFile::Mode::Keep, error))
            return fail(kNotDone);
    }
    if (!connection.open(options, error)) return fail(kUsage);
    return kDone;
}

int record_from(Connection& connection, OutputFile& out, const Options& options, const ReceiveLimits& limits,
                Progress& progress) {
    const CommandLine& c = options.command;
    DumpSink dump(c.timestamps);
    if (!to_file(c)) return receive_into(connection, dump, nullptr, "standard output", limits, progress, c.quiet);
    FileSink file(out);
    if (!to_standard_output(c)) return receive_into(connection, file, &out, c.output, limits, progress, c.quiet);
    BothSinks both(file, dump);
    return receive_into(connection, both, &out, c.output, limits, progress, c.quiet);
}

}  // namespace

int receive(const Options& options) {
    const CommandLine& c = options.command;
    // A dump to standard output leaves standard error for what is told.
    Progress progress(!c.quiet && !to_standard_output(c));
    StopSignals stop;
    OutputFile out;
    Connection connection;
    if (int code = prepare(options, out, connection, progress); code != kDone) return code;
    return record_from(connection, out, options, limits_of(c, 0, 0), progress);
}

int request(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(!c.quiet && !to_standard_output(c));
    std::vector<uint8_t> message;
    std::string error;
    if (!parse_hex_message(c.message, message, error)) {
        progress.note(told(error));
        return kUsage;
    }
    StopSignals stop;
    OutputFile out;
    Connection connection;
    if (int code = prepare(options, out, connection, progress); code != kDone) return code;
    {
        Progress quiet_send(false);  // one short message: no bar for it
        Sender sender(connection, options, quiet_send);
        sender.expect(message.size(), 1);
        sender.send(message.data(), message.size());
        const Sender::Outcome o = sender.finish();
        const uint64_t undelivered = sender.failed() + connection.transport().lost_after_taken();
        if (!o.delivered || undelivered) {
            tell_losses(progress);
            progress.note(told("the request was not sent" + std::string(undelivered ? ": nothing took it" : "") + " (" +
                               connection.reached() + ")"));
            out.discard();
            return kNotDone;
        }
        if (!c.quiet && !o.reached.empty()) progress.note("asked " + connection.reached() + "; waiting for the answer");
    }
    return record_from(connection, out, options, limits_of(c, 1, 10), progress);
}

}  // namespace host::commands
