#!/usr/bin/env python3
"""Warm start-up (every waveform cached) to the board's first painted frame, with the loudness
cache and without it (its entries taken out of the preferences before each run, so every clip
is measured again as it is decoded), beside a bare Qt window, interleaved in the same run.

usage: bench/loudness_startup.py [BUILD_DIR] [RUNS]   (default build/release, 7 runs)
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

from probe_env import isolated_env

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
probe = os.path.join(build, "bench", "bench_startup")


def run(mode, home):
    env = isolated_env(home)
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    out = subprocess.run([probe, mode], env=env, capture_output=True, text=True, timeout=300).stdout
    ready = int(next(l for l in out.splitlines() if l.startswith("ready ")).split()[1])
    return (ready - start) / 1e6


def forget_loudness(home):
    path = os.path.join(home, ".config", "Blorptastic", "Blorptastic.conf")
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(l for l in lines if not l.startswith("loudness_v1_"))


scratch = tempfile.mkdtemp(prefix="blorp-loudness-startup-")
home = os.path.join(scratch, "warm")
os.makedirs(home)
# Fills both caches: the memory probe waits until every clip is decoded (and measured).
subprocess.run([probe, "app", "memory"], env=isolated_env(home), capture_output=True, timeout=300)
times = {"bare": [], "cached": [], "measured": []}
for i in range(runs):
    times["bare"].append(run("bare", scratch))
    times["cached"].append(run("app", home))
    forget_loudness(home)
    times["measured"].append(run("app", home))
    # Its clips were measured again in the background; that run ended at its first frame, so the
    # next "cached" run may find some entries missing: fill them again.
    subprocess.run([probe, "app", "memory"], env=isolated_env(home), capture_output=True, timeout=300)
shutil.rmtree(scratch)

bare = statistics.median(times["bare"])
print("warm start-up to the first painted frame:")
for name, label in (("bare", "bare window"), ("cached", "loudness cached"), ("measured", "loudness measured")):
    med = statistics.median(times[name])
    print(f"  {label:18s} median {med:8.1f} ms  ({', '.join(f'{t:.0f}' for t in times[name])})  x{med / bare:.2f} of bare")
