// zemprax receive OUT, zemprax request BYTES -o OUT
#include <cctype>

#include "host/commands/byte_files.h"
#include "host/commands/commands.h"
#include "host/commands/progress.h"
#include "host/commands/stop_signals.h"
#include "host/commands/transfer.h"
#include "host/tell.h"

namespace host::commands {

namespace {

// The message of a request: two hexadecimal digits a byte, blanks or commas
// between bytes if wanted ("F0 43 20 09 F7", "F0432009F7", "0xF0,0x43,...").
bool parse_message(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
    // Works on one token at a time, a run without blanks or commas, and turns its digit pairs into
    // bytes, so "F0 43" and "F043" give the same two bytes. On failure error is set and out may
    // still hold the bytes read before the bad part.
    out.clear();
    size_t i = 0;
    auto digit = [](char ch) {
        const int c = std::tolower(static_cast<unsigned char>(ch));
        return std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    };
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != ',') ++end;
        std::string token = text.substr(i, end - i);
        std::string digits = token;
        // The prefix is dropped only when something follows it; a bare "0x" stays whole and is
        // refused below because of its x.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
        // An odd number of digits is refused, so "F 0" fails at its first token instead of
        // becoming F0.
        bool good = digits.size() % 2 == 0;
        for (char ch : digits) good = good && digit(ch) >= 0;
        if (!good) {
            error = "\"" + token + "\" in the message is not bytes of two hexadecimal digits";
            return false;
        }
        for (size_t k = 0; k < digits.size(); k += 2)
            out.push_back(static_cast<uint8_t>(digit(digits[k]) * 16 + digit(digits[k + 1])));
        i = end;
    }
    if (out.empty()) {
        error = "the message is empty";
        return false;
    }
    if (out[0] < 0x80) {
        error = "the message must start with a status byte (80 to FF), e.g. F0 for System Exclusive";
        return false;
    }
    if (out[0] == 0xF0) {
        bool good = out.size() >= 2 && out.back() == 0xF7;
        // Looks only between the first and the last byte: F0 F7 has nothing there and passes, F0
        // 43 90 F7 fails at 90.
        for (size_t k = 1; good && k + 1 < out.size(); ++k) good = out[k] < 0x80;
        if (!good) {
            error = "a System Exclusive message is F0, data bytes (00 to 7F), then F7";
            return false;
        }
    }
    return true;
}

// A negative idle or timeout takes the caller's default, while an explicit 0 is kept and switches
// that limit off.
ReceiveLimits limits_of(const CommandLine& c, double idle_default, double timeout_default) {
    ReceiveLimits l;
    l.messages = c.messages;
    l.idle = c.idle < 0 ? idle_default : c.idle;
    l.timeout = c.timeout < 0 ? timeout_default : c.timeout;
    l.all = c.all;
    return l;
}

// Opens the output file and the connection; the code to end with when either fails.
int prepare(const Options& options, OutputFile& out, Connection& connection, Progress& progress) {
    // The code is set ahead of each step, so whichever step fails leaves the right one behind:
    // kUsage for the kind of file, kNotDone for its path or opening, kUsage again for the
    // connection. The output is opened first, so MIDI is not touched when there is nowhere to
    // write.
    const CommandLine& c = options.command;
    std::string error, path;
    FileKind kind;
    int code = kUsage;
    if (kind_of(c.output, kind, error)) {
        code = kNotDone;
        if (host_path(c.output, options, false, path, error) && out.open(path, kind, error)) {
            code = kUsage;
            if (connection.open(options, error)) return kDone;
        }
    }
    out.discard();
    progress.note(told(error));
    return code;
}

}  // namespace

int receive(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(!c.quiet);
    OutputFile out;
    Connection connection;
    if (int code = prepare(options, out, connection, progress); code != kDone) return code;
    StopSignals stop;
    return receive_into(connection, out, c.output, limits_of(c, 0, 0), progress, c.quiet);
}

int request(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(!c.quiet);
    std::vector<uint8_t> message;
    std::string error;
    if (!parse_message(c.message, message, error)) {
        progress.note(told(error));
        return kUsage;
    }
    OutputFile out;
    Connection connection;
    if (int code = prepare(options, out, connection, progress); code != kDone) return code;
    StopSignals stop;
    {
        Progress quiet_send(false);  // one short message: no bar for it
        Sender sender(connection.transport(), options, quiet_send);
        // Needed before send(): finish() compares what was sent with this total.
        sender.expect(message);
        // The result can be ignored, because finish() counts bytes that were not handed over as
        // undelivered and returns false for them.
        sender.send(message.data(), message.size());
        if (!sender.finish(error)) {
            tell_losses(progress);
            progress.note(told("the request was not sent: " + error));
            return kNotDone;
        }
    }
    // The connection has been collecting since prepare(), so a reply that came during the send is
    // already waiting. Unless the command line says otherwise, this ends after 1 second of silence
    // following the first byte, or after 10 seconds in all.
    return receive_into(connection, out, c.output, limits_of(c, 1, 10), progress, c.quiet);
}

}  // namespace host::commands
