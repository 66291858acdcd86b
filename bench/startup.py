#!/usr/bin/env python3
"""Time from process start to the first painted frame of the board, which shows once the
catalogue has loaded, cold (empty waveform cache) and warm (all entries cached), beside a bare
Qt Widgets window of the same size timed to its own first painted frame, in the same run.

usage: bench/startup.py [BUILD_DIR] [RUNS]   (default build/release, 7 runs)
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

from probe_env import isolated_env
from summary import add

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
probe = os.path.join(build, "bench", "bench_startup")


def run(mode, home):
    env = isolated_env(home)
    start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    out = subprocess.run([probe, mode], env=env, capture_output=True, text=True, timeout=300).stdout
    ready = int(next(l for l in out.splitlines() if l.startswith("ready ")).split()[1])
    return (ready - start) / 1e6


scratch = tempfile.mkdtemp(prefix="blorp-startup-")
warm_home = os.path.join(scratch, "warm")
os.makedirs(warm_home)
run("app", warm_home)  # fills the cache once

times = {"bare": [], "cold": [], "warm": []}
for i in range(runs):  # interleaved, so drift in machine load hits all three alike
    times["bare"].append(run("bare", scratch))
    cold_home = os.path.join(scratch, f"cold{i}")
    os.makedirs(cold_home)
    times["cold"].append(run("app", cold_home))
    times["warm"].append(run("app", warm_home))
shutil.rmtree(scratch)

bare = statistics.median(times["bare"])
for name in ("bare", "warm", "cold"):
    med = statistics.median(times[name])
    print(f"{name:5s} median {med:8.1f} ms  ({', '.join(f'{t:.0f}' for t in times[name])})  x{med / bare:.2f} of bare")

cores = os.cpu_count()
add(f"start-up warm, first frame ({cores} cores)", statistics.median(times["warm"]), "ms", bare, "bare window", "<= 2x")
add(f"start-up cold, first frame ({cores} cores)", statistics.median(times["cold"]), "ms", bare, "bare window", "<= 3x")
