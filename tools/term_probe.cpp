// A small program on the terminal front end: draws a known screen (box
// drawing, shades, arrows, the sixteen colours, a cursor shape) and shows each
// key it reads as its character and scan code in hexadecimal, one per line.
//
//   term_probe [--cursor off|small|big] [--exit-key C] [--exit-code N]
//              [--crash-key C] [--shell-key C] [--flush-key C] [--notice-key C]
//              [--pid-file PATH] [--poll yes]
//
// The shell key hands the terminal to a child (a shell command that prints a
// line and waits a second) and takes it back, with a full repaint. The flush
// key waits a second and then empties the keyboard buffer, as a command does
// before it starts: what was typed meanwhile is thrown away.
// With --poll the keys are waited for in a keypressed() loop, as a receive
// loop waits, instead of in the BIOS key wait.
// The exit key ends the program with the exit code (after the orderly end of
// every way out); the crash key makes it abort, to see the terminal restored.
// The notice key counts a lost byte, so that the window title tells of it.
//
//   term_probe --app [--dump PATH] [HOST OPTIONS...]
//
// runs the real program on the terminal front end, as zemprax does, and after
// every call of the front end in which the PC screen or cursor changed writes
// them to PATH (replaced whole, by a rename): "ZSCR", a 32-bit count of the
// changes, the 4000 bytes of video memory, then the cursor's kind (0 hidden,
// 1 underline, 2 block), row and column (0-based). A test compares that with
// what a terminal emulator shows.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/terminal.h"
#include "pc/console.h"
#include "pc/machine.h"
#include "host/notices.h"
#include "shell/zemprax.h"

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

// The front end as the program sees it, passing every call on to the terminal
// and recording the screen after each.
class Recorder : public pc::FrontEnd {
public:
    Recorder(pc::FrontEnd& inner, std::string path) : inner_(inner), path_(std::move(path)) {}
    bool refresh(bool force) override {
        const bool changed = inner_.refresh(force);
        record();
        return changed;
    }
    int64_t paint_due() const override { return inner_.paint_due(); }
    void wait_input(int64_t until) override {
        inner_.wait_input(until);
        record();
    }
    void wait_key(int64_t until) override {
        inner_.wait_key(until);
        record();
    }
    void take_typed_keys() override { inner_.take_typed_keys(); }
    void bell() override { inner_.bell(); }
    void tone(unsigned hz, bool on) override { inner_.tone(hz, on); }
    void suspend() override {
        record();
        inner_.suspend();
    }
    void resume() override {
        inner_.resume();
        record();
    }

private:
    void record() {
        uint8_t now[4003];
        std::memcpy(now, pc::video_memory(), 4000);
        const host::term::PcCursor cursor = host::term::PcCursor::now();
        now[4000] = uint8_t(cursor.kind);
        now[4001] = uint8_t(cursor.row);
        now[4002] = uint8_t(cursor.col);
        if (count_ > 0 && std::memcmp(now, last_, sizeof now) == 0) return;
        std::memcpy(last_, now, sizeof now);
        ++count_;
        const std::string tmp = path_ + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            const uint32_t n = count_;
            std::fwrite("ZSCR", 1, 4, f);
            std::fwrite(&n, sizeof n, 1, f);
            std::fwrite(now, 1, sizeof now, f);
            std::fclose(f);
            std::rename(tmp.c_str(), path_.c_str());
        }
    }
    pc::FrontEnd& inner_;
    std::string path_;
    uint8_t last_[4003] = {};
    uint32_t count_ = 0;
};

int run_app(int argc, char** argv) {
    std::string dump;
    std::vector<char*> args = {argv[0]};
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dump") && i + 1 < argc)
            dump = argv[++i];
        else
            args.push_back(argv[i]);
    }
    host::Options options;
    if (int code = host::parse_options(int(args.size()), args.data(), options); code >= 0) return code;
    std::string error;
    if (!host::boot(options, error)) {
        std::fprintf(stderr, "term_probe: %s\n", error.c_str());
        host::shutdown();
        return 2;
    }
    host::Terminal* terminal = host::install_terminal(error);
    if (!terminal) {
        std::fprintf(stderr, "term_probe: %s\n", error.c_str());
        host::shutdown();
        return 2;
    }
    std::unique_ptr<Recorder> recorder;
    if (!dump.empty()) {
        recorder = std::make_unique<Recorder>(*terminal, dump);
        pc::set_front_end(recorder.get());
    }
    const int code = ZEMPRAX();
    pc::run_exit_hooks();
    host::shutdown();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "--app")) return run_app(argc, argv);
    const char* cursor = "off";
    int exit_key = 'q';
    int exit_code = 0;
    int crash_key = -1;
    int shell_key = -1;
    int flush_key = -1;
    int notice_key = -1;
    const char* pid_file = nullptr;
    bool poll = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--cursor"))
            cursor = argv[i + 1];
        else if (!std::strcmp(argv[i], "--exit-key"))
            exit_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--exit-code"))
            exit_code = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--crash-key"))
            crash_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--shell-key"))
            shell_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--flush-key"))
            flush_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--notice-key"))
            notice_key = uint8_t(argv[i + 1][0]);
        else if (!std::strcmp(argv[i], "--pid-file"))
            pid_file = argv[i + 1];
        else if (!std::strcmp(argv[i], "--poll"))
            poll = !std::strcmp(argv[i + 1], "yes");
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
    if (!std::strcmp(cursor, "small"))
        pc::bios_set_cursor_type(6, 7);
    else if (!std::strcmp(cursor, "big"))
        pc::bios_set_cursor_type(0, 7);
    else
        pc::bios_set_cursor_type(0x20, 0x20);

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
        if (k.ch == notice_key && notice_key > 0) host::notices::add_loss(host::notices::Loss::InputOverflow, 1);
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
