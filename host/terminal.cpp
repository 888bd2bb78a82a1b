// The terminal front end (ncursesw). The PC screen is shown at the top left of
// the terminal, cell for cell, with code page 437 glyphs as Unicode and the PC
// colours as close as the terminal allows. Only cells that changed since the
// last paint are sent, and at most about sixty paints a second unless the
// program is about to wait for a key.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#define NCURSES_NOMACROS 1
#include "host/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/cp437.h"
#include "host/keys.h"
#include "pc/machine.h"

namespace host {
namespace {

constexpr int kCols = pc::kScreenCols;
constexpr int kRows = pc::kScreenRows;
constexpr int kVideoBytes = kCols * kRows * 2;
constexpr int64_t kFrameNs = 16 * 1000000LL;  // about 60 paints a second
constexpr int kEscDelayMs = 25;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char* string_cap(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == (const char*)-1 || !*s) return nullptr;
    return s;
}

// ---- state ----------------------------------------------------------------------
SCREEN* g_screen = nullptr;
Terminal* g_terminal = nullptr;
bool g_active = false;        // in full-screen mode (not ended, not suspended)
bool g_suspended = false;
std::atomic<bool> g_winch{false};
std::atomic<int> g_signal_count{0};
volatile sig_atomic_t g_in_child = 0;  // a child program has the terminal

uint8_t g_shadow[kVideoBytes];
bool g_full_repaint = true;
bool g_too_small = false;
bool g_pending = false;       // a paint was skipped by the frame limit
int64_t g_last_paint = 0;
int g_shown_cursor = -1;      // curs_set value shown
int g_shown_shape = -1;       // Ss parameter shown
const char* g_ss = nullptr;   // terminfo Ss (set cursor style), Se (reset it)
const char* g_se = nullptr;

// Colours: for each attribute byte the colour pair and the extra attributes.
enum class ColourMode { Vga, Xterm256, Ansi16, Ansi8, None };
ColourMode g_colour_mode = ColourMode::None;
short g_pair_of_attr[256];
attr_t g_extra_of_attr[256];
bool g_attr_ready[256];
int g_next_pair = 1;
short g_pairs[256][256];  // (fg colour, bg colour) to pair, 0 = none yet (colours < 256)

// Reset sequences written directly from a crash handler (no ncurses there).
char g_crash_reset[256];
size_t g_crash_reset_len = 0;
termios g_original_termios;
bool g_have_termios = false;

// The VGA text palette.
constexpr uint8_t kVga[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// PC colour order (black blue green cyan red magenta brown grey) to ANSI
// (black red green yellow blue magenta cyan white).
constexpr short kPcToAnsi[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
short g_colour_of_pc[16];

// ---- colours ----------------------------------------------------------------------
int xterm_component(int level) { return level == 0 ? 0 : 55 + 40 * level; }

short nearest_xterm(const uint8_t rgb[3]) {
    long best = -1;
    short best_index = 16;
    for (int i = 16; i < 256; ++i) {
        int r, g, b;
        if (i < 232) {
            int n = i - 16;
            r = xterm_component(n / 36);
            g = xterm_component((n / 6) % 6);
            b = xterm_component(n % 6);
        } else {
            r = g = b = 8 + 10 * (i - 232);
        }
        long dr = r - rgb[0], dg = g - rgb[1], db = b - rgb[2];
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best < 0 || d < best) {
            best = d;
            best_index = short(i);
        }
    }
    return best_index;
}

void setup_colours() {
    g_colour_mode = ColourMode::None;
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 32 && can_change_color()) {
        // Colours 16..31 become the VGA palette; the terminal's own first
        // sixteen (which themes change) stay untouched.
        bool ok = true;
        for (int i = 0; i < 16 && ok; ++i)
            ok = init_color(short(16 + i), short(kVga[i][0] * 1000 / 255), short(kVga[i][1] * 1000 / 255),
                            short(kVga[i][2] * 1000 / 255)) != ERR;
        if (ok) {
            for (int i = 0; i < 16; ++i) g_colour_of_pc[i] = short(16 + i);
            g_colour_mode = ColourMode::Vga;
            return;
        }
    }
    if (COLORS >= 256) {
        for (int i = 0; i < 16; ++i) g_colour_of_pc[i] = nearest_xterm(kVga[i]);
        g_colour_mode = ColourMode::Xterm256;
    } else if (COLORS >= 16) {
        for (int i = 0; i < 16; ++i) g_colour_of_pc[i] = short(kPcToAnsi[i & 7] + (i & 8));
        g_colour_mode = ColourMode::Ansi16;
    } else {
        for (int i = 0; i < 16; ++i) g_colour_of_pc[i] = kPcToAnsi[i & 7];
        g_colour_mode = ColourMode::Ansi8;
        // Pair 0 is white on black, so that all 64 combinations fit.
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    }
}

short pair_for(short fg, short bg) {
    if (g_colour_mode == ColourMode::Ansi8 && fg == COLOR_WHITE && bg == COLOR_BLACK) return 0;
    if (fg < 0 || fg > 255 || bg < 0 || bg > 255) return 0;
    short& p = g_pairs[fg][bg];
    if (p == 0) {
        if (g_next_pair >= COLOR_PAIRS || g_next_pair > 32767) return 0;
        if (init_pair(short(g_next_pair), fg, bg) == ERR) return 0;
        p = short(g_next_pair++);
    }
    return p;
}

void resolve_attr(uint8_t attr) {
    const int fg = attr & 0x0F;
    const int bg = attr >> 4;
    attr_t extra = A_NORMAL;
    short pair = 0;
    switch (g_colour_mode) {
        case ColourMode::Vga:
        case ColourMode::Xterm256:
        case ColourMode::Ansi16:
            pair = pair_for(g_colour_of_pc[fg], g_colour_of_pc[bg]);
            break;
        case ColourMode::Ansi8: {
            // Bright foregrounds as bold; a bright background loses its
            // intensity. Where that leaves text in its own background colour
            // (black on dark grey, say), the background becomes black or grey
            // so the text stays readable.
            int bg_base = bg & 7;
            if ((fg & 8) == 0 && (bg & 8) != 0 && (fg & 7) == bg_base) bg_base = bg_base == 0 ? 7 : 0;
            pair = pair_for(g_colour_of_pc[fg & 7], g_colour_of_pc[bg_base]);
            if (fg & 8) extra |= A_BOLD;
            break;
        }
        case ColourMode::None: {
            // Monochrome terminal: light on dark as normal text, dark on light
            // as reverse, bright as bold.
            const bool light_bg = bg == 7 || bg >= 9;
            if (light_bg) extra |= A_REVERSE;
            if (fg & 8) extra |= A_BOLD;
            break;
        }
    }
    g_pair_of_attr[attr] = pair;
    g_extra_of_attr[attr] = extra;
    g_attr_ready[attr] = true;
}

// ---- cursor -----------------------------------------------------------------------
// From the BIOS cursor type: 0 hidden, 1 underline, 2 block.
int cursor_kind() {
    const uint8_t start = pc::cursor_start();
    const uint8_t end = pc::cursor_end();
    if (start & 0x20) return 0;
    const int cell = end >= 8 ? 14 : 8;
    const int height = int(end & 0x1F) - int(start & 0x1F) + 1;
    if (height <= 0) return 0;
    return height * 2 > cell ? 2 : 1;
}

void show_cursor(int kind, bool too_small) {
    if (too_small) kind = 0;
    if (kind != 0 && g_ss) {
        const int shape = kind == 2 ? 2 : 4;  // steady block, steady underline
        if (shape != g_shown_shape) {
            putp(tiparm(g_ss, shape));
            std::fflush(stdout);  // putp goes through stdio, beside ncurses' own buffer
            g_shown_shape = shape;
        }
        if (g_shown_cursor != 1) {
            curs_set(1);
            g_shown_cursor = 1;
        }
        return;
    }
    if (kind != g_shown_cursor) {
        if (curs_set(kind) == ERR && kind == 2) curs_set(1);
        g_shown_cursor = kind;
    }
}

// ---- painting -----------------------------------------------------------------------
void put_cell(int x, int y, uint8_t ch, uint8_t attr) {
    if (!g_attr_ready[attr]) resolve_attr(attr);
    wchar_t text[2] = {wchar_t(cp437_to_unicode(ch)), 0};
    cchar_t cc;
    setcchar(&cc, text, g_extra_of_attr[attr], g_pair_of_attr[attr], nullptr);
    mvadd_wch(y, x, &cc);
}

void paint_too_small() {
    erase();
    const char* line1 = "Zemprax needs a terminal of 80 x 25.";
    char line2[64];
    std::snprintf(line2, sizeof line2, "This one is %d x %d.", COLS, LINES);
    const int y = LINES / 2 - 1;
    auto centre = [](int row, const char* s) {
        int len = int(std::strlen(s));
        int x = (COLS - len) / 2;
        if (x < 0) x = 0;
        if (row >= 0 && row < LINES) mvaddnstr(row, x, s, COLS);
    };
    centre(y < 0 ? 0 : y, line1);
    centre(y + 1, line2);
}

void paint(bool full) {
    const uint8_t* video = pc::video_memory();
    const bool too_small = LINES < kRows || COLS < kCols;
    if (too_small) {
        if (!g_too_small || full) paint_too_small();
        g_too_small = true;
        g_full_repaint = true;
        show_cursor(0, true);
        wnoutrefresh(stdscr);
        doupdate();
        return;
    }
    if (g_too_small) {
        g_too_small = false;
        full = true;
        erase();
    }
    if (full || g_full_repaint) {
        for (int i = 0; i < kCols * kRows; ++i) put_cell(i % kCols, i / kCols, video[2 * i], video[2 * i + 1]);
        std::memcpy(g_shadow, video, kVideoBytes);
        g_full_repaint = false;
    } else if (std::memcmp(g_shadow, video, kVideoBytes) != 0) {
        for (int i = 0; i < kCols * kRows; ++i) {
            const uint8_t c = video[2 * i], a = video[2 * i + 1];
            if (g_shadow[2 * i] != c || g_shadow[2 * i + 1] != a) {
                put_cell(i % kCols, i / kCols, c, a);
                g_shadow[2 * i] = c;
                g_shadow[2 * i + 1] = a;
            }
        }
    }
    const int kind = cursor_kind();
    show_cursor(kind, false);
    if (kind != 0) {
        move(pc::cursor_row(), pc::cursor_col());
        leaveok(stdscr, FALSE);
    } else {
        leaveok(stdscr, TRUE);
    }
    wnoutrefresh(stdscr);
    doupdate();
}

void check_resize() {
    if (!g_winch.exchange(false)) return;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        is_term_resized(ws.ws_row, ws.ws_col))
        resizeterm(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    g_full_repaint = true;
    g_too_small = !(LINES >= kRows && COLS >= kCols);
    paint(true);
    g_last_paint = now_ns();
    g_pending = false;
}

// ---- keys -----------------------------------------------------------------------------
void push(uint8_t ch, uint8_t scan) { pc::bios_key_push(pc::Keystroke{ch, scan}); }
void push_ext(uint8_t scan) { push(0, scan); }

bool map_function_key(int k) {
    switch (k) {
        case KEY_UP: case KEY_SR: push_ext(scan::kUp); return true;
        case KEY_DOWN: case KEY_SF: push_ext(scan::kDown); return true;
        case KEY_LEFT: case KEY_SLEFT: push_ext(scan::kLeft); return true;
        case KEY_RIGHT: case KEY_SRIGHT: push_ext(scan::kRight); return true;
        case KEY_HOME: case KEY_SHOME: case KEY_A1: push_ext(scan::kHome); return true;
        case KEY_END: case KEY_SEND: case KEY_C1: case KEY_LL: push_ext(scan::kEnd); return true;
        case KEY_PPAGE: case KEY_SPREVIOUS: case KEY_A3: push_ext(scan::kPgUp); return true;
        case KEY_NPAGE: case KEY_SNEXT: case KEY_C3: push_ext(scan::kPgDn); return true;
        case KEY_IC: case KEY_SIC: push_ext(scan::kIns); return true;
        case KEY_DC: case KEY_SDC: push_ext(scan::kDel); return true;
        case KEY_BTAB: push_ext(scan::kShiftTab); return true;
        case KEY_BACKSPACE: push(0x08, scan::kBackspace); return true;
        case KEY_ENTER: push(0x0D, scan::kEnter); return true;
        case KEY_B2: push('5', 0x4C); return true;
        default: break;
    }
    if (k >= KEY_F(1) && k <= KEY_F(10)) {
        push_ext(uint8_t(scan::kF1 + (k - KEY_F(1))));
        return true;
    }
    if (k == KEY_F(11)) { push_ext(scan::kF11); return true; }
    if (k == KEY_F(12)) { push_ext(scan::kF12); return true; }
    // Shifted F1..F10 (xterm's F13..F22) have their own PC codes.
    if (k >= KEY_F(13) && k <= KEY_F(22)) {
        push_ext(uint8_t(0x54 + (k - KEY_F(13))));
        return true;
    }
    return false;
}

void map_character(wint_t c) {
    if (c == 0x0D || c == 0x0A) {
        push(uint8_t(c), scan::kEnter);
    } else if (c == 0x08 || c == 0x7F) {
        push(0x08, scan::kBackspace);
    } else if (c == 0x09) {
        push(0x09, scan::kTab);
    } else if (c >= 0x01 && c <= 0x1F) {
        push(uint8_t(c), scan::for_char(uint8_t(c)));  // Ctrl+letter and the like
    } else if (c >= 0x20 && c <= 0x7E) {
        push(uint8_t(c), scan::for_char(uint8_t(c)));
    } else if (c >= 0x80) {
        int code = unicode_to_cp437(char32_t(c));
        if (code > 0) push(uint8_t(code), 0);  // typed as on a PC with Alt+keypad: no scan code
    }
}

// Alt+key arrives as Escape and the key; a lone Escape is the Escape key.
void map_alt(wint_t c) {
    if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        push_ext(scan::alt_letter(char(c)));
    } else if (c >= '1' && c <= '9') {
        push_ext(uint8_t(0x78 + (c - '1')));
    } else if (c == '0') {
        push_ext(0x81);
    } else if (c == '-') {
        push_ext(0x82);
    } else if (c == '=') {
        push_ext(0x83);
    } else {
        push(0x1B, scan::kEsc);
        map_character(c);
    }
}

void read_keys() {
    for (;;) {
        wint_t c;
        int r = get_wch(&c);
        if (r == ERR) return;
        if (r == KEY_CODE_YES) {
            if (c == KEY_RESIZE) {
                g_full_repaint = true;  // the size itself comes through SIGWINCH
            } else {
                map_function_key(int(c));
            }
            continue;
        }
        if (c == 0x1B) {
            wint_t next;
            int r2 = get_wch(&next);
            if (r2 == ERR) {
                push(0x1B, scan::kEsc);
            } else if (r2 == KEY_CODE_YES) {
                push(0x1B, scan::kEsc);
                if (next == KEY_RESIZE) {
                    g_full_repaint = true;
                } else {
                    map_function_key(int(next));
                }
            } else if (next == 0x1B) {
                push(0x1B, scan::kEsc);
                unget_wch(next);
            } else {
                map_alt(next);
            }
            continue;
        }
        map_character(c);
    }
}

// ---- ending -------------------------------------------------------------------------
void leave_screen() {
    if (!g_active) return;
    g_active = false;
    curs_set(1);
    g_shown_cursor = -1;
    endwin();
    // Once off the alternate screen: the cursor's usual shape, and the cursor
    // shown once more (some terminals bring back the visibility they saved when
    // the alternate screen was entered).
    if (g_se) putp(g_se);
    g_shown_shape = -1;
    if (const char* cnorm = string_cap("cnorm")) putp(cnorm);
    std::fflush(stdout);
}

void exit_hook() {
    leave_screen();
    if (g_screen) {
        // The terminal's own modes, as they were before the program started.
        if (g_have_termios) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_original_termios);
    }
}

void on_exit_signal(int sig) {
    const int saved = errno;
    if ((sig == SIGINT || sig == SIGQUIT) && g_in_child) {
        errno = saved;
        return;  // Ctrl+C or Ctrl+\ meant for the child program
    }
    if (g_signal_count.fetch_add(1) >= 1) {
        // The program did not come to an orderly end: restore what can be restored now.
        if (g_crash_reset_len) {
            ssize_t w = write(STDOUT_FILENO, g_crash_reset, g_crash_reset_len);
            (void)w;
        }
        if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_original_termios);
        _exit(128 + sig);
    }
    pc::request_exit(128 + sig);
    errno = saved;
}

void on_crash_signal(int sig) {
    if (g_crash_reset_len) {
        ssize_t w = write(STDOUT_FILENO, g_crash_reset, g_crash_reset_len);
        (void)w;
    }
    if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_original_termios);
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_winch(int) {
    const int saved = errno;
    g_winch.store(true);
    pc::wake();
    errno = saved;
}

void install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_exit_signal;
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    struct sigaction crash {};
    sigemptyset(&crash.sa_mask);
    crash.sa_handler = on_crash_signal;
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(s, &crash, nullptr);
}

void add_reset(const char* cap, const char* fallback) {
    const char* s = tigetstr(cap);
    if (s == nullptr || s == (const char*)-1) s = fallback;
    const size_t n = std::strlen(s);
    if (g_crash_reset_len + n < sizeof g_crash_reset) {
        std::memcpy(g_crash_reset + g_crash_reset_len, s, n);
        g_crash_reset_len += n;
    }
}

void prepare_crash_reset() {
    g_crash_reset_len = 0;
    add_reset("sgr0", "\033[0m");
    add_reset("cnorm", "\033[?25h");
    if (g_se) add_reset("Se", "");
    add_reset("rmcup", "\033[?1049l");
    add_reset("cnorm", "\033[?25h");  // again: leaving the alternate screen may bring back a hidden cursor
    add_reset("rmkx", "");
    add_reset("op", "");
    add_reset("oc", "");
}

bool utf8_locale() {
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

}  // namespace

// ---- Terminal -----------------------------------------------------------------------------
Terminal::~Terminal() { leave_screen(); }

bool Terminal::start(std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output must be a terminal";
        return false;
    }
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        error = "TERM is not set";
        return false;
    }
    setlocale(LC_ALL, "");
    if (!utf8_locale()) {
        // The glyphs need UTF-8; most systems have C.UTF-8 even when the user's
        // locale is plain C.
        if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "en_US.UTF-8");
    }
    if (tcgetattr(STDIN_FILENO, &g_original_termios) == 0) g_have_termios = true;

    // Our own SIGWINCH handler before the screen starts, so that ncurses leaves
    // it to us; the others too, so a signal during start-up is not lost.
    install_signal_handlers();
    use_env(FALSE);
    set_escdelay(kEscDelayMs);
    g_screen = newterm(nullptr, stdout, stdin);
    if (!g_screen) {
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
            signal(sig, SIG_DFL);
        error = std::string("cannot use terminal type '") + term + "'";
        return false;
    }
    set_term(g_screen);
    g_active = true;
    set_escdelay(kEscDelayMs);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    // Ctrl+S, Ctrl+Q, Ctrl+Z, Ctrl+V, Ctrl+O and Ctrl+\ are keys of the program,
    // not flow control, job control or line editing. Ctrl+C stays the interrupt
    // (an orderly end of the program).
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_iflag &= ~tcflag_t(IXON | IXOFF);
        t.c_lflag &= ~tcflag_t(IEXTEN);
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    def_prog_mode();

    g_ss = string_cap("Ss");
    g_se = string_cap("Se");
    setup_colours();
    std::memset(g_attr_ready, 0, sizeof g_attr_ready);
    prepare_crash_reset();
    g_full_repaint = true;
    g_too_small = false;
    g_shown_cursor = -1;
    g_shown_shape = -1;
    pc::add_exit_hook(exit_hook);
    std::atexit(exit_hook);
    // The size may have changed before our SIGWINCH handler was in place.
    g_winch.store(true);
    check_resize();
    g_last_paint = now_ns();
    return true;
}

void Terminal::refresh(bool force) {
    if (!g_active) return;
    check_resize();
    const int64_t now = now_ns();
    if (!force && now - g_last_paint < kFrameNs) {
        g_pending = true;
        return;
    }
    paint(false);
    g_last_paint = now;
    g_pending = false;
}

void Terminal::wait_input(int timeout_ms) {
    if (!g_active) {
        // Suspended: the child has the terminal; only the machine's events count.
        if (timeout_ms > 0) {
            pollfd pfd{pc::wake_fd(), POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) > 0) pc::consume_wake();
        }
        return;
    }
    check_resize();
    read_keys();
    if (pc::bios_key_count() > 0 || timeout_ms <= 0) return;
    const int64_t end = now_ns() + int64_t(timeout_ms) * 1000000;
    for (;;) {
        int64_t left = end - now_ns();
        if (left <= 0) return;
        int wait_ms = int((left + 999999) / 1000000);
        if (g_pending) {
            // A paint is due: wake for it when the frame is over.
            int64_t frame_left = g_last_paint + kFrameNs - now_ns();
            int frame_ms = frame_left <= 0 ? 0 : int((frame_left + 999999) / 1000000);
            if (frame_ms < wait_ms) wait_ms = frame_ms;
        }
        pollfd pfd[2] = {{STDIN_FILENO, POLLIN, 0}, {pc::wake_fd(), POLLIN, 0}};
        int r = poll(pfd, 2, wait_ms);
        if (g_pending && now_ns() - g_last_paint >= kFrameNs) refresh(false);
        if (r < 0) {
            if (errno == EINTR) {
                check_resize();
                if (pc::exit_requested()) return;
                continue;
            }
            return;
        }
        if (r == 0) continue;
        if (pfd[1].revents & POLLIN) pc::consume_wake();
        if (pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            read_keys();
            if (pfd[0].revents & (POLLHUP | POLLERR)) {
                // The terminal is gone: nobody can type any more.
                pc::request_exit(128 + SIGHUP);
            }
        }
        return;
    }
}

void Terminal::take_typed_keys() {
    if (g_active) read_keys();
}

void Terminal::bell() {
    if (g_active) beep();
}

void Terminal::suspend() {
    if (!g_active) return;
    def_prog_mode();
    leave_screen();
    g_suspended = true;
    g_in_child = 1;
}

void Terminal::resume() {
    if (!g_suspended) return;
    g_suspended = false;
    g_in_child = 0;
    reset_prog_mode();
    g_active = true;
    g_winch.store(true);  // the child may have left the terminal another size
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        is_term_resized(ws.ws_row, ws.ws_col))
        resizeterm(ws.ws_row, ws.ws_col);
    g_winch.store(false);
    clearok(curscr, TRUE);
    g_full_repaint = true;
    g_shown_cursor = -1;
    g_shown_shape = -1;
    paint(true);
    g_last_paint = now_ns();
    g_pending = false;
}

const char* Terminal::colour_mode() const {
    switch (g_colour_mode) {
        case ColourMode::Vga: return "vga";
        case ColourMode::Xterm256: return "256";
        case ColourMode::Ansi16: return "16";
        case ColourMode::Ansi8: return "8";
        case ColourMode::None: return "none";
    }
    return "none";
}

Terminal* install_terminal(std::string& error) {
    error.clear();
    if (g_terminal) {
        pc::set_front_end(g_terminal);
        return g_terminal;
    }
    std::unique_ptr<Terminal> t(new Terminal());
    if (!t->start(error)) return nullptr;
    g_terminal = t.release();
    pc::set_front_end(g_terminal);
    return g_terminal;
}

Terminal* install_terminal() {
    std::string error;
    Terminal* t = install_terminal(error);
    if (!t) std::cerr << "zemprax: " << error << "\n";
    return t;
}

}  // namespace host
