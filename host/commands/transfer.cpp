#include "host/commands/transfer.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "host/commands/commands.h"
#include "host/commands/progress.h"
#include "host/commands/stop_signals.h"
#include "host/notices.h"
#include "host/tell.h"
#include "host/transports.h"
#include "pc/events.h"

namespace host::commands {

namespace {

// The most handed to the transport at once.
constexpr size_t kPieceBytes = 4096;
// How long the transport may take to let out what it holds at the end, and
// to tell what it knows of it afterwards.
constexpr int kDrainMs = 30000;
constexpr int kSettleMs = 1000;
// How often a waiting command looks at its stop signals and its progress line.
constexpr auto kTick = std::chrono::milliseconds(50);
// A chunk's pause when --chunk-pause is not given.
constexpr int kChunkPauseMs = 100;

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? (i + 1 == names.size() ? " and " : ", ") : "") + names[i];
    return s;
}

void add_new(std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const std::string& n : from)
        if (std::find(to.begin(), to.end(), n) == to.end()) to.push_back(n);
}

}  // namespace

// ---- the connection ------------------------------------------------------------

Connection::~Connection() {
    // Stopped here, while the mutex, the condition variable and the inbox used by the callback
    // still exist: transport_ is the first member, so it would be destroyed after them.
    if (transport_) transport_->stop();
}

bool Connection::open_or_tell(const Options& options) {
    std::string error;
    if (open(options, error)) return true;
    Progress(false).note(told(error));
    return false;
}

bool Connection::open(const Options& options, std::string& error, bool keep_received) {
    if (!options.midi.named) {
        error = "no MIDI connection is named: give one with --midi (e.g. --midi jack:DX7), or set " +
                std::string(kMidiVariable) + "; 'zemprax ports' lists the ports there are";
        return false;
    }
    if (options.midi.api == MidiConnection::None) {
        error = "--midi none: there is no MIDI connection to use (see 'zemprax ports')";
        return false;
    }
    transport_ = make_transport(options.midi, error, options.pace);
    if (!transport_) {
        if (error.empty()) error = "cannot set up MIDI connection '" + options.midi.text + "'";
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
        if (error.empty()) error = "the MIDI connection '" + options.midi.text + "' could not start";
        transport_.reset();
        return false;
    }
    what_ = transport_->describe();
    return true;
}

size_t Connection::take(std::vector<uint8_t>& out, Clock::time_point until) {
    std::unique_lock lock(m_);
    // The predicate lets bytes that came before the call return at once and sends a spurious
    // wake-up back to waiting. When the time runs out with an empty inbox, the function returns 0
    // and leaves out as it was.
    cv_.wait_until(lock, until, [this] { return !inbox_.empty(); });
    const size_t n = inbox_.size();
    out.insert(out.end(), inbox_.begin(), inbox_.end());
    inbox_.clear();
    return n;
}

std::string Connection::reached() const {
    const std::vector<std::string> ports = transport_ ? transport_->destinations() : std::vector<std::string>{};
    return ports.empty() ? what_ : joined(ports);
}

// ---- where a send stands ------------------------------------------------------------

namespace {
std::string hex_byte(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}
}  // namespace

void MessageScan::refuse(const std::string& what) {
    if (unsendable_.empty()) unsendable_ = what;
}

std::string MessageScan::unended() const {
    if (in_sysex_) return "the last System Exclusive message has no end (F7)";
    if (!open_) return {};
    const int missing = need_ - have_;
    return "it ends inside a message: the " + hex_byte(started_with_) + " message from byte " +
           std::to_string(started_at_ + 1) + " lacks " + std::to_string(missing) + " data byte" +
           (missing == 1 ? "" : "s");
}

void MessageScan::feed(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i, ++offset_) {
        const uint8_t b = data[i];
        sysex_ended_ = false;
        if (b >= 0xF8) {  // real time: a message of its own, wherever it comes
            if (!open_) ++whole_;
            continue;
        }
        if (in_sysex_ && (b < 0x80 || b == 0xF7)) {
            ++current_;
            if (b == 0xF7) {
                in_sysex_ = open_ = false;
                ++whole_;
                sysex_ended_ = true;
            }
            continue;
        }
        if (b >= 0x80) {
            if (open_) {
                ++whole_;  // a message that another status cut short
                refuse("the " + hex_byte(started_with_) + " message from byte " + std::to_string(started_at_ + 1) +
                       " is cut short by the status byte " + hex_byte(b) + " at byte " + std::to_string(offset_ + 1));
            }
            open_ = in_sysex_ = false;
            current_ = 1;
            started_at_ = offset_;
            started_with_ = b;
            if (b == 0xF7) {
                refuse("byte " + std::to_string(offset_ + 1) + " (F7) ends no System Exclusive message");
                continue;
            }
            if (b == 0xF0) {
                open_ = in_sysex_ = true;
                running_ = 0;
                continue;
            }
            running_ = b < 0xF0 ? b : 0;
            need_ = formats::MidiFramer::data_bytes(b);
            have_ = 0;
            if (need_ == 0) {
                ++whole_;
            } else {
                open_ = true;
            }
            continue;
        }
        if (!open_) {
            if (!running_) {  // a data byte with no status: no message
                refuse("byte " + std::to_string(offset_ + 1) + " (" + hex_byte(b) +
                       ") is a data byte with no status before it");
                continue;
            }
            open_ = true;  // running status: a message of its data bytes alone
            current_ = 0;
            have_ = 0;
            need_ = formats::MidiFramer::data_bytes(running_);
            started_at_ = offset_;
            started_with_ = running_;
        }
        ++current_;
        if (++have_ >= need_) {
            open_ = false;
            ++whole_;
        }
    }
}

size_t MessageScan::to_boundary(const uint8_t* data, size_t count) const {
    MessageScan s = *this;
    const uint64_t whole = whole_;
    for (size_t i = 0; i < count; ++i) {
        s.feed(data + i, 1);
        if (s.whole_ != whole && !s.open_) return i + 1;
    }
    return count;
}

// ---- sending --------------------------------------------------------------------

Sender::Sender(Connection& connection, const Options& options, Progress& progress)
    : connection_(connection),
      transport_(connection.transport()),
      pacer_(options.pace == Pace::Cable, options.pace_sysex_ms),
      progress_(progress),
      chunk_(options.command.chunk),
      chunk_pause_ms_(options.command.chunk_pause_ms < 0 ? kChunkPauseMs : options.command.chunk_pause_ms) {
    add_new(reached_, transport_.destinations());
}

void Sender::expect(uint64_t bytes, uint64_t messages) {
    total_ = bytes;
    total_messages_ = messages;
}

void Sender::show(bool now) { progress_.sending(sent_, total_, scan_.whole(), total_messages_, now); }

bool Sender::wait_until(Clock::time_point at) {
    for (;;) {
        if (StopSignals::raised() && scan_.between()) return false;
        const auto now = Clock::now();
        if (now >= at) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(at - now, kTick));
        show(false);
    }
}

bool Sender::send_piece(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (!transport_.alive()) return false;
        if (!wait_until(Clock::time_point(std::chrono::nanoseconds(pacer_.next())))) return false;
        size_t n = pacer_.piece(data + done, std::min(count - done, kPieceBytes));
        if (chunk_) n = std::min<size_t>(n, chunk_ - in_chunk_);
        failed_ += std::min(transport_.send(data + done, n), n);
        pacer_.sent(data + done, n, pc::machine_now());
        scan_.feed(data + done, n);
        sent_ += n;
        done += n;
        if (chunk_ && (in_chunk_ += n) == chunk_ && !end_chunk()) return done == count;
        show(false);
    }
    return true;
}

// A chunk has been handed over: it goes out now (a part of a message too),
// and the pause counts from when it has left, so that the receiver hears
// nothing for that long after it. False when a stop signal came meanwhile.
bool Sender::end_chunk() {
    in_chunk_ = 0;
    transport_.end_chunk();
    transport_.drain(kDrainMs);
    return wait_until(Clock::now() + std::chrono::milliseconds(chunk_pause_ms_));
}

bool Sender::send(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        // A stop between two messages; a message is sent whole.
        if (StopSignals::raised() && scan_.between()) return false;
        const size_t n = scan_.to_boundary(data + done, count - done);
        if (!send_piece(data + done, n)) return false;
        done += n;
        if (scan_.between()) {
            add_new(reached_, transport_.destinations());
            // Enough of them for what a transport holds at once.
            if (ends_.size() == 65536) ends_.pop_front();
            ends_.push_back({sent_, scan_.whole()});
        }
    }
    return true;
}

std::string Sender::what_was_sent(uint64_t lost) const {
    const uint64_t arrived = sent_ - std::min(lost, sent_);
    End whole{0, 0};
    for (auto e = ends_.rbegin(); e != ends_.rend(); ++e)
        if (e->bytes <= arrived) {
            whole = *e;
            break;
        }
    std::string line = Progress::count(whole.messages) + " of " + Progress::count(total_messages_) +
                       " messages were sent whole (" + Progress::count(whole.bytes) + " of " + Progress::count(total_) +
                       " bytes)";
    if (arrived > whole.bytes)
        line += "; message " + Progress::count(whole.messages + 1) + " was cut after " +
                Progress::count(arrived - whole.bytes, "byte");
    return line;
}

Sender::Outcome Sender::finish() {
    Outcome o;
    show(true);
    o.drained = transport_.drain(kDrainMs);
    // What the connection may still say of the last bytes (an xrun in their
    // cycle) comes before the outcome is judged.
    if (o.drained) transport_.settle(kSettleMs);
    show(true);
    progress_.clear();
    add_new(reached_, transport_.destinations());
    o.reached = reached_;
    o.trouble = host::notices::trouble();
    o.delivered = o.drained && failed_ == 0 && transport_.lost_after_taken() == 0 && sent_ == total_;
    return o;
}

bool tell_losses(Progress& progress) {
    const std::vector<std::string> lines = host::notices::loss_lines();
    for (const std::string& line : lines) progress.note(told(line));
    return !lines.empty();
}

void tell_trouble(Progress& progress, const std::string& trouble) {
    if (!trouble.empty()) progress.note(told("MIDI connection: " + trouble));
}

// ---- receiving ------------------------------------------------------------------

namespace {

// What arrives, sorted by the framer: complete System Exclusive messages are
// kept (or, with --all, every message); a message that another status cuts
// short cannot be kept whole and is counted.
class Recorder {
public:
    Recorder(ReceiveSink& sink, const ReceiveLimits& limits, Clock::time_point start)
        : sink_(sink),
          limits_(limits),
          start_(start),
          framer_(&Recorder::emitted, this, std::numeric_limits<size_t>::max()) {}

    // Takes bytes until the message limit is reached; returns how many it took.
    size_t feed(const uint8_t* data, size_t count, uint64_t message_limit) {
        now_ = Clock::now();
        if (received_ == 0 && count) first_ = now_;
        size_t i = 0;
        while (i < count && !(message_limit && messages_ >= message_limit) && write_error_.empty()) {
            const uint8_t b = data[i++];
            if (!pending_ && b < 0xF8) {  // a message's first byte: its time
                pending_ = true;
                message_at_ = now_;
            }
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
        return i;
    }

    uint64_t received() const { return received_; }
    uint64_t messages() const { return messages_; }
    uint64_t cut() const { return cut_; }
    uint64_t cut_bytes() const { return cut_bytes_; }
    uint64_t left_out() const { return left_out_; }
    // The message the writing failed on.
    uint64_t failed_bytes() const { return failed_bytes_; }
    // System Exclusive messages that went to the sink whole.
    uint64_t kept() const { return kept_; }
    // A System Exclusive message still arriving: its bytes so far.
    uint64_t unfinished() const { return in_sysex_ ? sysex_bytes_ : 0; }
    const std::string& write_error() const { return write_error_; }

private:
    static void emitted(void* self, const uint8_t* message, size_t size) {
        auto* r = static_cast<Recorder*>(self);
        const bool realtime = message[0] >= 0xF8;
        const Clock::time_point came = realtime ? r->now_ : r->message_at_;
        if (!realtime) r->pending_ = false;
        const bool sysex = message[0] == 0xF0;
        if (sysex) {
            ++r->messages_;
            r->in_sysex_ = false;
        }
        if (!sysex && !r->keeps(message[0])) {
            r->left_out_ += size;
            return;
        }
        if (!r->write_error_.empty()) return;
        const double at = std::chrono::duration<double>(came - r->first_).count();
        if (!r->sink_.message(message, size, at, r->write_error_))
            r->failed_bytes_ = size;
        else if (sysex)
            ++r->kept_;
    }
    bool keeps(uint8_t status) const {
        if (!limits_.all) return false;
        if (status >= 0xF8 && limits_.ignore_realtime) return false;
        if (status == 0xF8 && limits_.ignore_clock) return false;
        return true;
    }
    void cut_short() {
        ++cut_;
        cut_bytes_ += sysex_bytes_;
        in_sysex_ = false;
    }

    ReceiveSink& sink_;
    const ReceiveLimits& limits_;
    Clock::time_point start_, first_{};
    Clock::time_point now_{}, message_at_{};  // the bytes being fed came at now_; a message's first at message_at_
    bool pending_ = false;                    // a message has begun and not yet come whole
    formats::MidiFramer framer_;
    uint64_t received_ = 0, messages_ = 0, cut_ = 0, cut_bytes_ = 0, sysex_bytes_ = 0, left_out_ = 0;
    uint64_t failed_bytes_ = 0, kept_ = 0;
    bool in_sysex_ = false;
    std::string write_error_;
};

// How the loop stopped.
struct Ended {
    enum Kind { AsAsked, Signal, TimeOut, Gone, WriteFailed } kind = AsAsked;
    std::string why;  // in words, but for AsAsked
};

Ended record(Connection& connection, Recorder& rec, const ReceiveLimits& limits, Progress& progress,
             std::vector<std::string>& sources) {
    MidiPort& port = connection.transport();
    const auto start = Clock::now();
    auto last_byte = start;
    std::vector<uint8_t> chunk;
    for (;;) {
        auto until = Clock::now() + kTick;
        if (limits.timeout > 0) until = std::min(until, start + seconds(limits.timeout));
        if (limits.idle > 0 && rec.received() > 0) until = std::min(until, last_byte + seconds(limits.idle));
        chunk.clear();
        if (connection.take(chunk, until)) {
            if (rec.received() == 0) add_new(sources, port.sources());
            last_byte = Clock::now();
            rec.feed(chunk.data(), chunk.size(), limits.messages);
        }
        progress.receiving(rec.received(), rec.messages());
        if (!rec.write_error().empty()) return {Ended::WriteFailed, rec.write_error()};
        if (limits.messages && rec.messages() >= limits.messages) return {};
        const auto now = Clock::now();
        if (StopSignals::raised()) return {Ended::Signal, "stopped by a signal"};
        if (!port.alive())
            return {Ended::Gone, "the MIDI connection went away" + (port.error().empty() ? "" : ": " + port.error())};
        if (limits.idle > 0 && rec.received() > 0 && now - last_byte >= seconds(limits.idle)) return {};
        if (limits.timeout > 0 && now - start >= seconds(limits.timeout))
            return {Ended::TimeOut, "time-out after " + Progress::seconds(limits.timeout)};
    }
}

// What went wrong while recording, a line each (told after the summary);
// false when the job was not done whole.
bool what_went_wrong(const Recorder& rec, const ReceiveSink& sink, const ReceiveLimits& limits, const Ended& ended,
                     std::vector<std::string>& lines) {
    bool ok = true;
    if (ended.kind == Ended::WriteFailed || ended.kind == Ended::Gone) {
        lines.push_back(ended.why);
        ok = false;
    }
    if (rec.cut()) {
        lines.push_back(Progress::count(rec.cut()) + " System Exclusive message" + (rec.cut() == 1 ? " was" : "s were") +
                        " cut short by another status byte (" + Progress::count(rec.cut_bytes()) + " bytes" +
                        (limits.all ? ")" : ", not kept)"));
        ok = false;
    }
    if (rec.unfinished()) {
        lines.push_back("the last System Exclusive message had not ended (" + Progress::count(rec.unfinished()) +
                        " bytes" + (limits.all ? ")" : ", not kept)"));
        ok = false;
    }
    for (const std::string& line : host::notices::loss_lines()) {
        lines.push_back(line);
        ok = false;
    }
    if (ended.kind == Ended::TimeOut) lines.push_back(ended.why);
    if (limits.messages && rec.messages() < limits.messages) {
        lines.push_back(Progress::count(rec.messages()) + " of the " + Progress::count(limits.messages) +
                        " System Exclusive messages asked for arrived");
        ok = false;
    }
    if (sink.bytes() == 0 && ended.kind != Ended::WriteFailed) {
        // A dump stopped by Ctrl-C before anything came did what was asked.
        if (ended.kind == Ended::Signal && limits.messages == 0 && ok) return true;
        lines.push_back(rec.received() ? "nothing to keep: " + Progress::count(rec.received()) +
                                             " bytes arrived, no complete System Exclusive message among them "
                                             "(--all keeps every byte)"
                                       : "nothing arrived");
        ok = false;
    }
    return ok;
}

// The summary line: what was kept, where, and where it came from.
std::string what_was_kept(const Recorder& rec, const ReceiveSink& sink, const ReceiveLimits& limits,
                          const std::string& where, const std::string& from) {
    std::string line = where + ": " + Progress::count(rec.kept(), "System Exclusive message") + ", " +
                       Progress::count(sink.bytes(), "byte") + " from " + from;
    const uint64_t other = rec.received() - std::min(rec.received(), sink.bytes() + rec.failed_bytes());
    if (!limits.all && other)
        line += " (" + Progress::count(other) + " other bytes not kept: --all keeps them)";
    else if (rec.left_out())
        line += " (" + Progress::count(rec.left_out()) + " real-time bytes left out)";
    return line;
}

}  // namespace

int receive_into(Connection& connection, ReceiveSink& sink, OutputFile* file, const std::string& out_name,
                 const ReceiveLimits& limits, Progress& progress, bool quiet) {
    Recorder rec(sink, limits, Clock::now());
    std::vector<std::string> sources;
    const Ended ended = record(connection, rec, limits, progress, sources);
    progress.receiving(rec.received(), rec.messages(), true);
    progress.clear();
    add_new(sources, connection.transport().sources());
    std::vector<std::string> why;
    bool ok = what_went_wrong(rec, sink, limits, ended, why);
    if (const std::string trouble = host::notices::trouble(); !trouble.empty() && !ok)
        why.push_back("MIDI connection: " + trouble);
    // OUT itself only when the job was done whole; otherwise what came stays
    // in OUT.part and OUT as it was.
    std::string where = out_name;
    if (file) {
        std::string error;
        if (ok && !file->commit(error)) {
            why.push_back(error);
            ok = false;
        } else if (!ok) {
            file->discard();
        }
        if (!ok) where = file->bytes() ? file->holds_them() : out_name + " (no file written)";
    }
    const std::string from = sources.empty() ? connection.what() : joined(sources);
    std::string summary = what_was_kept(rec, sink, limits, where, from);
    if (ended.kind == Ended::Signal) summary += "; stopped by a signal";
    if (!ok || !quiet) progress.note(ok ? summary : told(summary));
    for (const std::string& line : why) progress.note(told(line));
    return ok ? kDone : kNotDone;
}

}  // namespace host::commands
