#!/usr/bin/env python3
"""Resident memory (VmRSS) of the program with every built-in clip loaded and decoded for the mix,
on the silent output (no sound server reachable), beside a bare Qt Widgets window, in the same run.

usage: bench/memory.py [BUILD_DIR] [RUNS]   (default build/release, 5 runs)
"""
import os, shutil, statistics, subprocess, sys, tempfile

from probe_env import isolated_env
from summary import add

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
probe = os.path.join(build, "bench", "bench_startup")


def run(mode, home):
    env = isolated_env(home)
    out = subprocess.run([probe, mode, "memory"], env=env, capture_output=True, text=True,
                         timeout=300).stdout
    return int(next(l for l in out.splitlines() if l.startswith("rss ")).split()[1]) / 1024


scratch = tempfile.mkdtemp(prefix="blorp-memory-")
sizes = {"bare": [], "app": []}
for i in range(runs):  # interleaved, side by side
    for mode in sizes:
        home = os.path.join(scratch, f"{mode}{i}")
        os.makedirs(home)
        sizes[mode].append(run(mode, home))
shutil.rmtree(scratch)

bare = statistics.median(sizes["bare"])
for mode, label in (("bare", "bare Qt window"), ("app", "all clips loaded")):
    med = statistics.median(sizes[mode])
    print(f"{label:16s} resident median {med:6.1f} MB  ({', '.join(f'{s:.1f}' for s in sizes[mode])})"
          f"  x{med / bare:.2f} of bare")

add("resident memory, all clips loaded", statistics.median(sizes["app"]), "MB", bare, "bare window", "<= 73")
