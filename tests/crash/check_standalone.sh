#!/usr/bin/env bash
# crash_explore as a person runs it, outside ctest and its environment, from
# another folder: it finds its helpers beside itself and finds no violation;
# a dbfread helper that cannot run (missing, failing without a word, saying
# nothing of a file) is an error naming it (exit 3), never a violation.
#   tests/crash/check_standalone.sh CRASH_EXPLORE
set -uo pipefail
explore=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
printf 'import sys\nsys.exit(1)\n' >silent.py
printf 'print("OK")\n' >short.py

# Each case in the background, into CASE.out and CASE.status.
run() {
    local name=$1
    shift
    (env -i PATH="$PATH" HOME="$HOME" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
        UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$explore" --workload create --seed 7 "$@" \
        >"$name.out" 2>&1
    echo $? >"$name.status") &
}
run clean --max-states 8 --sample-every 20
run missing --max-states 2 --sample-every 5 --dbfread-helper "$tmp/missing/dbfread_rows.py"
run silent --max-states 2 --sample-every 5 --dbfread-helper "$tmp/silent.py"
run short --max-states 2 --sample-every 5 --dbfread-helper "$tmp/short.py"
wait

failures=0
fail() {
    echo "FAIL: $2"
    echo "---- output of $1:"
    cat "$1.out"
    echo "----"
    failures=$((failures + 1))
}
[ "$(cat clean.status)" -eq 0 ] || fail clean "exits $(cat clean.status) without ctest's environment"
grep -q '^total: [1-9][0-9]* states checked, 0 violations' clean.out || fail clean "no clean total"
grep -Eq '[1-9][0-9]* files read by dbfread|dbfread .* not installed' clean.out ||
    fail clean "dbfread read nothing"
for name in missing silent short; do
    helper=$tmp/$name.py
    [ "$name" = missing ] && helper=$tmp/missing/dbfread_rows.py
    [ "$(cat $name.status)" -eq 3 ] || fail $name "exits $(cat $name.status) with the helper $helper, not 3"
    grep -q "helper $helper" $name.out || fail $name "the error does not name $helper"
    ! grep -q 'violation' $name.out || fail $name "a violation is counted with the helper $helper"
done

[ "$failures" -eq 0 ] && echo "crash_explore standalone: all checks passed"
exit $((failures > 0))
