// zemprax send [FILE...] [--hex BYTES]...
#include "host/commands/commands.h"
#include "host/commands/files.h"
#include "host/commands/hex_text.h"
#include "host/commands/progress.h"
#include "host/commands/stop_signals.h"
#include "host/commands/transfer.h"
#include "host/notices.h"
#include "host/tell.h"

namespace host::commands {

namespace {

// One thing to send: a file (read again as it is sent) or bytes from --hex.
struct Item {
    std::string name;
    std::string path;
    FileKind kind = FileKind::Raw;
    bool timed = false;          // a MIDI file's every event, at its time
    std::vector<uint8_t> bytes;  // --hex
    bool from_hex = false;
};

// A first look at an item: that it reads whole, what it holds, and that every
// byte of it can leave as part of a message (nothing is sent otherwise: a
// backup restored in part is worse than one refused). Adds its bytes and
// messages to the totals.
bool look_at(const Item& item, uint64_t& bytes, uint64_t& messages, std::string& error) {
    MessageScan scan;
    MessageCounter counter;
    uint64_t own = 0;
    bool first = true;
    auto take = [&](const std::vector<uint8_t>& b) {
        if (first && !b.empty() && item.kind == FileKind::Raw && !item.from_hex && b[0] < 0x80) {
            error = item.name + ": does not start with a MIDI status byte; if it is HEX text, name it .hex";
            return false;
        }
        first = first && b.empty();
        scan.feed(b.data(), b.size());
        counter.feed(b.data(), b.size());
        own += b.size();
        return true;
    };
    if (item.from_hex) {
        if (!take(item.bytes)) return false;
    } else {
        InputFile in;
        if (!in.open(item.name, item.path, item.kind, item.timed, error)) return false;
        Piece piece;
        while (in.next(piece, error))
            if (!take(piece.bytes)) return false;
        if (!error.empty()) return false;
        if (own == 0 && item.kind == FileKind::Midi && !item.timed) {
            error = item.name + ": no System Exclusive events in this MIDI file (--timing sends all its events)";
            return false;
        }
    }
    std::string unsendable = scan.unsendable().empty() ? scan.unended() : scan.unsendable();
    if (!unsendable.empty()) {
        error = item.name + ": " + unsendable + "; nothing was sent";
        return false;
    }
    bytes += own;
    messages += counter.messages();
    return true;
}

bool sent_item(const Item& item, Sender& sender, std::string& error) {
    if (item.from_hex) return sender.send(item.bytes.data(), item.bytes.size());
    InputFile in;
    if (!in.open(item.name, item.path, item.kind, item.timed, error)) return false;
    const auto t0 = Clock::now();
    Piece piece;
    while (in.next(piece, error)) {
        if (piece.seconds >= 0 && !sender.wait_until(t0 + seconds(piece.seconds))) return false;
        if (!sender.send(piece.bytes.data(), piece.bytes.size())) return false;
    }
    return error.empty();
}

// The items of the command line, their paths found; the code to end with
// when one cannot be used.
int items_of(const Options& options, std::vector<Item>& items, std::string& error) {
    const CommandLine& c = options.command;
    std::string order = c.order;
    if (order.size() != c.inputs.size() + c.hex.size())
        order = std::string(c.inputs.size(), 'f') + std::string(c.hex.size(), 'h');
    size_t next_file = 0, next_hex = 0;
    for (const char what : order) {
        Item item;
        if (what == 'f') {
            item.name = c.inputs[next_file++];
            if (!kind_of(item.name, item.kind, error)) return kUsage;
            if (!host_path(item.name, options, true, item.path, error)) return kNotDone;
            item.timed = c.timing && item.kind == FileKind::Midi;
        } else {
            const std::string& text = c.hex[next_hex++];
            item.name = "--hex " + quoted(text);
            item.from_hex = true;
            if (!parse_hex_bytes(text, item.bytes, error)) {
                error = item.name + ": " + error;
                return kUsage;
            }
        }
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        error = "nothing to send: name FILEs or give --hex BYTES";
        return kUsage;
    }
    return kDone;
}

}  // namespace

namespace {

struct Totals {
    uint64_t bytes = 0, messages = 0;
};

// The items of the command line, each looked at whole before the first byte
// goes; the code to end with when one cannot be sent.
int prepare(const Options& options, std::vector<Item>& items, Totals& totals, Progress& progress, std::string& error) {
    if (!check_drives(options, error)) return kUsage;
    if (int code = items_of(options, items, error); code != kDone) return code;
    for (const Item& item : items) {
        const uint64_t before = totals.bytes;
        if (!look_at(item, totals.bytes, totals.messages, error)) return item.from_hex ? kUsage : kNotDone;
        if (totals.bytes == before && !options.command.quiet)
            progress.note(told(item.name + ": empty, nothing to send"));
    }
    if (totals.bytes == 0) {
        error = "nothing to send";
        return kNotDone;
    }
    return kDone;
}

// What became of the bytes: the summary line first (what was done, also when
// it was not done whole), then the lines that say why; the exit code.
int outcome(const Sender& sender, const Sender::Outcome& o, Connection& connection, const Totals& totals, double took,
            bool quiet, Progress& progress) {
    MidiPort& port = connection.transport();
    const uint64_t undelivered = sender.failed() + port.lost_after_taken();
    const std::string what = Progress::count(totals.bytes, "byte") + ", " + Progress::count(totals.messages, "message");
    std::string to = o.reached.empty() ? connection.what() : "";
    for (size_t i = 0; i < o.reached.size(); ++i) to += (i ? ", " : "") + o.reached[i];
    const std::vector<std::string> losses = host::notices::loss_lines();
    std::string summary;
    // Every byte left whole (a connection that ended after the last of them
    // is no failure), as far as the connection can tell.
    const bool all_left = undelivered == 0 && sender.sent() == totals.bytes && o.drained;
    bool whole = false;
    if (all_left) {
        summary = "sent " + what + " to " + to + " in " + Progress::seconds(took);
        if (!losses.empty()) summary += ", but some may have been lost on the way (below)";
        whole = losses.empty();
    } else if (StopSignals::raised()) {
        summary = "stopped by a signal: " + sender.what_was_sent(undelivered) + " to " + to;
    } else if (!port.alive()) {
        const std::string why = port.error();
        summary = "the MIDI connection went away" + (why.empty() ? "" : " (" + why + ")") + ": " +
                  sender.what_was_sent(undelivered);
    } else if (undelivered >= sender.sent()) {
        summary = "not delivered: " + what + ": nothing took them";
    } else if (undelivered) {
        summary = Progress::count(undelivered) + " of " + Progress::count(totals.bytes) +
                  " bytes were not delivered: " + sender.what_was_sent(undelivered) + " to " + to;
    } else {
        summary = "sent " + what + " to " + to + "; the last bytes may not have left the port within 30 seconds";
    }
    if (!whole || !quiet) progress.note(whole ? summary : told(summary));
    for (const std::string& line : losses) progress.note(told(line));
    // The connection's trouble says why, when the bytes were not all
    // delivered (a receiver that went once it had them all is no failure).
    if (!whole) tell_trouble(progress, o.trouble);
    return whole ? kDone : kNotDone;
}

}  // namespace

int send(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(!c.quiet);
    std::string error;
    std::vector<Item> items;
    Totals totals;
    if (int code = prepare(options, items, totals, progress, error); code != kDone) {
        progress.note(told(error));
        return code;
    }
    Connection connection;
    if (!connection.open(options, error, false)) {
        progress.note(told(error));
        return kUsage;
    }
    StopSignals stop;
    Sender sender(connection, options, progress);
    sender.expect(totals.bytes, totals.messages);
    const auto start = Clock::now();
    bool going = true;
    for (size_t i = 0; i < items.size() && going; ++i) {
        if (i > 0 && c.pause_files > 0) going = sender.wait_until(Clock::now() + seconds(c.pause_files));
        if (going) going = sent_item(items[i], sender, error);
        if (!error.empty()) {
            progress.note(told(error));
            return kNotDone;
        }
    }
    const Sender::Outcome o = sender.finish();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome(sender, o, connection, totals, took, c.quiet, progress);
}

}  // namespace host::commands
