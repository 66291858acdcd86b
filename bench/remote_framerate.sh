#!/usr/bin/env bash
# The playhead's frame rate in the app while its HTTP API takes a steady request rate.
# Starts bench_remote_framerate (the app with the server switched on, port 8420, built-in
# catalogue, long drone playing) and, for each case, bench/paced_load.py on 127.0.0.1:
#   idle       no load
#   info       GET /info
#   random     POST /play/random (each one starts a clip, and restarts the playhead)
#   alternate  both, half and half
# Prints per case: achieved requests/s, errors, latency p50 / p99 (p99 sch: from the scheduled
# send time), the now-playing panel's distinct frames/s (paints at least half a 60 Hz frame
# apart) and longest gap between paints, the playhead controller's ticks/s, all panel paints/s,
# the app's CPU (process and UI thread, % of one core) and clips started per second.
# Usage: bench/remote_framerate.sh [BUILD_DIR]   (default build/release; builds nothing)
# Knobs: DURATION (seconds, default 10), RATE (default 1000), CONNECTIONS (default 10),
#        CASES (default "idle info random alternate"), XVFB=1 (run under xvfb-run -a on xcb)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/release}
DURATION=${DURATION:-10}
RATE=${RATE:-1000}
CONNECTIONS=${CONNECTIONS:-10}
CASES=${CASES:-idle info random alternate}
PORT=8420
BENCH="$BUILD_DIR/bench/bench_remote_framerate"

[ -x "$BENCH" ] || { echo "remote_framerate: $BENCH is missing; build it first:"
  echo "  cmake --preset release && cmake --build --preset release -j2 --target bench_remote_framerate"; exit 1; }
# Tests on this machine may hold the port for a moment: wait up to 30 s for it.
port_taken() { python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$PORT)) != 0)"; }
for _ in $(seq 60); do port_taken || break; sleep 0.5; done
if port_taken; then echo "remote_framerate: port $PORT is already in use on 127.0.0.1"; exit 1; fi

WORK=$(mktemp -d /tmp/blorp-remote-framerate.XXXXXX)
BENCH_PID=
LOAD_PID=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$LOAD_PID" ] && kill "$LOAD_PID" 2>/dev/null
  [ -n "$BENCH_PID" ] && kill "$BENCH_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The app reads its commands from a pipe we hold open on fd 3. No D-Bus: nothing is advertised.
mkfifo "$WORK/ctl"
if [ "${XVFB:-0}" = 1 ]; then
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=xcb xvfb-run -a "$BENCH" \
    <"$WORK/ctl" >"$WORK/requests.log" 2>"$WORK/bench.err" &
else
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$BENCH" \
    <"$WORK/ctl" >"$WORK/requests.log" 2>"$WORK/bench.err" &
fi
BENCH_PID=$!
exec 3>"$WORK/ctl"

wait_for() { # PATTERN SECONDS
  for _ in $(seq $(($2 * 20))); do
    grep -q "$1" "$WORK/bench.err" && return 0
    kill -0 "$BENCH_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "remote_framerate: no '$1' from the app"; cat "$WORK/bench.err"; exit 1
}
wait_for '^ready' 90
field() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) { print $(i + 1); exit } }' <<<"$1" | grep . || echo -; }

ready=$(grep '^ready' "$WORK/bench.err")
printf '%s; %s cores, load average %s; target %s req/s over %s keep-alive connections, %s s per case\n' \
  "${ready#ready }" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)" "$RATE" "$CONNECTIONS" "$DURATION"
printf '%-10s %7s %6s %7s %7s %9s %7s %7s %7s %7s %7s %7s %7s\n' case "req/s" errors "p50 ms" "p99 ms" \
  "p99 sch" frames/s "gap ms" ticks/s paints/s "CPU %" "UI %" clips/s
for case in $CASES; do
  load=
  if [ "$case" != idle ]; then
    # The load runs from a second before the count to a second after it.
    python3 bench/paced_load.py --port "$PORT" --rate "$RATE" --connections "$CONNECTIONS" \
      --duration $((DURATION + 2)) --mix "$case" >"$WORK/load.out" &
    LOAD_PID=$!
    sleep 1
  fi
  echo "measure $case $DURATION" >&3
  wait_for "^result $case " $((DURATION + 30))
  result=$(grep "^result $case " "$WORK/bench.err")
  if [ -n "$LOAD_PID" ]; then
    wait "$LOAD_PID"
    LOAD_PID=
    load=$(cat "$WORK/load.out")
  fi
  printf '%-10s %7s %6s %7s %7s %9s %7s %7s %7s %7s %7s %7s %7s\n' "$case" \
    "$(field "$load" rate)" "$(field "$load" errors)" "$(field "$load" p50_ms)" "$(field "$load" p99_ms)" \
    "$(field "$load" p99_from_schedule_ms)" "$(field "$result" frames_per_s)" "$(field "$result" longest_gap_ms)" \
    "$(field "$result" ticks_per_s)" "$(field "$result" paints_per_s)" \
    "$(field "$result" cpu_pct)" "$(field "$result" ui_cpu_pct)" "$(field "$result" clip_starts_per_s)"
  python3 bench/summary.py add "playhead frames/s at $RATE req/s, $case" "$(field "$result" frames_per_s)" /s - "" ">= 55"
  if [ -n "$load" ]; then
    echo "           load client CPU $(field "$load" client_cpu_pct) %, $(field "$load" requests) answered"
  fi
done
echo quit >&3
exec 3>&-
wait "$BENCH_PID" 2>/dev/null || true
BENCH_PID=
echo "goal: frames/s >= 55 at $RATE req/s; the app logged $(wc -l <"$WORK/requests.log") requests"
