#!/usr/bin/env bash
# The terminal front end in a real terminal (tmux, 80 x 25), through term_probe:
# glyphs, colours, key mapping, the too-small notice, the window title, and the
# terminal left clean on every way out (exit, SIGTERM, SIGINT, a crash), its
# title as it was.
#   terminal_test.sh PATH/TO/term_probe
set -uo pipefail
PROBE=$(readlink -f "$1")
SOCK="zemprax-term-$$-$RANDOM"
WORK=$(mktemp -d)
T="tmux -L $SOCK -f $WORK/tmux.conf"
printf 'set -g status off\nset -g default-terminal tmux-256color\nset -g escape-time 0\nset -g default-shell /bin/bash\n' > "$WORK/tmux.conf"
failures=0

cleanup() { $T kill-server >/dev/null 2>&1; rm -rf "$WORK"; }
# Ends the tmux server and waits until it is gone, so that the next session is
# not handed to a server on its way out.
stop_server() {
    $T kill-server >/dev/null 2>&1
    for _ in $(seq 50); do $T has-session >/dev/null 2>&1 || return 0; sleep 0.1; done
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
screen() { $T capture-pane -p -t probe; }
row() { screen | sed -n "$1p"; }
row_has() { row "$1" | grep -qF -- "$2"; }
screen_has() { screen | grep -qF -- "$1"; }

# wait_for DESCRIPTION COMMAND...: polls up to 15 s until COMMAND succeeds.
wait_for() {
    local what=$1; shift
    for _ in $(seq 150); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "timed out waiting for: $what"
    echo "---- screen ----"; screen
    return 1
}

# start ARGS...: the probe in a fresh 80 x 25 session, under a shell that
# reports its exit status and the terminal's state afterwards.
start() {
    stop_server
    rm -f "$WORK/pid"
    $T new-session -d -s probe -x 80 -y 25 \
        "printf '\\033]2;before-probe\\007'; '$PROBE' --pid-file '$WORK/pid' $* 2>'$WORK/stderr'; echo EXIT=\$?; stty -a | tr ' ' '\n' | grep -E '^-?(icanon|echo)\$' | tr '\n' ' '; echo; sleep 600"
    wait_for "the probe's screen" row_has 1 "TERM PROBE"
}

count=0
# key KEYNAME EXPECTED: one key, then its echo "CH SCAN" as the last key read.
key() {
    $T send-keys -t probe "$1"
    count=$((count + 1))
    wait_for "key $1 -> $2" row_has 1 "count=$count last=$2" || true
}

# restored EXITCODE: the probe ended with the code and left the terminal as it found it.
restored() {
    wait_for "exit status $1" screen_has "EXIT=$1" || return
    screen_has "TERM PROBE" && fail "exit $1: the probe's screen is still shown (alternate screen not left)"
    screen_has "-icanon" && fail "exit $1: terminal left in non-canonical mode"
    screen_has "-echo" && fail "exit $1: terminal left without echo"
    screen | grep -qE '(^| )icanon echo|echo icanon' || fail "exit $1: terminal modes not reported: $(screen | tail -n +1 | head -3)"
    [ "$($T display -p -t probe '#{alternate_on}')" = 0 ] || fail "exit $1: still on the alternate screen"
    [ "$($T display -p -t probe '#{cursor_flag}')" = 1 ] || fail "exit $1: cursor left hidden"
    [ "$(title)" = before-probe ] || fail "exit $1: window title '$(title)', not the one before"
}
title() { $T display -p -t probe '#{pane_title}'; }
title_is() { [ "$(title)" = "$1" ]; }

# ---- not a terminal: a clear message, nothing else
out=$("$PROBE" </dev/null 2>&1 >/dev/null); code=$?
[ $code = 2 ] || fail "not a terminal: exit $code, expected 2"
echo "$out" | grep -q "must be a terminal" || fail "not a terminal: message '$out'"

# ---- glyphs, colours, cursor
start --cursor small
row_has 2 "╔═╗║╚╝ ░▒▓█▄ ►↑↓ ☺ é" || fail "glyphs: '$(row 2)'"
row_has 3 "0123456789ABCDEF" || fail "colour row: '$(row 3)'"
colours=$($T capture-pane -p -e -t probe | sed -n 3p)
# Blue (1), brown (6), dark grey (8), yellow (14) as the 256-colour palette has them.
for want in '38;5;19m1' '38;5;130m6' '38;5;240m8' '38;5;227mE' '48;5;19m ' '48;5;248m '; do
    case "$colours" in *"$want"*) ;; *) fail "colours: no '$want' in $(printf %q "$colours")";; esac
done
[ "$($T display -p -t probe '#{cursor_flag}')" = 1 ] || fail "small cursor not shown"

# ---- key mapping
key Up "00 48"
key Down "00 50"
key Left "00 4B"
key Right "00 4D"
key Home "00 47"
key End "00 4F"
key PPage "00 49"
key NPage "00 51"
key IC "00 52"
key DC "00 53"
key F1 "00 3B"
key F10 "00 44"
key F11 "00 85"
key F12 "00 86"
key M-x "00 2D"
key M-a "00 1E"
key C-a "01 1E"
key C-z "1A 2C"
key Enter "0D 1C"
key BSpace "08 0E"
key C-h "08 0E"
key Tab "09 0F"
key BTab "00 0F"
key a "61 1E"
key Z "5A 2C"
key 7 "37 08"
key é "82 00"
key Escape "1B 01"
# Escape, a moment later x: two keys, not Alt+x (the escape wait is short).
$T send-keys -t probe Escape; sleep 0.3; $T send-keys -t probe x
count=$((count + 2))
wait_for "Escape then x" row_has 1 "count=$count last=78 2D"
screen | grep -qE '^1B 01 *$' || fail "Escape before x was not read as Escape"

# ---- too small, and back
$T resize-window -t probe -x 60 -y 20
wait_for "the too-small notice" screen_has "needs a terminal of 80 x 25"
$T send-keys -t probe b   # read while small, shown once large again
count=$((count + 1))
sleep 0.3
$T resize-window -t probe -x 80 -y 25
wait_for "the screen back after resizing" row_has 1 "TERM PROBE"
row_has 1 "last=62 30" || fail "key typed while too small: '$(row 1)'"
screen_has "needs a terminal" && fail "notice left on the screen"
# Larger: the screen at the top left.
$T resize-window -t probe -x 100 -y 30
sleep 0.3
wait_for "larger terminal" row_has 1 "TERM PROBE"
row 1 | grep -q "^TERM PROBE" || fail "larger terminal: not at the top left: '$(row 1)'"

# ---- the exit key, with its exit code
$T send-keys -t probe q
restored 0

# ---- the window title tells what the screen cannot: a loss counted shows in it
start --notice-key n
wait_for "the window title" title_is "Zemprax"
screen_before=$($T capture-pane -p -e -t probe)
$T send-keys -t probe n
wait_for "the loss in the title" title_is "Zemprax - 1 bytes IN lost"
wait_for "the key shown" row_has 1 "count=1 last=6E 31"
# The screen itself is the program's alone: only the key's echo (rows 1 and 5) changed.
screen_after=$($T capture-pane -p -e -t probe)
diff <(echo "$screen_before" | sed -n '2,4p;6,25p') <(echo "$screen_after" | sed -n '2,4p;6,25p') >/dev/null ||
    fail "the screen changed beyond the key's echo"
$T send-keys -t probe q
restored 0

# ---- a child program gets the terminal and gives it back
start --shell-key s
$T send-keys -t probe s
wait_for "the child's output" screen_has "child has the terminal"
screen_has "TERM PROBE" && fail "the probe's screen still shown while the child runs"
wait_for "the probe back after the child" row_has 1 "TERM PROBE"
row_has 2 "╔═╗║╚╝ ░▒▓█▄ ►↑↓ ☺ é" || fail "no full repaint after the child: '$(row 2)'"
screen_has "child has the terminal" && fail "the child's output left on the probe's screen"
count=1
key Up "00 48"
$T send-keys -t probe q
restored 0

# ---- keys typed ahead reach the keyboard buffer, so a flush throws them away
start --flush-key f
$T send-keys -t probe f
wait_for "the flush pause" row_has 2 "flushing"
$T send-keys -t probe a b c
wait_for "the flush" row_has 2 "flushed"
$T send-keys -t probe z
wait_for "the key after the flush" row_has 1 "last=7A 2C"
row_has 1 "count=2 " || fail "typed-ahead keys survived the flush: '$(row 1)'"
$T send-keys -t probe q
restored 0

start --exit-code 3
$T send-keys -t probe q
restored 3

# ---- SIGTERM: an orderly end with 128 + 15
start
kill -TERM "$(cat "$WORK/pid")"
restored 143

# ---- SIGINT (Ctrl+C in the terminal): an orderly end too, not an instant kill
start
$T send-keys -t probe C-c
restored 130

# ---- SIGTSTP from outside: the terminal handed back while stopped, the screen
# again on SIGCONT
start
kill -TSTP "$(cat "$WORK/pid")"
alt_off() { [ "$($T display -p -t probe '#{alternate_on}')" = 0 ]; }
wait_for "the terminal handed back on SIGTSTP" alt_off
kill -CONT "$(cat "$WORK/pid")"
wait_for "the screen back on SIGCONT" row_has 1 "TERM PROBE"
count=0
key Up "00 48"
$T send-keys -t probe q
restored 0

# ---- SIGHUP
start
kill -HUP "$(cat "$WORK/pid")"
restored 129

# ---- a crash: the terminal is put back before the process dies
start --crash-key k
$T send-keys -t probe k
restored 134

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "terminal front end: all checks passed"
