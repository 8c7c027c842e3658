"""Timers the Python benches share (bench/timing.hpp is the C++ benches'):
the per-call time of any call and of a pipeline's `apply`, the time and page
faults of one call, and the resident set of this process (and its peak) and
of a fresh one."""
import os
import resource
import statistics
import subprocess
import sys
import time


def call_times(fn, runs, calls=1, warmup=1):
    """Seconds per call of `fn()` in each of `runs` timed loops of `calls`
    calls, after `warmup` untimed calls. The caller takes the median (the
    typical call) or the minimum (the one the machine disturbed least)."""
    for _ in range(warmup):
        fn()
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        times.append((time.perf_counter() - t0) / calls)
    return times


def per_call_us(apply, image, calls, rounds):
    """Median and best microseconds per `apply(image, seed=1)` over `rounds`
    timed loops of `calls` calls, after a warm-up loop. Each call is made
    directly in the loop, as a wrapper function would add its own call to
    every one; the best round is the one the machine disturbed least."""
    for _ in range(calls):
        apply(image, seed=1)
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(calls):
            apply(image, seed=1)
        times.append((time.perf_counter() - t0) / calls * 1e6)
    return statistics.median(times), min(times)


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def timed(call):
    """Seconds and minor page faults of one call; its result is dropped at
    once, outside the time."""
    f0 = minor_faults()
    t0 = time.perf_counter()
    out = call()
    t = time.perf_counter() - t0
    faults = minor_faults() - f0
    del out
    return t, faults


def status_mb(key):
    """A size of /proc/self/status in MB, such as VmRSS (the resident set)
    or VmHWM (its peak); NaN where /proc does not tell it."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def rss_mb():
    """The resident set of this process (VmRSS) in MB."""
    return status_mb("VmRSS")


def fresh_process_rss(module_folder=None):
    """The resident set in MB of a fresh interpreter that made one small call
    (a one-flip pipeline on 64x64x3): the floor a process that keeps nothing
    returns to. The module comes from `module_folder`, else from this
    process's environment."""
    code = ("import json, numpy as np, _kavro;"
            "p = _kavro._Pipeline(json.dumps({'transforms': [{'type': 'HorizontalFlip', 'p': 1.0}]}), seed=0);"
            "p.apply(np.zeros((64, 64, 3), np.uint8));"
            "import re;"
            "print(re.search(r'VmRSS:\\s+(\\d+)', open('/proc/self/status').read()).group(1))")
    env = dict(os.environ)
    if module_folder is not None:
        env["PYTHONPATH"] = str(module_folder)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    return int(out.stdout.strip()) / 1024
