#!/usr/bin/env python3
"""The terminal shows exactly the program's screen.

Runs the real program on the terminal front end (term_probe --app, which also
writes the PC's video memory and cursor after every change) in a
pseudo-terminal read by a terminal emulator (pyte), and after every step of a
script compares the emulator's screen with the video memory cell by cell: the
character, its colours, bold and reverse, and the cursor.

    terminal_screens.py PATH/TO/term_probe [long|short] TERM...

"long" runs the whole script (menus, a capture that scrolls, a compare with
40 differences, viewer paging, the OS shell and back, resizes); "short" the
start, the menus, a line editor, the viewer and a resize. Each TERM is a
terminal type the program is started with.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

import pyte
from pyte import graphics

PROBE = os.path.abspath(sys.argv[1])
MODE = sys.argv[2]
TERMS = sys.argv[3:]

# How each terminal type shows the PC colours: the VGA colours put in at 16..31
# (where the palette can be changed and put back), the nearest of the 256,
# eight colours with bold, or reverse and bold alone.
COLOUR_MODE = {
    "xterm-256color": "vga", "rxvt-unicode-256color": "256", "tmux-256color": "256",
    "screen-256color": "256", "xterm": "8", "xterm-color": "8", "screen": "8", "linux": "8",
    "vt100": "none", "vt220": "none",
}
# Types whose window title the program sets (the others have none).
TITLED = {"xterm-256color", "rxvt-unicode-256color", "tmux-256color", "screen-256color", "xterm",
          "xterm-color", "screen"}
# Types without a way to hide the cursor.
NO_CIVIS = {"vt100", "xterm-color"}

VGA = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
       (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
       (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
       (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]

# Code page 437 as the PC shows it (the control codes are glyphs too).
LOW = ("\u0020\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
       "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")
GLYPH = [LOW[c] if c < 32 else ("\u2302" if c == 0x7F else bytes([c]).decode("cp437")) for c in range(256)]


def nearest_256(rgb):
    """The colour of the 256 (above the first sixteen) nearest to rgb, weighted 3:4:2."""
    best, best_i = None, 16
    for i in range(16, 256):
        if i < 232:
            n = i - 16
            comp = [0 if v == 0 else 55 + 40 * v for v in (n // 36, (n // 6) % 6, n % 6)]
        else:
            comp = [8 + 10 * (i - 232)] * 3
        d = 3 * (comp[0] - rgb[0]) ** 2 + 4 * (comp[1] - rgb[1]) ** 2 + 2 * (comp[2] - rgb[2]) ** 2
        if best is None or d < best:
            best, best_i = d, i
    return best_i


NEAREST = [nearest_256(c) for c in VGA]


def colour_name(n):
    """pyte's name for terminal colour n as setaf sends it."""
    if n < 8:
        return ANSI_NAMES[n]
    r, g, b = graphics.FG_BG_256[n] if isinstance(graphics.FG_BG_256[n], tuple) else (None,) * 3
    return graphics.FG_BG_256[n] if r is None else "%02x%02x%02x" % (r, g, b)


def expected_style(mode, attr):
    """(fg, bg, bold, reverse) in pyte's terms for a PC attribute."""
    fg, bg = attr & 15, attr >> 4
    if mode == "vga":
        return colour_name(16 + fg), colour_name(16 + bg), False, False
    if mode == "256":
        return colour_name(NEAREST[fg]), colour_name(NEAREST[bg]), False, False
    if mode == "8":
        base = bg & 7
        if not fg & 8 and bg & 8 and (fg & 7) == base:
            base = 7 if base == 0 else 0
        return ANSI_NAMES[PC_TO_ANSI[fg & 7]], ANSI_NAMES[PC_TO_ANSI[base]], bool(fg & 8), False
    return "default", "default", bool(fg & 8), bg == 7 or bg >= 9


class Failure(Exception):
    pass


class Session:
    """The program in a pseudo-terminal, read by pyte."""

    def __init__(self, term, work, rows=25, cols=80):
        self.term = term
        self.mode = COLOUR_MODE[term]
        self.dump_path = os.path.join(work, "screen.dump")
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self.rows, self.cols = rows, cols
        env = dict(os.environ, TERM=term, COMSPEC="/bin/sh", PS1="ZSHELL$ ", ENV="")
        for v in ("LINES", "COLUMNS", "TMUX"):
            env.pop(v, None)
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.chdir(work)
            os.execve(PROBE, [PROBE, "--app", "--dump", self.dump_path, "--midi", "sim",
                              "--sound", "off", "--lpt1", "none", "--drive", "C=" + work], env)
        self.pid, self.fd = pid, fd
        self.status = None

    def pump(self, timeout):
        """Feeds what the program writes to the emulator; True when anything came."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.reap()
            time.sleep(timeout)
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def reap(self):
        if self.status is None:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(st)
        return self.status

    def dump(self):
        try:
            with open(self.dump_path, "rb") as f:
                d = f.read()
        except FileNotFoundError:
            return None
        if len(d) != 4 + 4 + 4003 or d[:4] != b"ZSCR":
            return None
        return d

    def settle(self, quiet=0.25, limit=20.0):
        """Waits until the program has drawn everything: nothing written and the
        screen unchanged for `quiet` seconds."""
        end = time.time() + limit
        last = self.dump()
        still_since = time.time()
        while time.time() < end:
            if self.pump(0.05):
                still_since = time.time()
            d = self.dump()
            if d != last:
                last, still_since = d, time.time()
            if time.time() - still_since >= quiet and d is not None:
                return d
            if self.reap() is not None:
                return d
        raise Failure("the screen did not settle within %.0f s" % limit)

    def send(self, data):
        os.write(self.fd, data.encode() if isinstance(data, str) else data)

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.screen.resize(rows, cols)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def text(self):
        return "\n".join(self.screen.display)

    def wait_text(self, needle, limit=15.0):
        end = time.time() + limit
        while time.time() < end:
            if needle in self.text():
                return
            self.pump(0.05)
        raise Failure("'%s' never showed up:\n%s" % (needle, self.text()))

    def compare(self, step):
        """The emulator's screen against the program's video memory."""
        d = self.settle()
        if d is None:
            raise Failure("%s: no screen recorded" % step)
        video, kind, crow, ccol = d[8:4008], d[4008], d[4009], d[4010]
        bad = []
        for y in range(25):
            line = self.screen.buffer[y]
            for x in range(80):
                ch, attr = video[2 * (y * 80 + x)], video[2 * (y * 80 + x) + 1]
                cell = line[x]
                want = (GLYPH[ch],) + expected_style(self.mode, attr)
                got = (cell.data, cell.fg, cell.bg, cell.bold, cell.reverse)
                if want != got:
                    bad.append("row %d col %d: want %r got %r" % (y + 1, x + 1, want, got))
        for y in range(self.rows):  # beyond the PC screen: blank
            for x in range(self.cols):
                if y < 25 and x < 80:
                    continue
                cell = self.screen.buffer[y][x]
                if cell.data != " " or cell.bg != "default":
                    bad.append("row %d col %d beyond the screen: %r" % (y + 1, x + 1, cell))
                    break
        cur = self.screen.cursor
        if kind:
            if cur.hidden:
                bad.append("cursor hidden, the PC shows it at row %d col %d" % (crow + 1, ccol + 1))
            elif (cur.y, cur.x) != (crow, ccol):
                bad.append("cursor at row %d col %d, the PC has it at row %d col %d"
                           % (cur.y + 1, cur.x + 1, crow + 1, ccol + 1))
        elif self.term not in NO_CIVIS and not cur.hidden:
            bad.append("cursor shown, the PC hides it")
        if bad:
            pc_rows = [bytes(video[2 * 80 * y:2 * 80 * (y + 1):2]).decode("cp437") for y in range(25)]
            raise Failure("%s [%s]: %d cells differ:\n  %s\n---- terminal ----\n%s\n---- program ----\n%s"
                          % (step, self.term, len(bad), "\n  ".join(bad[:12]), self.text(),
                             "\n".join(pc_rows)))

    def step(self, name, keys=None, check=True):
        """Types keys (one at a time, each given time to be read on its own) and
        compares the screens."""
        if keys:
            for k in keys if isinstance(keys, list) else [keys]:
                self.send(k)
                self.settle(quiet=0.1)
        if check:
            self.compare(name)

    def end(self, limit=15.0):
        end = time.time() + limit
        while time.time() < end and self.reap() is None:
            self.pump(0.05)
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            raise Failure("the program did not end")
        while self.pump(0.01):
            pass
        return self.status

    def kill(self):
        if self.reap() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
PGUP, PGDN, HOME, END, ESC, ENTER = "\x1b[5~", "\x1b[6~", "\x1b[H", "\x1b[F", "\x1b", "\r"


def hex_line(values):
    return "".join("%02X " % (v & 0xFF) for v in values) + "\r"


def make_files(work):
    # A file the viewer pages through: 2,000 lines of sixteen groups.
    with open(os.path.join(work, "MIDIFILE.HEX"), "w", newline="") as f:
        for i in range(2000):
            f.write(hex_line(range(i, i + 16)))
    # Two files of 1,000 groups that differ in 40 of them.
    one = [i * 7 for i in range(1000)]
    two = list(one)
    for k in range(40):
        two[k * 23 + 5] += 1
    for name, groups in (("ONE.HEX", one), ("TWO.HEX", two)):
        with open(os.path.join(work, name), "w", newline="") as f:
            for i in range(0, len(groups), 16):
                f.write(hex_line(groups[i:i + 16]))


def script(s, long):
    s.step("title screen")
    s.step("General Midi pull-down", "g")
    s.step("down", DOWN)
    s.step("down again", DOWN)
    s.step("pull-down closed", ESC)
    s.step("Print on the bar", RIGHT)
    s.step("Print pull-down", ENTER)
    s.step("Adjust", [DOWN, ENTER])
    s.step("back to the bar", [ESC, ESC, LEFT])

    # The viewer: a line editor with its cursor, then pages.
    s.step("viewer's name field", ["g", "h"])
    s.step("viewer's first page", ENTER)
    s.step("next page", PGDN)
    if long:
        s.step("and the next", PGDN)
        s.step("last page", END)
        s.step("previous page", PGUP)
        s.step("first page", HOME)
    s.step("viewer ended", ESC)

    if long:
        # A System Exclusive message sent and the answer captured: the capture
        # window scrolls as the 272 bytes of the dump arrive.
        s.step("message editor", ["g", "s"])
        s.step("message edited", [ENTER] * 10)
        s.step("overwrite question", ENTER)
        s.send("y")
        s.wait_text("Press any key to stop")
        s.step("capture")
        s.step("capture stopped", " ")
        s.step("view offer answered", "y")
        s.step("viewer of the capture", PGDN)
        s.step("viewer of the capture ended", ESC)

        # The compare: forty differences scroll the whole screen.
        s.step("compare: first name", ["g", "c"] + list("C:\\ONE.HEX"))
        s.step("compare: second name", [ENTER] + list("C:\\TWO.HEX"))
        s.step("compare: forty differences", ENTER)
        s.wait_text("Total errors = 40")
        s.step("compare: forty differences, at rest")
        s.step("compare ended", " ")

        # The OS shell and back.
        s.step("OS shell", ["g", "o"], check=False)
        s.wait_text("ZSHELL$")
        s.send("echo from the shell\r")
        s.wait_text("from the shell")
        s.send("exit\r")
        s.wait_text("OS Shell")
        s.step("back from the shell")

    # Resizes: larger (the screen at the top left), too small (a notice), back.
    s.resize(30, 100)
    s.step("larger terminal")
    s.resize(20, 60)
    s.settle()
    if "needs a terminal of 80 x 25" not in s.text():
        raise Failure("no notice on a terminal too small:\n" + s.text())
    s.resize(25, 80)
    s.step("back to 80 x 25")
    s.step("pull-down after the resizes", "g")


def run(term, long):
    work = tempfile.mkdtemp(prefix="zemprax-screens-")
    s = None
    try:
        make_files(work)
        s = Session(term, work)
        script(s, long)
        title = s.screen.title
        if term in TITLED and title != "Zemprax":
            raise Failure("[%s] window title %r, expected 'Zemprax'" % (term, title))
        if term not in TITLED and title:
            raise Failure("[%s] a title %r sent to a terminal without one" % (term, title))
        s.send("q")
        status = s.end()
        if status != 0:
            raise Failure("[%s] exit status %s" % (term, status))
        # Full-screen mode left: the rendition back to normal, the cursor shown.
        if s.screen.cursor.hidden:
            raise Failure("[%s] cursor left hidden" % term)
        if s.screen.cursor.attrs.bg != "default" or s.screen.cursor.attrs.reverse:
            raise Failure("[%s] colours left set: %r" % (term, s.screen.cursor.attrs))
        return None
    except Failure as e:
        return str(e)
    finally:
        if s:
            s.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    failures = 0
    for term in TERMS:
        start = time.time()
        err = run(term, MODE == "long")
        if err:
            failures += 1
            print("FAIL " + err)
        else:
            print("ok   %s (%.1f s)" % (term, time.time() - start))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
