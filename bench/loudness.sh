#!/bin/bash
# Loudness of every built-in clip on the speakers (the switch off and on) and in the call, and
# trigger → ear with the switch on beside off, through PulseAudio and through PipeWire, each a
# private server of the benchmark's own; then warm start-up with and without the loudness cache.
# Usage: loudness.sh BUILD
set -u
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
BIN=$BUILD/bench/loudness
[ -x "$BIN" ] || { echo "loudness: $BIN not built"; exit 0; }
BLORP_AUDIO_OUTPUT=pulse tests/harness/with-pulse "$BIN" "PulseAudio 16.1"
BLORP_AUDIO_OUTPUT=pipewire tests/harness/with-pipewire "$BIN" "PipeWire 0.3.65"
python3 bench/loudness_startup.py "$BUILD" 7
