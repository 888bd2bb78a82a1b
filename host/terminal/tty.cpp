/*
 * Switches the terminal between the modes found and the program's, and moves bytes through
 * standard input and output. open() comes first: the modes it stores are the base for
 * enter_program_modes() and what restore_modes() puts back, and without them both do nothing.
 * read_available() counts on the program's modes, under which a read returns at once.
 */
#include "host/terminal/tty.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace host::term {

bool Tty::open(std::string& error) {
    in_ = STDIN_FILENO;
    out_ = STDOUT_FILENO;
    if (!isatty(in_) || !isatty(out_)) {
        error = "standard input and output must be a terminal";
        return false;
    }
    have_original_ = tcgetattr(in_, &original_) == 0;
    return true;
}

void Tty::enter_program_modes() {
    if (!have_original_) return;
    // Built from the modes found, not the current ones, so entering again after a child program
    // gives the same result.
    termios t = original_;
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // ISIG stays on for Ctrl+C, so the suspend and quit characters are switched off one by one.
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    tcsetattr(in_, TCSANOW, &t);
}

void Tty::restore_modes() {
    // TCSADRAIN lets output already written go out before the modes change.
    if (have_original_) tcsetattr(in_, TCSADRAIN, &original_);
}

void Tty::size(int& rows, int& cols) const {
    rows = cols = 0;
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 || ioctl(in_, TIOCGWINSZ, &ws) == 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    auto from_env = [](const char* name) {
        const char* v = std::getenv(name);
        const int n = v ? std::atoi(v) : 0;
        return n > 0 && n < 10000 ? n : 0;
    };
    if (rows <= 0) rows = from_env("LINES");
    if (cols <= 0) cols = from_env("COLUMNS");
}

bool Tty::write_all(std::string_view bytes) const {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t w = ::write(out_, p, left);
        if (w > 0) {
            p += w;
            left -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{out_, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) >= 0) continue;
        }
        return false;
    }
    return true;
}

long Tty::read_available(std::string& into) const {
    long total = 0;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in_, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, size_t(n));
            total += n;
            // A short read means the input was drained; a full 4096 bytes may have left more
            // behind.
            if (size_t(n) < sizeof buf) return total;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return total;
        // Bytes already read are reported first; the error is left to a later call.
        if (n < 0) return total ? total : -1;
        return total;  // nothing typed (reads do not wait)
    }
}

}  // namespace host::term
