"""Worker processes: children made by fork (directly, by a 'fork'
multiprocessing pool, or while other threads are inside a batch) use every
entry point as a fresh process would, and 'spawn' workers rebuilt from
`to_json()` reproduce the parent's bytes. Each scenario runs in its own
interpreter under a hang guard, and so does every child it makes."""

# What every script shares: a pipeline whose transforms use the
# once-per-process tables (noise, CLAHE colour), the images, and a digest of
# every output (arrays with their dtypes and shapes, ids, records, seeds).
PRELUDE = r'''
import hashlib, json, os, signal, sys, threading
import numpy as np
from _kavro import _Pipeline

SPEC = json.dumps({"transforms": [
    {"type": "RandomRotate90"},
    {"type": "CLAHE", "p": 0.7},
    {"type": "GaussNoise", "p": 0.7},
    {"type": "HorizontalFlip"},
]})
IMAGES = [np.random.default_rng(i).integers(0, 256, (24, 32, 3), dtype=np.uint8) for i in range(6)]
CHILD_HANG_GUARD = 300  # seconds; SIGALRM ends a child still running then


def digest(value):
    h = hashlib.sha256()

    def walk(v):
        if isinstance(v, np.ndarray):
            h.update(f"{v.dtype.str}{v.shape}".encode())
            h.update(np.ascontiguousarray(v).tobytes())
        elif isinstance(v, (list, tuple)):
            h.update(b"[")
            for item in v:
                walk(item)
            h.update(b"]")
        else:
            h.update(repr(v).encode())

    walk(value)
    return h.hexdigest()


def in_child(body):
    """Forks; the child sends body()'s text back and ends (SIGALRM, the hang
    guard, ends a child that hangs). Returns the text and the child's wait
    status."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        signal.alarm(CHILD_HANG_GUARD)
        os.close(r)
        os.write(w, body().encode())
        os._exit(0)
    os.close(w)
    with os.fdopen(r) as f:
        text = f.read()
    return text, os.waitpid(pid, 0)[1]
'''

# The parent has started the default pool and the pool of 3. The child runs
# every entry point, in an order that makes unseeded draws too; the parent
# then runs the same from the same state, and both must agree.
AFTER_POOLS = PRELUDE + r'''
def every_entry_point(p):
    out = [p.apply(IMAGES[0], record=True),
           p.apply_batch(IMAGES),
           p.apply_batch(IMAGES, num_threads=3),
           p.apply_batch(IMAGES, num_threads=5, record=True),
           p.next_seed(),
           p.to_json()]
    p.set_seed(11)
    out.append(p.apply_batch(IMAGES, num_threads=3))
    fresh = _Pipeline(p.to_json(), seed=3)
    out += [fresh.apply(IMAGES[1]), fresh.apply_batch(IMAGES), fresh.apply_batch(IMAGES, num_threads=2)]
    return digest(out)


p = _Pipeline(SPEC, seed=5)
p.apply_batch(IMAGES)
p.apply_batch(IMAGES, num_threads=3)
child, status = in_child(lambda: every_entry_point(p))
print(json.dumps({"status": status, "child": child, "parent": every_entry_point(p)}))
'''


def test_a_forked_child_runs_every_entry_point_like_its_parent(run_script):
    out = run_script(AFTER_POOLS)
    # A wait status of 14 is SIGALRM: the child's hang guard ended it.
    assert out["status"] == 0, out["status"]
    assert out["child"] == out["parent"]


MULTIPROCESSING = PRELUDE + r'''
import multiprocessing

p = _Pipeline(SPEC, seed=5)


def batch_item(seed):
    return digest(p.apply_batch(IMAGES, seed=seed, num_threads=(None, 3)[seed % 2]))


def rebuilt_item(spec_json, seed):
    return digest(_Pipeline(spec_json).apply_batch(IMAGES, seed=seed))


def hang_guarded(pending):
    try:
        return pending.get(timeout=CHILD_HANG_GUARD)
    except multiprocessing.TimeoutError:
        raise SystemExit(f"hang guard: the workers had not finished after {CHILD_HANG_GUARD} s") from None


if __name__ == "__main__":
    expected = [batch_item(seed) for seed in range(16)]
    with multiprocessing.get_context("fork").Pool(4) as pool:
        forked = hang_guarded(pool.map_async(batch_item, range(16)))
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        spawned = hang_guarded(pool.starmap_async(rebuilt_item, [(p.to_json(), seed) for seed in range(4)]))
    print(json.dumps({"expected": expected, "forked": forked, "spawned": spawned}))
'''


def test_multiprocessing_workers_reproduce_the_parents_results(run_script):
    out = run_script(MULTIPROCESSING)
    assert out["forked"] == out["expected"]
    assert out["spawned"] == out["expected"][:4]


# Four threads keep one pipeline busy (batches on three pools, draws and
# reseeds) while the main thread forks 60 times; every child must finish its
# own batch, with the right bytes. A child that hangs is ended by its hang
# guard, and the forks stop there.
FORKS_UNDER_LOAD = PRELUDE + r'''
p = _Pipeline(SPEC, seed=5)
expected = digest(p.apply_batch(IMAGES, seed=99))
stop = threading.Event()


def keep_busy(k):
    while not stop.is_set():
        p.apply_batch(IMAGES, num_threads=(None, 2, 3, None)[k])
        p.next_seed()
        p.set_seed(k)


threads = [threading.Thread(target=keep_busy, args=(k,)) for k in range(4)]
for t in threads:
    t.start()
outcomes = []
while len(outcomes) < 60 and "hung" not in outcomes:
    i = len(outcomes)
    pid = os.fork()
    if pid == 0:
        signal.alarm(CHILD_HANG_GUARD)
        same = digest(p.apply_batch(IMAGES, seed=99, num_threads=(None, 2, 4)[i % 3])) == expected
        os._exit(0 if same else 1)
    status = os.waitpid(pid, 0)[1]
    hung = os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGALRM
    outcomes.append("hung" if hung else status)
stop.set()
for t in threads:
    t.join()
print(json.dumps({"outcomes": outcomes}))
'''


def test_children_forked_while_threads_run_batches_finish_their_own(run_script):
    out = run_script(FORKS_UNDER_LOAD)
    # "hung": the child was still running when its hang guard ended it.
    assert out["outcomes"] == [0] * 60
