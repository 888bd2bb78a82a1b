/*
 * Keeps a single status line on standard error, redrawn in place, and prints lasting messages
 * without mixing the two. A transfer calls sending or receiving as often as it likes; due decides
 * whether it is time to draw, and the text then goes through draw. The flag drawn_ records that a
 * line is on the screen, so that note and clear wipe it only when there is one. Rates are averages
 * since the object was made, so it should be made when the transfer starts.
 */
#include "host/commands/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host::commands {

namespace {

using Clock = std::chrono::steady_clock;

// Falls back to 80 when standard error is no terminal or reports fewer than 20 columns, 0
// included.
int terminal_columns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

// Minutes are not folded into hours: 3700 seconds read "61:40". Negative times count as 0.
std::string minutes_seconds(double s) {
    const long t = std::lround(std::max(s, 0.0));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    return buf;
}

}  // namespace

// Redirected output gets no progress lines, whatever is wanted; note still writes there.
Progress::Progress(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO)), start_(Clock::now()) {}

std::string Progress::count(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with
        // six left and one with three left.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Progress::count(uint64_t n, const std::string& noun) { return count(n) + " " + noun + (n == 1 ? "" : "s"); }

std::string Progress::seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

std::string Progress::rate(double bps) {
    char buf[32];
    if (bps >= 1e6)
        std::snprintf(buf, sizeof buf, "%.1f MB/s", bps / 1e6);
    else if (bps >= 1e3)
        std::snprintf(buf, sizeof buf, "%.1f kB/s", bps / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f B/s", bps);
    return buf;
}

double Progress::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

bool Progress::due(bool now) {
    if (!enabled_) return false;
    const auto t = Clock::now();
    // At most ten redraws a second, except for the first line and for calls with now set, which
    // let a final state show.
    if (!now && drawn_ && t - last_ < std::chrono::milliseconds(100)) return false;
    last_ = t;
    return true;
}

void Progress::draw(const std::string& line) {
    // One column short of the width, so the line cannot wrap; a carriage return could not go back
    // over a wrapped one. The closing sequence erases what a longer line left behind.
    const std::string text = "\r" + line.substr(0, size_t(terminal_columns() - 1)) + "\x1b[K";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    drawn_ = true;
}

void Progress::sending(uint64_t bytes, uint64_t total, uint64_t messages, uint64_t total_messages, bool now) {
    if (!due(now)) return;
    const double t = elapsed();
    // In the first moments the rate would be meaningless; 0 leaves out both the rate and the time
    // left.
    const double bps = t > 0.05 ? double(bytes) / t : 0;
    char percent[8];
    // Rounds down, so 999 of 1000 bytes show 99% and 100% waits for the last byte. Nothing to send
    // counts as done.
    std::snprintf(percent, sizeof percent, "%3d%%", int(total ? bytes * 100 / total : 100));
    const std::string counts = "  " + count(bytes) + "/" + count(total) + " bytes  " + count(messages) + "/" +
                               count(total_messages, "message");
    std::string text = percent + counts;
    if (bps > 0) {
        text += "  " + rate(bps);
        if (bytes < total) text += "  " + minutes_seconds(std::ceil(double(total - bytes) / bps)) + " left";
    }
    // The bar keeps its width while the numbers grow: room is made for the
    // longest line these totals give.
    const size_t longest = 4 + 2 + 2 * count(total).size() + 9 + 2 * count(total_messages).size() + 9 + 26;
    // Takes off the margin draw keeps and three places for the brackets and the blank. For
    // 1,000,000 bytes in 100 messages the longest line is 74: 100 columns leave a bar of 22, while
    // 80 leave 2, too few, and no bar is drawn.
    const int width = std::clamp(terminal_columns() - 1 - int(longest) - 3, 0, 40);
    std::string bar;
    if (width >= 10) {
        // Needs bytes to be no more than total, or the number of dots would fall below zero.
        const int full = total ? int(double(bytes) / double(total) * width) : width;
        bar = "[" + std::string(size_t(full), '#') + std::string(size_t(width - full), '.') + "] ";
    }
    draw(bar + text);
}

void Progress::receiving(uint64_t bytes, uint64_t messages, bool now) {
    if (!due(now)) return;
    const double t = elapsed();
    std::string text = "receiving: " + count(bytes, "byte") + ", " + count(messages, "System Exclusive message");
    if (t > 0.05 && bytes) text += ", " + rate(double(bytes) / t);
    text += ", " + minutes_seconds(t);
    draw(text);
}

// Wipes the progress line first so that the message starts on an empty line; the next draw puts
// the progress below it.
void Progress::note(const std::string& text) {
    clear();
    const std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void Progress::clear() {
    if (!drawn_) return;
    const char wipe[] = "\r\x1b[K";
    (void)!::write(STDERR_FILENO, wipe, sizeof wipe - 1);
    // With the flag down, the next progress call draws at once instead of waiting out the
    // interval.
    drawn_ = false;
}

}  // namespace host::commands
