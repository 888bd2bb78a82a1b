// MIDI from the shell: the connection a command was given, sending with the
// card's pacing, and recording what arrives. The same transports, framer and
// pacing as the full-screen program, without the emulated PC in between.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/midi_stream.h"
#include "host/commands/files.h"
#include "host/commands/progress.h"
#include "host/options.h"
#include "host/midi_port.h"
#include "pc/pacer.h"

namespace host::commands {

using Clock = std::chrono::steady_clock;
inline Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}
using formats::MessageCounter;

// The transport a command was given (--midi, or ZEMPRAX_MIDI: never the
// simulated instrument unasked), started; what it receives waits here until
// taken.
class Connection {
public:
    ~Connection();
    // keep_received: what arrives waits for take(); otherwise it is let go.
    bool open(const Options& options, std::string& error, bool keep_received = true);
    // The same, with a failure told on standard error.
    bool open_or_tell(const Options& options);
    MidiPort& transport() { return *transport_; }
    // Moves what arrived into out (appended); waits until something is there
    // or until `until`. Returns the number of bytes moved.
    size_t take(std::vector<uint8_t>& out, Clock::time_point until);
    // How many bytes wait to be taken.
    size_t waiting() {
        std::lock_guard lock(m_);
        return inbox_.size();
    }
    // What the summary calls the connection: the ports MIDI OUT reaches now,
    // or the transport itself.
    std::string reached() const;
    const std::string& what() const { return what_; }

private:
    std::unique_ptr<MidiPort> transport_;
    std::string what_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> inbox_;
};

// Where a send stands in the stream it sends: the messages so far (a message
// starts at each status byte but real time, and after an F7), whether it is
// between two of them, and the System Exclusive message still open at the end.
// It also finds the first bytes that cannot leave as a message (a data byte
// with no status before it, an F7 that ends nothing, a message that another
// status cuts short), which a send refuses before it sends anything.
class MessageScan {
public:
    void feed(const uint8_t* data, size_t count);
    // The first such bytes, in words ("" while there are none), and, at the
    // end of a stream, a message it ends inside.
    const std::string& unsendable() const { return unsendable_; }
    std::string unended() const;
    // The bytes up to the next place where a message may end (the end of
    // the first message that is not whole yet), at most count.
    size_t to_boundary(const uint8_t* data, size_t count) const;
    bool between() const { return !open_ || sysex_ended_; }
    uint64_t whole() const { return whole_; }            // messages ended
    uint64_t current_bytes() const { return current_; }  // of the one begun
    uint64_t current_number() const { return whole_ + (open_ ? 1 : 0); }
    // The last System Exclusive has no F7.
    bool sysex_open() const { return in_sysex_; }

private:
    void refuse(const std::string& what);

    bool open_ = false;  // a message has begun and may take more bytes
    bool in_sysex_ = false;
    bool sysex_ended_ = false;
    uint8_t running_ = 0;
    int need_ = 0, have_ = 0;
    uint64_t whole_ = 0, current_ = 0;
    uint64_t offset_ = 0;        // bytes fed so far
    uint64_t started_at_ = 0;    // where the message begun started
    uint8_t started_with_ = 0;   // its status
    std::string unsendable_;
};

// Sends bytes in the pieces and at the times the pacing gives, a whole
// message at a time between stop signals, counts what the transport could
// not deliver and shows the progress.
class Sender {
public:
    Sender(Connection& connection, const Options& options, Progress& progress);
    // What the progress bar counts up to.
    void expect(uint64_t bytes, uint64_t messages);
    // False when a stop signal came (between messages) or the connection is gone.
    bool send(const uint8_t* data, size_t count);
    // Waits (for a stop signal, too) until `at`; false when a signal came.
    bool wait_until(Clock::time_point at);
    // Waits until what was sent has left the port; then says what happened.
    struct Outcome {
        bool delivered = false;            // every byte handed over left, and none was refused
        bool drained = false;              // the transport let out what it held
        std::string trouble;               // the connection's state when the bytes had left ("" when well)
        std::vector<std::string> reached;  // the ports the bytes went to
    };
    Outcome finish();
    uint64_t sent() const { return sent_; }
    uint64_t failed() const { return failed_; }
    const MessageScan& scan() const { return scan_; }
    // What reached the connection, when its last `lost` bytes handed over
    // did not: "W of M messages were sent whole (B of T bytes)", and the
    // message cut short, if one was.
    std::string what_was_sent(uint64_t lost) const;
    uint64_t total_bytes() const { return total_; }
    uint64_t total_messages() const { return total_messages_; }

private:
    void show(bool now);
    bool send_piece(const uint8_t* data, size_t count);
    bool end_chunk();

    Connection& connection_;
    MidiPort& transport_;
    pc::Pacer pacer_;
    Progress& progress_;
    MessageScan scan_;
    uint64_t chunk_ = 0;
    int chunk_pause_ms_ = 0;
    uint64_t in_chunk_ = 0;
    uint64_t sent_ = 0, failed_ = 0, total_ = 0, total_messages_ = 0;
    std::vector<std::string> reached_;  // ports seen while sending
    // Where the last messages ended (bytes sent by then, messages whole by
    // then), for what a loss at the connection's end leaves whole.
    struct End {
        uint64_t bytes, messages;
    };
    std::deque<End> ends_;
};

// How a receive ends, and what it keeps, from the command line.
struct ReceiveLimits {
    uint64_t messages = 0;  // complete System Exclusive messages (0: no limit)
    double idle = 0;        // seconds without a byte after the first (0: none)
    double timeout = 0;     // seconds in all (0: none)
    bool all = false;       // keep every byte, not only System Exclusive
    bool ignore_realtime = false;
    bool ignore_clock = false;
};

// Where a receive writes: a file (message by message), or standard output as
// a hex dump, a message a line (with the seconds since the first byte).
class ReceiveSink {
public:
    virtual ~ReceiveSink() = default;
    virtual bool message(const uint8_t* data, size_t count, double at_seconds, std::string& error) = 0;
    virtual uint64_t bytes() const = 0;
};

// Records from a connection until the limits say stop; reports on the
// progress line and says whether what was asked for arrived. The file, when
// one is written, is committed here.
int receive_into(Connection& connection, ReceiveSink& sink, OutputFile* file, const std::string& out_name,
                 const ReceiveLimits& limits, Progress& progress, bool quiet);

// The losses the transports reported (host::notices), one line each, and
// whether there were any; and the connection's trouble, when there is any.
bool tell_losses(Progress& progress);
void tell_trouble(Progress& progress, const std::string& trouble);

}  // namespace host::commands
