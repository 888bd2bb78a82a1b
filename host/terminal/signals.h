// The process's signal handling while the terminal front end runs, in one
// place. SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program in order at its
// next delivery point (a second one, when that did not happen, ends it at
// once with the terminal put back); SIGWINCH and SIGTSTP are noted for the
// front end to act on (a new size; the terminal handed back before the process
// stops); a crash puts the terminal back before the process dies. The handlers
// found in place are kept and put back by restore(), and a crash is passed on
// to them.
#pragma once
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace host::term {

class SignalGuard {
public:
    SignalGuard() = default;
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
    ~SignalGuard() { restore(); }

    void install();
    void restore();
    bool installed() const { return installed_; }

    // What a handler writes to the terminal (out_fd), and the modes it puts
    // back (on in_fd), when the program cannot end in order.
    void set_emergency_reset(std::string_view bytes, int out_fd, int in_fd, const termios* modes);
    // True once after each SIGWINCH.
    bool take_resize() { return resize_.exchange(false); }
    // True once after each SIGTSTP (a request to stop, from outside).
    bool take_stop() { return stop_.exchange(false); }

private:
    static void on_exit_signal(int sig);
    static void on_crash(int sig);
    static void on_resize(int sig);
    static void on_stop(int sig);
    void emergency_reset() const;
    void handle(int sig, void (*handler)(int), int flags);

    static constexpr int kSignals[] = {SIGTERM, SIGHUP,  SIGINT, SIGQUIT, SIGWINCH, SIGTSTP,
                                       SIGSEGV, SIGABRT, SIGBUS, SIGFPE,  SIGILL};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    // The one way from a handler to the guard in charge.
    static std::atomic<SignalGuard*> active_;

    bool installed_ = false;
    struct sigaction previous_[kCount] = {};
    std::atomic<bool> resize_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> exit_signals_{0};
    char reset_[512] = {};
    size_t reset_size_ = 0;
    int out_fd_ = -1, in_fd_ = -1;
    termios modes_{};
    bool have_modes_ = false;
};

}  // namespace host::term
