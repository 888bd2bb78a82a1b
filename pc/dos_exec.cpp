// DOS environment and program execution over the host.
//
// A program runs in the host directory behind the current DOS directory, with
// the real terminal: the front end hands the terminal over before the program
// starts and takes it back (with a full repaint) when it has ended. Meanwhile the
// machine goes on taking interrupts, so the card's input is served as in the
// menus.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/chars.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/dos_paths.h"
#include "pc/host_io.h"
#include "pc/machine.h"
#include "pc/wait.h"

extern char** environ;

namespace pc::dos {
namespace {

constexpr int kNotEnoughMemory = 8;
constexpr int kBadFormat = 11;

int exec_error(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return kFileNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kAccessDenied;
        case ENOEXEC:
            return kBadFormat;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        default:
            return kNotEnoughMemory;
    }
}

std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Waits for the child while the machine takes its interrupts.
int wait_child(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        // Without a pidfd (an old kernel) the child is looked for now and then.
        const int64_t look = pidfd >= 0 ? kNever : machine_now() + 20 * 1000000LL;
        (void)wait({.until = std::min(look, next_due()), .fd = pidfd});
        if (run_due_events()) note_activity();
        delivery_point();
    }
    if (pidfd >= 0) ::close(pidfd);
    return status;
}

// A child that changed the terminal's foreground process group and died before
// giving it back would leave this program stopped at its next terminal output.
void reclaim_terminal() {
    if (!::isatty(STDIN_FILENO)) return;
    pid_t fg = ::tcgetpgrp(STDIN_FILENO);
    if (fg < 0 || fg == ::getpgrp()) return;
    struct sigaction ign {
    }, old{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGTTOU, &ign, &old);
    (void)::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    ::sigaction(SIGTTOU, &old, nullptr);
}

// After the front end has handed the terminal over, the terminal shows what it
// showed before the program started (or its alternate screen has gone). The
// child is to start on what the console holds: the text above the cursor, as it
// stood, and the cursor where the console left it.
void show_console_text() {
    if (!::isatty(STDOUT_FILENO) || ::tcgetpgrp(STDOUT_FILENO) != ::getpgrp()) return;
    const uint8_t* v = video_memory();
    const int rows = cursor_row();
    const int cols = cursor_col();
    std::string out = "\x1b[H\x1b[2J";
    auto cell = [&](int x, int y) {
        uint8_t c = v[2 * (y * kScreenCols + x)];
        return static_cast<char>(c >= 0x20 && c < 0x7F ? c : ' ');
    };
    for (int y = 0; y < rows && y < kScreenRows; ++y) {
        int end = kScreenCols;
        while (end > 0 && cell(end - 1, y) == ' ') --end;
        for (int x = 0; x < end; ++x) out += cell(x, y);
        out += "\r\n";
    }
    if (rows < kScreenRows)
        for (int x = 0; x < cols && x < kScreenCols; ++x) out += cell(x, rows);
    size_t done = 0;
    (void)write_all(STDOUT_FILENO, out.data(), out.size(), done);
}

}  // namespace

std::string getenv(std::string_view name) {
    std::string n(name);
    for (char& c : n) c = upcase(c);
    if (n == "COMSPEC") {
        const char* v = std::getenv("COMSPEC");
        if (v && *v) return v;
        v = std::getenv("SHELL");
        if (v && *v) return v;
        return "/bin/sh";
    }
    const char* v = std::getenv(n.c_str());
    if (!v) v = std::getenv(std::string(name).c_str());
    return v ? v : "";
}

namespace {

// Starts prog with args in dir (the current directory when empty), its
// signals at their defaults; the spawn's error number (0: started).
int spawn(const std::string& prog, std::vector<std::string>& args, const std::string& dir, pid_t& pid) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int e = prog.find('/') != std::string::npos
                      ? posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), environ)
                      : posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return e;
}

}  // namespace

int exec(std::string_view program, std::string_view command_line) {
    write_behind_all();
    while (!program.empty() && program.back() == ' ') program.remove_suffix(1);
    if (program.empty()) return kFileNotFound;
    std::string prog(program);
    if (prog.find('/') != std::string::npos && ::access(prog.c_str(), X_OK) != 0) return exec_error(errno);

    std::string dir;
    if (resolve(current_directory(), dir) != kOk) dir.clear();
    std::vector<std::string> args;
    args.push_back(prog);
    for (auto& a : split_blanks(command_line)) args.push_back(std::move(a));

    // Keys typed at the terminal for the child (Ctrl-C, Ctrl-\) reach this
    // program too, being in the same process group: they are the child's alone.
    struct sigaction ign {
    }, old_int{}, old_quit{};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &old_int);
    ::sigaction(SIGQUIT, &ign, &old_quit);

    FrontEnd* fe = front_end();
    if (fe) {
        fe->refresh(true);
        fe->suspend();
        show_console_text();
    }
    pid_t pid = -1;
    const int e = spawn(prog, args, dir, pid);
    if (e == 0) {
        (void)wait_child(pid);
        reclaim_terminal();
    }
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    if (fe) fe->resume();
    return e == 0 ? kOk : exec_error(e);
}

namespace {
// The vectors the program's start-up takes over.
constexpr uint8_t kSwapped[] = {0x00, 0x1B, 0x23, 0x24};
// Their other owners, while the program has them (or the program's, while
// they are handed back).
struct SwappedVectors : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Exec;
    InterruptHandler saved[sizeof kSwapped] = {};
    bool taken = false;
};
}  // namespace

void swap_vectors() {
    SwappedVectors& s = machine().part<SwappedVectors>();
    if (!s.taken) {
        // This machine's start-up leaves them to their owners: what is there now.
        for (size_t i = 0; i < sizeof kSwapped; ++i) s.saved[i] = get_vector(kSwapped[i]);
        s.taken = true;
    }
    for (size_t i = 0; i < sizeof kSwapped; ++i) {
        InterruptHandler current = get_vector(kSwapped[i]);
        set_vector(kSwapped[i], s.saved[i]);
        s.saved[i] = current;
    }
}

}  // namespace pc::dos
