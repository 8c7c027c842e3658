"""`_Pipeline.apply_batch`: argument errors, per-sample seeds, worker pools and
their threads, failures by sample index, and the interpreter lock."""
import glob
import json
import threading
import time
from collections import Counter

import numpy as np
import pytest

from _kavro import _Pipeline

MASK64 = (1 << 64) - 1


def derive_sample_seed(base, index):
    def mix(z):
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    x = ((base ^ 0xA0761D6478BD642F) + 0x9E3779B97F4A7C15) & MASK64
    y = ((mix(x) ^ ((index * 0xE7037ED1A0B428DB) & MASK64)) + 0x9E3779B97F4A7C15) & MASK64
    return mix(y)


@pytest.mark.parametrize(
    "base, index, seed",
    [(0, 0, 12801149966028075924), (0, 1, 15151846212920781070), (42, 0, 8361180016661393708),
     (42, 7, 7271446253070903116)],
)
def test_sample_seed_derivation_reference(base, index, seed):
    assert derive_sample_seed(base, index) == seed


def spec(*transforms, bbox=None, keypoint=None):
    s = {"transforms": list(transforms)}
    if bbox is not None:
        s["bbox_params"] = {"format": bbox}
    if keypoint is not None:
        s["keypoint_params"] = {"format": keypoint}
    return json.dumps(s)


HFLIP = {"type": "HorizontalFlip", "p": 1.0}
VFLIP = {"type": "VerticalFlip", "p": 1.0}
TRANSPOSE = {"type": "Transpose", "p": 1.0}
NOTHING = spec()
ROTATING = spec({"type": "RandomRotate90"}, {"type": "OneOf", "transforms": [HFLIP, VFLIP, TRANSPOSE]},
                bbox="pascal_voc", keypoint="xys")
# Random fields, boxes and keypoints located through them, every buffer remapped.
ELASTIC = spec({"type": "ElasticTransform", "alpha": 20.0, "sigma": 3.0, "p": 0.8}, bbox="pascal_voc", keypoint="xys")


def image(h=4, w=6, c=3, dtype=np.uint8, start=0):
    return ((np.arange(h * w * c) + start) % 251).astype(dtype).reshape(h, w, c)


def batch(n, h=6, w=10):
    """n samples of one shape, each with a mask, an additional image, boxes and keypoints."""
    return {
        "images": [image(h, w, 3, start=i) for i in range(n)],
        "masks": [[image(h, w, 1, np.uint16, start=i)] for i in range(n)],
        "extra_images": [[image(h, w, 2, np.float32, start=i)] for i in range(n)],
        "bboxes": [np.array([[1.0, 1.0, 4.0, 3.0 + i % 3]]) for i in range(n)],
        "keypoints": [np.array([[1.0 + i % 5, 2.0, 1.5]]) for i in range(n)],
    }


def sample_of(args, i):
    return {
        "image": args["images"][i],
        "masks": args["masks"][i],
        "extra_images": args["extra_images"][i],
        "bboxes": args["bboxes"][i],
        "keypoints": args["keypoints"][i],
    }


def outputs_equal(a, b):
    arrays = lambda out: [out[0], *out[1], out[2], out[4], *out[8]]  # noqa: E731
    same_arrays = all(x.dtype == y.dtype and np.array_equal(x, y) for x, y in zip(arrays(a), arrays(b), strict=True))
    return same_arrays and (a[3], a[5], a[6], a[7]) == (b[3], b[5], b[6], b[7])


def thread_names():
    names = Counter()
    for path in glob.glob("/proc/self/task/*/comm"):
        try:
            with open(path) as f:
                names[f.read().strip()] += 1
        except FileNotFoundError:
            pass
    return names


# ---------------------------------------------------------------------------
# Argument errors


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "_Pipeline.apply_batch() missing 1 required positional argument: 'images'"),
        (([], None, None, None, None, None, False, None, 9), {},
         "_Pipeline.apply_batch() takes from 1 to 8 positional arguments but 9 were given"),
        (([],), {"threads": 2}, "_Pipeline.apply_batch() got an unexpected keyword argument 'threads'"),
        (([],), {"images": []}, "_Pipeline.apply_batch() got multiple values for argument 'images'"),
    ],
)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        _Pipeline(NOTHING).apply_batch(*args, **kwargs)
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize(
    "kwargs, error, message, param",
    [
        ({"images": None}, TypeError, "'None' is not an instance of 'Sequence'", "images"),
        ({"images": 3}, TypeError, "'int' object is not an instance of 'Sequence'", "images"),
        ({"images": "images"}, TypeError, None, "images"),
        ({"masks": 3}, TypeError, "'int' object is not an instance of 'Sequence'", "masks"),
        ({"masks": [None]}, TypeError, "'None' is not an instance of 'Sequence'", "masks"),
        ({"masks": ["mask"]}, TypeError, None, "masks"),
        ({"bboxes": 3}, TypeError, "'int' object is not an instance of 'Sequence'", "bboxes"),
        ({"bboxes": [np.zeros((1, 4), np.float32)]}, TypeError,
         "'ndarray' object is not an instance of 'ndarray'", "bboxes"),
        ({"keypoints": [[[1.0, 2.0]]]}, TypeError, "'list' object is not an instance of 'ndarray'", "keypoints"),
        ({"seed": -1}, OverflowError, None, "seed"),
        ({"num_threads": -1}, OverflowError, None, "num_threads"),
        ({"num_threads": 2**64}, OverflowError, None, "num_threads"),
        ({"num_threads": "2"}, TypeError, None, "num_threads"),
        ({"record": None}, TypeError, "'None' is not an instance of 'bool'", "record"),
        ({"record": 0}, TypeError, "'int' object is not an instance of 'bool'", "record"),
        ({"extra_images": [5]}, TypeError, "'int' object is not an instance of 'Sequence'", "extra_images"),
        # In the order of the signature, before any array is looked at.
        ({"images": [None], "num_threads": -1}, OverflowError, None, "num_threads"),
        ({"masks": [None], "extra_images": [None]}, TypeError, "'None' is not an instance of 'Sequence'", "masks"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(kwargs, error, message, param):
    pipeline = _Pipeline(NOTHING, seed=4)
    kwargs.setdefault("images", [image()])
    with pytest.raises(error) as info:
        pipeline.apply_batch(**kwargs)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert pipeline.next_seed() == _Pipeline(NOTHING, seed=4).next_seed()


IMAGE_TEXT = "{} must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"images": [image(), np.zeros((4, 6))]}, TypeError, IMAGE_TEXT.format("image")),
        ({"masks": [[np.zeros((4, 6, 1), np.float64)]]}, TypeError, IMAGE_TEXT.format("masks")),
        ({"extra_images": [[image(), np.zeros((4, 6), np.uint8)]]}, TypeError, IMAGE_TEXT.format("extra_images")),
        # The length is checked before any item is looked at.
        ({"images": [image()] * 3, "masks": [[None], [None]]}, ValueError, "masks has 2 entries but there are 3 images"),
        ({"extra_images": [[], []]}, ValueError, "extra_images has 2 entries but there are 1 images"),
        ({"bboxes": []}, ValueError, "bboxes has 0 entries but there are 1 images"),
        ({"images": [], "keypoints": [None]}, ValueError, "keypoints has 1 entries but there are 0 images"),
        ({"bboxes": [np.zeros((3, 1))]}, ValueError, "bboxes must have shape (N, 2..4), got (3, 1)"),
        ({"keypoints": [np.zeros((0, 5))]}, ValueError, "keypoints must have shape (N, 2..4), got (0, 5)"),
        # Images, then masks, then additional images, then boxes, then keypoints.
        ({"images": [None], "masks": [[None]]}, TypeError, IMAGE_TEXT.format("image")),
        ({"masks": [[None]], "extra_images": [[None]]}, TypeError, IMAGE_TEXT.format("masks")),
        ({"extra_images": [[None]], "bboxes": [np.zeros((3, 1))]}, TypeError, IMAGE_TEXT.format("extra_images")),
        ({"bboxes": [np.zeros((3, 1))], "keypoints": [np.zeros((3, 1))]}, ValueError,
         "bboxes must have shape (N, 2..4), got (3, 1)"),
    ],
)
def test_array_errors(kwargs, error, message):
    pipeline = _Pipeline(spec(bbox="pascal_voc", keypoint="xy"), seed=6)
    kwargs.setdefault("images", [image()])
    with pytest.raises(error) as info:
        pipeline.apply_batch(**kwargs)
    assert type(info.value) is error
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")
    assert pipeline.next_seed() == _Pipeline(NOTHING, seed=6).next_seed()


def test_a_four_dimensional_array_is_a_sequence_of_images():
    stack = np.stack([image(start=i) for i in range(3)])
    out = _Pipeline(spec(HFLIP)).apply_batch(stack, seed=1)
    assert [np.array_equal(o[0], stack[i, :, ::-1]) for i, o in enumerate(out)] == [True] * 3


def test_none_entries_give_a_sample_no_rows():
    pipeline = _Pipeline(spec(HFLIP, bbox="pascal_voc", keypoint="xy"))
    out = pipeline.apply_batch(
        (image(), image()), bboxes=[None, np.array([[1.0, 1.0, 2.0, 2.0]])], keypoints=(np.zeros((0, 2)), None), seed=0)
    assert out[0][2].shape == (0, 4) and out[0][3] == []
    assert out[1][2].tolist() == [[4.0, 1.0, 5.0, 2.0]] and out[1][3] == [0]
    assert out[0][4].shape == (0, 2) and out[1][4].shape == (0, 2)


# ---------------------------------------------------------------------------
# Seeds


def test_sample_i_equals_apply_with_the_derived_seed():
    pipeline = _Pipeline(ROTATING)
    args = batch(12)
    out = pipeline.apply_batch(**args, seed=42, record=True)
    assert len(out) == 12
    for i, result in enumerate(out):
        seed = derive_sample_seed(42, i)
        assert result[7] == seed
        assert outputs_equal(result, pipeline.apply(**sample_of(args, i), seed=seed, record=True))
    # Samples do differ from one another.
    assert len({r[6] for r in out}) > 1


@pytest.mark.parametrize("pipeline_spec", [ROTATING, ELASTIC], ids=["rotating", "elastic"])
@pytest.mark.parametrize("num_threads", [0, 1, 2, 8, 3])
def test_results_do_not_depend_on_the_thread_count(num_threads, pipeline_spec):
    args = batch(20)
    expected = _Pipeline(pipeline_spec).apply_batch(**args, seed=7, num_threads=None)
    out = _Pipeline(pipeline_spec).apply_batch(**args, seed=7, num_threads=num_threads)
    assert all(outputs_equal(a, b) for a, b in zip(out, expected, strict=True))


@pytest.mark.parametrize("num_threads", [None, 2])
def test_missing_seed_draws_one_base_seed(num_threads):
    pipeline = _Pipeline(ROTATING, seed=31)
    reference = _Pipeline(ROTATING, seed=31)
    out = pipeline.apply_batch(**batch(3), num_threads=num_threads)
    base = reference.next_seed()
    assert [r[7] for r in out] == [derive_sample_seed(base, i) for i in range(3)]
    assert pipeline.next_seed() == reference.next_seed()


@pytest.mark.parametrize("num_threads", [None, 0, 3])
def test_an_empty_batch_still_draws_its_base_seed(num_threads):
    pipeline = _Pipeline(NOTHING, seed=13)
    reference = _Pipeline(NOTHING, seed=13)
    assert pipeline.apply_batch([], num_threads=num_threads) == []
    reference.next_seed()
    assert pipeline.next_seed() == reference.next_seed()
    # With a seed, nothing is drawn.
    assert pipeline.apply_batch((), seed=1, num_threads=num_threads) == []
    assert pipeline.next_seed() == reference.next_seed()


def test_python_threads_sharing_one_pipeline_match_a_sequential_run():
    pipeline = _Pipeline(ROTATING)
    args = batch(6)
    seeds = list(range(12))
    expected = {s: pipeline.apply_batch(**args, seed=s) for s in seeds}
    results = {}

    def worker(part, num_threads):
        for s in part:
            results[s] = pipeline.apply_batch(**args, seed=s, num_threads=num_threads)

    threads = [threading.Thread(target=worker, args=(seeds[k::4], [None, 1, 2, 4][k])) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in seeds:
        assert all(outputs_equal(a, b) for a, b in zip(results[s], expected[s], strict=True))


# ---------------------------------------------------------------------------
# Failures


@pytest.mark.parametrize("num_threads", [None, 1, 8])
def test_the_failure_with_the_lowest_index_is_raised(num_threads):
    images = [image(start=i) for i in range(6)]
    images[2] = image(dtype=np.uint16)
    images[5] = np.zeros((0, 4, 3), np.uint8)
    pipeline = _Pipeline(spec(HFLIP), seed=2)
    with pytest.raises(ValueError) as info:
        pipeline.apply_batch(images, num_threads=num_threads)
    assert type(info.value) is ValueError
    assert str(info.value) == "sample 2: invalid input: image dtype must be uint8 or float32, got uint16"
    # The base-seed draw stays made.
    reference = _Pipeline(spec(HFLIP), seed=2)
    reference.next_seed()
    assert pipeline.next_seed() == reference.next_seed()


def test_engine_errors_carry_the_sample_index():
    args = batch(3)
    args["bboxes"][1] = np.array([[5.0, 5.0, 1.0, 1.0]])
    with pytest.raises(ValueError) as info:
        _Pipeline(ROTATING).apply_batch(**args, seed=0, num_threads=2)
    assert str(info.value) == (
        "sample 1: invalid input: bbox 0 [5.0, 5.0, 1.0, 1.0] (PascalVoc) has negative width or height")


def test_a_huge_view_is_refused_before_any_copy():
    huge = np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (10**6, 10**6, 1))
    with pytest.raises(ValueError) as info:
        _Pipeline(NOTHING).apply_batch([image(), huge], seed=0, num_threads=2)
    assert str(info.value) == ("sample 1: invalid input: the input image would be 1000000x1000000x1, "
                               "over kavro' size limit (1048576 px per side, 2147483647 elements)")


# A fresh interpreter in which the NumPy array API cannot be reached when the
# batch's arrays are first inspected: the internal error reaches the caller,
# and once NumPy is reachable again batches run on the same pools.
_NUMPY_UNREACHABLE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
images = [np.zeros((4, 6, 3), np.uint8)] * 3
kept = sys.modules.get("numpy.core.multiarray")
sys.modules["numpy.core.multiarray"] = None
from _kavro import _Pipeline
pipeline = _Pipeline('{"transforms": [{"type": "HorizontalFlip", "p": 1}]}')
num_threads = json.loads(sys.argv[2])
try:
    pipeline.apply_batch(images, seed=0, num_threads=num_threads)
    caught = None
except Exception as e:
    caught = {"plain_exception": type(e).__name__}
except BaseException as e:  # noqa: B036 - the internal error is what is sought
    caught = {"bases": [b.__name__ for b in type(e).__bases__], "message": str(e)}
if kept is None:
    del sys.modules["numpy.core.multiarray"]
else:
    sys.modules["numpy.core.multiarray"] = kept
caught["then"] = len(pipeline.apply_batch(images, seed=0, num_threads=num_threads))
print(json.dumps(caught))
"""


@pytest.mark.parametrize("num_threads", [None, 2])
def test_an_internal_error_reaches_the_caller_and_the_pools_survive_it(num_threads):
    import os
    import subprocess
    import sys
    from pathlib import Path

    build = Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
    done = subprocess.run([sys.executable, "-c", _NUMPY_UNREACHABLE, str(build / "python"), json.dumps(num_threads)],
                          capture_output=True, text=True, check=True)
    caught = json.loads(done.stdout)
    assert caught["bases"] == ["BaseException"]
    assert caught["message"].startswith("kavro: cannot reach the NumPy array API: ")
    assert caught["then"] == 3


# ---------------------------------------------------------------------------
# Pools, threads and the interpreter lock


def test_sized_pools_have_named_workers_for_the_rest_of_the_process():
    before = thread_names()
    _Pipeline(NOTHING).apply_batch([], num_threads=7)
    after = thread_names()
    assert after - before == Counter({f"kavro-{k}": 1 for k in range(7)})
    # The pool is kept: the same count again starts no thread.
    _Pipeline(spec(HFLIP)).apply_batch([image()] * 9, seed=0, num_threads=7)
    assert thread_names() == after


def _kavro_thread_states():
    states = []
    for path in glob.glob("/proc/self/task/*/stat"):
        try:
            with open(path) as f:
                text = f.read()
        except FileNotFoundError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        if name.startswith("kavro-"):
            states.append(text[text.rindex(")") + 2])
    return states


def test_the_interpreter_lock_is_released_while_a_batch_runs():
    # A Python thread can only look at the workers while it holds the
    # interpreter lock; catching one of them running shows that the batch
    # let go of the lock while its samples ran.
    pipeline = _Pipeline(spec(HFLIP, VFLIP, TRANSPOSE))
    images = [image(1024, 1024, 3)] * 16
    pipeline.apply_batch(images[:1], seed=0, num_threads=2)
    stop = threading.Event()
    seen_running = threading.Event()

    def watch():
        while not stop.is_set():
            if "R" in _kavro_thread_states():
                seen_running.set()
                return

    watcher = threading.Thread(target=watch)
    watcher.start()
    # Batches until the watcher has looked while a worker ran, however long
    # the machine takes to let it; the limit is only a hang guard.
    deadline = time.monotonic() + 300
    try:
        while not seen_running.is_set() and time.monotonic() < deadline:
            pipeline.apply_batch(images, seed=0, num_threads=2)
    finally:
        stop.set()
        watcher.join()
    assert seen_running.is_set(), "hang guard: no worker was seen running during a batch within 300 s"


def test_repeated_batches_do_not_leak():
    def rss_kib():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    def peak_over(rounds):
        peak = 0
        for _ in range(rounds):
            pipeline.apply_batch(**args, num_threads=4, record=True)
            peak = max(peak, rss_kib())
        return peak

    pipeline = _Pipeline(ROTATING)
    args = batch(8, 256, 256)
    # What the allocator's per-thread heaps keep depends on which workers ran
    # which samples; the warm-up rounds bring them to their working size.
    warm = peak_over(20)
    # Leaked results would be about 1.4 MiB per sample, 650 MiB in all.
    assert peak_over(60) - warm < 64 * 1024
