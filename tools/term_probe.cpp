// A small program on the terminal front end: draws a known screen (box
// drawing, shades, arrows, the sixteen colours, a cursor shape) and shows each
// key it reads as its character and scan code in hexadecimal, one per line.
//
//   term_probe [--cursor off|small|big] [--exit-key C] [--exit-code N]
//              [--crash-key C] [--shell-key C] [--flush-key C] [--pid-file PATH] [--poll yes]
//
// The shell key hands the terminal to a child (a shell command that prints a
// line and waits a second) and takes it back, with a full repaint. The flush
// key waits a second and then empties the keyboard buffer, as a command does
// before it starts: what was typed meanwhile is thrown away.
// With --poll the keys are waited for in a keypressed() loop, as a receive
// loop waits, instead of in the BIOS key wait.
// The exit key ends the program with the exit code (after the orderly end of
// every way out); the crash key makes it abort, to see the terminal restored.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/terminal.h"
#include "pc/console.h"
#include "pc/machine.h"

namespace {

void put(int x, int y, const char* s, uint8_t attr) {
    uint8_t* v = pc::video_memory();
    for (int i = 0; s[i] && x + i <= pc::kScreenCols; ++i) {
        uint8_t* cell = v + 2 * ((y - 1) * pc::kScreenCols + (x - 1 + i));
        cell[0] = uint8_t(s[i]);
        cell[1] = attr;
    }
}

void draw() {
    pc::crt::set_textattr(0x07);
    pc::crt::clrscr();
    put(1, 1, "TERM PROBE", 0x0F);
    // Box drawing and shades: a double frame, light/medium/dark shade, full and
    // half blocks, arrows, the smiling face.
    put(1, 2, "\xC9\xCD\xBB\xBA\xC8\xBC \xB0\xB1\xB2\xDB\xDC \x10\x18\x19 \x01 \x82", 0x07);
    // The sixteen colours: a letter per foreground on black, then a blank per background.
    for (int c = 0; c < 16; ++c) {
        char s[2] = {char("0123456789ABCDEF"[c]), 0};
        put(1 + c, 3, s, uint8_t(c));
        put(20 + c, 3, " ", uint8_t(c << 4));
    }
    put(1, 4, "keys:", 0x07);
}

}  // namespace

int main(int argc, char** argv) {
    const char* cursor = "off";
    int exit_key = 'q';
    int exit_code = 0;
    int crash_key = -1;
    int shell_key = -1;
    int flush_key = -1;
    const char* pid_file = nullptr;
    bool poll = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--cursor")) cursor = argv[i + 1];
        else if (!std::strcmp(argv[i], "--exit-key")) exit_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--exit-code")) exit_code = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--crash-key")) crash_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--shell-key")) shell_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--flush-key")) flush_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--pid-file")) pid_file = argv[i + 1];
        else if (!std::strcmp(argv[i], "--poll")) poll = !std::strcmp(argv[i + 1], "yes");
    }
    std::string error;
    if (!host::install_terminal(error)) {
        std::fprintf(stderr, "term_probe: %s\n", error.c_str());
        return 2;
    }
    if (pid_file) {
        if (FILE* f = std::fopen(pid_file, "w")) {
            std::fprintf(f, "%d\n", int(getpid()));
            std::fclose(f);
        }
    }
    draw();
    if (!std::strcmp(cursor, "small")) pc::bios_set_cursor_type(6, 7);
    else if (!std::strcmp(cursor, "big")) pc::bios_set_cursor_type(0, 7);
    else pc::bios_set_cursor_type(0x20, 0x20);

    pc::crt::window(1, 5, 40, 25);
    int count = 0;
    for (;;) {
        if (poll)
            while (!pc::crt::keypressed()) {
            }
        pc::Keystroke k = pc::bios_key_read();
        char line[32];
        std::snprintf(line, sizeof line, "%02X %02X", k.ch, k.scan);
        pc::crt::writeln(line);
        ++count;
        char status[64];
        std::snprintf(status, sizeof status, "count=%d last=%s   ", count, line);
        put(41, 1, status, 0x07);
        if (k.ch == exit_key && exit_key != 0) break;
        if (k.ch == crash_key && crash_key > 0) std::abort();
        if (k.ch == flush_key && flush_key > 0) {
            put(41, 2, "flushing", 0x07);
            pc::crt::delay(1000);
            while (pc::bios_key_available()) pc::bios_key_read();
            put(41, 2, "flushed ", 0x07);
        }
        if (k.ch == shell_key && shell_key > 0) {
            pc::front_end()->suspend();
            int rc = std::system("printf 'child has the terminal\\n'; sleep 1");
            (void)rc;
            pc::front_end()->resume();
        }
    }
    pc::run_exit_hooks();
    return exit_code;
}
