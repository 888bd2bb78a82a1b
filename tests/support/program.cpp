/*
 * Starts the child in the constructor, gathers its output in result_ through read_some, and reaps
 * it in wait or the destructor. Output is collected only while wait_for or wait runs. A descriptor
 * of -1 is a stream that ended or was never opened, and a pid_ of -1 means no child is left to
 * signal.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

Program::Program(const std::vector<std::string>& args, const std::string& dir, bool pty) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), ZEMPRAX_BINARY);
    auto exec_child = [&] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    };
    if (pty) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 100;
        // The terminal carries both output streams, so err_fd_ stays -1.
        pid_ = forkpty(&out_fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            exec_child();
        }
        return;
    }
    int out[2], err[2];
    // The close-on-exec flag drops the original pipe ends at execv, while the dup2 copies on 1 and
    // 2 lack it and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_child();
    }
    // While the parent held a write end, reading would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

Program::~Program() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void Program::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// Searches all output so far, so a marker split between two reads is found and one that came
// earlier matches at once. A false result leaves the program running.
bool Program::wait_for(const std::string& marker, int limit_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        if (result_.out.find(marker) != std::string::npos || result_.err.find(marker) != std::string::npos) return true;
        if ((out_fd_ < 0 && err_fd_ < 0) || std::chrono::steady_clock::now() > until) return false;
        read_some(20);
    }
}

bool Program::read_some(int timeout_ms) {
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};  // poll skips an fd of -1
    if (poll(p, 2, timeout_ms) <= 0) return false;
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[8192];
        ssize_t got = read(p[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? result_.out : result_.err).append(buf, size_t(got));
            any = true;
        } else {
            // The writer is gone (EOF, or EIO on a pty): stop watching it.
            close(p[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
    return any;
}

ProgramResult Program::wait(int limit_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (pid_ > 0) {
        const bool reading = out_fd_ >= 0 || err_fd_ >= 0;
        // Reading while waiting keeps the child from blocking on a full pipe.
        if (reading) read_some(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by SIGKILL (9) gives 137.
            result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            // Collects what was still buffered at exit; 200 ms of silence ends it, in case a
            // descendant holds the stream open.
            while ((out_fd_ >= 0 || err_fd_ >= 0) && read_some(200)) {
            }
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            result_.code = -1;
            break;
        }
        // With no stream left, poll no longer paces the loop, so this keeps it from spinning.
        if (!reading) usleep(5000);
    }
    return result_;
}

ProgramResult run_zemprax(const std::vector<std::string>& args, const std::string& dir) {
    Program p(args, dir);
    return p.wait();
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so this must be a writable array; path stays empty on
    // failure.
    char templ[] = "/tmp/zemprax-cmd-XXXXXX";
    if (mkdtemp(templ)) path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string TempDir::read(const std::string& name) const {
    // A missing file reads as an empty string, just like an empty one.
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // returning.
    std::ofstream(at(name), std::ios::binary) << bytes;
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(at(name)); }

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace testing_support
