// The terminal front end: the parts put together. The PC screen is shown at
// the top left of the terminal, cell for cell, with code page 437 glyphs and
// the PC colours as close as the terminal allows; only cells that changed
// since the last paint are sent, at most about sixty paints a second unless the
// program is about to wait for a key (a change after a quiet frame is painted
// at once).
#include "host/terminal.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/notices.h"
#include "host/run_loop.h"
#include "host/terminal/key_decoder.h"
#include "pc/events.h"
#include "pc/host_clock.h"
#include "pc/machine.h"
#include "pc/wait.h"

namespace host {
namespace {

using pc::now_ns;

}  // namespace

Terminal* Terminal::instance_ = nullptr;

Terminal::~Terminal() {
    leave_screen();
    if (instance_ == this) instance_ = nullptr;
}

bool Terminal::start(std::string& error) {
    if (!tty_.open(error)) return false;
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        error = "TERM is not set";
        return false;
    }
    if (!term::Caps::load(term, tty_.out(), caps_, error)) return false;
    if (caps_.cup.empty()) {
        error = std::string("terminal type '") + term + "' cannot place the cursor";
        return false;
    }
    palette_.choose(caps_);
    glyphs_.choose(term::locale_takes_utf8(), caps_);
    title_.choose(caps_);

    // What a crash or a second exit signal sends: an escape sequence cut short
    // ended (CAN), the rendition, cursor, keypad, colours and title back, off
    // the alternate screen.
    std::string reset = "\030";
    reset += caps_.sgr0 + caps_.se + caps_.cnorm + caps_.rmkx + palette_.leave() + title_.restore() + caps_.rmcup +
             caps_.cnorm;
    signals_.install();
    signals_.set_emergency_reset(reset, tty_.out(), tty_.in(), tty_.original_modes());
    instance_ = this;
    pc::add_exit_hook(exit_hook);
    std::atexit(exit_hook);
    enter_screen();
    return true;
}

void Terminal::exit_hook() {
    if (!instance_) return;
    instance_->leave_screen();
    instance_->signals_.restore();
}

void Terminal::send() {
    if (out_.empty()) return;
    if (!tty_.write_all(out_)) pc::request_exit(128 + SIGHUP);  // the terminal is gone
    out_.clear();
}

void Terminal::enter_screen() {
    tty_.enter_program_modes();
    out_ += caps_.smcup;
    out_ += caps_.smkx;
    if (!glyphs_.utf8()) out_ += caps_.enacs;
    out_ += palette_.enter();
    out_ += title_.save();
    active_ = true;
    title_shown_ = false;
    mirror_.forget_cursor();
    take_size();
}

void Terminal::leave_screen() {
    if (!active_) return;
    active_ = false;
    const term::Output o = output();
    mirror_.reset_rendition(o, out_);
    out_ += palette_.leave();
    out_ += caps_.se;
    out_ += caps_.cnorm;
    out_ += caps_.rmkx;
    out_ += title_.restore();
    if (!caps_.rmcup.empty()) {
        out_ += caps_.rmcup;
        // Once off the alternate screen the cursor shown once more: some
        // terminals bring back the visibility they saved on entering it.
        out_ += caps_.cnorm;
    } else if (mirror_.rows() > 0) {
        out_ += term::Caps::expand(caps_.cup, mirror_.rows() - 1, 0);  // below what was shown
    }
    mirror_.forget_cursor();
    send();
    tty_.restore_modes();
}

// The terminal's size, now: the screen cleared and painted whole for it. The
// one place a size is taken, at the start, after a child program and on
// SIGWINCH.
void Terminal::take_size() {
    int rows, cols;
    tty_.size(rows, cols);
    if (rows <= 0) rows = caps_.lines > 0 ? caps_.lines : 24;
    if (cols <= 0) cols = caps_.cols > 0 ? caps_.cols : 80;
    mirror_.set_size(rows, cols);
    mirror_.clear(output(), out_);
    paint(true);
}

void Terminal::check_signals() {
    if (signals_.take_stop() && active_) {
        // Stopped from outside (kill -TSTP): the terminal as it was found
        // while stopped, the screen again on continuing.
        leave_screen();
        raise(SIGSTOP);
        enter_screen();
        return;
    }
    if (signals_.take_resize() && active_) take_size();
}

void Terminal::paint(bool force) {
    const int64_t now = now_ns();
    if (!mirror_.may_paint(now, force)) return;
    mirror_.paint(pc::video_memory(), term::PcCursor::now(), output(), out_);
    show_title();
    send();
    mirror_.painted(now);
}

void Terminal::show_title() {
    if (!title_.available()) return;
    const uint64_t g = host::notices::generation();
    if (title_shown_ && g == title_generation_) return;
    out_ += title_.set(host::notices::title());
    title_generation_ = g;
    title_shown_ = true;
}

void Terminal::read_keys() {
    const long n = tty_.read_available(input_);
    const int64_t now = now_ns();
    if (n < 0) {
        pc::request_exit(128 + SIGHUP);  // the terminal is gone: nobody can type any more
        return;
    }
    if (n > 0) input_at_ = now;
    if (input_.empty()) return;
    const bool final = now - input_at_ >= int64_t(term::escape_wait_ms(input_)) * 1000000;
    const term::DecodedKeys d = term::decode_keys(input_, final, caps_.keys);
    for (const pc::Keystroke& k : d.keys) pc::bios_key_push(k);
    input_.erase(0, d.used);
}

bool Terminal::title_due() const {
    return title_.available() && (!title_shown_ || host::notices::generation() != title_generation_);
}

bool Terminal::refresh(bool force) {
    if (!active_) return false;
    check_signals();
    if (!active_) return false;
    const bool changed = mirror_.look(pc::video_memory(), term::PcCursor::now());
    if (force || changed || mirror_.owed() || title_due()) paint(force);
    return changed;
}

// A paint left for later, or a window title that has changed (a notice for
// the user): due a frame after the last paint.
int64_t Terminal::paint_due() const {
    if (!active_) return pc::kNever;
    if (title_due()) return std::min(mirror_.due(), mirror_.next_frame());
    return mirror_.due();
}

void Terminal::wait_input(int64_t until) {
    if (!active_) {
        // Suspended: the child has the terminal; only the machine's events count.
        pc::wait({.until = until});
        return;
    }
    check_signals();
    read_keys();
    if (pc::bios_key_count() > 0) return;
    for (;;) {
        const int64_t now = now_ns();
        if (now >= until) return;
        int64_t wake_at = std::min(until, paint_due());
        if (!input_.empty())  // part of a sequence: wake when it is to be taken as it stands
            wake_at = std::min(wake_at, input_at_ + int64_t(term::escape_wait_ms(input_)) * 1000000);
        // Input that comes within a frame of the last paint would not be
        // shown before the frame is over: it wakes the machine then.
        const int64_t hold = mirror_.next_frame() > now ? mirror_.next_frame() : 0;
        const pc::WaitResult w = pc::wait({.until = wake_at, .fd = tty_.in(), .hold_input_until = hold});
        if (paint_due() <= now_ns()) refresh(false);
        if (w.interrupted) {
            check_signals();
            if (pc::exit_requested()) return;
            continue;
        }
        if (w.fd_events & (POLLIN | POLLHUP | POLLERR)) {
            read_keys();
            // The terminal is gone: nobody can type any more.
            if (w.fd_events & (POLLHUP | POLLERR)) pc::request_exit(128 + SIGHUP);
            return;
        }
        if (w.woken) return;
        if (!input_.empty()) {
            read_keys();
            if (pc::bios_key_count() > 0) return;
        }
    }
}

void Terminal::take_typed_keys() {
    if (active_) read_keys();
}

void Terminal::bell() {
    if (!active_) return;
    out_ += caps_.bel.empty() ? std::string("\007") : caps_.bel;
    send();
}

void Terminal::suspend() {
    if (!active_) return;
    leave_screen();
    suspended_ = true;
}

void Terminal::resume() {
    if (!suspended_) return;
    suspended_ = false;
    signals_.take_resize();  // the size is taken afresh anyway
    enter_screen();
}

const char* Terminal::colour_mode() const { return term::colour_mode_name(palette_.mode()); }

Terminal* install_terminal(std::string& error) {
    error.clear();
    install_run_loop();
    if (Terminal::instance_) {
        pc::set_front_end(Terminal::instance_);
        return Terminal::instance_;
    }
    std::unique_ptr<Terminal> t(new Terminal());
    if (!t->start(error)) return nullptr;
    Terminal* installed = t.release();  // lives to the end of the process
    pc::set_front_end(installed);
    return installed;
}

}  // namespace host
