"""Signals during `apply_batch`: a handler that raises on the main thread stops
the batch once the running samples have finished, the pipeline and its pools
stay as they were, and nothing is lost; handlers that do not raise, and
batches on other threads, change nothing. Each scenario runs in its own
interpreter with a time limit, so a regression fails instead of hanging."""

INTERRUPTS = r'''
import hashlib, json, os, signal, threading, time
import numpy as np
from _kavro import _Pipeline

BLUR = json.dumps({"transforms": [{"type": "GaussianBlur", "blur_limit": [511, 511], "p": 1}]})
IMAGE = np.random.default_rng(0).random((512, 512, 3), dtype=np.float32)
SMALL = [np.random.default_rng(i).random((48, 40, 3), dtype=np.float32) for i in range(6)]
MEDIUM = [np.random.default_rng(i).random((512, 512, 3), dtype=np.float32) for i in range(16)]
LONG = 192  # samples of the interrupted batches


class Stop(Exception):
    pass


def on_usr1(signum, frame):
    raise Stop()


signal.signal(signal.SIGUSR1, on_usr1)


def digest(results):
    h = hashlib.sha256()
    for r in results:
        h.update(np.ascontiguousarray(r[0]).tobytes())
        h.update(repr(r[7]).encode())
    return h.hexdigest()


def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def signal_later(sig, delay):
    sent = []

    def fire():
        sent.append(time.monotonic())
        os.kill(os.getpid(), sig)

    timer = threading.Timer(delay, fire)
    timer.start()
    return timer, sent


pipeline = _Pipeline(BLUR, seed=1)
twin = _Pipeline(BLUR, seed=1)
small_expected = digest(_Pipeline(BLUR).apply_batch(SMALL, seed=5, num_threads=4))
medium_expected = digest(_Pipeline(BLUR).apply_batch(MEDIUM, seed=6))
start = time.monotonic()
pipeline.apply(IMAGE, seed=0)
report = {"one_sample": time.monotonic() - start, "samples": LONG, "rounds": []}

# Long unseeded batches, each stopped by a signal 0.4 s in, twice over: the
# first pass brings the allocator to its working size.
for num_threads, sig in [(None, signal.SIGINT), (4, signal.SIGINT), (None, signal.SIGUSR1), (4, signal.SIGINT)] * 2:
    timer, sent = signal_later(sig, 0.4)
    start = time.monotonic()
    try:
        pipeline.apply_batch([IMAGE] * LONG, num_threads=num_threads)
        caught = None
    except BaseException as e:  # noqa: B036 - KeyboardInterrupt is what is sought
        caught = type(e).__name__
    end = time.monotonic()
    timer.join()
    report["rounds"].append({"workers": num_threads or os.cpu_count(), "caught": caught,
                             "latency": end - sent[0], "elapsed": end - start, "rss_kib": rss_kib()})

# Each interrupted batch took its one base-seed draw, and no other.
for _ in report["rounds"]:
    twin.next_seed()
report["next_seed_agrees"] = pipeline.next_seed() == twin.next_seed()
report["later_batches"] = [digest(pipeline.apply_batch(SMALL, seed=5, num_threads=n)) == small_expected
                           for n in (None, 4)]

# A handler that does not raise runs while the batch does, and the batch
# goes on to its usual results.
ticks = []
signal.signal(signal.SIGALRM, lambda signum, frame: ticks.append(signum))
signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
try:
    report["ticked_batch_agrees"] = digest(pipeline.apply_batch(MEDIUM, seed=6)) == medium_expected
finally:
    signal.setitimer(signal.ITIMER_REAL, 0, 0)
report["ticks"] = len(ticks)

# A batch on another thread is not the main thread's to stop: the interrupt
# reaches the main thread, and the batch ends with every result.
results = []
worker = threading.Thread(target=lambda: results.append(pipeline.apply_batch(MEDIUM, seed=6)))
timer, _ = signal_later(signal.SIGINT, 0.1)
worker.start()
report["main_thread_interrupted"] = False
while worker.is_alive():
    try:
        time.sleep(0.01)
    except KeyboardInterrupt:
        report["main_thread_interrupted"] = True
timer.join()
report["other_thread_batch_agrees"] = digest(results[0]) == medium_expected
print(json.dumps(report))
'''


def test_a_signal_stops_a_long_batch_and_leaves_the_pipeline_and_pools_usable(run_script):
    out = run_script(INTERRUPTS, timeout=120)
    rounds = out["rounds"]
    assert [r["caught"] for r in rounds] == ["KeyboardInterrupt", "KeyboardInterrupt", "Stop", "KeyboardInterrupt"] * 2
    for r in rounds:
        # The running samples finish, then the call ends...
        assert r["latency"] < 2.0, rounds
        # ...before the whole batch could have: it would take at least as
        # long as its samples one after another on each worker.
        assert r["elapsed"] < out["one_sample"] * out["samples"] / r["workers"], (out["one_sample"], rounds)
    # The outputs of the finished samples are released: an interrupted batch
    # that kept them would hold several 3 MiB images, about 30 MiB or more per
    # round.
    assert rounds[-1]["rss_kib"] - rounds[3]["rss_kib"] < 48 * 1024, rounds
    assert out["next_seed_agrees"]
    assert out["later_batches"] == [True, True]
    assert out["ticked_batch_agrees"]
    assert out["ticks"] >= 5
    assert out["main_thread_interrupted"]
    assert out["other_thread_batch_agrees"]
