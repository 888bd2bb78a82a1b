#include "host/terminal/signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/machine.h"

namespace host::term {

std::atomic<SignalGuard*> SignalGuard::active_{nullptr};

void SignalGuard::handle(int sig, void (*handler)(int), int flags) {
    for (size_t i = 0; i < kCount; ++i) {
        if (kSignals[i] != sig) continue;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = handler;
        sa.sa_flags = flags;
        sigaction(sig, &sa, &previous_[i]);
    }
}

void SignalGuard::install() {
    if (installed_) return;
    active_.store(this);
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) handle(s, on_exit_signal, 0);
    handle(SIGWINCH, on_resize, SA_RESTART);
    handle(SIGTSTP, on_stop, SA_RESTART);
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) handle(s, on_crash, 0);
    installed_ = true;
}

void SignalGuard::restore() {
    if (!installed_) return;
    for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    installed_ = false;
    SignalGuard* self = this;
    active_.compare_exchange_strong(self, nullptr);
}

void SignalGuard::set_emergency_reset(std::string_view bytes, int out_fd, int in_fd, const termios* modes) {
    // Written while no signal of ours can look at it half done: the handlers
    // read it only when the program is past saving.
    reset_size_ = 0;
    const size_t n = bytes.size() < sizeof reset_ ? bytes.size() : sizeof reset_;
    std::memcpy(reset_, bytes.data(), n);
    reset_size_ = n;
    out_fd_ = out_fd;
    in_fd_ = in_fd;
    have_modes_ = modes != nullptr;
    if (modes) modes_ = *modes;
}

void SignalGuard::emergency_reset() const {
    if (reset_size_ && out_fd_ >= 0) {
        ssize_t w = write(out_fd_, reset_, reset_size_);
        (void)w;
    }
    if (have_modes_ && in_fd_ >= 0) tcsetattr(in_fd_, TCSANOW, &modes_);
}

void SignalGuard::on_exit_signal(int sig) {
    const int saved = errno;
    SignalGuard* g = active_.load();
    if (g && g->exit_signals_.fetch_add(1) >= 1) {
        // The program did not come to an orderly end: restore what can be restored now.
        g->emergency_reset();
        _exit(128 + sig);
    }
    pc::request_exit(128 + sig);
    errno = saved;
}

void SignalGuard::on_crash(int sig) {
    SignalGuard* g = active_.load();
    if (g) {
        g->emergency_reset();
        // The handler that was there before takes the signal from here on
        // (the default one ends the process, with a core where wanted).
        for (size_t i = 0; i < kCount; ++i)
            if (kSignals[i] == sig) sigaction(sig, &g->previous_[i], nullptr);
    } else {
        signal(sig, SIG_DFL);
    }
    raise(sig);
}

void SignalGuard::on_stop(int) {
    const int saved = errno;
    if (SignalGuard* g = active_.load()) g->stop_.store(true);
    pc::wake();
    errno = saved;
}

void SignalGuard::on_resize(int) {
    const int saved = errno;
    if (SignalGuard* g = active_.load()) g->resize_.store(true);
    pc::wake();
    errno = saved;
}

}  // namespace host::term
