#!/usr/bin/env python3
"""The terminal shows exactly the program's screen.

Runs the real program on the terminal front end (term_probe --app, which also
writes the PC's video memory and cursor after every change) on a terminal
emulator, and after every step of a script compares the emulator's screen with
the video memory cell by cell: the character, its colours, bold and reverse,
and the cursor.

    terminal_screens.py PATH/TO/term_probe long|short pyte|pyte-latin1|tmux TERM...

"long" runs the whole script (menus, a capture that scrolls, a compare with
40 differences, viewer paging, the OS shell and back, resizes); "short" the
start, the menus, a line editor, the viewer and resizes. The emulator is pyte
on a pseudo-terminal (fed every byte; pyte-latin1: the program under an ISO
8859-1 locale, which gets ASCII and line drawing) or tmux (read back with
capture-pane).
Each TERM is a terminal type the program is started with.
"""
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pyte
from pyte import graphics

PROBE = os.path.abspath(sys.argv[1])
MODE = sys.argv[2]
EMULATOR = sys.argv[3]
TERMS = sys.argv[4:]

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

# Under a locale whose character set is not UTF-8: ASCII, and the terminal's
# line-drawing set for frames, shades, blocks, arrows and a few signs (shown
# as the VT100 draws them), where the terminal has them all (the Linux console).
LINE_DRAWING = {
    "q": b"\xc4\xcd", "x": b"\xb3\xba", "l": b"\xda\xc9\xd5\xd6", "k": b"\xbf\xbb\xb8\xb7",
    "m": b"\xc0\xc8\xd4\xd3", "j": b"\xd9\xbc\xbe\xbd", "t": b"\xc3\xcc\xc6\xc7", "u": b"\xb4\xb9\xb5\xb6",
    "v": b"\xc1\xca\xcf\xd0", "w": b"\xc2\xcb\xd1\xd2", "n": b"\xc5\xce\xd7\xd8", "a": b"\xb0\xb1\xb2",
    "0": b"\xdb\xdc\xdf\xdd\xde\xfe", "+": b"\x10\x1a", ",": b"\x11\x1b", "-": b"\x18\x1e", ".": b"\x19\x1f",
    "f": b"\xf8", "g": b"\xf1", "y": b"\xf3", "z": b"\xf2", "{": b"\xe3", "}": b"\x9c", "~": b"\x07\xf9\xfa",
}
HIGH_ASCII = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--??!<>"
GLYPH_ASCII = [" " if c in (0, 0x20, 0xFF) else chr(c) if 0x20 < c < 0x7F
               else HIGH_ASCII[c - 0x80] if 0x80 <= c < 0xB0 else "?" for c in range(256)]
for vt100, codes in LINE_DRAWING.items():
    for c in codes:
        GLYPH_ASCII[c] = pyte.charsets.VT100_MAP[ord(vt100)]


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
PYTE_256 = [c if isinstance(c, str) else "%02x%02x%02x" % c for c in graphics.FG_BG_256]


def expected_style(mode, attr):
    """(fg, bg, bold, reverse) for a PC attribute: colours as the terminal
    numbers them, -1 for the terminal's default."""
    fg, bg = attr & 15, attr >> 4
    if mode == "vga":
        return 16 + fg, 16 + bg, False, False
    if mode == "256":
        return NEAREST[fg], NEAREST[bg], False, False
    if mode == "8":
        base = bg & 7
        if not fg & 8 and bg & 8 and (fg & 7) == base:
            base = 7 if base == 0 else 0
        return PC_TO_ANSI[fg & 7], PC_TO_ANSI[base], bool(fg & 8), False
    return -1, -1, bool(fg & 8), bg == 7 or bg >= 9


class Failure(Exception):
    pass


class Session:
    """The program on a terminal emulator. The emulators below give the cells,
    the cursor, the title and a way to type and to resize."""

    def __init__(self, term, work):
        self.term = term
        self.work = work
        self.mode = COLOUR_MODE[term]
        self.dump_path = os.path.join(work, "screen.dump")
        self.rows, self.cols = 25, 80
        self.status = None
        self.glyphs = GLYPH

    def command(self):
        return [PROBE, "--app", "--dump", self.dump_path, "--midi", "sim", "--sound", "off",
                "--lpt1", "none", "--drive", "C=" + self.work]

    def environment(self):
        env = dict(os.environ, TERM=self.term, COMSPEC="/bin/sh", PS1="ZSHELL$ ", ENV="")
        for v in ("LINES", "COLUMNS", "TMUX"):
            env.pop(v, None)
        return env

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
        """Waits until the program has drawn everything: nothing written, the
        screen recorded unchanged, for `quiet` seconds."""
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
        cells = self.cells()
        bad = []
        for y in range(25):
            for x in range(80):
                ch, attr = video[2 * (y * 80 + x)], video[2 * (y * 80 + x) + 1]
                want = (self.glyphs[ch],) + expected_style(self.mode, attr)
                if want != cells[y][x]:
                    bad.append("row %d col %d: want %r got %r" % (y + 1, x + 1, want, cells[y][x]))
        for y in range(self.rows):  # beyond the PC screen: blank
            for x in range(self.cols):
                if (y >= 25 or x >= 80) and cells[y][x][:3] != (" ", -1, -1):
                    bad.append("row %d col %d beyond the screen: %r" % (y + 1, x + 1, cells[y][x]))
                    break
        hidden, cy, cx = self.cursor()
        if kind:
            if hidden:
                bad.append("cursor hidden, the PC shows it at row %d col %d" % (crow + 1, ccol + 1))
            elif (cy, cx) != (crow, ccol):
                bad.append("cursor at row %d col %d, the PC has it at row %d col %d"
                           % (cy + 1, cx + 1, crow + 1, ccol + 1))
        elif self.term not in NO_CIVIS and not hidden:
            bad.append("cursor shown, the PC hides it")
        if bad:
            pc_rows = ["".join(self.glyphs[c] for c in video[2 * 80 * y:2 * 80 * (y + 1):2]) for y in range(25)]
            raise Failure("%s [%s on %s]: %d cells differ:\n  %s\n---- terminal ----\n%s\n---- program ----\n%s"
                          % (step, self.term, self.emulator, len(bad), "\n  ".join(bad[:12]), self.text(),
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
            raise Failure("the program did not end:\n" + self.text())
        self.read_rest()
        return self.status

    def read_rest(self):
        """What the program wrote just before it ended, still unread."""


class PyteSession(Session):
    """pyte on a pseudo-terminal, fed every byte the program writes."""
    emulator = "pyte"

    def __init__(self, term, work, latin1=False):
        super().__init__(term, work)
        self.screen = pyte.Screen(self.cols, self.rows)
        self.stream = pyte.ByteStream(self.screen)
        env = self.environment()
        if latin1:
            # A locale of its own, made here: ISO 8859-1, not UTF-8.
            locales = os.path.join(work, "locales")
            os.mkdir(locales)
            made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                                   os.path.join(locales, "en_US.ISO-8859-1")], capture_output=True)
            if made.returncode not in (0, 1):  # 1: made, with warnings
                raise Failure("cannot make an ISO 8859-1 locale: " + made.stderr.decode())
            env.update(LOCPATH=locales, LC_ALL="en_US.ISO-8859-1")
            self.stream.use_utf8 = False
            self.glyphs = GLYPH_ASCII
            self.emulator = "pyte, ISO 8859-1"
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))
            os.chdir(work)
            os.execve(PROBE, self.command(), env)
        self.pid, self.fd = pid, fd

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
        self.stream.feed(data)
        return True

    def read_rest(self):
        # Until the pseudo-terminal has nothing more (EOF or EIO once the
        # program's side is closed and read out).
        while True:
            r, _, _ = select.select([self.fd], [], [], 0.2)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.stream.feed(data)

    def reap(self):
        if self.status is None:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(st)
        return self.status

    def send(self, data):
        os.write(self.fd, data.encode())

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.screen.resize(rows, cols)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def text(self):
        return "\n".join(self.screen.display)

    @staticmethod
    def colour(c):
        if c == "default":
            return -1
        if c in ANSI_NAMES:
            return ANSI_NAMES.index(c)
        return PYTE_256.index(c, 16)

    def cells(self):
        return [[(cell.data, self.colour(cell.fg), self.colour(cell.bg), cell.bold, cell.reverse)
                 for cell in (self.screen.buffer[y][x] for x in range(self.cols))] for y in range(self.rows)]

    def cursor(self):
        c = self.screen.cursor
        return c.hidden, c.y, c.x

    def title(self):
        return self.screen.title

    def finished_cleanly(self):
        """After the end: the cursor shown and the rendition back to normal."""
        if self.screen.cursor.hidden:
            return "cursor left hidden"
        a = self.screen.cursor.attrs
        if a.bg != "default" or a.fg != "default" or a.reverse or a.bold:
            return "rendition left set: %r" % (a,)
        return None

    def kill(self):
        if self.reap() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class TmuxSession(Session):
    """tmux: the program in a pane, read back with capture-pane -e."""
    emulator = "tmux"

    def __init__(self, term, work):
        super().__init__(term, work)
        self.socket = "zemprax-screens-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g escape-time 0\nset -g remain-on-exit on\n"
                    "set -g default-terminal tmux-256color\n")
        launcher = os.path.join(work, "launch.sh")
        self.rc_path = os.path.join(work, "rc")
        with open(launcher, "w") as f:
            env = self.environment()
            f.write("cd %s\n" % shlex.quote(work))
            for k in ("TERM", "COMSPEC", "PS1", "ENV"):
                f.write("export %s=%s\n" % (k, shlex.quote(env[k])))
            f.write("%s\n" % " ".join(shlex.quote(a) for a in self.command()))
            f.write("echo $? > %s\n" % shlex.quote(self.rc_path))
        self.tmux("-f", conf, "new-session", "-d", "-s", "s", "-x", "80", "-y", "25", "sh " + shlex.quote(launcher))
        self.last_capture = None

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, text=True).stdout

    def capture(self):
        return self.tmux("capture-pane", "-p", "-e", "-N", "-t", "s")

    def pump(self, timeout):
        time.sleep(timeout)
        c = self.capture()
        changed = c != self.last_capture
        self.last_capture = c
        return changed

    def reap(self):
        if self.status is None:
            try:
                with open(self.rc_path) as f:
                    self.status = int(f.read())
            except (FileNotFoundError, ValueError):
                pass
        return self.status

    def send(self, data):
        self.tmux("send-keys", "-t", "s", "-H", *["%02x" % b for b in data.encode()])

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.tmux("resize-window", "-t", "s", "-x", str(cols), "-y", str(rows))

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "s")

    def cells(self):
        """The pane's cells from capture-pane -e: text with the SGR sequences
        that change the rendition (carried from line to line)."""
        out = []
        fg, bg, bold, rev = -1, -1, False, False
        for line in self.capture().split("\n")[:self.rows]:
            row, i = [], 0
            while i < len(line):
                if line[i] == "\x1b":
                    j = line.index("m", i)
                    params = [int(p) if p else 0 for p in line[i + 2:j].split(";")]
                    k = 0
                    while k < len(params):
                        p = params[k]
                        if p == 0:
                            fg, bg, bold, rev = -1, -1, False, False
                        elif p == 1:
                            bold = True
                        elif p == 22:
                            bold = False
                        elif p == 7:
                            rev = True
                        elif p == 27:
                            rev = False
                        elif 30 <= p <= 37:
                            fg = p - 30
                        elif 90 <= p <= 97:
                            fg = p - 90 + 8
                        elif 40 <= p <= 47:
                            bg = p - 40
                        elif 100 <= p <= 107:
                            bg = p - 100 + 8
                        elif p == 39:
                            fg = -1
                        elif p == 49:
                            bg = -1
                        elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                            if p == 38:
                                fg = params[k + 2]
                            else:
                                bg = params[k + 2]
                            k += 2
                        k += 1
                    i = j + 1
                    continue
                row.append((line[i], fg, bg, bold, rev))
                i += 1
            row += [(" ", -1, -1, False, False)] * (self.cols - len(row))
            out.append(row[:self.cols])
        while len(out) < self.rows:
            out.append([(" ", -1, -1, False, False)] * self.cols)
        return out

    def cursor(self):
        flag, y, x = self.tmux("display", "-p", "-t", "s", "#{cursor_flag} #{cursor_y} #{cursor_x}").split()
        return flag == "0", int(y), int(x)

    def title(self):
        return self.tmux("display", "-p", "-t", "s", "#{pane_title}").strip()

    def finished_cleanly(self):
        return None  # a dead pane's cursor and rendition are tmux's own

    def kill(self):
        self.tmux("kill-server")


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
        if EMULATOR == "tmux":
            s = TmuxSession(term, work)
        else:
            s = PyteSession(term, work, latin1=EMULATOR == "pyte-latin1")
        script(s, long)
        title = s.title()
        if term in TITLED and title != "Zemprax":
            raise Failure("[%s] window title %r, expected 'Zemprax'" % (term, title))
        if term not in TITLED and title == "Zemprax":
            raise Failure("[%s] a title sent to a terminal without one" % term)
        s.send("q")
        status = s.end()
        if status != 0:
            raise Failure("[%s] exit status %s" % (term, status))
        # Full-screen mode left: the rendition back to normal, the cursor shown.
        problem = s.finished_cleanly()
        if problem:
            raise Failure("[%s] after the end: %s" % (term, problem))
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
            print("ok   %s on %s (%.1f s)" % (term, EMULATOR, time.time() - start))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
