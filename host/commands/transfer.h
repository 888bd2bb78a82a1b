// MIDI from the shell: the connection of --midi, sending with the card's
// pacing, and recording what arrives. The same transports, framer and pacing
// as the full-screen program, without the emulated PC in between.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/commands/byte_files.h"
#include "host/commands/progress.h"
#include "host/options.h"
#include "host/rtmidi_transport.h"
#include "pc/card.h"
#include "pc/pacer.h"

namespace host::commands {

using Clock = std::chrono::steady_clock;
inline Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The transport --midi names, started; what it receives waits here until
// taken.
class Connection {
public:
    ~Connection();
    // keep_received: what arrives waits for take(); otherwise it is let go.
    bool open(const Options& options, std::string& error, bool keep_received = true);
    pc::MidiTransport& transport() { return *transport_; }
    // Moves what arrived into out (appended); waits until something is there
    // or until `until`. Returns the number of bytes moved.
    size_t take(std::vector<uint8_t>& out, Clock::time_point until);

private:
    std::unique_ptr<pc::MidiTransport> transport_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> inbox_;
};

using formats::MessageCounter;

// Sends bytes in the pieces and at the times the pacing gives, counts what the
// transport could not deliver and shows the progress.
class Sender {
public:
    Sender(pc::MidiTransport& transport, const Options& options, Progress& progress);
    // What the progress bar counts up to.
    void expect(const std::vector<uint8_t>& all);
    // False when a stop signal came or the connection is gone.
    bool send(const uint8_t* data, size_t count);
    // Waits (for a stop signal, too) until `at`; false when a signal came.
    bool wait_until(Clock::time_point at);
    // Waits until what was sent has left the port. True when every byte
    // handed over left; otherwise explains in error.
    bool finish(std::string& error);
    uint64_t sent() const { return sent_; }

private:
    void show(bool now);

    pc::MidiTransport& transport_;
    pc::Pacer pacer_;
    Progress& progress_;
    MessageCounter counter_;
    uint64_t sent_ = 0, failed_ = 0, total_ = 0, total_messages_ = 0;
};

// How a receive ends, from the command line.
struct ReceiveLimits {
    uint64_t messages = 0;  // complete System Exclusive messages (0: no limit)
    double idle = 0;        // seconds without a byte after the first (0: none)
    double timeout = 0;     // seconds in all (0: none)
    bool all = false;       // keep every byte, not only System Exclusive
};

// Records from a connection into an output file until the limits say stop;
// reports on the progress line and says whether what was asked for arrived.
int receive_into(Connection& connection, OutputFile& out, const std::string& out_name, const ReceiveLimits& limits,
                 Progress& progress, bool quiet);

// The losses the transports reported (pc::notices), one line each, and
// whether there were any.
bool tell_losses(Progress& progress);

}  // namespace host::commands
