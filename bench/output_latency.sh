#!/bin/bash
# Trigger → output latency, idle and playing CPU, through PulseAudio and through PipeWire's
# PulseAudio service, each a private server of the benchmark's own. Usage: output_latency.sh BUILD
set -u
cd "$(dirname "$0")/.."
BIN=${1:-build/release}/bench/output_latency
[ -x "$BIN" ] || { echo "output_latency: $BIN not built"; exit 0; }
tests/harness/with-pulse "$BIN" "PulseAudio 16.1"
tests/harness/with-pipewire "$BIN" "PipeWire 0.3.65"
