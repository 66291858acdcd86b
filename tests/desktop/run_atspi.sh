#!/usr/bin/env bash
# run_atspi.sh PROGRAM: reads the running board's accessibility tree over AT-SPI, the way a
# screen reader does (atspi_board.py). Starts its own Xvfb and a private D-Bus session (which
# starts the accessibility bus), inside a private network namespace where one can be made, so
# that the server switch's port 8420 is the test's own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${BLORP_ATSPI_INNER:-}" ]; then
  export BLORP_ATSPI_INNER=1
  if unshare --net --map-root-user true 2>/dev/null; then
    exec unshare --net --map-root-user "$0" "$@"
  fi
  echo "no network namespace here: using the machine's port 8420"
fi
ip link set lo up 2>/dev/null || true

scratch=$(mktemp -d /tmp/blorp-atspi-XXXXXX)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
  XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# -noreset: the accessibility bus launcher connects to the display and leaves; without it the
# server then resets, and the program connecting in that moment is turned away.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { cat "$scratch/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$scratch/display")

# Debian's pyatspi is for the system's python3.
dbus-run-session -- /usr/bin/python3 "$here/atspi_board.py" "$1"
