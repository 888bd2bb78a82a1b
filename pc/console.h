// The PC's text screen, keyboard and speaker, as BIOS services and as a text
// console in the style of the Turbo Pascal Crt unit. All of it writes the one
// video buffer; a front end (host/) shows that buffer and feeds the keyboard.
#pragma once
#include <bit>
#include <cstdint>
#include <string_view>

namespace pc {

// ---- video -------------------------------------------------------------------
// The 80 x 25 colour text buffer at segment 0xB800: 4000 bytes, character then
// attribute, row-major. Writes are shown by the front end at its next refresh.
constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
uint8_t* video_memory();  // 4000 bytes
// Address of the buffer for a segment (0xB800 colour, 0xB000 monochrome); both
// name the same buffer here, since the machine has one adapter.
uint8_t* video_segment(uint16_t segment);
// The same buffer as 2000 cells of one 16-bit word each, as the adapter takes a
// word access: the character at the lower address, the attribute above it.
uint16_t* video_cells(uint16_t segment);
inline uint16_t video_word(uint8_t ch, uint8_t attribute) {
    if constexpr (std::endian::native == std::endian::little) return uint16_t(ch | attribute << 8);
    return uint16_t(ch << 8 | attribute);
}
uint8_t bios_video_mode();                              // int 10h, AH=0Fh: 3 (colour text)
void bios_set_cursor_type(uint8_t start, uint8_t end);  // int 10h, AH=01h
uint8_t cursor_start();                                 // bit 5 set: cursor hidden
uint8_t cursor_end();
// The hardware cursor position (0-based column and row), moved by the console.
int cursor_col();
int cursor_row();
void set_cursor_pos(int col0, int row0);
// Port 0x3DA, colour adapter status: bit 0 retrace, bit 3 vertical retrace.
// The emulated adapter alternates retrace and display on every read, so the
// retrace waits of a careful writer end after one or two reads.

// ---- BIOS keyboard -----------------------------------------------------------
struct Keystroke {
    uint8_t ch;    // ASCII code, 0 for an extended key
    uint8_t scan;  // scan code
};
bool bios_key_available();        // int 16h, AH=01h (a delivery point)
Keystroke bios_key_read();        // int 16h, AH=00h: waits for a key
void bios_key_push(Keystroke k);  // front ends: a keystroke typed by the user
int bios_key_count();

// ---- text console (Crt) ------------------------------------------------------
namespace crt {
void window(int x1, int y1, int x2, int y2);  // 1-based, whole screen 1,1,80,25
void clrscr();                                // clears the window in the current attribute
void clreol();
void gotoxy(int x, int y);  // window-relative; outside the window: ignored
int wherex();
int wherey();
void textcolor(uint8_t fg);
void textbackground(uint8_t bg);
void highvideo();
void lowvideo();
void normvideo();
uint8_t textattr();
void set_textattr(uint8_t attr);
// Writes at the cursor in the current attribute, with wrap and scroll inside the
// window. 7 sounds the bell, 8 backspace, 10 line feed, 13 carriage return.
void write(std::string_view text);
void write_char(char c);
void writeln(std::string_view text = {});
void write_int(long value, int width = 0);  // right-aligned in width characters
bool keypressed();                          // a delivery point; true while a key is waiting
// Reads one character: an extended key gives 0 and, on the next call, its scan
// code (held by the console, out of reach of the BIOS buffer).
char readkey();
void delay(unsigned ms);
// The speaker: a tone becomes the front end's bell (at most one in a short
// interval) unless sound is off (--sound off); the waits are kept either way.
void sound(unsigned hz);
void nosound();
// Resets the console state (window, attribute, held scan code). For tests.
void reset();
}  // namespace crt

void set_sound_enabled(bool enabled);

// ---- front end ----------------------------------------------------------------
// What shows the video buffer and brings in keys: host/terminal or host/headless.
// The host's run loop (pc/run_loop.h) decides when each is asked; all of it
// on the program's thread.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Shows what changed in the video buffer and the cursor. With force false
    // the front end may leave it for later when it painted less than a frame
    // ago (a paint owed, due at paint_due()). True when the screen or the
    // cursor differs from what the previous refresh found: the program has
    // been drawing since.
    virtual bool refresh(bool force) = 0;
    // When a paint left for later is due (machine time), or kNever.
    virtual int64_t paint_due() const { return INT64_MAX; }
    // Waits until `until` (machine time) at the most for typed input (pushed
    // into the BIOS keyboard buffer) or a wake() of the machine (pc/wait.h),
    // painting what is owed when it is due. Returns at once when keys are
    // waiting. Called when a polling program has had nothing to do.
    virtual void wait_input(int64_t until) = 0;
    // The same where the program itself waits for a key (or for an event):
    // for a front end whose keys come from a script, the point where a
    // script with nothing more to give has ended.
    virtual void wait_key(int64_t until) { wait_input(until); }
    // Moves what the user has typed so far into the BIOS keyboard buffer without
    // waiting, as the PC's keyboard interrupt does, so that a flush of the buffer
    // reaches it. A script-fed front end does nothing here.
    virtual void take_typed_keys() {}
    virtual void bell() = 0;
    virtual void tone(unsigned hz, bool on) {
        (void)hz;
        (void)on;
    }
    // Hands the terminal to a child program and takes it back (with a repaint).
    virtual void suspend() = 0;
    virtual void resume() = 0;
};
void set_front_end(FrontEnd* front_end);
FrontEnd* front_end();

}  // namespace pc
