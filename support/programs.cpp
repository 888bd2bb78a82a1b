#include "support/programs.h"

#include "support/jack_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace testing_support {

pid_t spawn(std::vector<std::string> args, int* to_stdin, int* from_stdout) {
    // A command for a program that has ended already (a receiver that left)
    // must not end the test: a write to its pipe fails instead.
    if (to_stdin) signal(SIGPIPE, SIG_IGN);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if ((to_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) || (from_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        const int devnull = open("/dev/null", O_RDWR);
        dup2(to_stdin ? in_pipe[0] : devnull, 0);
        dup2(from_stdout ? out_pipe[1] : devnull, 1);
        if (!to_stdin) dup2(devnull, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (to_stdin) {
        close(in_pipe[0]);
        *to_stdin = in_pipe[1];
    }
    if (from_stdout) {
        close(out_pipe[1]);
        *from_stdout = out_pipe[0];
    }
    return pid;
}

bool wait_exit(pid_t pid, int timeout_ms, int* how) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (how) *how = r == pid ? status : 0;
        if (r == pid || r < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// ---- helper programs with a line protocol -----------------------------------

LineProgram::LineProgram(std::vector<std::string> args, const std::string& ready) {
    pid_ = spawn(std::move(args), &to_, &from_);
    if (pid_ <= 0) return;
    if (ready.empty()) {
        ready_ = true;
        return;
    }
    const std::string first = line(20000);
    if (first.rfind(ready, 0) == 0) {
        ready_ = true;
        if (first.size() > ready.size() + 1) ready_info_ = first.substr(ready.size() + 1);
    }
}

LineProgram::~LineProgram() {
    if (to_ >= 0) {
        send("quit");
        close(to_);
    }
    if (pid_ > 0 && !wait_exit(pid_, 3000)) {
        kill(pid_, SIGKILL);
        wait_exit(pid_, 3000);
    }
    if (from_ >= 0) close(from_);
}

void LineProgram::send(const std::string& command) {
    const std::string l = command + "\n";
    if (to_ >= 0) (void)!write(to_, l.data(), l.size());
}

std::string LineProgram::line(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return l;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || from_ < 0) return {};
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0) return {};
        pending_.append(buf, size_t(n));
    }
}

std::string LineProgram::command(const std::string& l, int timeout_ms) {
    send(l);
    return line(timeout_ms);
}

std::vector<std::string> MidiPeer::arguments(std::vector<std::string> args) {
    char templ[] = "/tmp/zemprax-peer-XXXXXX";
    if (mkdtemp(templ)) dir_.path = templ;
    record_ = dir_.path + "/received.bin";
    args.insert(args.begin(), {std::string(ZEMPRAX_TOOLS_DIR) + "/midi_peer", "--record", record_});
    // PipeWire's JACK loses cycles that carry more than about 16 KiB, or
    // many short events.
    if (JackServer::pipewire() && std::find(args.begin(), args.end(), "--raw") == args.end() &&
        std::find(args.begin(), args.end(), "--pty") == args.end())
        args.insert(args.end(), {"--cycle-bytes", "8192", "--cycle-events", "64"});
    return args;
}

MidiPeer::MidiPeer(std::vector<std::string> args) : program_(arguments(std::move(args)), "ready") {}

MidiPeer::Dir::~Dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string MidiPeer::recorded() const {
    std::ifstream in(record_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool MidiPeer::wait_received(size_t n, int timeout_ms) {
    return command("wait " + std::to_string(n) + " " + std::to_string(timeout_ms), timeout_ms + 5000).rfind("got", 0) ==
           0;
}

std::string plain_jack_tool() {
    static const std::string path = ZEMPRAX_TOOLS_DIR "/jack_plain";
    return path;
}

// ---- the program itself -------------------------------------------------------

Program::Program(const std::vector<std::string>& args, const std::string& dir, bool pty, bool zemprax) {
    std::vector<std::string> argv = args;
    if (zemprax) argv.insert(argv.begin(), ZEMPRAX_BINARY);
    auto exec_child = [&] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    };
    if (pty) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 100;
        pid_ = forkpty(&out_fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            exec_child();
        }
        return;
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_child();
    }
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
        if (reading) read_some(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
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
        if (!reading) usleep(5000);
    }
    return result_;
}

ProgramResult run_zemprax(const std::vector<std::string>& args, const std::string& dir) {
    Program p(args, dir);
    return p.wait();
}

std::string shown(const ProgramResult& r) {
    return "exit " + std::to_string(r.code) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    return lines;
}

ProgramResult run_program(const std::vector<std::string>& args, const std::string& dir) {
    Program p(args, dir, false, false);
    return p.wait();
}

TempDir::TempDir() {
    char templ[] = "/tmp/zemprax-cmd-XXXXXX";
    if (mkdtemp(templ)) path = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(at(name)); }

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

}  // namespace testing_support
