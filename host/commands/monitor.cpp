// zemprax monitor: every message from --midi, one a line, in a musician's
// words (formats/midi_decode.h), as it comes; Ctrl-C ends it with a count of
// each kind.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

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

using formats::midi::Kind;
constexpr size_t kKinds = size_t(Kind::kCount);
// What waits before it goes to standard output (and all of it once nothing
// more has come).
constexpr size_t kFlushAt = 64 * 1024;

struct MonitorOptions {
    bool hex = false, json = false;
    bool ignore_realtime = false, ignore_clock = false, ignore_active_sensing = false;
    int channel = 0;  // 1..16, 0: every channel
};

class Monitor {
public:
    explicit Monitor(const MonitorOptions& o) : o_(o), framer_(&Monitor::emitted, this, std::numeric_limits<size_t>::max()) {}

    // Bytes that came at `at` (seconds since the first byte).
    void feed(const uint8_t* data, size_t size, double at) {
        at_ = at;
        framer_.feed(data, size);
    }
    // Writes what waits; false once standard output takes nothing more.
    bool flush() {
        size_t done = 0;
        while (done < out_.size()) {
            const ssize_t w = ::write(STDOUT_FILENO, out_.data() + done, out_.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                write_error_ = errno == EPIPE ? "" : std::strerror(errno);
                closed_ = true;
                out_.clear();
                return false;
            }
            done += size_t(w);
        }
        out_.clear();
        return true;
    }
    bool full() const { return out_.size() >= kFlushAt; }
    bool closed() const { return closed_; }
    const std::string& write_error() const { return write_error_; }
    uint64_t total() const { return total_; }
    uint64_t shown() const { return shown_; }
    uint64_t unframed() const { return framer_.unframed(); }
    size_t open_bytes() const { return framer_.held(); }

    // "3,000 messages (1,500 Note On, 1,500 Note Off)".
    std::string counts() const {
        std::string s = Progress::count(total_, "message");
        std::string kinds;
        for (size_t k = 0; k < kKinds; ++k) {
            if (!count_[k]) continue;
            if (!kinds.empty()) kinds += ", ";
            kinds += Progress::count(count_[k]);
            kinds += ' ';
            kinds += formats::midi::kind_name(Kind(k));
        }
        if (!kinds.empty()) s += " (" + kinds + ")";
        if (shown_ != total_) s += "; " + Progress::count(total_ - shown_) + " not shown (the filters)";
        return s;
    }

private:
    static void emitted(void* self, const uint8_t* message, size_t size) {
        static_cast<Monitor*>(self)->message(message, size);
    }

    bool shows(const uint8_t* m, Kind kind) const {
        if (o_.ignore_realtime && m[0] >= 0xF8) return false;
        if (o_.ignore_clock && kind == Kind::TimingClock) return false;
        if (o_.ignore_active_sensing && kind == Kind::ActiveSensing) return false;
        if (o_.channel && m[0] < 0xF0 && (m[0] & 0x0F) + 1 != o_.channel) return false;
        return true;
    }

    void message(const uint8_t* m, size_t size) {
        const Kind kind = formats::midi::kind_of(m, size);
        ++count_[size_t(kind)];
        ++total_;
        if (!shows(m, kind) || closed_) return;
        ++shown_;
        char t[32];
        if (o_.json) {
            std::snprintf(t, sizeof t, "{\"time_ms\":%.3f,", at_ * 1000);
            out_ += t;
            formats::midi::describe_json(m, size, out_);
            out_ += ",\"bytes\":\"";
            formats::midi::append_hex(m, size, out_);
            out_ += "\"}\n";
            return;
        }
        std::snprintf(t, sizeof t, "%12.3f ms  ", at_ * 1000);
        out_ += t;
        formats::midi::describe(m, size, out_);
        if (o_.hex) {
            out_ += "  | ";
            formats::midi::append_hex(m, size, out_);
        }
        out_ += '\n';
    }

    const MonitorOptions o_;
    formats::MidiFramer framer_;
    double at_ = 0;
    std::string out_;
    std::array<uint64_t, kKinds> count_{};
    uint64_t total_ = 0, shown_ = 0;
    bool closed_ = false;
    std::string write_error_;
};

}  // namespace

int monitor(const Options& options) {
    const CommandLine& c = options.command;
    StopSignals stop;
    Connection connection;
    if (!connection.open_or_tell(options)) return kUsage;
    Progress progress(false);
    MonitorOptions o;
    o.hex = c.hex_beside;
    o.json = c.json;
    o.ignore_realtime = c.ignore_realtime;
    o.ignore_clock = c.ignore_clock;
    o.ignore_active_sensing = c.ignore_active_sensing;
    o.channel = c.channel;
    Monitor monitor(o);
    MidiPort& port = connection.transport();
    std::vector<std::string> sources;
    std::vector<uint8_t> chunk;
    const auto start = Clock::now();
    Clock::time_point first{};
    bool any = false;
    std::string ended = "stopped by a signal";
    for (;;) {
        auto until = Clock::now() + std::chrono::milliseconds(50);
        if (c.timeout > 0) until = std::min(until, start + seconds(c.timeout));
        chunk.clear();
        if (connection.take(chunk, until)) {
            const auto now = Clock::now();
            if (!any) {
                first = now;
                any = true;
                sources = port.sources();
            }
            monitor.feed(chunk.data(), chunk.size(), std::chrono::duration<double>(now - first).count());
        }
        // Lines go out as they come: at once when nothing more waits.
        if ((monitor.full() || connection.waiting() == 0) && !monitor.flush()) {
            ended = "standard output was closed";
            break;
        }
        if (StopSignals::raised()) break;
        if (!port.alive()) {
            ended = "the MIDI connection went away" + (port.error().empty() ? "" : ": " + port.error());
            break;
        }
        if (c.timeout > 0 && Clock::now() - start >= seconds(c.timeout)) {
            ended = "time-out after " + Progress::seconds(c.timeout);
            break;
        }
    }
    monitor.flush();
    if (sources.empty()) sources = port.sources();
    std::string from = connection.what();
    if (!sources.empty()) {
        from.clear();
        for (size_t i = 0; i < sources.size(); ++i) from += (i ? ", " : "") + sources[i];
    }
    // The summary first: what came, and how the monitor ended; then why it
    // may not be all.
    bool ok = ended.rfind("stopped", 0) == 0 || ended.rfind("time-out", 0) == 0 ||
              ended == "standard output was closed";
    std::vector<std::string> why;
    if (!monitor.write_error().empty()) {
        why.push_back("standard output: " + monitor.write_error());
        ok = false;
    }
    if (monitor.unframed()) {
        why.push_back(Progress::count(monitor.unframed()) +
                      " bytes were no message (data with no status, or a message cut short)");
        ok = false;
    }
    if (monitor.open_bytes())
        why.push_back("a message had not ended (" + Progress::count(monitor.open_bytes()) + " bytes)");
    for (const std::string& line : notices::loss_lines()) {
        why.push_back(line);
        ok = false;
    }
    if (!ok)
        if (const std::string t = notices::trouble(); !t.empty()) why.push_back("MIDI connection: " + t);
    const std::string summary = "monitor: " + monitor.counts() + " from " + from + "; " + ended;
    if (!ok || !c.quiet) progress.note(ok ? summary : told(summary));
    for (const std::string& line : why) progress.note(told(line));
    return ok ? kDone : kNotDone;
}

}  // namespace host::commands
