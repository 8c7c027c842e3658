"""`_Pipeline.apply`: argument errors, arrays in and out, boxes and keypoints
through flips, the applied-record text and seeds."""
import json
import threading

import numpy as np
import pytest

from _kavro import _Pipeline


def spec(*transforms, bbox=None, keypoint=None, p=1.0):
    s = {"transforms": list(transforms), "p": p}
    if bbox is not None:
        s["bbox_params"] = {"format": bbox}
    if keypoint is not None:
        s["keypoint_params"] = keypoint if isinstance(keypoint, dict) else {"format": keypoint}
    return json.dumps(s)


HFLIP = {"type": "HorizontalFlip", "p": 1.0}
VFLIP = {"type": "VerticalFlip", "p": 1.0}
TRANSPOSE = {"type": "Transpose", "p": 1.0}
ROT90 = {"type": "RandomRotate90", "p": 1.0}
NOTHING = spec()
SIZE_LIMIT = "over kavro' size limit (1048576 px per side, 2147483647 elements)"


def image(h=4, w=6, c=3, dtype=np.uint8):
    return (np.arange(h * w * c) % 251).astype(dtype).reshape(h, w, c)


def is_capsule(obj):
    return type(obj).__name__ == "PyCapsule"


# ---------------------------------------------------------------------------
# Argument errors


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({}, "_Pipeline.apply() missing 1 required positional argument: 'image'"),
        ({"args": (1, [], None, None, None, False, [], 8)},
         "_Pipeline.apply() takes from 1 to 7 positional arguments but 8 were given"),
        ({"image": 1, "mask": []}, "_Pipeline.apply() got an unexpected keyword argument 'mask'"),
        ({"args": (1,), "image": 1}, "_Pipeline.apply() got multiple values for argument 'image'"),
    ],
)
def test_binding_errors(kwargs, message):
    args = kwargs.pop("args", ())
    with pytest.raises(TypeError) as info:
        _Pipeline(NOTHING).apply(*args, **kwargs)
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def test_the_first_faulty_keyword_in_the_callers_order_is_reported():
    pipe = _Pipeline(NOTHING)
    with pytest.raises(TypeError, match="unexpected keyword argument 'mask'"):
        pipe.apply(image(), mask=[], image=image())
    with pytest.raises(TypeError, match="multiple values for argument 'image'"):
        pipe.apply(image(), image=image(), mask=[])


def test_every_way_of_passing_the_arguments_binds_the_same_values():
    pipe = _Pipeline(spec(HFLIP, bbox="pascal_voc", keypoint="xy"))
    img = image()
    masks = [image(c=1)]
    boxes = np.array([[1.0, 0.0, 3.0, 2.0]])
    points = np.array([[1.0, 2.0]])
    # Keys built at run time are not the interned names a call spells out.
    seed_key = "".join(["se", "ed"])
    calls = [
        lambda: pipe.apply(img, masks, boxes, points, 5, True, [img]),
        lambda: pipe.apply(img, masks, boxes, points, seed=5, record=True, extra_images=[img]),
        lambda: pipe.apply(extra_images=[img], record=True, seed=5, keypoints=points, bboxes=boxes, masks=masks,
                           image=img),
        lambda: pipe.apply(img, **{"masks": masks, "bboxes": boxes, "keypoints": points, seed_key: 5,
                                   "record": True, "extra_images": [img]}),
    ]
    results = [call() for call in calls]
    image_out, masks_out, bboxes_out, _, keypoints_out, _, applied, seed, extra_out = results[0]
    assert seed == 5 and applied is not None
    np.testing.assert_array_equal(image_out, img[:, ::-1])
    np.testing.assert_array_equal(masks_out[0], masks[0][:, ::-1])
    np.testing.assert_array_equal(extra_out[0], img[:, ::-1])
    np.testing.assert_array_equal(bboxes_out, [[3.0, 0.0, 5.0, 2.0]])
    np.testing.assert_array_equal(keypoints_out, [[5.0, 2.0]])
    for other in results[1:]:
        # assert_equal walks the tuple and its lists, lengths included, and
        # compares arrays element by element, but takes a tuple for a list.
        assert [type(v) for v in other] == [type(v) for v in results[0]]
        np.testing.assert_equal(other, results[0])


@pytest.mark.parametrize(
    "kwargs, error, message, param",
    [
        ({"masks": None}, TypeError, "'None' is not an instance of 'Sequence'", "masks"),
        ({"masks": 5}, TypeError, "'int' object is not an instance of 'Sequence'", "masks"),
        ({"masks": "mask"}, TypeError, None, "masks"),
        ({"bboxes": np.zeros((2, 4), np.float32)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "bboxes"),
        ({"bboxes": np.zeros(4)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "bboxes"),
        ({"bboxes": np.zeros((1, 1, 4))}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "bboxes"),
        ({"bboxes": [[1.0, 2.0, 3.0, 4.0]]}, TypeError, "'list' object is not an instance of 'ndarray'", "bboxes"),
        ({"bboxes": np.zeros((1, 4), ">f8")}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "bboxes"),
        ({"keypoints": np.zeros((1, 2), np.int64)}, TypeError, "'ndarray' object is not an instance of 'ndarray'", "keypoints"),
        ({"keypoints": (1.0, 2.0)}, TypeError, "'tuple' object is not an instance of 'ndarray'", "keypoints"),
        ({"seed": -1}, OverflowError, None, "seed"),
        ({"seed": 2**64}, OverflowError, None, "seed"),
        ({"seed": 1.5}, TypeError, None, "seed"),
        ({"record": None}, TypeError, "'None' is not an instance of 'bool'", "record"),
        ({"record": 1}, TypeError, "'int' object is not an instance of 'bool'", "record"),
        ({"record": "yes"}, TypeError, "'str' object is not an instance of 'bool'", "record"),
        ({"extra_images": None}, TypeError, "'None' is not an instance of 'Sequence'", "extra_images"),
        ({"extra_images": 2.0}, TypeError, "'float' object is not an instance of 'Sequence'", "extra_images"),
        # Conversions run in the order of the signature, before any array is looked at.
        ({"masks": None, "record": None}, TypeError, "'None' is not an instance of 'Sequence'", "masks"),
        ({"image": None, "seed": -1}, OverflowError, None, "seed"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(kwargs, error, message, param):
    pipeline = _Pipeline(NOTHING, seed=3)
    kwargs.setdefault("image", image())
    with pytest.raises(error) as info:
        pipeline.apply(**kwargs)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]
    # Nothing ran: the pipeline's stream is untouched.
    assert pipeline.next_seed() == _Pipeline(NOTHING, seed=3).next_seed()


IMAGE_TEXT = "{} must be a 3-D (H, W, C) numpy array of uint8, uint16, int32 or float32"


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"image": None}, "image"),
        ({"image": [[[1]]]}, "image"),
        ({"image": np.zeros((4, 6), np.uint8)}, "image"),
        ({"image": np.zeros((1, 4, 6, 3), np.uint8)}, "image"),
        ({"image": np.zeros((4, 6, 3), np.float64)}, "image"),
        ({"image": np.zeros((4, 6, 3), np.bool_)}, "image"),
        ({"image": np.zeros((4, 6, 3), np.int8)}, "image"),
        ({"image": np.zeros((4, 6, 3), ">u2")}, "image"),
        ({"masks": [np.zeros((4, 6, 1), np.uint8), np.zeros((4, 6), np.uint8)]}, "mask"),
        ({"extra_images": [np.zeros((4, 6, 3), np.float64)]}, "image"),
        # The image first, then the masks, then the additional images, then the rows.
        ({"image": None, "masks": [None]}, "image"),
        ({"masks": [None], "extra_images": [None]}, "mask"),
        ({"extra_images": [None], "bboxes": np.zeros((3, 1))}, "image"),
    ],
)
def test_image_array_errors_name_the_array_without_a_note(kwargs, name):
    kwargs.setdefault("image", image())
    with pytest.raises(TypeError) as info:
        _Pipeline(NOTHING).apply(**kwargs)
    assert str(info.value) == IMAGE_TEXT.format(name)
    assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"bboxes": np.zeros((3, 1))}, "bboxes must have shape (N, 2..4), got (3, 1)"),
        ({"bboxes": np.zeros((0, 5))}, "bboxes must have shape (N, 2..4), got (0, 5)"),
        ({"keypoints": np.zeros((2, 5))}, "keypoints must have shape (N, 2..4), got (2, 5)"),
        ({"bboxes": np.zeros((3, 5)), "keypoints": np.zeros((1, 1))}, "bboxes must have shape (N, 2..4), got (3, 5)"),
    ],
)
def test_row_shape_errors(kwargs, message):
    pipeline = _Pipeline(spec(bbox="pascal_voc", keypoint="xy"), seed=5)
    with pytest.raises(ValueError) as info:
        pipeline.apply(image(), **kwargs)
    assert str(info.value) == message
    assert pipeline.next_seed() == _Pipeline(NOTHING, seed=5).next_seed()


@pytest.mark.parametrize("shape", [(0, 4), (0, 0), (0, 1), (0, 2)])
def test_empty_row_arrays_give_no_rows(shape):
    # No rows at all, so even a pipeline without box or keypoint options accepts them.
    out = _Pipeline(NOTHING).apply(image(), bboxes=np.zeros(shape), keypoints=np.zeros(shape), seed=1)
    assert out[2].shape == (0, 4) and out[3] == []
    assert out[4].shape == (0, 2) and out[5] == []


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"image": np.zeros((0, 5, 3), np.uint8)}, "image must be non-empty, got shape (0, 5, 3)"),
        ({"image": image(dtype=np.uint16)}, "image dtype must be uint8 or float32, got uint16"),
        ({"image": image(dtype=np.int32)}, "image dtype must be uint8 or float32, got int32"),
        ({"extra_images": [image(dtype=np.int32)]}, "additional image 0 dtype must be uint8 or float32, got int32"),
        ({"masks": [image(5, 6, 1)]}, "mask 0 has shape (5, 6) but the image is (4, 6)"),
        ({"bboxes": np.array([[1.0, 1.0, 2.0, 2.0]])}, "bboxes were passed but the pipeline has no bbox_params"),
        ({"keypoints": np.array([[1.0, 1.0]])}, "keypoints were passed but the pipeline has no keypoint_params"),
    ],
)
def test_engine_errors_are_invalid_input(kwargs, message):
    kwargs.setdefault("image", image())
    pipeline = _Pipeline(NOTHING, seed=9)
    with pytest.raises(ValueError) as info:
        pipeline.apply(**kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == "invalid input: " + message
    # The draw made for the missing seed stays made.
    reference = _Pipeline(NOTHING, seed=9)
    reference.next_seed()
    assert pipeline.next_seed() == reference.next_seed()


def test_pipeline_stays_usable_after_an_engine_error():
    pipeline = _Pipeline(spec(HFLIP), seed=1)
    with pytest.raises(ValueError):
        pipeline.apply(image(dtype=np.uint16))
    assert np.array_equal(pipeline.apply(image())[0], image()[:, ::-1])


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"image": np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (10**6, 10**6, 1))},
         "the input image would be 1000000x1000000x1, " + SIZE_LIMIT),
        ({"image": np.broadcast_to(np.zeros((1, 1, 1), np.float32), (2**21, 1, 1))},
         "the input image would be 2097152x1x1, " + SIZE_LIMIT),
        ({"image": image(1000, 1000, 1),
          "masks": [np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (1000, 1000, 3000))]},
         "a mask would be 1000x1000x3000, " + SIZE_LIMIT),
        ({"image": image(1000, 1000, 1),
          "extra_images": [np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (1000, 1000, 3000))]},
         "an additional image would be 1000x1000x3000, " + SIZE_LIMIT),
        ({"image": image(2, 2, 1),
          "masks": [np.broadcast_to(np.zeros((1, 1, 1), np.uint8), (10**6, 10**6, 1))]},
         "mask 0 has shape (1000000, 1000000) but the image is (2, 2)"),
    ],
)
def test_huge_views_are_refused_before_any_copy(kwargs, message):
    # A copy of any of these would need gigabytes or terabytes; the checks run
    # on the caller's arrays first, so the call fails at once and cheaply.
    with pytest.raises(ValueError) as info:
        _Pipeline(NOTHING).apply(**kwargs)
    assert str(info.value) == "invalid input: " + message


# ---------------------------------------------------------------------------
# Arrays in and out


class Tagged(np.ndarray):
    pass


def test_array_subclasses_are_accepted():
    pipeline = _Pipeline(spec(HFLIP, bbox="pascal_voc", keypoint="xy"))
    out = pipeline.apply(image(6, 10).view(Tagged), masks=(image(6, 10, 1).view(Tagged),),
                         bboxes=np.array([[1.0, 1.0, 3.0, 3.0]]).view(Tagged), keypoints=np.array([[1.0, 2.0]]).view(Tagged),
                         seed=0)
    assert type(out[0]) is np.ndarray
    assert np.array_equal(out[0], image(6, 10)[:, ::-1])
    assert out[2].tolist() == [[7.0, 1.0, 9.0, 3.0]] and out[4].tolist() == [[9.0, 2.0]]


def test_rows_are_taken_unchanged_through_their_strides():
    # Every other column of a wider array: values, NaN included, reach the engine as given.
    wide = np.array([[np.nan, 0.0, 1.0, 0.0], [2.0, 0.0, 3.0, 0.0]])[:, ::2]
    with pytest.raises(ValueError) as info:
        _Pipeline(spec(keypoint="xy")).apply(image(), keypoints=wide, seed=0)
    assert str(info.value) == "invalid input: keypoint 0 has non-finite coordinates: [NaN, 1.0]"
    out = _Pipeline(spec(keypoint="xy")).apply(image(), keypoints=wide[1:], seed=0)
    assert out[4].tolist() == [[2.0, 3.0]]


def _layouts():
    base = image(5, 7, 3)
    fortran = np.asfortranarray(base)
    unaligned_bytes = np.zeros(5 * 7 * 3 * 4 + 1, np.uint8)
    unaligned = np.frombuffer(unaligned_bytes.data, np.float32, 5 * 7 * 3, 1).reshape(5, 7, 3)
    unaligned[...] = base
    return {
        "contiguous": base,
        "fortran": fortran,
        "transposed": np.ascontiguousarray(base.transpose(1, 0, 2)).transpose(1, 0, 2),
        "axes_permuted": np.ascontiguousarray(base.transpose(2, 1, 0)).transpose(2, 1, 0),
        "reversed": np.ascontiguousarray(base[::-1, ::-1, ::-1])[::-1, ::-1, ::-1],
        "rows_reversed": np.ascontiguousarray(base[::-1])[::-1],
        "stepped": np.ascontiguousarray(np.repeat(np.repeat(base, 2, 0), 3, 1))[::2, ::3],
        "channel_slice": np.ascontiguousarray(np.concatenate([base, base], axis=2))[:, :, 1:4],
        "broadcast_rows": np.broadcast_to(base[:1], (5, 7, 3)),
        "unaligned_float32": unaligned,
        "single_row": np.asfortranarray(image(1, 7, 3)),
    }


@pytest.mark.parametrize("name", list(_layouts()))
@pytest.mark.parametrize("transforms", [(), (HFLIP,), (TRANSPOSE,)])
def test_any_memory_layout_comes_back_right(name, transforms):
    given = _layouts()[name]
    expected = np.ascontiguousarray(given)
    if transforms == (HFLIP,):
        expected = expected[:, ::-1]
    elif transforms == (TRANSPOSE,):
        expected = expected.transpose(1, 0, 2)
    out = _Pipeline(spec(*transforms)).apply(given, masks=[given[:, :, :1]], extra_images=[given], seed=0)
    for result, want in [(out[0], expected), (out[1][0], expected[:, :, :1]), (out[8][0], expected)]:
        assert result.dtype == given.dtype
        assert np.array_equal(result, want)
        assert result.flags.c_contiguous and result.flags.writeable


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_pixels_apart_copy_like_a_contiguous_array(dtype, channels):
    # Every other column of a wider array, forwards and backwards: each pixel's
    # channels lie together but no two pixels do, for every pixel size the
    # input types allow.
    wide = image(5, 14, channels, dtype)
    given, backwards = wide[:, ::2], wide[:, ::-2]
    pipeline = _Pipeline(spec())
    out = pipeline.apply(given, extra_images=[backwards], seed=0)
    want = pipeline.apply(np.ascontiguousarray(given), extra_images=[np.ascontiguousarray(backwards)], seed=0)
    assert out[0].tobytes() == want[0].tobytes()
    assert out[8][0].tobytes() == want[8][0].tobytes()


@pytest.mark.parametrize("dtype", [np.uint8, np.float32])
def test_image_dtypes_round_trip(dtype):
    given = image(dtype=dtype)
    out = _Pipeline(NOTHING).apply(given, extra_images=[given.copy()], seed=2)
    assert out[0].dtype == dtype and out[8][0].dtype == dtype
    assert np.array_equal(out[0], given)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.int32, np.float32])
def test_masks_of_every_element_type_follow_the_image(dtype):
    mask = image(4, 6, 2, dtype)
    out = _Pipeline(spec(VFLIP)).apply(image(), masks=[mask, mask[:, :, :1]], seed=2)
    assert [m.dtype for m in out[1]] == [dtype, dtype]
    assert np.array_equal(out[1][0], mask[::-1])
    assert np.array_equal(out[1][1], mask[::-1, :, :1])


def test_outputs_own_engine_memory_without_a_copy():
    given = image(8, 8, 3)
    out = _Pipeline(spec(HFLIP, bbox="pascal_voc", keypoint="xy")).apply(
        given, masks=[image(8, 8, 1)], extra_images=[given], bboxes=np.array([[1.0, 1.0, 3.0, 3.0]]),
        keypoints=np.array([[1.0, 2.0]]), seed=0)
    arrays = [out[0], out[1][0], out[2], out[4], out[8][0]]
    for a in arrays:
        # The array is a window on the engine's own block, which the capsule frees.
        assert is_capsule(a.base)
        assert not a.flags.owndata
        assert a.flags.c_contiguous and a.flags.writeable and a.flags.aligned
    assert out[2].dtype == np.float64 and out[4].dtype == np.float64
    assert len({id(a.base) for a in arrays}) == len(arrays)
    # Writing into one result changes neither the input nor any other result.
    out[0][...] = 0
    assert np.array_equal(given, image(8, 8, 3))
    assert np.array_equal(out[8][0], given[:, ::-1])


def test_a_view_of_an_output_keeps_its_memory_alive():
    view = _Pipeline(spec(HFLIP)).apply(image(16, 16, 3), seed=1)[0][2:5]
    for _ in range(3):
        _Pipeline(NOTHING).apply(image(16, 16, 3), seed=1)
    assert np.array_equal(view, image(16, 16, 3)[2:5, ::-1])


def test_empty_box_and_keypoint_arrays_stay_valid_after_many_calls():
    # Arrays without rows share their storage's owner; dropping thousands of
    # them must neither free it nor leave a later one without it.
    pipe = _Pipeline(spec(HFLIP, keypoint="xya"))
    kept = [pipe.apply(image(), seed=s)[2:5:2] for s in range(3)]
    for s in range(5000):
        pipe.apply(image(), seed=s)
    for bboxes, keypoints in kept:
        assert bboxes.shape == (0, 4) and keypoints.shape == (0, 3)
        assert bboxes.dtype == np.float64 and keypoints.dtype == np.float64
        assert bboxes.flags.writeable and bboxes.flags.c_contiguous
        assert np.concatenate([bboxes, np.ones((1, 4))]).tolist() == [[1.0, 1.0, 1.0, 1.0]]


def test_result_tuple_layout():
    out = _Pipeline(spec(keypoint="xya")).apply(image(), seed=12)
    assert isinstance(out, tuple) and len(out) == 9
    img, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied, seed, extra = out
    assert masks == [] and extra == [] and bbox_ids == [] and keypoint_ids == []
    assert bboxes.shape == (0, 4) and keypoints.shape == (0, 3)
    assert applied is None and seed == 12 and type(seed) is int


# ---------------------------------------------------------------------------
# Boxes and keypoints through flips


def test_horizontal_flip_moves_boxes_and_keypoints_and_keeps_their_ids():
    h, w = 6, 10
    boxes = np.array([[1.0, 1.0, 3.0, 3.0], [5.0, 5.0, 5.0, 6.0], [2.0, 0.0, 4.0, 2.0]])
    points = np.array([[1.0, 2.0], [-1.0, 1.0], [9.5, 5.5], [0.0, 0.0]])
    out = _Pipeline(spec(HFLIP, bbox="pascal_voc", keypoint="xy")).apply(
        image(h, w), bboxes=boxes, keypoints=points, seed=4)
    # A box of zero width is dropped; a point that leaves the image too (x = W is outside).
    assert out[3] == [0, 2]
    assert out[2].tolist() == [[7.0, 1.0, 9.0, 3.0], [6.0, 0.0, 8.0, 2.0]]
    assert out[5] == [0, 2]
    assert out[4].tolist() == [[9.0, 2.0], [0.5, 5.5]]


@pytest.mark.parametrize(
    "transform, box, moved",
    [
        (HFLIP, [1.0, 2.0, 3.0, 5.0], [7.0, 2.0, 9.0, 5.0]),
        (VFLIP, [1.0, 2.0, 3.0, 5.0], [1.0, 1.0, 3.0, 4.0]),
        (TRANSPOSE, [1.0, 2.0, 3.0, 5.0], [2.0, 1.0, 5.0, 3.0]),
    ],
)
def test_flips_move_boxes_by_their_corners(transform, box, moved):
    out = _Pipeline(spec(transform, bbox="pascal_voc")).apply(image(6, 10), bboxes=np.array([box]), seed=0)
    assert out[2].tolist() == [moved]


def test_coco_boxes_come_back_in_coco():
    out = _Pipeline(spec(HFLIP, bbox="coco")).apply(image(6, 10), bboxes=np.array([[1.0, 2.0, 3.0, 1.0]]), seed=0)
    assert out[2].tolist() == [[6.0, 2.0, 3.0, 1.0]]


@pytest.mark.parametrize(
    "fmt, columns, row, moved",
    [
        ("xy", 2, [3.0, 4.0], [7.0, 4.0]),
        ("yx", 2, [3.0, 4.0], [3.0, 6.0]),
        ("xya", 3, [3.0, 4.0, 30.0], [7.0, 4.0, 150.0]),
        ("xys", 3, [3.0, 4.0, 2.5], [7.0, 4.0, 2.5]),
        ("xyas", 4, [3.0, 4.0, 0.0, 2.0], [7.0, 4.0, 180.0, 2.0]),
        ("xysa", 4, [3.0, 4.0, 2.0, 0.0], [7.0, 4.0, 2.0, 180.0]),
    ],
)
def test_keypoint_columns_follow_the_format(fmt, columns, row, moved):
    pipeline = _Pipeline(spec(HFLIP, keypoint=fmt))
    out = pipeline.apply(image(6, 10), keypoints=np.array([row]), seed=0)
    assert out[4].shape == (1, columns)
    assert out[4].tolist() == [pytest.approx(moved)]
    # The rows are padded: a 2-column array is read as x, y with the format's defaults.
    short = pipeline.apply(image(6, 10), keypoints=np.array([row[:2]]), seed=0)
    assert short[4].shape == (1, columns)


def test_keypoints_without_options_have_two_columns():
    assert _Pipeline(spec(HFLIP)).apply(image(), seed=0)[4].shape == (0, 2)


# ---------------------------------------------------------------------------
# Applied records and seeds


@pytest.mark.parametrize(
    "text, applied",
    [
        (spec(HFLIP), '[{"name":"HorizontalFlip","params":{}}]'),
        (spec(HFLIP, VFLIP), '[{"name":"HorizontalFlip","params":{}},{"name":"VerticalFlip","params":{}}]'),
        (spec(HFLIP, p=0.0), "[]"),
        (NOTHING, "[]"),
    ],
)
def test_record_gives_the_applied_list_as_json(text, applied):
    pipeline = _Pipeline(text)
    assert pipeline.apply(image(), seed=3, record=True)[6] == applied
    assert pipeline.apply(image(), seed=3, record=False)[6] is None
    assert pipeline.apply(image(), seed=3, record=np.bool_(True))[6] == applied
    assert pipeline.apply(image(), seed=3)[6] is None


def outputs_equal(a, b):
    arrays = lambda out: [out[0], *out[1], out[2], out[4], *out[8]]  # noqa: E731
    return all(x.dtype == y.dtype and np.array_equal(x, y) for x, y in zip(arrays(a), arrays(b), strict=True)) and (
        a[3], a[5], a[7]) == (b[3], b[5], b[7])


ROTATING = spec(ROT90, {"type": "OneOf", "transforms": [HFLIP, VFLIP, TRANSPOSE]}, bbox="pascal_voc", keypoint="xya")
SAMPLE = {
    "image": image(6, 10),
    "masks": [image(6, 10, 1)],
    "extra_images": [image(6, 10, 2, np.float32)],
    "bboxes": np.array([[1.0, 1.0, 4.0, 3.0], [5.0, 2.0, 9.0, 6.0]]),
    "keypoints": np.array([[1.0, 2.0, 10.0], [8.5, 0.5, 270.0]]),
}


def test_same_seed_gives_the_same_output():
    a = _Pipeline(ROTATING, seed=1).apply(**SAMPLE, seed=77, record=True)
    b = _Pipeline(ROTATING, seed=2).apply(**SAMPLE, seed=77, record=True)
    assert outputs_equal(a, b) and a[6] == b[6] and a[7] == 77
    # The record flag does not change the data.
    assert outputs_equal(a, _Pipeline(ROTATING).apply(**SAMPLE, seed=77))
    # Different seeds reach different outcomes.
    records = {_Pipeline(ROTATING).apply(**SAMPLE, seed=s, record=True)[6] for s in range(16)}
    assert len(records) > 1


def test_missing_seed_takes_the_next_pipeline_draw():
    pipeline = _Pipeline(ROTATING, seed=21)
    reference = _Pipeline(ROTATING, seed=21)
    first, second = reference.next_seed(), reference.next_seed()
    out = pipeline.apply(**SAMPLE, seed=None)
    assert out[7] == first
    assert outputs_equal(out, _Pipeline(ROTATING).apply(**SAMPLE, seed=first))
    # Consumed: the next draw is the stream's second value; a given seed draws nothing.
    pipeline.apply(**SAMPLE, seed=5)
    assert pipeline.next_seed() == second


def test_threads_sharing_one_pipeline_match_a_sequential_run():
    pipeline = _Pipeline(ROTATING, seed=0)
    seeds = list(range(40))
    expected = [pipeline.apply(**SAMPLE, seed=s) for s in seeds]
    results = {}

    def worker(part):
        for s in part:
            results[s] = pipeline.apply(**SAMPLE, seed=s)

    threads = [threading.Thread(target=worker, args=(seeds[k::4],)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(outputs_equal(results[s], expected[s]) for s in seeds)


def test_threads_without_seeds_take_distinct_draws():
    pipeline = _Pipeline(spec(HFLIP), seed=8)
    reference = _Pipeline(spec(HFLIP), seed=8)
    expected = sorted(reference.next_seed() for _ in range(4 * 25))
    seen = []

    def worker():
        for _ in range(25):
            seen.append(pipeline.apply(image())[7])

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(seen) == expected


def _rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_repeated_calls_do_not_leak():
    pipeline = _Pipeline(spec(HFLIP, bbox="pascal_voc", keypoint="xy"))
    big = image(512, 512, 3)  # 768 KiB per output image
    args = {"masks": [image(512, 512, 1)], "bboxes": np.array([[1.0, 1.0, 9.0, 9.0]]),
            "keypoints": np.array([[3.0, 3.0]]), "record": True}
    for _ in range(20):
        pipeline.apply(big, **args)
    before = _rss_kib()
    for _ in range(300):
        pipeline.apply(big, **args)
    # 300 leaked results would be over 300 MiB.
    assert _rss_kib() - before < 48 * 1024
