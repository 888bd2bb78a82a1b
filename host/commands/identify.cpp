// zemprax identify: the universal Identity Request, and every device that
// answers it, in words.
#include <cstdio>

#include "formats/midi_decode.h"
#include "formats/midi_stream.h"
#include "host/commands/commands.h"
#include "host/commands/progress.h"
#include "host/commands/stop_signals.h"
#include "host/commands/transfer.h"
#include "host/notices.h"
#include "host/tell.h"

namespace host::commands {

namespace {

// The replies among what arrives: whole messages from the framer, the
// Identity Replies kept.
class Replies {
public:
    Replies() : framer_(&Replies::emitted, this, 4096) {}
    void feed(const uint8_t* data, size_t size) { framer_.feed(data, size); }
    const std::vector<formats::midi::Identity>& found() const { return found_; }
    uint64_t other() const { return other_; }

private:
    static void emitted(void* self, const uint8_t* m, size_t size) {
        auto* r = static_cast<Replies*>(self);
        formats::midi::Identity id;
        if (formats::midi::identity_reply(m, size, id))
            r->found_.push_back(id);
        else
            ++r->other_;
    }
    formats::MidiFramer framer_;
    std::vector<formats::midi::Identity> found_;
    uint64_t other_ = 0;
};

std::string hex2(uint8_t b) {
    char s[4];
    std::snprintf(s, sizeof s, "%02X", b);
    return s;
}

// "device 10 (16): Roland Corporation (41), family 0x0042 (42 00), member
// 0x0001 (01 00), software revision 01 00 00 00".
std::string described(const formats::midi::Identity& id) {
    std::string maker_id;
    for (size_t i = 0; i < id.maker_size; ++i) maker_id += (i ? " " : "") + hex2(id.maker_id[i]);
    char family[48], member[48];
    std::snprintf(family, sizeof family, "family 0x%04X (%s %s)", id.family, hex2(id.family & 0x7F).c_str(),
                  hex2(id.family >> 7).c_str());
    std::snprintf(member, sizeof member, "member 0x%04X (%s %s)", id.member, hex2(id.member & 0x7F).c_str(),
                  hex2(id.member >> 7).c_str());
    std::string s = "device " + hex2(id.device) + " (" + std::to_string(id.device) + "): ";
    s += id.maker ? std::string(id.maker->name) + " (" + maker_id + ")" : "maker " + maker_id + " (not in the list)";
    s += std::string(", ") + family + ", " + member + ", software revision ";
    for (int i = 0; i < 4; ++i) s += (i ? " " : "") + hex2(id.revision[i]);
    return s;
}

// {"device":16,"maker_id":"41","maker":"Roland Corporation","family":66,...}
std::string json_of(const formats::midi::Identity& id) {
    std::string maker_id, revision;
    for (size_t i = 0; i < id.maker_size; ++i) maker_id += (i ? " " : "") + hex2(id.maker_id[i]);
    for (int i = 0; i < 4; ++i) revision += (i ? " " : "") + hex2(id.revision[i]);
    std::string s = "{\"device\":" + std::to_string(id.device) + ",\"maker_id\":\"" + maker_id + "\",\"maker\":";
    if (id.maker)
        formats::midi::append_json_string(id.maker->name, s);
    else
        s += "null";
    s += ",\"family\":" + std::to_string(id.family) + ",\"member\":" + std::to_string(id.member) +
         ",\"revision\":\"" + revision + "\"}";
    return s;
}

}  // namespace

int identify(const Options& options) {
    const CommandLine& c = options.command;
    StopSignals stop;
    Connection connection;
    if (!connection.open_or_tell(options)) return kUsage;
    Progress progress(false);
    const uint8_t device = c.device < 0 ? 0x7F : uint8_t(c.device);
    const std::vector<uint8_t> request = {0xF0, 0x7E, device, 0x06, 0x01, 0xF7};
    {
        Progress quiet_send(false);
        Sender sender(connection, options, quiet_send);
        sender.expect(request.size(), 1);
        sender.send(request.data(), request.size());
        const Sender::Outcome o = sender.finish();
        if (!o.delivered || sender.failed() + connection.transport().lost_after_taken()) {
            progress.note(told("the Identity Request was not sent: nothing took it (" + connection.reached() + ")"));
            for (const std::string& line : notices::loss_lines()) progress.note(told(line));
            return kNotDone;
        }
    }
    // Every reply, until the line has been quiet for --idle (after the
    // request, or after the last reply), --timeout at the most.
    const double idle = c.idle < 0 ? 1.0 : c.idle;
    const double timeout = c.timeout < 0 ? 10.0 : c.timeout;
    Replies replies;
    const auto start = Clock::now();
    auto last = start;
    std::vector<uint8_t> chunk;
    std::string ended;
    for (;;) {
        auto until = std::min(last + seconds(idle), Clock::now() + std::chrono::milliseconds(50));
        if (timeout > 0) until = std::min(until, start + seconds(timeout));
        chunk.clear();
        if (connection.take(chunk, until)) {
            last = Clock::now();
            replies.feed(chunk.data(), chunk.size());
        }
        const auto now = Clock::now();
        if (StopSignals::raised()) {
            ended = "stopped by a signal";
            break;
        }
        if (!connection.transport().alive()) {
            ended = "the MIDI connection went away";
            break;
        }
        if (now - last >= seconds(idle)) break;
        if (timeout > 0 && now - start >= seconds(timeout)) break;
    }
    const std::string to = device == 0x7F ? "all devices" : "device " + hex2(device);
    const size_t n = replies.found().size();
    const std::string summary = "identify: " + (n ? Progress::count(n, "device") + " answered" : "nothing answered") +
                                " the Identity Request to " + to + " on " + connection.reached() +
                                (ended.empty() ? "" : "; " + ended);
    const std::vector<std::string> losses = notices::loss_lines();
    const bool ok = n > 0 && ended.empty() && losses.empty();
    if (!ok || !c.quiet) progress.note(ok ? summary : told(summary));
    for (const formats::midi::Identity& id : replies.found())
        std::printf("%s\n", (c.json ? json_of(id) : described(id)).c_str());
    std::fflush(stdout);
    for (const std::string& line : losses) progress.note(told(line));
    return ok ? kDone : kNotDone;
}

}  // namespace host::commands
