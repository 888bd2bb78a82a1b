#!/bin/sh
# Runs a test case on PipeWire's JACK up to three times, until it passes.
# PipeWire drops the cycles of a client that is late, and a freshly started
# graph on a machine busy with sanitized builds is now and then late for any
# client: a case fails for that, not for what it checks, when it passes on the
# next run. Every failed run's output is shown. (The same cases on jackd run
# once.)
for run in 1 2 3; do
    out=$("$@" 2>&1)
    status=$?
    if [ $status -eq 0 ]; then
        [ $run -gt 1 ] && echo "(passed on run $run on PipeWire; the failed runs are above)"
        printf '%s\n' "$out"
        exit 0
    fi
    # A case the test skips, or a run the sanitizers stopped, is not retried.
    case "$out" in *"[  SKIPPED ]"*|*"ERROR: AddressSanitizer"*|*"ERROR: LeakSanitizer"*) printf '%s\n' "$out"; exit $status;; esac
    echo "---- run $run on PipeWire failed (exit $status):"
    printf '%s\n' "$out"
done
exit $status
