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
constexpr uint8_t kDefaultAttr = 0x07;
constexpr int kKeyBufferSize = 256;
constexpr int64_t kBellInterval = 250 * 1000000LL;

// The console's state: the video buffer, the cursor, the BIOS keyboard
// buffer, the front end and speaker, and the Crt unit's window, attribute
// and held scan code.
struct Console : Machine::Part {
    static constexpr Machine::PartId kId = Machine::PartId::Console;
    Console() {
        for (int i = 0; i < kCells; ++i) cells[i] = video_word(' ', kDefaultAttr);
    }
    // Cells as words, so that a word store into a cell is one (see video_cells()).
    uint16_t cells[kCells];
    uint8_t* video() { return reinterpret_cast<uint8_t*>(cells); }

    uint8_t cursor_start = 6, cursor_end = 7;
    int cursor_col = 0, cursor_row = 0;

    Keystroke keys[kKeyBufferSize] = {};
    int key_head = 0, key_count = 0;

    FrontEnd* front_end = nullptr;
    bool sound_enabled = true;
    int64_t last_bell = -kBellInterval;

    int win_x1 = 0, win_y1 = 0, win_x2 = kScreenCols - 1, win_y2 = kScreenRows - 1;  // 0-based
    uint8_t attr = kDefaultAttr;
    bool held = false;
    uint8_t held_scan = 0;

    uint8_t* cell(int col0, int row0) { return video() + 2 * (row0 * kScreenCols + col0); }
};

[[gnu::always_inline]] inline Console& con() { return machine().part<Console>(); }

// The adapter's status port (0x3DA, served by the bus) sits on the bus from
// start-up on; a machine reset takes every device off, so the video services
// put it back whenever they are used.
void map_adapter() { map_adapter_status_port(); }

void fill_row(Console& c, int row0, int from_col0, int to_col0, uint8_t attr) {
    uint16_t* const row = c.cells + row0 * kScreenCols;
    const uint16_t blank = video_word(' ', attr);
    for (int col = from_col0; col <= to_col0; ++col) row[col] = blank;
}

void scroll_window_up(Console& c) {
    const int width = c.win_x2 - c.win_x1 + 1;
    // Each row from the one below it (rows of a window never overlap).
    for (int r = c.win_y1; r < c.win_y2; ++r)
        std::memcpy(c.cells + r * kScreenCols + c.win_x1, c.cells + (r + 1) * kScreenCols + c.win_x1, size_t(width) * 2);
    fill_row(c, c.win_y2, c.win_x1, c.win_x2, c.attr);
}

void line_feed(Console& c) {
    if (c.cursor_row < c.win_y2) {
        ++c.cursor_row;
    } else {
        scroll_window_up(c);
    }
}

// The cursor may have been put outside the window by someone else (the BIOS
// position is shared); text output starts again inside it.
void clamp_cursor_to_window(Console& c) {
    if (c.cursor_col < c.win_x1 || c.cursor_col > c.win_x2) c.cursor_col = c.win_x1;
    if (c.cursor_row < c.win_y1) c.cursor_row = c.win_y1;
    if (c.cursor_row > c.win_y2) c.cursor_row = c.win_y2;
}

// The characters that put_char() treats as control codes.
constexpr bool is_control(uint8_t ch) { return ch == 7 || ch == 8 || ch == 10 || ch == 13; }

void put_char(Console& c, uint8_t ch) {
    switch (ch) {
        case 7:
            if (c.front_end) c.front_end->bell();
            return;
        case 8:
            clamp_cursor_to_window(c);
            if (c.cursor_col > c.win_x1) --c.cursor_col;
            return;
        case 10:
            clamp_cursor_to_window(c);
            line_feed(c);
            return;
        case 13:
            clamp_cursor_to_window(c);
            c.cursor_col = c.win_x1;
            return;
        default:
            break;
    }
    clamp_cursor_to_window(c);
    uint8_t* p = c.cell(c.cursor_col, c.cursor_row);
    p[0] = ch;
    p[1] = c.attr;
    if (++c.cursor_col > c.win_x2) {
        c.cursor_col = c.win_x1;
        line_feed(c);
    }
}

}  // namespace

// ---- video ----------------------------------------------------------------------
uint8_t* video_memory() { return con().video(); }

uint8_t* video_segment(uint16_t segment) {
    (void)segment;  // one adapter: 0xB800 and 0xB000 name the same buffer
    return con().video();
}

uint16_t* video_cells(uint16_t segment) {
    (void)segment;
    return con().cells;
}

uint8_t bios_video_mode() {
    map_adapter();
    return 3;
}

void bios_set_cursor_type(uint8_t start, uint8_t end) {
    Console& c = con();
    c.cursor_start = start;
    c.cursor_end = end;
}

uint8_t cursor_start() { return con().cursor_start; }
uint8_t cursor_end() { return con().cursor_end; }
int cursor_col() { return con().cursor_col; }
int cursor_row() { return con().cursor_row; }

void set_cursor_pos(int col0, int row0) {
    Console& c = con();
    c.cursor_col = std::clamp(col0, 0, kScreenCols - 1);
    c.cursor_row = std::clamp(row0, 0, kScreenRows - 1);
}

// ---- BIOS keyboard ----------------------------------------------------------------
// A keyboard test that finds nothing hands the time to the run loop, which
// takes typed keys, paints, runs due events and sleeps when the program has
// nothing to do (pc/run_loop.h).
static bool key_test(KeyTest test) {
    note_keyboard_poll();
    delivery_point();
    Console& c = con();
    if (c.key_count == 0) {
        run_loop().no_key_waiting(test);
        delivery_point();
    }
    return c.key_count > 0;
}

bool bios_key_available() { return key_test(KeyTest::BiosStatus); }

Keystroke bios_key_read() {
    for (;;) {
        delivery_point();
        Console& c = con();
        if (c.key_count > 0) {
            Keystroke k = c.keys[c.key_head];
            c.key_head = (c.key_head + 1) % kKeyBufferSize;
            --c.key_count;
            return k;
        }
        // Nothing typed: the screen as it is now, and no processor time while
        // the user thinks.
        run_loop().wait_for_key();
    }
}

void bios_key_push(Keystroke k) {
    Console& c = con();
    if (c.key_count >= kKeyBufferSize) return;  // a full buffer drops the key, as the BIOS does
    c.keys[(c.key_head + c.key_count) % kKeyBufferSize] = k;
    ++c.key_count;
}

int bios_key_count() { return con().key_count; }

// ---- Crt ------------------------------------------------------------------------
namespace crt {

void window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > kScreenCols || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
    Console& c = con();
    c.win_x1 = x1 - 1;
    c.win_y1 = y1 - 1;
    c.win_x2 = x2 - 1;
    c.win_y2 = y2 - 1;
    c.cursor_col = c.win_x1;
    c.cursor_row = c.win_y1;
}

void clrscr() {
    Console& c = con();
    for (int r = c.win_y1; r <= c.win_y2; ++r) fill_row(c, r, c.win_x1, c.win_x2, c.attr);
    c.cursor_col = c.win_x1;
    c.cursor_row = c.win_y1;
}

void clreol() {
    Console& c = con();
    clamp_cursor_to_window(c);
    fill_row(c, c.cursor_row, c.cursor_col, c.win_x2, c.attr);
}

void gotoxy(int x, int y) {
    if (x < 1 || y < 1) return;
    Console& c = con();
    const int col = c.win_x1 + x - 1;
    const int row = c.win_y1 + y - 1;
    if (col > c.win_x2 || row > c.win_y2) return;
    c.cursor_col = col;
    c.cursor_row = row;
}

int wherex() { return con().cursor_col - con().win_x1 + 1; }
int wherey() { return con().cursor_row - con().win_y1 + 1; }

void textcolor(uint8_t fg) { con().attr = uint8_t((con().attr & 0x70) | (fg & 0x8F)); }
void textbackground(uint8_t bg) { con().attr = uint8_t((con().attr & 0x8F) | ((bg & 0x07) << 4)); }
void highvideo() { con().attr |= 0x08; }
void lowvideo() { con().attr &= uint8_t(~0x08); }
void normvideo() { con().attr = kDefaultAttr; }
uint8_t textattr() { return con().attr; }
void set_textattr(uint8_t attr) { con().attr = attr; }

namespace {

// Any text: control codes, runs that reach the window's right edge, a cursor
// that someone else put outside the window.
[[gnu::noinline]] void write_any(Console& c, std::string_view text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* const end = p + text.size();
    while (p < end) {
        if (is_control(*p)) {
            put_char(c, *p++);
            continue;
        }
        // A run of ordinary characters up to the window's right edge, as
        // put_char() would write them one by one.
        clamp_cursor_to_window(c);
        uint16_t* q = c.cells + c.cursor_row * kScreenCols + c.cursor_col;
        const uint8_t* const stop = p + std::min<ptrdiff_t>(end - p, c.win_x2 - c.cursor_col + 1);
        const uint8_t* const first = p;
        // The attribute's half of every cell made once, kept in a register.
        const uint16_t attr = video_word(0, c.attr);
        while (p < stop && !is_control(*p)) *q++ = uint16_t(attr | video_word(*p++, 0));
        c.cursor_col += int(p - first);
        if (c.cursor_col > c.win_x2) {
            c.cursor_col = c.win_x1;
            line_feed(c);
        }
    }
}

}  // namespace

// The usual text first (a dump's group and its space, a capture's echo):
// ordinary characters that end before the window's right edge, from a cursor
// inside the window. Anything else as write_any() takes it (which writes the
// cells before a control code as they were written here). The link-time
// optimiser puts it in line wherever the program writes: as a call, with the
// console's look-up, it cost a capture's byte about 8 % of its time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // inlinable only where the body is seen (link time)
[[gnu::always_inline]] void write(std::string_view text) {
    Console& c = con();
    const size_t n = text.size();
    if (c.cursor_col >= c.win_x1 && n <= size_t(c.win_x2 - c.cursor_col) && c.cursor_row >= c.win_y1 &&
        c.cursor_row <= c.win_y2) [[likely]] {
        const uint8_t* const p = reinterpret_cast<const uint8_t*>(text.data());
        uint16_t* const q = c.cells + c.cursor_row * kScreenCols + c.cursor_col;
        const uint16_t attr = video_word(0, c.attr);
        size_t i = 0;
        for (; i < n; ++i) {
            const uint8_t ch = p[i];
            if (ch <= 13 && is_control(ch)) [[unlikely]]
                break;
            q[i] = uint16_t(attr | video_word(ch, 0));
        }
        if (i == n) [[likely]] {
            c.cursor_col += int(n);
            return;
        }
    }
    write_any(c, text);
}
#pragma GCC diagnostic pop

void write_char(char ch) { put_char(con(), uint8_t(ch)); }

void writeln(std::string_view text) {
    write(text);
    Console& c = con();
    put_char(c, 13);
    put_char(c, 10);
}

void write_int(long value, int width) {
    Console& c = con();
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad) put_char(c, ' ');
    while (n > 0) put_char(c, uint8_t(digits[--n]));
}

bool keypressed() { return con().held || key_test(KeyTest::Program); }

char readkey() {
    Console& c = con();
    if (c.held) {
        c.held = false;
        return char(c.held_scan);
    }
    Keystroke k = bios_key_read();
    if (k.ch == 0) {
        Console& after = con();
        after.held = true;
        after.held_scan = k.scan;
    }
    return char(k.ch);
}

void delay(unsigned ms) {
    // What was drawn before a pause is on the screen during it.
    if (FrontEnd* fe = con().front_end) fe->refresh(ms >= 16);
    const int64_t end = machine_now() + int64_t(ms) * 1000000;
    for (;;) {
        delivery_point();
        if (machine_now() >= end) break;
        run_loop().sleep(end);
    }
    delivery_point();
}

void sound(unsigned hz) {
    Console& c = con();
    FrontEnd* fe = c.front_end;
    if (!fe) return;
    fe->tone(hz, true);
    if (!c.sound_enabled) return;
    const int64_t now = now_ns();
    if (now - c.last_bell >= kBellInterval) {
        c.last_bell = now;
        fe->bell();
    }
}

void nosound() {
    if (FrontEnd* fe = con().front_end) fe->tone(0, false);
}

void reset() {
    Console& c = con();
    c.win_x1 = 0;
    c.win_y1 = 0;
    c.win_x2 = kScreenCols - 1;
    c.win_y2 = kScreenRows - 1;
    c.attr = kDefaultAttr;
    c.held = false;
    c.held_scan = 0;
    map_adapter();
}

}  // namespace crt

void set_sound_enabled(bool enabled) { con().sound_enabled = enabled; }

// ---- front end ----------------------------------------------------------------
void set_front_end(FrontEnd* fe) {
    con().front_end = fe;
    map_adapter();
}

FrontEnd* front_end() { return con().front_end; }

}  // namespace pc
