#!/usr/bin/env bash
# The watchdog's own test (tests/watchdog.py): a test that hangs fails with the
# stacks of every thread of it and of its child, and nothing of it is left
# running; a Python test that hangs fails with its tracebacks; a test that
# ends keeps its exit status or the signal it died of.
#   tests/check_watchdog.sh WATCHDOG HANG_PROGRAM
set -uo pipefail
watchdog=$1 hang=$2
bin=$(dirname "$hang")
failures=0
fail() {
    echo "FAIL: $1"
    echo "---- output:"
    echo "$out"
    echo "----"
    failures=$((failures + 1))
}
run() { out=$(/usr/bin/python3 "$watchdog" "$@" 2>&1); status=$?; }

# A hang: both threads' functions and the child's, then a failure.
run --ours "$bin" 4 "$hang"
[ "$status" -eq 1 ] || fail "a hang exits $status, not 1"
# The function's name qualified by its namespace with full debug
# information, alone with line tables only (the sanitizer tree), or with its
# parameter list where gdb knows it only from the symbol table.
for frame in hangInMain hangInWorker hangInChild; do
    grep -qE "(::| )$frame(\(\))? \(\) at " <<<"$out" || fail "no frame of $frame in the stacks"
done
grep -q "watchdog: killed after" <<<"$out" || fail "no closing line"
read -r _ main child < <(grep -m1 '^pids ' <<<"$out")
for pid in $main $child; do
    # Killed, if perhaps not yet reaped by whoever inherited it.
    for _ in $(seq 100); do
        state=$(sed -E 's/.*\) (.).*/\1/' "/proc/$pid/stat" 2>/dev/null) || break
        [ "$state" = Z ] && break
        sleep 0.05
    done
    [ -z "${state:-}" ] || [ "$state" = Z ] || fail "process $pid still runs ($state)"
done

# A hang in Python: its traceback from faulthandler on SIGUSR1.
run --python 4 /usr/bin/python3 -c '
import faulthandler, signal, threading
faulthandler.register(signal.SIGUSR1, all_threads=True)
def hang_in_python():
    threading.Event().wait()
hang_in_python()'
[ "$status" -eq 1 ] || fail "a Python hang exits $status, not 1"
grep -q 'in hang_in_python' <<<"$out" || fail "no traceback of hang_in_python"

# Tests that end: their own status, or their signal.
while read -r want command; do
    run 10 sh -c "$command"
    [ "$status" -eq "$want" ] || fail "'$command' exits $status through the watchdog, not $want"
done <<'CASES'
0 true
3 exit 3
139 kill -SEGV $$
143 kill -TERM $$
CASES
run 10 /nonexistent/program
[ "$status" -eq 127 ] || fail "a missing program exits $status, not 127"

[ "$failures" -eq 0 ] && echo "watchdog: all checks passed"
exit $((failures > 0))
