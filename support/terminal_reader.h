// The terminal reader: a program run in a pseudo-terminal of 80 x 25 (start
// it, read what it draws as raw output and as the screen a terminal would
// show, type keys, look at its processor time, end it), for the benchmarks
// and for tests that read the program's screen in C++. (The rendering tests
// check the screen with an independent emulator, pyte: tests/terminal_test.sh.)
#pragma once
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/measure.h"

namespace testing_support {

// A small terminal emulator: what an xterm would show of the output, as
// characters (the colours are not kept). It knows the sequences ncurses sends
// for xterm-256color and the usual cursor, erase, insert, delete and scroll
// controls, and the window title; anything else (colours, modes, cursor
// styles) is read and dropped.
class TermScreen {
public:
    static constexpr int kCols = 80, kRows = 25;

    TermScreen() { reset(); }

    void reset() {
        for (auto& row : cells_) row.fill(kBlank);
        row_ = col_ = 0;
        top_ = 0;
        bottom_ = kRows - 1;
        wrap_pending_ = false;
        state_ = State::Text;
        utf8_left_ = 0;
    }

    void feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) byte(uint8_t(data[i]));
    }

    // Row y (1..25) as UTF-8.
    std::string row(int y) const {
        std::string out;
        for (const Glyph& g : cells_[y - 1]) out.append(g.bytes, g.size);
        return out;
    }
    // The window title last set (OSC 0 or 2).
    const std::string& title() const { return title_; }
    std::string text() const {
        std::string out;
        for (int y = 1; y <= kRows; ++y) out += row(y) + "\n";
        return out;
    }

private:
    enum class State { Text, Esc, EscSkip, Csi, Osc, OscEsc };
    // A cell: the character's UTF-8 bytes as they came.
    struct Glyph {
        char bytes[4];
        uint8_t size;
    };
    static constexpr Glyph kBlank{{' '}, 1};

    void byte(uint8_t b) {
        switch (state_) {
            case State::Text:
                if (utf8_left_ > 0) {
                    if ((b & 0xC0) == 0x80) {
                        glyph_.bytes[glyph_.size++] = char(b);
                        if (--utf8_left_ == 0) print(glyph_);
                        return;
                    }
                    utf8_left_ = 0;  // broken sequence: take the byte afresh
                }
                if (b >= 0xC0) {
                    utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
                    glyph_ = Glyph{{char(b)}, 1};
                } else if (b >= 0x20 && b != 0x7F) {
                    print(Glyph{{char(b)}, 1});
                } else {
                    control(b);
                }
                return;
            case State::Esc:
                escape(b);
                return;
            case State::EscSkip:
                state_ = State::Text;
                return;  // ESC ( B and the like
            case State::Csi:
                csi_byte(b);
                return;
            case State::Osc:
                if (b == 7) {
                    end_osc();
                } else if (b == 0x1B) {
                    state_ = State::OscEsc;
                } else if (osc_.size() < 4096) {
                    osc_ += char(b);
                }
                return;
            case State::OscEsc:
                end_osc();
                return;  // ESC \ ends it
        }
    }

    void end_osc() {
        state_ = State::Text;
        if (osc_.rfind("0;", 0) == 0 || osc_.rfind("2;", 0) == 0) title_ = osc_.substr(2);
    }

    void control(uint8_t b) {
        switch (b) {
            case 0x08:
                if (col_ > 0) --col_;
                wrap_pending_ = false;
                break;
            case 0x09:
                col_ = std::min(kCols - 1, (col_ / 8 + 1) * 8);
                wrap_pending_ = false;
                break;
            case 0x0A:
            case 0x0B:
            case 0x0C:
                line_feed();
                break;
            case 0x0D:
                col_ = 0;
                wrap_pending_ = false;
                break;
            case 0x1B:
                state_ = State::Esc;
                break;
            default:
                break;  // bell, shift in/out and the rest
        }
    }

    void escape(uint8_t b) {
        state_ = State::Text;
        switch (b) {
            case '[':
                state_ = State::Csi;
                params_.clear();
                cur_ = -1;
                private_ = false;
                space_ = false;
                break;
            case ']':
                state_ = State::Osc;
                osc_.clear();
                break;
            case '(':
            case ')':
            case '*':
            case '+':
            case '#':
                state_ = State::EscSkip;
                break;
            case '7':
                saved_row_ = row_;
                saved_col_ = col_;
                break;
            case '8':
                row_ = saved_row_;
                col_ = saved_col_;
                wrap_pending_ = false;
                break;
            case 'D':
                line_feed();
                break;
            case 'E':
                col_ = 0;
                line_feed();
                break;
            case 'M':
                reverse_index();
                break;
            case 'c':
                reset();
                break;
            default:
                break;  // keypad modes and the like
        }
    }

    void csi_byte(uint8_t b) {
        if (b >= '0' && b <= '9') {
            cur_ = (cur_ < 0 ? 0 : cur_) * 10 + (b - '0');
        } else if (b == ';' || b == ':') {
            params_.push_back(cur_);
            cur_ = -1;
        } else if (b == '?' || b == '>' || b == '<' || b == '=') {
            private_ = true;
        } else if (b >= 0x20 && b <= 0x2F) {
            space_ = true;  // an intermediate: cursor style and the like
        } else if (b >= 0x40 && b <= 0x7E) {
            params_.push_back(cur_);
            state_ = State::Text;
            if (!private_ && !space_) csi(b);
        } else {
            state_ = State::Text;
        }
    }

    // Parameter i, with the fallback for one left out or 0.
    int arg(size_t i, int fallback) const { return i < params_.size() && params_[i] > 0 ? params_[i] : fallback; }
    // The first parameter of an erase, 0 when left out.
    int mode() const { return params_.empty() || params_[0] < 0 ? 0 : params_[0]; }

    void csi(uint8_t f) {
        const int n = arg(0, 1);
        wrap_pending_ = false;
        switch (f) {
            case 'A':
                row_ = std::max(row_ - n, row_ >= top_ ? top_ : 0);
                break;
            case 'B':
            case 'e':
                row_ = std::min(row_ + n, row_ <= bottom_ ? bottom_ : kRows - 1);
                break;
            case 'C':
            case 'a':
                col_ = std::min(col_ + n, kCols - 1);
                break;
            case 'D':
                col_ = std::max(col_ - n, 0);
                break;
            case 'E':
                row_ = std::min(row_ + n, bottom_);
                col_ = 0;
                break;
            case 'F':
                row_ = std::max(row_ - n, top_);
                col_ = 0;
                break;
            case 'G':
            case '`':
                col_ = std::clamp(n - 1, 0, kCols - 1);
                break;
            case 'd':
                row_ = std::clamp(n - 1, 0, kRows - 1);
                break;
            case 'H':
            case 'f':
                row_ = std::clamp(arg(0, 1) - 1, 0, kRows - 1);
                col_ = std::clamp(arg(1, 1) - 1, 0, kCols - 1);
                break;
            case 'J':
                erase_display(mode());
                break;
            case 'K':
                erase_line(mode());
                break;
            case 'X':
                for (int i = 0; i < n && col_ + i < kCols; ++i) cells_[row_][col_ + i] = kBlank;
                break;
            case '@': {
                auto& r = cells_[row_];
                for (int c = kCols - 1; c >= col_; --c) r[c] = c - n >= col_ ? r[c - n] : kBlank;
                break;
            }
            case 'P': {
                auto& r = cells_[row_];
                for (int c = col_; c < kCols; ++c) r[c] = c + n < kCols ? r[c + n] : kBlank;
                break;
            }
            case 'L':
                if (row_ >= top_ && row_ <= bottom_)
                    for (int i = 0; i < n; ++i) scroll_down(row_, bottom_);
                break;
            case 'M':
                if (row_ >= top_ && row_ <= bottom_)
                    for (int i = 0; i < n; ++i) scroll_up(row_, bottom_);
                break;
            case 'S':
                for (int i = 0; i < n; ++i) scroll_up(top_, bottom_);
                break;
            case 'T':
                for (int i = 0; i < n; ++i) scroll_down(top_, bottom_);
                break;
            case 'b':
                for (int i = 0; i < n; ++i) print(last_);
                break;
            case 'r':
                top_ = std::clamp(arg(0, 1) - 1, 0, kRows - 1);
                bottom_ = std::clamp(arg(1, kRows) - 1, 0, kRows - 1);
                if (top_ >= bottom_) {
                    top_ = 0;
                    bottom_ = kRows - 1;
                }
                row_ = col_ = 0;
                break;
            case 's':
                saved_row_ = row_;
                saved_col_ = col_;
                break;
            case 'u':
                row_ = saved_row_;
                col_ = saved_col_;
                break;
            default:
                break;  // colours (m), modes (h, l), window operations (t), ...
        }
    }

    void print(const Glyph& c) {
        if (wrap_pending_) {
            col_ = 0;
            line_feed();
        }
        cells_[row_][col_] = c;
        last_ = c;
        if (col_ == kCols - 1)
            wrap_pending_ = true;
        else
            ++col_;
    }

    void line_feed() {
        wrap_pending_ = false;
        if (row_ == bottom_)
            scroll_up(top_, bottom_);
        else if (row_ < kRows - 1)
            ++row_;
    }

    void reverse_index() {
        wrap_pending_ = false;
        if (row_ == top_)
            scroll_down(top_, bottom_);
        else if (row_ > 0)
            --row_;
    }

    void scroll_up(int from, int to) {
        for (int r = from; r < to; ++r) cells_[r] = cells_[r + 1];
        cells_[to].fill(kBlank);
    }

    void scroll_down(int from, int to) {
        for (int r = to; r > from; --r) cells_[r] = cells_[r - 1];
        cells_[from].fill(kBlank);
    }

    void erase_line(int mode) {
        auto& r = cells_[row_];
        const int from = mode == 0 ? col_ : 0, to = mode == 1 ? col_ : kCols - 1;
        for (int c = from; c <= to; ++c) r[c] = kBlank;
    }

    void erase_display(int mode) {
        if (mode == 0) {
            erase_line(0);
            for (int r = row_ + 1; r < kRows; ++r) cells_[r].fill(kBlank);
        } else if (mode == 1) {
            erase_line(1);
            for (int r = 0; r < row_; ++r) cells_[r].fill(kBlank);
        } else {
            for (auto& r : cells_) r.fill(kBlank);
        }
    }

    std::array<std::array<Glyph, kCols>, kRows> cells_;
    int row_, col_, top_, bottom_;
    int saved_row_ = 0, saved_col_ = 0;
    bool wrap_pending_;
    Glyph last_ = kBlank;
    State state_;
    int utf8_left_;
    Glyph glyph_ = kBlank;  // the character being read
    std::vector<int> params_;
    int cur_ = -1;
    bool private_ = false, space_ = false;
    std::string osc_, title_;
};

// Whether row y (1..25) of what a terminal shows holds the text.
inline bool row_has(const TermScreen& s, int y, const std::string& text) {
    return s.row(y).find(text) != std::string::npos;
}

inline double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

class PtyChild {
public:
    // Starts argv[0] with the arguments in a fresh pty, TERM as given, in dir.
    bool start(const std::vector<std::string>& argv, const std::string& dir = "", const char* term = "xterm-256color") {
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
        screen_.reset();
        return true;
    }

    // Reads what the program writes for up to timeout_s; true once the output
    // holds marker (from the given offset on).
    bool wait_for(const std::string& marker, double timeout_s, size_t from = 0) {
        const double end = now_s() + timeout_s;
        for (;;) {
            if (output_.find(marker, from) != std::string::npos) return true;
            double left = end - now_s();
            if (left <= 0) return false;
            if (!read_some(int(left * 1000) + 1)) {
                if (exited()) return output_.find(marker, from) != std::string::npos;
            }
        }
    }

    // Reads what the program writes for up to timeout_s; true once the screen a
    // terminal shows of it satisfies cond (looked at after every read).
    bool wait_screen(const std::function<bool(const TermScreen&)>& cond, double timeout_s) {
        const double end = now_s() + timeout_s;
        for (;;) {
            if (cond(screen_)) return true;
            double left = end - now_s();
            if (left <= 0) return false;
            if (!read_some(int(left * 1000) + 1)) {
                if (exited()) return cond(screen_);
            }
        }
    }

    // Reads (and drops into output) whatever comes for duration_s.
    void drain(double duration_s) {
        const double end = now_s() + duration_s;
        for (;;) {
            double left = end - now_s();
            if (left <= 0) return;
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
            if (read_some(int(left * 1000) + 1))
                last = now_s();
            else if (exited())
                return last;
        }
    }

    void type(const std::string& bytes) {
        ssize_t w = ::write(fd_, bytes.data(), bytes.size());
        (void)w;
    }

    // Processor time (user + system) of the program so far, in seconds.
    double cpu_seconds() const { return process_cpu_seconds(pid_); }

    // Waits for the program to end (reading its output meanwhile); -1 on timeout.
    int wait_exit(double timeout_s) {
        const double end = now_s() + timeout_s;
        while (now_s() < end) {
            if (exited()) return status_;
            read_some(10);
        }
        return -1;
    }

    void stop() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGTERM);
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
    const TermScreen& screen() const { return screen_; }
    pid_t pid() const { return pid_; }

private:
    bool exited() {
        if (done_) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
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
        screen_.feed(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool done_ = false;
    int status_ = -1;
    std::string output_;
    TermScreen screen_;
};

inline std::string make_temp_dir() {
    char templ[] = "/tmp/zemprax-bench-XXXXXX";
    const char* d = mkdtemp(templ);
    return d ? d : "/tmp";
}

}  // namespace testing_support
