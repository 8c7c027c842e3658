"""Calls in a fresh process whose address space is limited to a little more
than it already uses: the memory of dropped results, which the engine keeps
for reuse, serves a larger buffer on the thread that made them; a pool that cannot start raises ValueError
before any draw."""

import resource

import pytest

# What every script starts with: the pipeline of one flip, and the limit set
# `margin` bytes above the address space now in use (VmSize).
PREAMBLE = """
import json
import os
import resource
import sys

import numpy as np

from _kavro import _Pipeline

MiB = 1 << 20
FLIP = json.dumps({"transforms": [{"type": "HorizontalFlip", "p": 1.0}]})
SOFT, HARD = resource.getrlimit(resource.RLIMIT_AS)


def limit_address_space(margin):
    with open("/proc/self/status") as f:
        in_use = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (in_use + margin, HARD))


def lift_limit():
    resource.setrlimit(resource.RLIMIT_AS, (SOFT, HARD))
"""


def test_dropped_results_leave_room_for_a_larger_buffer(run_script):
    # Eight results of 24 MB each are dropped and kept by the engine. A 147 MB
    # output then needs the room they hold. 40 MiB more address space is not
    # enough, nor is what the cache lets go of by itself once they have been
    # idle for its hold (one call's share: three of them), so only every kept
    # block going back when the allocation fails serves the flip, however long
    # the script takes to reach it. All on one thread: blocks freed on another
    # keep their address space a while.
    out = run_script(PREAMBLE + """
pipeline = _Pipeline(FLIP, seed=0)
small = np.ones((2000, 4000, 3), np.uint8)
large = np.arange(7000 * 7000 * 3, dtype=np.uint8).reshape(7000, 7000, 3)
results = [pipeline.apply(small)[0] for _ in range(8)]
del results
limit_address_space(40 * MiB)
flipped = pipeline.apply(large)[0]
lift_limit()
print(json.dumps(bool(np.array_equal(flipped, large[:, ::-1]))))
""")
    assert out is True


# A worker's stack of 8 MiB alone is more than the limit of the pool test
# leaves; a hard stack limit below it cannot be raised to it.
STACK = 8 << 20
_STACK_HARD = resource.getrlimit(resource.RLIMIT_STACK)[1]


@pytest.mark.skipif(_STACK_HARD != resource.RLIM_INFINITY and _STACK_HARD < STACK,
                    reason="the hard stack limit is below the 8 MiB worker stack the test needs")
@pytest.mark.parametrize("num_threads, prefix", [(None, "kavro: cannot start the default thread pool: "),
                                                 (2, "cannot build thread pool: ")])
def test_a_pool_that_cannot_start_raises_value_error_before_any_draw(run_script, num_threads, prefix):
    # The stack size of new threads is read at start-up, so the script sets it
    # and starts again. Every batch runs on the pool under test, so that the
    # script starts no more threads than that pool's (address space of its
    # own, which an outer limit may not have to spare).
    out = run_script(PREAMBLE + f"""
STACK = {STACK}
if resource.getrlimit(resource.RLIMIT_STACK)[0] != STACK:
    resource.setrlimit(resource.RLIMIT_STACK, (STACK, resource.getrlimit(resource.RLIMIT_STACK)[1]))
    os.execv(sys.executable, [sys.executable, *sys.argv])

pipeline = _Pipeline(FLIP, seed=5)
images = [np.zeros((4, 6, 3), np.uint8)] * 16
limit_address_space(4 * MiB)
try:
    pipeline.apply_batch(images, num_threads={num_threads})
    raised = None
except ValueError as e:
    raised = str(e)
lift_limit()
seeds = [r[7] for r in pipeline.apply_batch(images, num_threads={num_threads})]
fresh = [r[7] for r in _Pipeline(FLIP, seed=5).apply_batch(images, num_threads={num_threads})]
print(json.dumps({{"raised": raised, "stream_untouched": seeds == fresh}}))
""")
    assert out["raised"].startswith(prefix) and len(out["raised"]) > len(prefix), out
    assert out["stream_untouched"]
