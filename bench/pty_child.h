// A program run in a pseudo-terminal of 80 x 25 for the benchmarks: start it,
// read what it draws, type keys, look at its processor time, end it.
#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench_support {

// The monotonic clock does not jump when the time of day is set, so deadlines built on it hold.
// Its values are good for differences, not as dates.
inline double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

class PtyChild {
public:
    // Starts argv[0] with the arguments in a fresh pty, TERM as given, in dir.
    bool start(const std::vector<std::string>& argv, const std::string& dir = "",
               const char* term = "xterm-256color") {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            setenv("TERM", term, 1);
            unsetenv("LINES");
            unsetenv("COLUMNS");
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        output_.clear();
        return true;
    }

    // Reads what the program writes for up to timeout_s; true once the output
    // holds marker (from the given offset on).
    bool wait_for(const std::string& marker, double timeout_s, size_t from = 0) {
        const double end = now_s() + timeout_s;
        for (;;) {
            // The search covers all output from the offset on, not just the newest chunk, so a
            // marker split between two reads is still found.
            if (output_.find(marker, from) != std::string::npos) return true;
            double left = end - now_s();
            if (left <= 0) return false;
            // The added 1 rounds up: with 0.4 ms left the wait is 1 ms instead of 0, which would
            // spin until the deadline.
            if (!read_some(int(left * 1000) + 1)) {
                if (exited()) return output_.find(marker, from) != std::string::npos;
            }
        }
    }

    // Reads (and drops into output) whatever comes for duration_s.
    void drain(double duration_s) {
        const double end = now_s() + duration_s;
        for (;;) {
            double left = end - now_s();
            if (left <= 0) return;
            // The end of the program does not cut this short. Once the pty is closed, the short
            // sleep in read_some() keeps the loop from spinning.
            read_some(int(left * 1000) + 1);
        }
    }

    // Reads until nothing has come for quiet_s: the moment the last byte came
    // (on now_s()'s clock), or -1 when timeout_s passed first.
    double wait_quiet(double quiet_s, double timeout_s) {
        const double end = now_s() + timeout_s;
        double last = now_s();
        for (;;) {
            const double now = now_s();
            const double left = last + quiet_s - now;
            if (left <= 0) return last;
            if (now >= end) return -1;
            if (read_some(int(left * 1000) + 1)) last = now_s();
            else if (exited()) return last;
        }
    }

    void type(const std::string& bytes) {
        ssize_t w = ::write(fd_, bytes.data(), bytes.size());
        (void)w;
    }

    // Processor time (user + system) of the program so far, in seconds.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), {});
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last one.
        size_t close = all.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // i follows the field numbers of /proc/pid/stat, where the state after the name is field
        // 3. Fields 14 and 15 are clock ticks: 250 and 50 at 100 ticks a second make 3.0 s.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) stime = std::atol(field.c_str());
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

    // Waits for the program to end (reading its output meanwhile); -1 on timeout.
    int wait_exit(double timeout_s) {
        const double end = now_s() + timeout_s;
        while (now_s() < end) {
            if (exited()) return status_;
            // A program that writes more than the pty can buffer would block and never end if
            // nobody read. The short wait also bounds how late an exit is noticed.
            read_some(10);
        }
        return -1;
    }

    void stop() {
        // pid_ is -1 when nothing was started, and kill(-1) would signal every process the user
        // may signal. done_ guards against signalling a number that was reaped and may belong to
        // another process. Both make a second call harmless.
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGTERM);
            // Exit statuses are 0 or more, so a negative result can only be the timeout. After
            // SIGKILL the blocking waitpid reaps the child, and status_ stays -1.
            if (wait_exit(5) < 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                done_ = true;
            }
        }
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    ~PtyChild() { stop(); }
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    bool exited() {
        if (done_) return true;
        int st = 0;
        // WNOHANG returns 0 while the program runs. A child can be reaped once only, so the result
        // is kept in done_ and status_ for later calls.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9,
            // gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return done_;
    }

    bool read_some(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[8192];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            // The pty has no writer any more (EIO): wait for the end instead.
            usleep(1000);
            return false;
        }
        output_.append(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool done_ = false;
    int status_ = -1;
    std::string output_;
};

inline std::string make_temp_dir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/zemprax-bench-XXXXXX";
    const char* d = mkdtemp(templ);
    return d ? d : "/tmp";
}

}  // namespace bench_support
