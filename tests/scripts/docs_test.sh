#!/bin/bash
# The manual page and the completion against --help, and what the install
# puts in place.
#   docs_test.sh ZEMPRAX BUILD_DIR manual|install
set -u
zemprax=$1 build=$2 what=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The options --help shows: of the program, and of each command.
help_options() {
    local commands
    commands=$("$zemprax" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}')
    [ -n "$commands" ] || fail "--help lists no commands"
    { "$zemprax" --help; for c in $commands; do "$zemprax" "$c" --help; done; } |
        grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,]//' | sort -u
    echo "$commands" > "$work/commands"
}

case $what in
manual)
    page=$build/zemprax.1
    [ -s "$page" ] || fail "$page is missing"
    help_options > "$work/help"
    # The page as text: roff's hyphens and fonts undone.
    sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\e/\\/g' "$page" > "$work/page"
    # The options the page describes (the lines after .TP).
    awk 'prev == ".TP" {print} {prev = $0}' "$work/page" |
        grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[ ,]//' | sort -u > "$work/described"
    missing=$(comm -23 "$work/help" "$work/described")
    [ -z "$missing" ] || fail "options of --help the manual page does not describe: $missing"
    extra=$(comm -13 "$work/help" "$work/described")
    [ -z "$extra" ] || fail "options the manual page describes that --help does not know: $extra"
    for c in $(cat "$work/commands"); do
        grep -q "^\.SS \"$c" "$work/page" || fail "the manual page has no section for the command $c"
    done
    # The completion offers every option and command.
    completion=$build/zemprax.bash-completion
    bash -n "$completion" || fail "the completion is not valid bash"
    complete_words() {
        bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zemprax; printf "%s\n" "${COMPREPLY[@]}"' \
            _ "$completion" "$@"
    }
    [ "$(complete_words zemprax se)" = send ] || fail "zemprax se<Tab> does not complete to send"
    [ "$(complete_words zemprax send --pace-s)" = --pace-sysex ] || fail "send --pace-s<Tab> does not complete"
    [ "$(complete_words zemprax receive --ti)" = "--timeout
--timestamps" ] || fail "receive --ti<Tab>: $(complete_words zemprax receive --ti)"
    [ "$(complete_words zemprax --pace c)" = cable ] || fail "--pace c<Tab> does not complete to cable"
    for o in $(cat "$work/help"); do
        grep -qw -- "$o" "$completion" || fail "the completion does not know $o"
    done
    ;;
install)
    dest=$work/dest
    DESTDIR=$dest cmake --install "$build" --prefix /usr/local > "$work/log" 2>&1 || { cat "$work/log"; fail "the install failed"; }
    for f in bin/zemprax share/man/man1/zemprax.1 share/bash-completion/completions/zemprax; do
        [ -s "$dest/usr/local/$f" ] || fail "the install did not put /usr/local/$f in place"
    done
    [ -x "$dest/usr/local/bin/zemprax" ] || fail "the installed program is not executable"
    "$dest/usr/local/bin/zemprax" --version | grep -q '^zemprax ' || fail "the installed program does not run"
    cmp -s "$build/zemprax.1" "$dest/usr/local/share/man/man1/zemprax.1" || fail "the installed page differs"
    # Nothing outside DESTDIR.
    [ -z "$(find "$dest" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "the install wrote outside its prefix"
    ;;
*) fail "unknown check $what" ;;
esac
echo "ok: $what"
