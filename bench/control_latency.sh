#!/bin/bash
# Key press, HTTP, OSC and MIDI → first sample at the output, side by side, on a private PipeWire
# of the benchmark's own. Usage: control_latency.sh BUILD
set -u
cd "$(dirname "$0")/.."
BIN=${1:-build/release}/bench/control_latency
[ -x "$BIN" ] || { echo "control_latency: $BIN not built"; exit 0; }
tests/harness/with-pipewire "$BIN" "PipeWire 0.3.65"
