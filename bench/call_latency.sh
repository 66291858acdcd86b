#!/bin/bash
# The microphone for calls: clip trigger → call, microphone → call and dropouts, through
# PulseAudio and through PipeWire, each a private server of the benchmark's own.
# Usage: call_latency.sh BUILD
set -u
cd "$(dirname "$0")/.."
BIN=${1:-build/release}/bench/call_latency
[ -x "$BIN" ] || { echo "call_latency: $BIN not built"; exit 0; }
BLORP_AUDIO_OUTPUT=pulse tests/harness/with-pulse "$BIN" "PulseAudio 16.1"
BLORP_AUDIO_OUTPUT=pipewire tests/harness/with-pipewire "$BIN" "PipeWire 0.3.65"
