"""The callers' arrays during a call: packed arrays are read where they lie,
never written, never read past their ends, and never handed back; every
other layout gives the same result as its packed copy; batches read them
from many threads at once."""
import ctypes
import json
import mmap

import numpy as np
import pytest

from _kavro import _Pipeline

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
_PROT_NONE, _PROT_READ = 0, 1


def fenced(array, at_end=True):
    """A read-only copy of `array` that ends where an unreadable page begins
    (or, with at_end False, starts right after one; for sizes of whole pages
    both hold), on read-only pages of its own: a read past that end or any
    write ends the process instead of passing unnoticed."""
    page = mmap.PAGESIZE
    pages = -(-array.nbytes // page)
    region = mmap.mmap(-1, (pages + 2) * page)
    start = page + (pages * page - array.nbytes if at_end else 0)
    out = np.frombuffer(region, array.dtype, array.size, start).reshape(array.shape)
    out[...] = array
    base = ctypes.addressof(ctypes.c_char.from_buffer(region))
    for address, length, prot in [(base, page, _PROT_NONE), (base + page, pages * page, _PROT_READ),
                                  (base + (pages + 1) * page, page, _PROT_NONE)]:
        assert _libc.mprotect(address, length, prot) == 0, ctypes.get_errno()
    out.flags.writeable = False
    return out


def apart(array):
    """The same elements, pixels one element apart: a layout that is copied."""
    h, w, c = array.shape
    wide = np.zeros((h, w, c + 1), array.dtype)
    wide[..., :c] = array
    return wide[..., :c]


def spec(*transforms, p=1.0):
    return json.dumps({"transforms": list(transforms), "p": p})


def arrays(dtype, h=64, w=64):
    """An image, an additional image and a mask; 64 x 64 makes every one of
    them whole pages."""
    rng = np.random.default_rng(5)
    if dtype == np.uint8:
        image, extra = rng.integers(0, 256, (2, h, w, 3), dtype=np.uint8)
    else:
        image, extra = rng.random((2, h, w, 3), dtype=np.float32)
    mask = rng.integers(0, 4, (h, w, 1), dtype=np.uint8)
    return image, extra, mask


def outputs(out):
    return [out[0], *out[1], *out[8]]


# One or more transforms of every family, the in-place steps among them, and
# pipelines that hand back what they were given.
TRANSFORMS = {
    "nothing": [],
    "root_p0": None,
    "unchanging_jitter": [{"type": "ColorJitter", "brightness": [1, 1], "contrast": [1, 1], "saturation": [1, 1],
                           "hue": [0, 0], "p": 1}],
    "color_jitter": [{"type": "ColorJitter", "p": 1}],
    "brightness_contrast": [{"type": "RandomBrightnessContrast", "p": 1}],
    "gamma": [{"type": "RandomGamma", "gamma_limit": [120, 120], "p": 1}],
    "hue_saturation_value": [{"type": "HueSaturationValue", "p": 1}],
    "clahe": [{"type": "CLAHE", "p": 1}],
    "gauss_noise": [{"type": "GaussNoise", "p": 1}],
    "to_gray": [{"type": "ToGray", "p": 1}],
    "coarse_dropout": [{"type": "CoarseDropout", "num_holes_range": [3, 3], "fill_mask": [1], "p": 1}],
    "normalize": [{"type": "Normalize", "mean": [0.5], "std": [0.25], "p": 1}],
    "gaussian_blur": [{"type": "GaussianBlur", "blur_limit": [7, 7], "p": 1}],
    "hflip": [{"type": "HorizontalFlip", "p": 1}],
    "vflip": [{"type": "VerticalFlip", "p": 1}],
    "transpose": [{"type": "Transpose", "p": 1}],
    "rotate90": [{"type": "RandomRotate90", "p": 1}],
    "center_crop": [{"type": "CenterCrop", "height": 32, "width": 24, "p": 1}],
    "random_crop": [{"type": "RandomCrop", "height": 30, "width": 20, "p": 1}],
    "random_resized_crop": [{"type": "RandomResizedCrop", "height": 37, "width": 53, "p": 1}],
    "resize_linear": [{"type": "Resize", "height": 32, "width": 32, "p": 1}],
    "resize_area": [{"type": "Resize", "height": 21, "width": 21, "interpolation": "area", "p": 1}],
    "longest_max_size": [{"type": "LongestMaxSize", "max_size": 45, "interpolation": "cubic", "p": 1}],
    "pad_if_needed": [{"type": "PadIfNeeded", "min_height": 80, "min_width": 72, "border_mode": "reflect_101",
                       "p": 1}],
    "rotate": [{"type": "Rotate", "limit": [30, 30], "p": 1}],
    "affine": [{"type": "Affine", "rotate": [-10, 10], "scale": [0.8, 1.2], "p": 1}],
    "shift_scale_rotate": [{"type": "ShiftScaleRotate", "p": 1}],
    "perspective": [{"type": "Perspective", "p": 1}],
    "elastic": [{"type": "ElasticTransform", "alpha": 20.0, "sigma": 3.0, "p": 1}],
}


def pipeline_of(name):
    transforms = TRANSFORMS[name]
    return _Pipeline(spec(p=0.0) if transforms is None else spec(*transforms))


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("name", list(TRANSFORMS))
def test_inputs_are_read_in_place_and_outputs_are_new_memory(name, dtype):
    image, extra, mask = arrays(dtype)
    given = [fenced(a) for a in (image, extra, mask)]
    pipeline = pipeline_of(name)
    out = pipeline.apply(given[0], masks=[given[2]], extra_images=[given[1]], seed=3)
    want = pipeline.apply(apart(image), masks=[apart(mask)], extra_images=[apart(extra)], seed=3)
    for a, b in zip(outputs(out), outputs(want)):
        assert a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
    for a, original in zip(given, (image, extra, mask)):
        assert np.array_equal(a, original)
    results = outputs(out)
    for i, a in enumerate(results):
        assert a.flags.writeable and a.flags.c_contiguous
        assert not any(np.shares_memory(a, b) for b in given)
        assert not any(np.shares_memory(a, b) for b in results[i + 1:])


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("name", [n for n in TRANSFORMS if TRANSFORMS[n]])
def test_reads_stay_inside_inputs_of_any_size(name, dtype):
    # Odd sizes and every channel count, fenced on either side: row and
    # vector steps that would read a few bytes too far meet the fence.
    pipeline = pipeline_of(name)

    def run(image, mask):
        try:
            return [a.tobytes() for a in outputs(pipeline.apply(image, masks=[mask], seed=1))]
        except ValueError as e:  # a channel count the transform refuses
            return str(e)

    for channels in (1, 2, 3, 4):
        image = arrays(dtype, 37, 29)[0][:, :, [0, 1, 2, 0][:channels]]
        want = run(apart(image), apart(image[:, :, :1]))
        for at_end in (True, False):
            assert run(fenced(image, at_end), fenced(image[:, :, :1], at_end)) == want, (channels, at_end)


def _layouts(dtype):
    image = arrays(dtype, 24, 20)[0]
    nbytes = image.nbytes

    def at_offset(offset):
        # Packed, starting `offset` bytes into a buffer of its own.
        raw = np.zeros(nbytes + offset, np.uint8)
        a = np.frombuffer(raw.data, dtype, image.size, offset).reshape(image.shape)
        a[...] = image
        return a

    read_only = image.copy()
    read_only.flags.writeable = False
    layouts = {
        "read_only": read_only,
        # Aligned for the element type only, not for any vector.
        "odd_address": at_offset(1 if dtype == np.uint8 else 4),
        "fortran": np.asfortranarray(image),
        "reversed": np.ascontiguousarray(image[::-1, ::-1])[::-1, ::-1],
        "stepped": np.ascontiguousarray(np.repeat(image, 2, 1))[:, ::2],
        "batch_member": np.stack([image[::-1], image])[1],
    }
    if dtype != np.uint8:
        layouts["misaligned"] = at_offset(1)
    return layouts


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("name", ["hflip", "rotate", "resize_linear", "gaussian_blur", "color_jitter",
                                  "coarse_dropout", "normalize"])
def test_every_layout_gives_the_result_of_its_packed_copy(name, dtype):
    pipeline = pipeline_of(name)
    for layout, given in _layouts(dtype).items():
        before = given.copy()
        packed = np.ascontiguousarray(given)
        out = pipeline.apply(given, masks=[given[:, :, 1:2]], extra_images=[given], seed=11)
        want = pipeline.apply(packed.copy(), masks=[packed[:, :, 1:2].copy()], extra_images=[packed.copy()],
                              seed=11)
        for a, b in zip(outputs(out), outputs(want)):
            assert a.tobytes() == b.tobytes(), layout
            assert not np.shares_memory(a, given), layout
        assert np.array_equal(given, before), layout


def test_a_batch_reads_shared_inputs_as_apply_does():
    # Samples that are members of one array, the same array twice, and an
    # array that is also the mask of another sample; every step writes in
    # place somewhere.
    pipeline = _Pipeline(spec({"type": "Rotate", "limit": [-20, 20], "p": 0.7},
                              {"type": "ColorJitter", "p": 0.7},
                              {"type": "CoarseDropout", "fill_mask": [2], "p": 0.7},
                              {"type": "GaussianBlur", "p": 0.7}))
    rng = np.random.default_rng(9)
    stack = rng.integers(0, 256, (6, 32, 40, 3), dtype=np.uint8)
    stack.flags.writeable = False
    gray = np.ascontiguousarray(stack[0, :, :, :1])
    images = [*stack, stack[2], stack[3]]
    masks = [[gray] for _ in images]
    masks[1] = [stack[4, :, :, 1:2]]
    extra = [[stack[(i + 1) % 6]] for i in range(len(images))]
    before = stack.copy()
    results = pipeline.apply_batch(images, masks=masks, extra_images=extra, seed=21, num_threads=8)
    assert np.array_equal(stack, before)
    inputs = [stack, gray]
    for i, result in enumerate(results):
        alone = pipeline.apply(images[i].copy(), masks=[m.copy() for m in masks[i]],
                               extra_images=[e.copy() for e in extra[i]], seed=result[7])
        for a, b in zip(outputs(result), outputs(alone)):
            assert a.tobytes() == b.tobytes(), i
            assert not any(np.shares_memory(a, x) for x in inputs), i
