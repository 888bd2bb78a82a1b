// The programs a test or a benchmark runs: the real zemprax binary (with pipes
// for its standard output and error, or with a pseudo-terminal as its
// terminal; waited for with a (generous) limit, or started and signalled
// while it runs), and the helper programs of tools/ that speak a line
// protocol on their standard input and output: the MIDI peer (midi_peer) and
// the plain libjack references (jack_plain). None outlives the run.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int code = -1;    // exit code; 128 + signal when a signal ended it; -1 when it had to be killed
    std::string out;  // standard output (with a pty: everything the terminal got)
    std::string err;  // standard error (empty with a pty)
};

class Program {
public:
    // Starts ZEMPRAX_BINARY with args in dir (the test's own directory when
    // ""); with zemprax false, args[0] is the program (a path).
    Program(const std::vector<std::string>& args, const std::string& dir = "", bool pty = false,
            bool zemprax = true);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void signal(int sig);
    // Reads its output until it holds marker (true), or until it ends or the
    // limit passes (false).
    bool wait_for(const std::string& marker, int limit_ms = 60000);
    // Waits for the end, reading its output meanwhile.
    ProgramResult wait(int limit_ms = 120000);

private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    ProgramResult result_;
};

// Starts a program (args[0] found on PATH or given as a path) that never
// outlives the run; its standard input and output are pipes when asked for
// (the other ends are returned), otherwise /dev/null, as is its standard error
// then. Returns its process id (-1 when it cannot start).
pid_t spawn(std::vector<std::string> args, int* to_stdin, int* from_stdout);
// Waits up to timeout_ms for a child to end (how: its status); true when it did.
bool wait_exit(pid_t pid, int timeout_ms, int* how = nullptr);

// A helper program driven one line at a time: a command on its standard
// input, its answer a line on its standard output. Asked to quit, and waited
// for, when it goes.
class LineProgram {
public:
    // With a ready word, waits (20 s) for a first line that starts with it.
    explicit LineProgram(std::vector<std::string> args, const std::string& ready = "");
    virtual ~LineProgram();
    LineProgram(const LineProgram&) = delete;
    LineProgram& operator=(const LineProgram&) = delete;

    bool ready() const { return ready_; }
    // What followed the ready word on that line.
    const std::string& ready_info() const { return ready_info_; }
    pid_t pid() const { return pid_; }
    void send(const std::string& command);
    // The next line ("" on timeout or once the program is gone).
    std::string line(int timeout_ms);
    // Sends one command line and returns the answer line.
    std::string command(const std::string& line, int timeout_ms = 60000);

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
    bool ready_ = false;
    std::string ready_info_;
};

// tools/midi_peer (see the commands in midi_peer.cpp), recording what it
// receives into a file of its own.
class MidiPeer {
public:
    explicit MidiPeer(std::vector<std::string> args);
    MidiPeer(const MidiPeer&) = delete;
    MidiPeer& operator=(const MidiPeer&) = delete;

    bool ready() const { return program_.ready(); }
    // What followed "ready" on the peer's ready line (the pty's slave name).
    const std::string& ready_info() const { return program_.ready_info(); }
    void send(const std::string& command) { program_.send(command); }
    std::string line(int timeout_ms) { return program_.line(timeout_ms); }
    std::string command(const std::string& line, int timeout_ms = 60000) { return program_.command(line, timeout_ms); }
    // Everything the peer received so far.
    std::string recorded() const;
    // Waits until the peer received at least n bytes; true when it did.
    bool wait_received(size_t n, int timeout_ms = 30000);

private:
    std::vector<std::string> arguments(std::vector<std::string> args);
    // The record's directory, removed once the peer has ended.
    struct Dir {
        std::string path;
        ~Dir();
    } dir_;
    std::string record_;
    LineProgram program_;  // last: started with the record's path, ended first
};

// tools/jack_plain: the plain libjack sender and receiver the benchmarks
// measure the program against.
std::string plain_jack_tool();

// The result as a failed test shows it: exit code, standard output and error.
std::string shown(const ProgramResult& r);
// A text's lines (each ended by a newline; what follows the last is left out).
std::vector<std::string> lines_of(const std::string& text);

// Runs zemprax to its end; run_program another program (args[0], a path).
ProgramResult run_zemprax(const std::vector<std::string>& args, const std::string& dir = "");
ProgramResult run_program(const std::vector<std::string>& args, const std::string& dir = "");

// A file's bytes ("" when it cannot be read), and its size (0 when missing).
std::string read_file(const std::string& path);
size_t file_size(const std::string& path);

// A fresh directory for one test, removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string at(const std::string& name) const { return path + "/" + name; }
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& bytes) const;
    bool exists(const std::string& name) const;
    std::vector<std::string> names() const;  // what the directory holds, sorted
};

}  // namespace testing_support
