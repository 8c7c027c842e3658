"""Hand-run timing of how soon a signal stops `_Pipeline.apply_batch` (not
part of the test suite, which counts samples instead of timing them).

    make build && PYTHONPATH=build/python /usr/bin/python3 bench/interrupt_latency.py [ROUNDS]

A long batch of 512x512x3 float32 images under a 511-wide Gaussian blur
(about one sample's time per worker is what a stop may have to wait for) is
interrupted by SIGINT, sent to the main thread from another thread once the
batch has run a while; the latency is the time from the send to the
KeyboardInterrupt reaching the caller. Printed per pool (the default one, and
4 threads): the time of one sample alone, and the median and largest latency
in milliseconds. Run it on an idle machine.
"""
import json
import signal
import statistics
import sys
import threading
import time

import numpy as np

from _kavro import _Pipeline
from timing import call_times

BLUR = json.dumps({"transforms": [{"type": "GaussianBlur", "blur_limit": [511, 511], "p": 1}]})
IMAGE = np.random.default_rng(0).random((512, 512, 3), dtype=np.float32)
LONG = 4096  # never run to the end
RUN_BEFORE_SIGNAL = 0.3  # seconds
# Started in the background or under nohup, Python inherits SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)


def one_round(pipeline, num_threads):
    main = threading.main_thread().ident
    sent = []

    def send():
        time.sleep(RUN_BEFORE_SIGNAL)
        sent.append(time.perf_counter())
        signal.pthread_kill(main, signal.SIGINT)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        pipeline.apply_batch([IMAGE] * LONG, num_threads=num_threads)
        raise SystemExit("the batch was not interrupted")
    except KeyboardInterrupt:
        caught = time.perf_counter()
    sender.join()
    return caught - sent[0]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    pipeline = _Pipeline(BLUR, seed=1)
    alone = statistics.median(call_times(lambda: pipeline.apply(IMAGE, seed=0), 5))
    print(f"one sample alone: {alone * 1e3:.1f} ms")
    for num_threads in (None, 4):
        one_round(pipeline, num_threads)  # the pool's threads and heaps
        latencies = [one_round(pipeline, num_threads) for _ in range(rounds)]
        name = "default pool" if num_threads is None else f"{num_threads} threads"
        print(f"{name:>12}: latency median {statistics.median(latencies) * 1e3:.1f} ms, "
              f"max {max(latencies) * 1e3:.1f} ms over {rounds} rounds")


if __name__ == "__main__":
    main()
