// The real zemprax binary run by a test: with pipes for its standard output
// and error, or with a pseudo-terminal as its terminal; waited for with a
// (generous) limit, or started and signalled while it runs.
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
    // Starts ZEMPRAX_BINARY with args in dir (the test's own directory when "").
    Program(const std::vector<std::string>& args, const std::string& dir = "", bool pty = false);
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

// Runs zemprax to its end.
ProgramResult run_zemprax(const std::vector<std::string>& args, const std::string& dir = "");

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
