#!/usr/bin/env bash
# SIGTERM or SIGHUP to the real program in the middle of a capture: the capture
# file keeps every byte received before the signal, the program ends with
# 128 + the signal's number, and the terminal is given back (the alternate
# screen left). MIDI comes in through a FIFO (--midi raw:FIFO).
#   midi_signal_test.sh ZEMPRAX_BINARY TERM|HUP
set -u
bin=$1
sig=$2
tmp=$(mktemp -d)
sock="zemprax-sig-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; tm capture-pane -p -t t 2>/dev/null; exit 1; }
wait_for() {
    for _ in $(seq 1 400); do
        tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.05
    done
    fail "the screen never showed: $1"
}

mkfifo "$tmp/midi-in"
mkdir "$tmp/c"
# The shell in the pane records the program's exit status.
tm new-session -d -x 80 -y 25 -s t \
    "'$bin' --midi 'raw:$tmp/midi-in' --drive 'C=$tmp/c' --sound off; echo \$? > '$tmp/status'; sleep 60" ||
    fail "tmux did not start"
wait_for "General Midi"
tm send-keys -t t Enter
sleep 0.3
tm send-keys -t t Enter
wait_for "Press any key to stop Midi Reader"
printf '\xF0\x41\x10\x42\x12\xF7\x90' > "$tmp/midi-in"
wait_for "Total bytes received =               7"

shell=$(tm display-message -p -t t '#{pane_pid}')
pid=$(pgrep -P "$shell" | head -1)
[ -n "$pid" ] || fail "no program process under the pane's shell"
kill "-$sig" "$pid"
for _ in $(seq 1 200); do
    [ -s "$tmp/status" ] && break
    sleep 0.05
done
[ -s "$tmp/status" ] || fail "the program did not end on SIG$sig"
status=$(cat "$tmp/status")
want=$((128 + $(kill -l "$sig")))
[ "$status" = "$want" ] || fail "exit status $status, want $want"
[ "$(tm display-message -p -t t '#{alternate_on}')" = 0 ] || fail "the terminal was left on the alternate screen"

file=$(ls "$tmp/c" | grep -i '^midifile.hex$')
[ -n "$file" ] || fail "no capture file"
got=$(od -An -c "$tmp/c/$file" | tr -s ' \n' ' ')
want_bytes=$(printf 'F0 41 10 42 12 F7 \r90 ' | od -An -c | tr -s ' \n' ' ')
[ "$got" = "$want_bytes" ] || fail "the file holds [$got], want [$want_bytes]"
echo "ok: SIG$sig during a capture"
