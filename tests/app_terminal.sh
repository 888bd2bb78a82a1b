#!/usr/bin/env bash
# The real program in a terminal (tmux, 80 x 25): the card question, the title
# screen and the menus, Quit, the exit codes, and the terminal left clean.
#   app_terminal.sh PATH/TO/zemprax
set -uo pipefail
export LC_ALL=C.UTF-8  # the cell arithmetic below counts characters, not bytes
BIN=$(readlink -f "$1")
SOCK="zemprax-app-$$-$RANDOM"
WORK=$(mktemp -d)
T="tmux -L $SOCK -f $WORK/tmux.conf"
printf 'set -g remain-on-exit on\nset -g status off\nset -g default-size 80x25\nset -g default-terminal tmux-256color\n' > "$WORK/tmux.conf"
failures=0
stage=options

cleanup() { $T kill-server >/dev/null 2>&1; rm -rf "$WORK"; }
# Ends the tmux server and waits until it is gone, so that the next session is
# not handed to a server on its way out.
stop_server() {
    $T kill-server >/dev/null 2>&1
    for _ in $(seq 50); do $T has-session >/dev/null 2>&1 || return 0; sleep 0.1; done
}
trap cleanup EXIT

fail() { echo "FAIL [$stage]: $*"; failures=$((failures + 1)); }
screen() { $T capture-pane -p -N -t app; }
cells() { local r; r=$(row "$1"); printf '%s' "${r:$(($2 - 1)):$3}"; }  # cells ROW COL COUNT
row() { screen | sed -n "$1p"; }
dead() { [ "$($T display -p -t app '#{pane_dead}')" = 1 ]; }

# wait_for DESCRIPTION COMMAND...: polls up to 15 s until COMMAND succeeds.
wait_for() {
    local what=$1; shift
    for _ in $(seq 150); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "timed out waiting for: $what"
    echo "---- screen ----"; screen; echo "---- stderr ----"; cat "$WORK/stderr" 2>/dev/null
    return 1
}
row_has() { row "$1" | grep -qF -- "$2"; }
keys() {  # one key at a time, so that Escape is never read as the start of a sequence
    for k in "$@"; do $T send-keys -t app "$k"; sleep 0.25; done
}

start() {  # start ARGS...: the program in a fresh 80 x 25 session
    stage="$*"
    stop_server
    mkdir -p "$WORK/c"
    rm -f "$WORK/rc"
    $T new-session -d -s app -x 80 -y 25 \
        "sleep 0.3; cd '$WORK/c' && '$BIN' --drive C='$WORK/c' --sound off $* 2>'$WORK/stderr'; echo \$? >'$WORK/rc'"
    : > "$WORK/out"
    $T pipe-pane -t app "cat >> '$WORK/out'"  # before the program starts (it waits 0.3 s)
}

exited_with() {  # exited_with CODE
    wait_for "program end" dead || return 1
    local st; st=$(cat "$WORK/rc" 2>/dev/null)
    [ "$st" = "$1" ] || fail "exit status '$st', expected $1 (stderr: $(cat "$WORK/stderr"))"
}

screen_blank() {  # every row blank except tmux's own "Pane is dead" note
    local text; text=$(screen | grep -v 'Pane is dead' | tr -d ' \n')
    [ -z "$text" ] || { fail "screen not cleared:"; screen; }
}

# What the program last told the terminal about the cursor: shown (?25h) after
# the last hide (?25l). (tmux's own cursor flag of a dead pane is not reliable.)
cursor_shown_last() {
    python3 - "$WORK/out" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.rfind(b"\x1b[?25h") > data.rfind(b"\x1b[?25l") else 1)
PY
}
cursor_visible() { wait_for "cursor visible after the end" cursor_shown_last; }

# ---- no card: the question; other keys ignored; n ends with 0 ----------------
start --midi none
wait_for "card question" row_has 2 " A MIDI 401 Card is not installed ! " &&
    wait_for "Continue (Y/N)" row_has 3 "Continue (Y/N)"
[ "$(cells 2 22 36)" = " A MIDI 401 Card is not installed ! " ] || fail "question not at column 22: '$(row 2)'"
keys x 1 Down Escape
sleep 0.5
dead && fail "a key other than Y or N ended the program"
row_has 2 "not installed" || fail "the question went away"
$T send-keys -t app n
exited_with 0 && { screen_blank; cursor_visible; }

# N (upper case) as well.
start --midi none
wait_for "card question" row_has 3 "Continue (Y/N)" && $T send-keys -t app N && exited_with 0

# ---- no card, y: the title screen ---------------------------------------------
start --midi none
wait_for "card question" row_has 3 "Continue (Y/N)" && $T send-keys -t app y
wait_for "title after y" row_has 12 " ZEMPRAX.EXE V0.01A  MIDI UTILITY "
keys g q
exited_with 0 && { screen_blank; cursor_visible; }

# ---- with the simulated instrument: title at once, the menus, Quit ---------
start --midi sim
wait_for "title screen" row_has 12 " ZEMPRAX.EXE V0.01A  MIDI UTILITY "
row_has 2 "Continue" && fail "card question shown with a card"
wait_for "bar" row_has 1 "     General Midi     Print     Edit     Options"
row_has 6 "┌─┬─┬" || fail "grid glyphs: '$(row 6)'"
row_has 19 "09/21/90   - Increased midi receive data buffer to 25K." || fail "revision notes"
# The selected bar item in dark grey on light grey (SGR 90/100 or 38;5;8/48;5;7 ...).
line1=$($T capture-pane -p -e -t app | sed -n 1p)
echo "$line1" | grep -q $'\e\\[[0-9;]*m *General' || fail "no colour on the bar: $(printf %q "$line1")"
$T send-keys -t app Enter
wait_for "General Midi pull-down" row_has 2 "╔══════════════════╗"
wait_for "items" row_has 3 "Midi Reader/Saver" && row_has 11 'Quit   "Zemprax"' && row_has 12 "╚══════════════════╝"
[ "$(cells 3 5 2)" = "║ " ] || fail "left frame not at column 5: '$(row 3)'"
keys Escape Right Enter
wait_for "Print pull-down" row_has 4 "Adjust"
[ "$(cells 2 21 10)" = "╔════════╗" ] || fail "Print frame: '$(row 2)'"
keys Down Enter
wait_for "Adjust pull-down" row_has 5 "Linefeed"
keys Escape Escape Left Enter Up
wait_for "General Midi reopened" row_has 11 'Quit   "Zemprax"'
keys Enter
exited_with 0 && { screen_blank; cursor_visible; }

# ---- SIGTERM while the menus run: the program ends and the terminal is restored
start --midi sim
if wait_for "title screen" row_has 12 " ZEMPRAX.EXE V0.01A  MIDI UTILITY "; then
    shell_pid=$($T display -p -t app '#{pane_pid}')
    app_pid=$(pgrep -P "$shell_pid" | head -n1)
    if [ -n "$app_pid" ]; then
        kill -TERM "$app_pid"
        wait_for "end after SIGTERM" dead && cursor_visible
        left_alt_screen() {
            python3 - "$WORK/out" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
sys.exit(0 if d.rfind(b"\x1b[?1049l") > d.rfind(b"\x1b[?1049h") else 1)
PY
        }
        left_alt_screen || fail "full-screen mode not left after SIGTERM"
    else
        fail "no program process under the pane's shell"
    fi
fi

# ---- host options ---------------------------------------------------------------
out=$("$BIN" --version 2>&1); rc=$?
[ $rc = 0 ] && [[ "$out" == "zemprax "[0-9]* ]] || fail "--version: rc $rc, '$out'"
out=$("$BIN" --help 2>&1); rc=$?
[ $rc = 0 ] && grep -q -- "--midi" <<<"$out" && grep -q -- "--drive" <<<"$out" || fail "--help: rc $rc"
for bad in "--sound loud" "--midi bogus" "--pace-sysex 5000" "--pace fast" "--lpt1 lpr" "--drive C" "extra"; do
    out=$("$BIN" $bad 2>&1 </dev/null); rc=$?
    [ $rc != 0 ] && [ -n "$out" ] || fail "bad option '$bad' accepted (rc $rc)"
done
out=$("$BIN" --drive "C=$WORK/missing" 2>&1 </dev/null); rc=$?
[ $rc = 2 ] && grep -q "missing" <<<"$out" || fail "missing drive directory: rc $rc, '$out'"

if [ $failures -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all terminal checks passed"
