"""Signals during `apply_batch`: a handler that raises on the main thread stops
the batch once the running samples have finished, the pipeline and its pools
stay as they were, and nothing is lost; handlers that do not raise, and
batches on other threads, change nothing. Each scenario runs in its own
interpreter under a hang guard.

Nothing here is timed: how far a batch got is read from its masks. Each
sample's mask lies on pages of its own that nothing has touched, and the
engine copies a sample's masks when the sample starts, so the pages that have
become resident (mincore) count the samples that started. The signals are
sent once a batch is seen running, and the verdicts count samples, never
seconds. (How long a stop takes is measured by bench/interrupt_latency.py.)"""

INTERRUPTS = r'''
import ctypes, functools, hashlib, json, mmap, os, signal, threading, time
import numpy as np
from _kavro import _Pipeline

BLUR = json.dumps({"transforms": [{"type": "GaussianBlur", "blur_limit": [127, 127], "p": 1}]})
IMAGE = np.random.default_rng(0).random((512, 512, 3), dtype=np.float32)  # 3 MiB
# For batches that run to the end: many of them, and their outputs, stay small.
LITTLE = np.random.default_rng(1).random((128, 128, 3), dtype=np.float32)
SMALL = [np.random.default_rng(i).random((48, 40, 3), dtype=np.float32) for i in range(6)]
FINISHED = 8  # samples each interrupted batch has finished, at least, when its signal is sent
WARM_ROUNDS, MEASURED_ROUNDS = 16, 24
LENGTHS = [64, 128, 256, 512, 1024, 2048]  # of the batches that run to the end, until one is long enough
MAIN = threading.main_thread().ident
HANG_GUARD = 300  # seconds for any one wait below; only a hang gets near it

libc = ctypes.CDLL(None, use_errno=True)
libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]


class Masks:
    """One uint8 mask per sample for images like `image`, all zero, on
    read-only pages that nothing has touched: reading one maps the zero page,
    which mincore then reports and which adds nothing to the process's
    memory."""

    def __init__(self, count, image):
        self.count = count
        shape = (*image.shape[:2], 1)
        size = image.shape[0] * image.shape[1]  # whole pages for the sizes here
        self._bytes = count * size
        self._map = mmap.mmap(-1, self._bytes, flags=mmap.MAP_PRIVATE, prot=mmap.PROT_READ)
        # A huge zero page would span the masks of several samples.
        self._map.madvise(mmap.MADV_NOHUGEPAGE)
        flat = np.frombuffer(self._map, np.uint8)
        self._address = flat.ctypes.data
        self.lists = [[flat[i * size:(i + 1) * size].reshape(shape)] for i in range(count)]
        self._pages = np.zeros(self._bytes // mmap.PAGESIZE, np.uint8)

    def started(self):
        if libc.mincore(self._address, self._bytes, self._pages.ctypes.data) != 0:
            raise OSError(ctypes.get_errno(), "mincore")
        return int(np.count_nonzero((self._pages.reshape(self.count, -1) & 1).any(axis=1)))


def wait_until(condition, what):
    """Waits for a condition that no event announces (resident pages), looking
    again as soon as the other threads have had the processor: no fixed
    pause, so how long anything takes decides nothing. The clock serves only
    the hang guard."""
    deadline = time.monotonic() + HANG_GUARD
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"hang guard: {what} not seen within {HANG_GUARD} s")
        os.sched_yield()


class Stop(Exception):
    pass


def on_usr1(signum, frame):
    raise Stop()


signal.signal(signal.SIGUSR1, on_usr1)
# Python raises KeyboardInterrupt only where SIGINT was not ignored when it
# started; a suite started in the background or under nohup inherits it
# ignored, so the handler is set here rather than taken from the parent.
signal.signal(signal.SIGINT, signal.default_int_handler)


def digest(results):
    h = hashlib.sha256()
    for r in results:
        h.update(np.ascontiguousarray(r[0]).tobytes())
        for mask in r[1]:
            h.update(np.ascontiguousarray(mask).tobytes())
        h.update(repr(r[7]).encode())
    return h.hexdigest()


@functools.cache
def run_to_the_end(count):
    """The digest of a batch of `count` LITTLE images with zero masks, as
    run without signals: what each signalled batch must give. A fresh
    pipeline and a fixed seed make it depend on `count` alone."""
    zero = np.zeros((*LITTLE.shape[:2], 1), np.uint8)
    return digest(_Pipeline(BLUR).apply_batch([LITTLE] * count, masks=[[zero]] * count, seed=6))


def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def thread_count():
    return len(os.listdir("/proc/self/task"))


# The default pool's workers are the threads that its first batch starts: the
# engine sizes it, and its count need not be os.cpu_count().
before = thread_count()
_Pipeline(BLUR).apply_batch([])
DEFAULT_WORKERS = thread_count() - before
assert DEFAULT_WORKERS >= 1, "the default pool started no thread for its first batch"
# Samples of the interrupted batches, never run to the end: an eighth of them
# is twice the workers of the larger pool, at least 128, so the bound on the
# samples started stays as strict on a machine of any size.
LONG = 16 * max(64, DEFAULT_WORKERS)

pipeline = _Pipeline(BLUR, seed=1)
twin = _Pipeline(BLUR, seed=1)
small_expected = digest(_Pipeline(BLUR).apply_batch(SMALL, seed=5, num_threads=4))
report = {"long": LONG, "default_workers": DEFAULT_WORKERS, "warm_rounds": WARM_ROUNDS, "rounds": []}

# Long unseeded batches, each stopped by a signal sent to the main thread once
# at least FINISHED samples are done (every worker may be running one more).
# The first rounds bring the allocator to its working size.
PLAN = [(None, signal.SIGINT), (4, signal.SIGINT), (None, signal.SIGUSR1), (4, signal.SIGINT)]
for k in range(WARM_ROUNDS + MEASURED_ROUNDS):
    num_threads, sig = PLAN[k % len(PLAN)]
    required = (num_threads or DEFAULT_WORKERS) + FINISHED
    masks = Masks(LONG, IMAGE)
    returned = threading.Event()
    sent = []

    def interrupt_when_running():
        wait_until(lambda: returned.is_set() or masks.started() >= required, "the batch running")
        if not returned.is_set():
            sent.append(masks.started())
            signal.pthread_kill(MAIN, sig)

    sender = threading.Thread(target=interrupt_when_running)
    sender.start()
    try:
        pipeline.apply_batch([IMAGE] * LONG, masks=masks.lists, num_threads=num_threads)
        caught = None
    except BaseException as e:  # noqa: B036 - KeyboardInterrupt is what is sought
        caught = type(e).__name__
    returned.set()
    sender.join()
    report["rounds"].append({"caught": caught, "required_at_signal": required,
                             "started_at_signal": sent[0] if sent else None, "started": masks.started(),
                             "rss_kib": rss_kib()})
    del masks

# Each interrupted batch took its one base-seed draw, and no other.
for _ in report["rounds"]:
    twin.next_seed()
report["next_seed_agrees"] = pipeline.next_seed() == twin.next_seed()
report["later_batches"] = [digest(pipeline.apply_batch(SMALL, seed=5, num_threads=n)) == small_expected
                           for n in (None, 4)]

# A handler that does not raise runs while the batch does, and the batch goes
# on to its usual results. A handler run counts as during the batch when the
# batch's last sample had not started then; a batch too short to see three
# such runs is tried again twice as long.
ticked = []
for count in LENGTHS:
    masks = Masks(count, LITTLE)
    during = []
    signal.signal(signal.SIGALRM, lambda signum, frame, m=masks, n=count: during.append(m.started() < n))
    signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    try:
        got = digest(pipeline.apply_batch([LITTLE] * count, masks=masks.lists, seed=6))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
    ticked.append({"samples": count, "agrees": got == run_to_the_end(count), "runs_during": sum(during)})
    del masks
    if sum(during) >= 3:
        break
signal.signal(signal.SIGALRM, signal.SIG_IGN)
report["ticked"] = ticked

# A batch on another thread is not the main thread's to stop: an interrupt
# raised on the main thread while that batch runs stays there, and the batch
# ends with every result. The batch counts as running when it has started a
# sample and not returned; a batch too short to be caught so is tried again
# twice as long.
others = []
for count in LENGTHS:
    masks = Masks(count, LITTLE)
    results = []
    done = threading.Event()

    def other_thread_batch():
        results.append(digest(pipeline.apply_batch([LITTLE] * count, masks=masks.lists, seed=6)))
        done.set()

    worker = threading.Thread(target=other_thread_batch)
    worker.start()
    wait_until(lambda: done.is_set() or masks.started() >= 1, "the other thread's batch running")
    try:
        signal.raise_signal(signal.SIGINT)  # runs the handler before it returns
        interrupted = False
    except KeyboardInterrupt:
        interrupted = True
    running = not done.is_set()
    worker.join()
    others.append({"samples": count, "main_thread_interrupted": interrupted, "while_running": running,
                   "agrees": results == [run_to_the_end(count)]})
    del masks
    if running:
        break
report["other_thread"] = others
print(json.dumps(report))
'''


def test_a_signal_stops_a_long_batch_and_leaves_the_pipeline_and_pools_usable(run_script):
    out = run_script(INTERRUPTS)
    rounds, long = out["rounds"], out["long"]
    assert [r["caught"] for r in rounds] == (
        ["KeyboardInterrupt", "KeyboardInterrupt", "Stop", "KeyboardInterrupt"] * (len(rounds) // 4)), rounds
    for r in rounds:
        # The signal came once the batch was under way (as many samples
        # started as its pool has workers, and FINISHED more)...
        assert r["started_at_signal"] is not None and r["started_at_signal"] >= r["required_at_signal"], rounds
        # ...and the batch stopped starting samples soon after: the running
        # ones finish, no more than a few more start, and the bulk never does.
        assert r["started"] <= long // 8, rounds
    # The outputs of the finished samples are released. Every round finishes
    # at least 8 samples of 3 MiB each: kept, they would add 24 MiB or more a
    # round, over 550 MiB across the measured rounds. Once the allocator's
    # per-thread heaps have their working size (the warm-up rounds), what
    # they hold moves within a bound of its own, far below that.
    warm = out["warm_rounds"]
    peak_warm = max(r["rss_kib"] for r in rounds[:warm])
    peak_measured = max(r["rss_kib"] for r in rounds[warm:])
    assert peak_measured - peak_warm < 256 * 1024, [r["rss_kib"] for r in rounds]
    assert out["next_seed_agrees"]
    assert out["later_batches"] == [True, True]
    ticked = out["ticked"]
    assert all(t["agrees"] for t in ticked), ticked
    assert ticked[-1]["runs_during"] >= 3, ticked
    others = out["other_thread"]
    assert all(o["main_thread_interrupted"] and o["agrees"] for o in others), others
    assert others[-1]["while_running"], others
