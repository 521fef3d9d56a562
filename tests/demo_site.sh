#!/usr/bin/env bash
# `scripts/demo site` headless for a few seconds, on free ports and in a
# folder of its own (other tests run beside it): while it runs, the Modbus and
# MQTT commands it prints read the site; afterwards it has exited with 0, the
# overview's screenshot exists and the page had four tiles, the collector
# left the broker before the broker stopped, no process of the demo is left,
# and the demonstration password is in no file (users file and broker
# password file closed to others).
#   demo_site.sh BINDIR
set -uo pipefail
BIN=$1
[ "$(dirname "${2:-$BIN/qta504-sim}")" = "$BIN" ] || { echo "qta504-sim is not beside qta504d"; exit 1; }
SRC=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d /tmp/qta-demo-site.XXXXXX)
DIR=$TMP/demo-site
OUT=$TMP/out.txt
DEMO=
cleanup() {
    [ -z "$DEMO" ] || kill -TERM "$DEMO" 2>/dev/null || true
    wait 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- the demo's output:"
    cat "$OUT"
    [ ! -f "$DIR/collector.log" ] || { echo "--- collector.log:"; tail -n 30 "$DIR/collector.log"; }
    exit 1
}

read -r WEB MODBUS MQTT < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s:
    x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

QTA_BIN=$BIN DEMO_SITE_DIR=$DIR DEMO_HEADLESS=1 DEMO_SECONDS=${DEMO_SECONDS:-10} \
    DEMO_WEB_PORT=$WEB DEMO_MODBUS_PORT=$MODBUS DEMO_MQTT_PORT=$MQTT \
    "$SRC/scripts/demo" site >"$OUT" 2>&1 &
DEMO=$!
for _ in $(seq 900); do
    grep -q "^demo: running for" "$OUT" && break
    kill -0 "$DEMO" 2>/dev/null || break
    sleep 0.1
done
grep -q "^demo: running for" "$OUT" || fail "the site did not come up"

grep -q "http://127.0.0.1:$WEB\$" "$OUT" || fail "the console's address (port $WEB) not printed"
PASSWORD=$(sed -n 's/^  password: *\([^ ]*\).*/\1/p' "$OUT")
[ ${#PASSWORD} -ge 8 ] || fail "no password of 8 characters or more printed"

# The printed commands, run as printed (a bound on the subscriber only).
MB=$(sed -n 's/^    \(mbpoll .*\)/\1/p' "$OUT")
[ -n "$MB" ] || fail "no Modbus command printed"
VOLTS=$(bash -c "$MB" 2>&1) || fail "the Modbus command failed: $VOLTS"
# Nine voltages; a line may be dipping just then, but not all three.
if [ "$(echo "$VOLTS" | grep -Ec '^\[[1-9]\]:[[:space:]]+[0-9]+$')" != 9 ] ||
    ! echo "$VOLTS" | grep -Eq '^\[[1-9]\]:[[:space:]]+2[0-5][0-9]$'; then
    fail "not nine voltages read over Modbus: $VOLTS"
fi
SUB=$(sed -n 's/^    \(mosquitto_sub .*\)/\1/p' "$OUT")
[ -n "$SUB" ] || fail "no MQTT command printed"
STATES=$(bash -c "$SUB -C 4 -W 15" 2>&1) || fail "the MQTT command failed: $STATES"
echo "$STATES" | grep -q '^qta504/ROZDZIELNIA-[A-D]/' || fail "no message of the site over MQTT: $STATES"

wait "$DEMO"
RC=$?
DEMO=
[ "$RC" = 0 ] || fail "exit code $RC"
for f in przeglad alarmy; do
    head -c 8 "$DIR/screenshots/$f.png" 2>/dev/null | grep -q PNG || fail "no $f.png"
done
[ "$(cat "$DIR/screenshots/kafelki.txt")" = 4 ] ||
    fail "the overview had $(cat "$DIR/screenshots/kafelki.txt") tiles, not 4"
grep -q "^demo: tiles on the overview: 4" "$OUT" || fail "the tile count not printed"

LEFT=$(pgrep -a -f -- "$DIR/" || true)
if [ -n "$LEFT" ]; then
    # Named, then ended here, so that nothing of the run outlives it.
    echo "$LEFT" | cut -d' ' -f1 | xargs -r kill -KILL 2>/dev/null
    fail "processes left: $LEFT"
fi
grep -q "^demo: stopped, in this order: qta504d, mosquitto, qta504-sim" "$OUT" ||
    fail "not stopped in order (the collector, the broker, the simulators)"
# In order: every publisher of the collector said goodbye to a running broker.
BYE=$(grep -c "Client qta504d-demo-ROZDZIELNIA-[A-D] disconnected\.$" "$DIR/mosquitto/mosquitto.log")
[ "$BYE" = 4 ] || {
    grep -h "qta504d-demo" "$DIR/mosquitto/mosquitto.log"
    fail "$BYE of 4 publishers disconnected cleanly from the broker"
}

LEAK=$(grep -rlF -- "$PASSWORD" "$DIR" || true)
[ -z "$LEAK" ] || fail "the password is written in $LEAK"
for f in users mqtt.pw mosquitto/passwd; do
    MODE=$(stat -c %a "$DIR/$f") || fail "no $f"
    # The users file as the collector wants it; the broker's password files 0600.
    MASK=077
    [ "$f" != users ] || MASK=027
    [ $((8#$MODE & 8#$MASK)) = 0 ] || fail "$f has mode $MODE"
done
echo "PASS: $(grep -c . "$OUT") lines of output; $(sed -n 's/^demo: ran //p' "$OUT")"
