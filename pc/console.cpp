// The PC's text screen, keyboard and speaker: the video buffer, the BIOS video
// and keyboard services, the colour adapter's status port, and the Crt-style
// text console on top of them. Everything here belongs to the program's own
// thread; host threads reach the keyboard only through the front end, which
// pushes keys from the program's thread while it waits.
#include "pc/console.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pc/events.h"
#include "pc/host_clock.h"
#include "pc/machine.h"
#include "pc/run_loop.h"

namespace pc {
namespace {

constexpr int kCells = kScreenCols * kScreenRows;
constexpr int kVideoBytes = kCells * 2;
constexpr uint8_t kDefaultAttr = 0x07;

// ---- video ----------------------------------------------------------------------
// Cells as words, so that a word store into a cell is one (see video_cells()).
uint16_t g_video_cells[kCells];
uint8_t* const g_video = reinterpret_cast<uint8_t*>(g_video_cells);
bool g_video_ready = false;

void init_video() {
    for (int i = 0; i < kCells; ++i) {
        g_video[2 * i] = ' ';
        g_video[2 * i + 1] = kDefaultAttr;
    }
    g_video_ready = true;
}

struct VideoInit {
    VideoInit() {
        if (!g_video_ready) init_video();
    }
} g_video_init;

uint8_t g_cursor_start = 6;
uint8_t g_cursor_end = 7;
int g_cursor_col = 0;
int g_cursor_row = 0;

// The adapter's status port (0x3DA, served by the bus) sits on the bus from
// start-up on; a machine reset takes every device off, so the video services
// put it back whenever they are used.
void map_adapter() { map_adapter_status_port(); }

struct AdapterInit {
    AdapterInit() { map_adapter(); }
} g_adapter_init;

// ---- keyboard -------------------------------------------------------------------
constexpr int kKeyBufferSize = 256;
Keystroke g_keys[kKeyBufferSize];
int g_key_head = 0;
int g_key_count = 0;

// ---- front end and speaker --------------------------------------------------------
FrontEnd* g_front_end = nullptr;
bool g_sound_enabled = true;
constexpr int64_t kBellInterval = 250 * 1000000LL;
int64_t g_last_bell = -kBellInterval;

// ---- Crt ------------------------------------------------------------------------
int g_win_x1 = 0, g_win_y1 = 0, g_win_x2 = kScreenCols - 1, g_win_y2 = kScreenRows - 1;  // 0-based
uint8_t g_attr = kDefaultAttr;
bool g_held = false;
uint8_t g_held_scan = 0;

uint8_t* cell(int col0, int row0) { return g_video + 2 * (row0 * kScreenCols + col0); }

void fill_row(int row0, int from_col0, int to_col0, uint8_t attr) {
    for (int c = from_col0; c <= to_col0; ++c) {
        uint8_t* p = cell(c, row0);
        p[0] = ' ';
        p[1] = attr;
    }
}

void scroll_window_up() {
    const int width = g_win_x2 - g_win_x1 + 1;
    for (int r = g_win_y1; r < g_win_y2; ++r) std::memmove(cell(g_win_x1, r), cell(g_win_x1, r + 1), size_t(width) * 2);
    fill_row(g_win_y2, g_win_x1, g_win_x2, g_attr);
}

void line_feed() {
    if (g_cursor_row < g_win_y2) {
        ++g_cursor_row;
    } else {
        scroll_window_up();
    }
}

// The cursor may have been put outside the window by someone else (the BIOS
// position is shared); text output starts again inside it.
void clamp_cursor_to_window() {
    if (g_cursor_col < g_win_x1 || g_cursor_col > g_win_x2) g_cursor_col = g_win_x1;
    if (g_cursor_row < g_win_y1) g_cursor_row = g_win_y1;
    if (g_cursor_row > g_win_y2) g_cursor_row = g_win_y2;
}

// The characters that put_char() treats as control codes.
constexpr bool is_control(uint8_t c) { return c == 7 || c == 8 || c == 10 || c == 13; }

void put_char(uint8_t c) {
    switch (c) {
        case 7:
            if (g_front_end) g_front_end->bell();
            return;
        case 8:
            clamp_cursor_to_window();
            if (g_cursor_col > g_win_x1) --g_cursor_col;
            return;
        case 10:
            clamp_cursor_to_window();
            line_feed();
            return;
        case 13:
            clamp_cursor_to_window();
            g_cursor_col = g_win_x1;
            return;
        default:
            break;
    }
    clamp_cursor_to_window();
    uint8_t* p = cell(g_cursor_col, g_cursor_row);
    p[0] = c;
    p[1] = g_attr;
    if (++g_cursor_col > g_win_x2) {
        g_cursor_col = g_win_x1;
        line_feed();
    }
}

}  // namespace

// ---- video ----------------------------------------------------------------------
uint8_t* video_memory() { return g_video; }

uint8_t* video_segment(uint16_t segment) {
    (void)segment;  // one adapter: 0xB800 and 0xB000 name the same buffer
    return g_video;
}

uint16_t* video_cells(uint16_t segment) {
    (void)segment;
    return g_video_cells;
}

uint8_t bios_video_mode() {
    map_adapter();
    return 3;
}

void bios_set_cursor_type(uint8_t start, uint8_t end) {
    g_cursor_start = start;
    g_cursor_end = end;
}

uint8_t cursor_start() { return g_cursor_start; }
uint8_t cursor_end() { return g_cursor_end; }
int cursor_col() { return g_cursor_col; }
int cursor_row() { return g_cursor_row; }

void set_cursor_pos(int col0, int row0) {
    if (col0 < 0) col0 = 0;
    if (col0 >= kScreenCols) col0 = kScreenCols - 1;
    if (row0 < 0) row0 = 0;
    if (row0 >= kScreenRows) row0 = kScreenRows - 1;
    g_cursor_col = col0;
    g_cursor_row = row0;
}

// ---- BIOS keyboard ----------------------------------------------------------------
// A keyboard test that finds nothing hands the time to the run loop, which
// takes typed keys, paints, runs due events and sleeps when the program has
// nothing to do (pc/run_loop.h).
static bool key_test(bool asks) {
    note_keyboard_poll();
    delivery_point();
    if (g_key_count == 0) {
        run_loop().keyboard_idle(asks);
        delivery_point();
    }
    return g_key_count > 0;
}

bool bios_key_available() { return key_test(false); }

Keystroke bios_key_read() {
    for (;;) {
        delivery_point();
        if (g_key_count > 0) {
            Keystroke k = g_keys[g_key_head];
            g_key_head = (g_key_head + 1) % kKeyBufferSize;
            --g_key_count;
            return k;
        }
        // Nothing typed: the screen as it is now, and no processor time while
        // the user thinks.
        run_loop().wait_for_key();
    }
}

void bios_key_push(Keystroke k) {
    if (g_key_count >= kKeyBufferSize) return;  // a full buffer drops the key, as the BIOS does
    g_keys[(g_key_head + g_key_count) % kKeyBufferSize] = k;
    ++g_key_count;
}

int bios_key_count() { return g_key_count; }

// ---- Crt ------------------------------------------------------------------------
namespace crt {

void window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > kScreenCols || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
    g_win_x1 = x1 - 1;
    g_win_y1 = y1 - 1;
    g_win_x2 = x2 - 1;
    g_win_y2 = y2 - 1;
    g_cursor_col = g_win_x1;
    g_cursor_row = g_win_y1;
}

void clrscr() {
    for (int r = g_win_y1; r <= g_win_y2; ++r) fill_row(r, g_win_x1, g_win_x2, g_attr);
    g_cursor_col = g_win_x1;
    g_cursor_row = g_win_y1;
}

void clreol() {
    clamp_cursor_to_window();
    fill_row(g_cursor_row, g_cursor_col, g_win_x2, g_attr);
}

void gotoxy(int x, int y) {
    if (x < 1 || y < 1) return;
    const int col = g_win_x1 + x - 1;
    const int row = g_win_y1 + y - 1;
    if (col > g_win_x2 || row > g_win_y2) return;
    g_cursor_col = col;
    g_cursor_row = row;
}

int wherex() { return g_cursor_col - g_win_x1 + 1; }
int wherey() { return g_cursor_row - g_win_y1 + 1; }

void textcolor(uint8_t fg) { g_attr = uint8_t((g_attr & 0x70) | (fg & 0x8F)); }
void textbackground(uint8_t bg) { g_attr = uint8_t((g_attr & 0x8F) | ((bg & 0x07) << 4)); }
void highvideo() { g_attr |= 0x08; }
void lowvideo() { g_attr &= uint8_t(~0x08); }
void normvideo() { g_attr = kDefaultAttr; }
uint8_t textattr() { return g_attr; }
void set_textattr(uint8_t attr) { g_attr = attr; }

void write(std::string_view text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = p + text.size();
    while (p < end) {
        if (is_control(*p)) {
            put_char(*p++);
            continue;
        }
        // A run of ordinary characters up to the window's right edge, as
        // put_char() would write them one by one.
        clamp_cursor_to_window();
        uint16_t* q = g_video_cells + g_cursor_row * kScreenCols + g_cursor_col;
        const uint8_t* const stop = p + std::min<ptrdiff_t>(end - p, g_win_x2 - g_cursor_col + 1);
        const uint8_t* const first = p;
        const uint8_t attr = g_attr;
        while (p < stop && !is_control(*p)) *q++ = video_word(*p++, attr);
        g_cursor_col += int(p - first);
        if (g_cursor_col > g_win_x2) {
            g_cursor_col = g_win_x1;
            line_feed();
        }
    }
}

void write_char(char c) { put_char(uint8_t(c)); }

void writeln(std::string_view text) {
    write(text);
    put_char(13);
    put_char(10);
}

void write_int(long value, int width) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad) put_char(' ');
    while (n > 0) put_char(uint8_t(digits[--n]));
}

bool keypressed() { return g_held || key_test(true); }

char readkey() {
    if (g_held) {
        g_held = false;
        return char(g_held_scan);
    }
    Keystroke k = bios_key_read();
    if (k.ch == 0) {
        g_held = true;
        g_held_scan = k.scan;
    }
    return char(k.ch);
}

void delay(unsigned ms) {
    // What was drawn before a pause is on the screen during it.
    if (g_front_end) g_front_end->refresh(ms >= 16);
    const int64_t end = machine_now() + int64_t(ms) * 1000000;
    for (;;) {
        delivery_point();
        if (machine_now() >= end) break;
        run_loop().sleep(end);
    }
    delivery_point();
}

void sound(unsigned hz) {
    FrontEnd* fe = g_front_end;
    if (!fe) return;
    fe->tone(hz, true);
    if (!g_sound_enabled) return;
    const int64_t now = now_ns();
    if (now - g_last_bell >= kBellInterval) {
        g_last_bell = now;
        fe->bell();
    }
}

void nosound() {
    if (g_front_end) g_front_end->tone(0, false);
}

void reset() {
    g_win_x1 = 0;
    g_win_y1 = 0;
    g_win_x2 = kScreenCols - 1;
    g_win_y2 = kScreenRows - 1;
    g_attr = kDefaultAttr;
    g_held = false;
    g_held_scan = 0;
    map_adapter();
}

}  // namespace crt

void set_sound_enabled(bool enabled) { g_sound_enabled = enabled; }

// ---- front end ----------------------------------------------------------------
void set_front_end(FrontEnd* fe) {
    g_front_end = fe;
    map_adapter();
}

FrontEnd* front_end() { return g_front_end; }

}  // namespace pc
