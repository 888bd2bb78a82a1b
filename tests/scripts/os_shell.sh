#!/usr/bin/env bash
# The OS Shell in a real terminal (tmux): the line above the shell's prompt, the
# shell in the current directory, and after "exit" the General Midi pull-down
# back as it was, with "OS Shell" selected and the cursor hidden.
#   os_shell.sh ZEMPRAX_BINARY
set -u
BIN=${1:?usage: os_shell.sh ZEMPRAX_BINARY}
if [[ ! -x $BIN ]]; then
    echo "FAIL: no program at $BIN" >&2
    exit 1
fi
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed" >&2; exit 1; }

SOCK="zemprax-os-shell-$$-$RANDOM"
WORK=$(mktemp -d)
mkdir -p "$WORK/c/MIDI"
T() { tmux -L "$SOCK" "$@"; }
cleanup() {
    T kill-server 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "---- screen ----" >&2
    T capture-pane -p -t t 2>/dev/null >&2
    exit 1
}

screen() { T capture-pane -p -t t; }
# Waits (up to 15 s) until the screen matches the extended regular expression.
wait_for() {
    local pattern=$1 what=$2
    for _ in $(seq 1 150); do
        screen | grep -Eq -- "$pattern" && return 0
        sleep 0.1
    done
    fail "waiting for $what"
}
# Waits until the screen stops changing (no repaint pending).
settle() {
    local a b
    a=$(T capture-pane -p -e -t t)
    for _ in $(seq 1 50); do
        sleep 0.1
        b=$(T capture-pane -p -e -t t)
        [[ $a == "$b" ]] && return 0
        a=$b
    done
}
cursor_visible() { T display-message -p -t t '#{cursor_flag}'; }

T -f /dev/null new-session -d -s t -x 80 -y 25 \
    "env COMSPEC=/bin/sh PS1='ZSHELL\$ ' ENV= TERM=xterm-256color \
     '$BIN' --midi sim --sound off --lpt1 none --drive 'C=$WORK/c'; echo ZEMPRAX-ENDED \$?; sleep 30"
T set-option -t t remain-on-exit on >/dev/null

wait_for 'Midi' "the menu bar"
settle
T send-keys -t t g
wait_for 'OS Shell' "the General Midi pull-down"
# Select OS Shell with the arrows, as a user would, and remember the pull-down.
for _ in 1 2 3 4 5 6 7; do T send-keys -t t Down; done
settle
# The whole screen as text, and the pull-down's rows (2 to 12) with their colours.
snapshot() {
    T capture-pane -p -t t
    T capture-pane -p -e -t t -S 1 -E 11
}
before=$(snapshot)
grep -q 'OS Shell' <<<"$before" || fail "no OS Shell item"
[[ $(cursor_visible) == 0 ]] || fail "the cursor is shown in the menu"

T send-keys -t t Enter
wait_for '^ZSHELL\$' "the shell's prompt"
lines=$(screen)
first=$(sed -n 1p <<<"$lines")
second=$(sed -n 2p <<<"$lines")
[[ $first == "Type Exit to return to Zemprax..." ]] || fail "line 1 is '$first'"
[[ $second == ZSHELL\$* ]] || fail "the prompt is not right below the line: '$second'"
[[ $(cursor_visible) == 1 ]] || fail "no cursor in the shell"

# The shell runs in the host directory behind the current DOS directory.
T send-keys -t t 'pwd' Enter
wait_for "^$(realpath "$WORK/c")\$" "the shell's working directory"

T send-keys -t t 'exit' Enter
wait_for 'OS Shell' "the pull-down after the shell"
settle
after=$(snapshot)
if [[ $before != "$after" ]]; then
    diff <(echo "$before") <(echo "$after") >&2
    fail "the screen after the shell differs from the pull-down before it"
fi
[[ $(cursor_visible) == 0 ]] || fail "the cursor is shown after the shell"
# Selected, the item's row has one colour throughout; not selected, its first
# letter has a colour of its own and the label is split by a colour change.
T capture-pane -p -e -t t -S 9 -E 9 | grep -q 'OS Shell' || fail "OS Shell is not the selected item"

# The program goes on normally: Quit from the pull-down ends it with code 0.
T send-keys -t t q
wait_for 'ZEMPRAX-ENDED' "the end of the program"
screen | grep -q 'ZEMPRAX-ENDED 0' || fail "exit code was not 0"
echo "PASS"
