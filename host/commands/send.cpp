// zemprax send FILE...
#include "host/commands/byte_files.h"
#include "host/commands/commands.h"
#include "host/commands/progress.h"
#include "host/commands/stop_signals.h"
#include "host/commands/transfer.h"
#include "host/tell.h"

namespace host::commands {

namespace {

// One file to send: its bytes at once, or (--timing) its events at their times.
struct Item {
    std::string name;
    std::vector<uint8_t> bytes;
    bool timed = false;
    formats::smf::Song song;
};

bool load_item(const std::string& name, const Options& options, Item& item, std::string& error, int& code) {
    FileKind kind;
    std::string path;
    code = kUsage;
    if (!kind_of(name, kind, error)) return false;
    code = kNotDone;
    if (!host_path(name, options, true, path, error)) return false;
    item.name = name;
    item.timed = options.command.timing && kind == FileKind::Midi;
    if (item.timed) {
        if (!load_song(path, item.song, error)) return false;
        for (const formats::smf::Event& e : item.song.events)
            item.bytes.insert(item.bytes.end(), item.song.data(e), item.song.data(e) + e.size);
        return true;
    }
    if (!load_bytes(path, kind, item.bytes, error)) return false;
    if (kind == FileKind::Midi && item.bytes.empty()) {
        error = name + ": no System Exclusive events in this MIDI file (--timing sends all its events)";
        return false;
    }
    // What a HEX text file looks like when it is named as raw bytes.
    if (kind == FileKind::Raw && !item.bytes.empty() && item.bytes[0] < 0x80) {
        error = name + ": does not start with a MIDI status byte; if it is HEX text, name it .hex";
        return false;
    }
    return true;
}

}  // namespace

int send(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(!c.quiet);
    std::string error;
    int code = kDone;
    std::vector<Item> items(c.inputs.size());
    std::vector<uint8_t> all;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!load_item(c.inputs[i], options, items[i], error, code)) {
            progress.note(told(error));
            return code;
        }
        if (items[i].bytes.empty() && !c.quiet) progress.note(told(c.inputs[i] + ": empty, nothing to send"));
        all.insert(all.end(), items[i].bytes.begin(), items[i].bytes.end());
    }
    if (all.empty()) {
        progress.note(told("nothing to send"));
        return kNotDone;
    }

    Connection connection;
    if (!connection.open(options, error, false)) {
        progress.note(told(error));
        return kUsage;
    }
    StopSignals stop;
    Sender sender(connection.transport(), options, progress);
    sender.expect(all);
    const auto start = Clock::now();
    bool going = true;
    for (const Item& item : items) {
        if (!item.timed) {
            going = sender.send(item.bytes.data(), item.bytes.size());
        } else {
            const auto t0 = Clock::now();
            for (const formats::smf::Event& e : item.song.events) {
                going = sender.wait_until(t0 + seconds(e.seconds)) && sender.send(item.song.data(e), e.size);
                if (!going) break;
            }
        }
        if (!going) break;
    }
    const bool delivered = sender.finish(error);
    const bool lost = tell_losses(progress);
    if (!delivered) progress.note(told(error));
    if (delivered && !c.quiet) {
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        MessageCounter messages;
        messages.feed(all.data(), all.size());
        progress.note("sent " + Progress::count(all.size(), "byte") + ", " +
                      Progress::count(messages.messages(), "message") + " to " + connection.transport().describe() +
                      " in " + Progress::seconds(took));
    }
    return delivered && !lost ? kDone : kNotDone;
}

}  // namespace host::commands
