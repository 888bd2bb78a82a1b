// The host side of LPT1: a file the printed bytes are appended to, or a command
// that takes them on its standard input (a print queue: "lp -o raw").
//
// A pipe's command is started with the first byte of a print job and ends the
// job when its input closes: after kJobIdle without a printed byte, or when the
// program ends. So each burst of printing (one printed file, one line feed) is
// one job, which is what print queues need before they print anything.
#include "host/printer_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pc/dos.h"
#include "pc/host_io.h"
#include "pc/printer.h"

extern char** environ;

namespace host {
namespace {

using pc::printer::kIoError;
using pc::printer::kNoSpace;
using pc::printer::kNotAttached;
using pc::printer::kReady;
using pc::printer::kTimeOut;

uint8_t status_of_errno(int e) {
    switch (e) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kNoSpace;
        case EPIPE:
            return kNotAttached;
        default:
            return kIoError;
    }
}

// ---- file -------------------------------------------------------------------

class FileSink : public pc::printer::Sink {
public:
    // An empty path: LPT1.PRN in drive C:'s directory, found when the first byte
    // is printed (so no file appears until something is printed).
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Opens the file now; false with errno set when it cannot be opened.
    bool open() {
        std::string path = path_;
        if (path.empty()) {
            if (pc::dos::resolve("C:\\LPT1.PRN", path) != pc::dos::kOk) {
                errno = ENOENT;
                return false;
            }
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }

    uint8_t write(const uint8_t* data, size_t count, size_t& taken) override {
        taken = 0;
        if (fd_ < 0 && !open()) return status_of_errno(errno);
        const int err = pc::write_all(fd_, data, count, taken);
        return err == 0 ? kReady : status_of_errno(err);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// ---- pipe to a command ------------------------------------------------------

constexpr auto kJobIdle = std::chrono::seconds(2);
constexpr auto kJobEndWait = std::chrono::seconds(10);  // a command that has not ended by then has timed out
constexpr int kWriteTimeoutMs = 10000;                  // a printer that takes nothing this long has timed out

class PipeSink : public pc::printer::Sink {
public:
    explicit PipeSink(std::string command) : command_(std::move(command)) {
        closer_ = std::thread([this] { close_idle_jobs(); });
    }
    ~PipeSink() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        closer_.join();
        finish();
    }

    uint8_t write(const uint8_t* data, size_t count, size_t& taken) override {
        std::unique_lock<std::mutex> lock(mutex_);
        taken = 0;
        if (fd_ < 0 && !start()) return kNotAttached;
        uint8_t status = write_all(data, count, taken);
        if (status == kNotAttached) {
            // The command has gone: collect it; its exit status says no more.
            Job job = detach();
            lock.unlock();
            (void)end_job(job);
            return status;
        }
        last_write_ = std::chrono::steady_clock::now();
        lock.unlock();
        cv_.notify_all();
        return status;
    }

    size_t take_lost() override {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = lost_;
        lost_ = 0;
        return n;
    }

    uint8_t take_failure() override {
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t f = failure_;
        failure_ = 0;
        return f;
    }

    void finish() override {
        std::unique_lock<std::mutex> lock(mutex_);
        Job job = detach();
        lock.unlock();
        if (const uint8_t status = end_job(job); status != kReady) {
            lock.lock();
            failure_ = status;
        }
    }

private:
    struct Job {
        int fd = -1;
        pid_t pid = -1;
    };

    // Under the lock.
    bool start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        // The command's own output must not scribble over the full-screen display.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setpgroup(&attr, 0);  // keys typed at the terminal are not its business
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        const char* argv[] = {"sh", "-c", command_.c_str(), nullptr};
        pid_t pid = -1;
        int e = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[0]);
        if (e != 0) {
            ::close(fds[1]);
            return false;
        }
        int fl = ::fcntl(fds[1], F_GETFL);
        ::fcntl(fds[1], F_SETFL, fl | O_NONBLOCK);
        fd_ = fds[1];
        pid_ = pid;
        return true;
    }

    // Under the lock. SIGPIPE is held back while writing, so a command that has
    // ended gives EPIPE here instead of ending the program. The bytes it left
    // unread in the pipe never reached the printer: those of this write are not
    // taken, those of earlier writes are lost.
    uint8_t write_all(const uint8_t* data, size_t count, size_t& taken) {
        sigset_t pipe_set, old_set, pending;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
        sigpending(&pending);
        bool was_pending = sigismember(&pending, SIGPIPE);
        uint8_t status = kReady;
        // A printer that takes nothing for kWriteTimeoutMs has timed out; one that
        // keeps taking bytes, however slowly, has not.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        while (taken < count) {
            ssize_t w = ::write(fd_, data + taken, count - taken);
            if (w > 0) {
                taken += static_cast<size_t>(w);
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                if (left <= 0) {
                    status = kTimeOut;
                    break;
                }
                pollfd p{fd_, POLLOUT, 0};
                (void)::poll(&p, 1, static_cast<int>(left));
                continue;
            }
            status = w < 0 ? status_of_errno(errno) : kIoError;
            if (w < 0 && errno == EPIPE) {
                int unread = 0;
                if (::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0) {
                    size_t u = static_cast<size_t>(unread);
                    size_t back = u < taken ? u : taken;
                    taken -= back;
                    lost_ += u - back;
                }
                if (!was_pending) {
                    timespec zero{};
                    (void)sigtimedwait(&pipe_set, nullptr, &zero);
                }
            }
            break;
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
        return status;
    }

    // Under the lock: takes the current job out of the sink.
    Job detach() {
        Job job{fd_, pid_};
        fd_ = -1;
        pid_ = -1;
        return job;
    }

    // Closes the job's input and waits for its command, kJobEndWait at most: a
    // command that goes on after that (one that stopped reading) is left to
    // itself, so that neither printing nor the program's end waits for it. False
    // when the command reported a failure.
    // Closes the job's pipe and waits for its command to end: kReady when it
    // ended well, kIoError when it failed, kTimeOut when it did not end in time
    // (it is collected when it does).
    static uint8_t end_job(const Job& job) {
        if (job.fd >= 0) ::close(job.fd);
        if (job.pid <= 0) return kReady;
        const auto until = std::chrono::steady_clock::now() + kJobEndWait;
        int st = 0;
        for (;;) {
            pid_t r = ::waitpid(job.pid, &st, WNOHANG);
            if (r == job.pid) break;
            if (r < 0 && errno != EINTR) return kReady;
            if (std::chrono::steady_clock::now() >= until) {
                std::thread([pid = job.pid] {
                    int ignored;
                    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
                return kTimeOut;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? kReady : kIoError;
    }

    void close_idle_jobs() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_) return;
            if (fd_ < 0) {
                cv_.wait(lock);
                continue;
            }
            auto due = last_write_ + kJobIdle;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            Job job = detach();
            lock.unlock();
            const uint8_t status = end_job(job);
            lock.lock();
            if (status != kReady) failure_ = status;
        }
    }

    std::string command_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int fd_ = -1;
    pid_t pid_ = -1;
    uint8_t failure_ = 0;
    size_t lost_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_write_{};
    std::thread closer_;
};

}  // namespace

bool setup_printer(const PrinterChoice& printer, std::string& error) {
    switch (printer.kind) {
        case PrinterChoice::Default:
            pc::printer::set_sink(std::make_unique<FileSink>(std::string()));
            return true;
        case PrinterChoice::None:
            pc::printer::set_sink(nullptr);
            return true;
        case PrinterChoice::File: {
            auto sink = std::make_unique<FileSink>(printer.where);
            if (!sink->open()) {
                error = "cannot open the printer file " + printer.where + ": " + std::strerror(errno);
                return false;
            }
            pc::printer::set_sink(std::move(sink));
            return true;
        }
        case PrinterChoice::Pipe:
            pc::printer::set_sink(std::make_unique<PipeSink>(printer.where));
            return true;
    }
    return false;
}

void close_printer() { pc::printer::set_sink(nullptr); }

}  // namespace host
