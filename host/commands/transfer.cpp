#include "host/commands/transfer.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "host/commands/commands.h"
#include "host/commands/stop_signals.h"
#include "host/tell.h"
#include "host/transports.h"
#include "pc/notices.h"

namespace host::commands {

namespace {

// The most handed to the transport at once when nothing paces the output.
constexpr size_t kPieceBytes = 4096;
// How long the transport may take to let out what it holds at the end.
constexpr int kDrainMs = 30000;
// How often a waiting command looks at its stop signals and its progress line.
constexpr auto kTick = std::chrono::milliseconds(50);

}  // namespace

// ---- the connection ------------------------------------------------------------

Connection::~Connection() {
    if (transport_) transport_->stop();
}

bool Connection::open(const Options& options, std::string& error, bool keep_received) {
    if (options.midi == "none") {
        error = "--midi none: there is no MIDI connection to use (see 'zemprax ports')";
        return false;
    }
    transport_ = make_transport(options.midi, error, options.pace);
    if (!transport_) {
        if (error.empty()) error = "cannot set up MIDI connection '" + options.midi + "'";
        return false;
    }
    const bool started = transport_->start([this, keep_received](const uint8_t* data, size_t count) {
        if (!keep_received) return;
        std::lock_guard lock(m_);
        inbox_.insert(inbox_.end(), data, data + count);
        cv_.notify_one();
    });
    if (!started) {
        error = transport_->error();
        if (error.empty()) error = "the MIDI connection '" + options.midi + "' could not start";
        transport_.reset();
        return false;
    }
    return true;
}

size_t Connection::take(std::vector<uint8_t>& out, Clock::time_point until) {
    std::unique_lock lock(m_);
    cv_.wait_until(lock, until, [this] { return !inbox_.empty(); });
    const size_t n = inbox_.size();
    out.insert(out.end(), inbox_.begin(), inbox_.end());
    inbox_.clear();
    return n;
}

// ---- sending --------------------------------------------------------------------

Sender::Sender(pc::MidiTransport& transport, const Options& options, Progress& progress)
    : transport_(transport), pacer_(options.pace == "cable", options.pace_sysex_ms), progress_(progress) {}

void Sender::expect(const std::vector<uint8_t>& all) {
    total_ = all.size();
    MessageCounter c;
    c.feed(all.data(), all.size());
    total_messages_ = c.messages();
}

void Sender::show(bool now) { progress_.sending(sent_, total_, counter_.messages(), total_messages_, now); }

bool Sender::wait_until(Clock::time_point at) {
    for (;;) {
        if (StopSignals::raised()) return false;
        const auto now = Clock::now();
        if (now >= at) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(at - now, kTick));
        show(false);
    }
}

bool Sender::send(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (!transport_.alive()) return false;
        if (!wait_until(pacer_.next())) return false;
        const size_t n = pacer_.piece(data + done, std::min(count - done, kPieceBytes));
        failed_ += std::min(transport_.send(data + done, n), n);
        pacer_.sent(data + done, n, Clock::now());
        counter_.feed(data + done, n);
        sent_ += n;
        done += n;
        show(false);
    }
    return true;
}

bool Sender::finish(std::string& error) {
    show(true);
    const bool drained = transport_.drain(kDrainMs);
    show(true);
    progress_.clear();
    const uint64_t undelivered = failed_ + (total_ > sent_ ? total_ - sent_ : 0);
    const std::string why = transport_.error();
    if (undelivered) {
        error = Progress::count(undelivered) + " of " + Progress::count(total_) + " bytes were not delivered";
        if (StopSignals::raised() && sent_ < total_) error += " (stopped by a signal)";
        if (!why.empty()) error += ": " + why;
        return false;
    }
    if (!drained) {
        error = "the last bytes may not have left the port: " +
                (why.empty() ? "it did not take them within " + std::to_string(kDrainMs / 1000) + " seconds" : why);
        return false;
    }
    return true;
}

bool tell_losses(Progress& progress) {
    const std::vector<std::string> lines = pc::notices::exit_lines();
    for (const std::string& line : lines) progress.note(told(line));
    return !lines.empty();
}

// ---- receiving ------------------------------------------------------------------

namespace {

// What arrives, sorted by the framer: complete System Exclusive messages are
// kept (or, with --all, every byte); a message that another status cuts short
// cannot be kept whole and is counted.
class Recorder {
public:
    Recorder(OutputFile& out, bool all)
        : out_(out), all_(all), framer_(&Recorder::emitted, this, std::numeric_limits<size_t>::max()) {}

    // Takes bytes until the message limit is reached; returns how many it took.
    size_t feed(const uint8_t* data, size_t count, uint64_t message_limit) {
        size_t i = 0;
        while (i < count && !(message_limit && messages_ >= message_limit)) {
            const uint8_t b = data[i++];
            if (b == 0xF0) {
                if (in_sysex_) cut_short();
                in_sysex_ = true;
                sysex_bytes_ = 0;
            } else if (in_sysex_ && b >= 0x80 && b < 0xF8 && b != 0xF7) {
                cut_short();
            }
            if (in_sysex_) ++sysex_bytes_;
            framer_.feed(&b, 1);
        }
        received_ += i;
        if (all_) keep(data, i);
        return i;
    }

    uint64_t received() const { return received_; }
    uint64_t messages() const { return messages_; }
    uint64_t kept() const { return out_.bytes(); }
    uint64_t cut() const { return cut_; }
    uint64_t cut_bytes() const { return cut_bytes_; }
    // A System Exclusive message still arriving: its bytes so far.
    uint64_t unfinished() const { return in_sysex_ ? sysex_bytes_ : 0; }
    const std::string& write_error() const { return write_error_; }

private:
    static void emitted(void* self, const uint8_t* message, size_t size) {
        auto* r = static_cast<Recorder*>(self);
        if (message[0] != 0xF0) return;
        ++r->messages_;
        r->in_sysex_ = false;
        if (!r->all_) r->keep(message, size);
    }
    void keep(const uint8_t* data, size_t count) {
        if (count && write_error_.empty()) out_.write(data, count, write_error_);
    }
    void cut_short() {
        ++cut_;
        cut_bytes_ += sysex_bytes_;
        in_sysex_ = false;
    }

    OutputFile& out_;
    bool all_;
    formats::MidiFramer framer_;
    uint64_t received_ = 0, messages_ = 0, cut_ = 0, cut_bytes_ = 0, sysex_bytes_ = 0;
    bool in_sysex_ = false;
    std::string write_error_;
};

}  // namespace

int receive_into(Connection& connection, OutputFile& out, const std::string& out_name, const ReceiveLimits& limits,
                 Progress& progress, bool quiet) {
    Recorder rec(out, limits.all);
    pc::MidiTransport& transport = connection.transport();
    const auto start = Clock::now();
    auto last_byte = start;
    std::string ended;  // why it ended, when that is not what was asked
    std::vector<uint8_t> chunk;
    for (;;) {
        auto until = Clock::now() + kTick;
        if (limits.timeout > 0) until = std::min(until, start + seconds(limits.timeout));
        if (limits.idle > 0 && rec.received() > 0) until = std::min(until, last_byte + seconds(limits.idle));
        chunk.clear();
        if (connection.take(chunk, until)) {
            last_byte = Clock::now();
            rec.feed(chunk.data(), chunk.size(), limits.messages);
        }
        progress.receiving(rec.received(), rec.messages());
        if (!rec.write_error().empty()) break;
        if (limits.messages && rec.messages() >= limits.messages) break;
        const auto now = Clock::now();
        const double since_start = std::chrono::duration<double>(now - start).count();
        const double since_byte = std::chrono::duration<double>(now - last_byte).count();
        if (StopSignals::raised()) {
            ended = "stopped by a signal";
            break;
        }
        if (!transport.alive()) {
            ended = "the MIDI connection went away" + (transport.error().empty() ? "" : ": " + transport.error());
            break;
        }
        if (limits.idle > 0 && rec.received() > 0 && since_byte >= limits.idle) break;
        if (limits.timeout > 0 && since_start >= limits.timeout) {
            ended = "time-out after " + Progress::seconds(limits.timeout);
            break;
        }
    }
    progress.receiving(rec.received(), rec.messages(), true);
    progress.clear();

    bool ok = true;
    auto tell = [&](const std::string& line) { progress.note(told(line)); };
    if (!rec.write_error().empty()) {
        tell(rec.write_error());
        out.discard();
        return kNotDone;
    }
    if (rec.cut()) {
        tell(Progress::count(rec.cut()) + " System Exclusive message" + (rec.cut() == 1 ? " was" : "s were") +
             " cut short by another status byte (" + Progress::count(rec.cut_bytes()) + " bytes" +
             (limits.all ? ")" : ", not kept)"));
        ok = false;
    }
    if (rec.unfinished()) {
        tell("the last System Exclusive message had not ended (" + Progress::count(rec.unfinished()) + " bytes" +
             (limits.all ? ")" : ", not kept)"));
        ok = false;
    }
    if (tell_losses(progress)) ok = false;
    if (!ended.empty()) tell(ended);
    if (limits.messages && rec.messages() < limits.messages) {
        tell(Progress::count(rec.messages()) + " of the " + Progress::count(limits.messages) +
             " System Exclusive messages asked for arrived");
        ok = false;
    }
    if (rec.kept() == 0) {
        tell(rec.received() ? "nothing to keep: " + Progress::count(rec.received()) +
                                  " bytes arrived, no complete System Exclusive message among them (--all keeps "
                                  "every byte); no file written"
                            : "nothing arrived; no file written");
        out.discard();
        return kNotDone;
    }
    std::string error;
    if (!out.commit(error)) {
        tell(error);
        return kNotDone;
    }
    if (!quiet) {
        std::string line = out_name + ": " + Progress::count(rec.messages(), "System Exclusive message") + ", " +
                           Progress::count(rec.kept(), "byte");
        if (!limits.all && rec.received() > rec.kept())
            line += " (" + Progress::count(rec.received() - rec.kept()) + " other bytes not kept: --all keeps them)";
        progress.note(line);
    }
    return ok ? kDone : kNotDone;
}

}  // namespace host::commands
