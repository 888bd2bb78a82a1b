// The headless front end: keys come from a script, the screen is read by the
// test. The script advances only while the BIOS keyboard buffer is empty, as
// a user who waits for the program to take each key before typing the next.
#include "host/headless.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/keys.h"
#include "host/run_loop.h"
#include "pc/events.h"
#include "pc/host_clock.h"
#include "pc/machine.h"
#include "pc/wait.h"

namespace host {
namespace {

long long now_ms() { return pc::now_ns() / 1000000; }

const uint8_t* cell_ptr(int x, int y) {
    // Columns and rows count from 1. A cell is two bytes, the character and then its attribute, so
    // on a screen 80 columns wide x = 3, y = 2 lies at 2 * (80 + 2) = 164.
    if (x < 1 || x > pc::kScreenCols || y < 1 || y > pc::kScreenRows) return nullptr;
    return pc::video_memory() + 2 * ((y - 1) * pc::kScreenCols + (x - 1));
}

}  // namespace

Headless& Headless::key(uint8_t ch, uint8_t scan) {
    Step s;
    s.kind = Step::Key;
    s.k = pc::Keystroke{ch, scan};
    steps_.push_back(std::move(s));
    return *this;
}

Headless& Headless::text(std::string_view chars) {
    for (char c : chars) key(uint8_t(c), scan::for_char(uint8_t(c)));
    return *this;
}

Headless& Headless::enter() { return key(0x0D, scan::kEnter); }
Headless& Headless::esc() { return key(0x1B, scan::kEsc); }

// The time limit runs from the first test of the condition, not from the moment the step is added
// to the script.
Headless& Headless::until(std::function<bool()> cond, int timeout_ms) {
    Step s;
    s.kind = Step::Until;
    s.cond = std::move(cond);
    s.timeout_ms = timeout_ms;
    steps_.push_back(std::move(s));
    return *this;
}

Headless& Headless::then(std::function<void()> action) {
    Step s;
    s.kind = Step::Then;
    s.action = std::move(action);
    steps_.push_back(std::move(s));
    return *this;
}

// Goes straight into the keyboard buffer, ahead of whatever the script still holds; the script
// then pauses until the program has read these keys.
void Headless::type_ahead(std::string_view chars) {
    for (char c : chars) pc::bios_key_push(pc::Keystroke{uint8_t(c), scan::for_char(uint8_t(c))});
}

// Runs steps until one key has been pushed, and returns true only then. Actions and conditions
// that hold are worked through in the same call; false means that keys are still unread, a
// condition is not yet met or the script is empty.
bool Headless::advance() {
    while (!steps_.empty()) {
        if (pc::bios_key_count() > 0) return false;
        Step& s = steps_.front();
        switch (s.kind) {
            case Step::Key:
                pc::bios_key_push(s.k);
                steps_.pop_front();
                return true;
            case Step::Then: {
                // Taken out and removed from the script before it runs, so an action may add steps
                // itself and is not run again if it throws. The reference s is no longer valid
                // after the removal.
                auto action = std::move(s.action);
                steps_.pop_front();
                if (action) action();
                break;
            }
            case Step::Until: {
                if (!s.cond || s.cond()) {
                    steps_.pop_front();
                    break;
                }
                const long long now = now_ms();
                // Zero marks a condition that has not been tested without success before, so the
                // deadline is set once and later tests keep it.
                if (s.deadline_ms == 0) s.deadline_ms = now + s.timeout_ms;
                if (now >= s.deadline_ms) {
                    std::fprintf(stderr, "headless: a script condition did not hold within %d ms\n", s.timeout_ms);
                    // The screen is printed as the program left it, to show where the script got
                    // stuck.
                    for (int y = 1; y <= pc::kScreenRows; ++y) {
                        std::string r = row(y);
                        while (!r.empty() && r.back() == ' ') r.pop_back();
                        std::fprintf(stderr, "%2d|%s\n", y, r.c_str());
                    }
                    steps_.clear();
                    throw ScriptEnded{};
                }
                return false;
            }
        }
    }
    return false;
}

void Headless::wait(int64_t until, bool for_key) {
    advance();
    if (pc::bios_key_count() > 0) {
        quiet_ns_ = 0;
        return;
    }
    const int64_t now = pc::machine_now();
    if (until <= now) return;
    // The program waits for input and the script has nothing more to give:
    // at once for a key or an event, and for a polling program once it has
    // been quiet for a while.
    if (steps_.empty() && (for_key || quiet_ns_ >= kQuietEnd)) throw ScriptEnded{};
    // A condition holds the script (or the quiet time runs): events come in
    // meanwhile, and the condition is tested again at the next call.
    int64_t wake_at = std::min(until, now + kRetestNs);
    if (steps_.empty()) wake_at = std::min(wake_at, now + (kQuietEnd - quiet_ns_));
    if (pc::wait({.until = wake_at}).woken)
        quiet_ns_ = 0;
    else
        quiet_ns_ += pc::machine_now() - now;
}

bool Headless::refresh(bool force) {
    (void)force;
    ++refreshes_;
    const uint8_t* v = pc::video_memory();
    const int cursor =
        (pc::cursor_row() * pc::kScreenCols + pc::cursor_col()) << 16 | pc::cursor_start() << 8 | pc::cursor_end();
    if (looked_once_ && cursor == looked_cursor_ && std::memcmp(looked_, v, sizeof looked_) == 0) return false;
    std::memcpy(looked_, v, sizeof looked_);
    looked_cursor_ = cursor;
    looked_once_ = true;
    quiet_ns_ = 0;
    return true;
}

void Headless::bell() { ++bells_; }

void Headless::tone(unsigned hz, bool on) {
    (void)hz;
    if (on) ++tones_;
}

std::string Headless::row_raw(int y) const {
    const uint8_t* p = cell_ptr(1, y);
    if (!p) return {};
    std::string out(pc::kScreenCols, ' ');
    for (int x = 0; x < pc::kScreenCols; ++x) out[x] = char(p[2 * x]);
    return out;
}

// Characters beyond ASCII take several bytes in UTF-8, so positions in this string need not match
// screen columns; row_raw() has one byte for each column.
std::string Headless::row(int y) const { return cp437_to_utf8(row_raw(y)); }

std::string Headless::text_at(int x, int y, int n) const {
    const uint8_t* p = cell_ptr(x, y);
    if (!p || n <= 0) return {};
    // Text may run on into the next row but stops at the end of the screen. On 80 by 25 cells, x =
    // 79, y = 25 and n = 10 give first = 1998 of 2000, so n becomes 2.
    const int first = (y - 1) * pc::kScreenCols + (x - 1);
    const int cells = pc::kScreenCols * pc::kScreenRows;
    if (n > cells - first) n = cells - first;
    std::string raw(size_t(n), ' ');
    for (int i = 0; i < n; ++i) raw[i] = char(p[2 * i]);
    return cp437_to_utf8(raw);
}

uint8_t Headless::ch(int x, int y) const {
    const uint8_t* p = cell_ptr(x, y);
    return p ? p[0] : 0;
}

uint8_t Headless::attr(int x, int y) const {
    const uint8_t* p = cell_ptr(x, y);
    return p ? p[1] : 0;
}

// The machine counts the cursor position from 0, the functions here from 1.
int Headless::cursor_x() const { return pc::cursor_col() + 1; }
int Headless::cursor_y() const { return pc::cursor_row() + 1; }
// Bit 5 of the cursor start register switches the text cursor off.
bool Headless::cursor_visible() const { return (pc::cursor_start() & 0x20) == 0; }

std::string Headless::dump() const {
    std::string out;
    for (int y = 1; y <= pc::kScreenRows; ++y) {
        if (y > 1) out += '\n';
        out += row(y);
    }
    return out;
}

Headless& install_headless() {
    // Earlier front ends stay alive: a test may still hold a reference.
    static std::vector<std::unique_ptr<Headless>> all;
    all.push_back(std::make_unique<Headless>());
    Headless& h = *all.back();
    install_run_loop();
    pc::set_front_end(&h);
    return h;
}

}  // namespace host
