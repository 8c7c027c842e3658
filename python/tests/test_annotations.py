"""Boxes and keypoints through a pipeline that changes nothing: every format
comes back as given, and the box filters keep exactly the rows they should."""
import json

import numpy as np
import pytest

import _kavro

H, W = 40, 80


def run(bbox_params=None, keypoint_params=None, bboxes=None, keypoints=None):
    spec = {"transforms": [], "p": 0.0, "bbox_params": bbox_params, "keypoint_params": keypoint_params}
    pipe = _kavro._Pipeline(json.dumps(spec), seed=3)
    return pipe.apply(np.zeros((H, W, 3), np.uint8), bboxes=bboxes, keypoints=keypoints, seed=1)


@pytest.mark.parametrize(
    "fmt, row",
    [
        ("pascal_voc", [8.0, 4.0, 40.0, 20.0]),
        ("coco", [8.0, 4.0, 32.0, 16.0]),
        ("yolo", [0.3, 0.3, 0.4, 0.4]),
        ("normalized", [0.1, 0.1, 0.5, 0.5]),
    ],
)
def test_box_formats_round_trip(fmt, row):
    out = run(bbox_params={"format": fmt}, bboxes=np.array([row]))
    np.testing.assert_allclose(out[2], [row], rtol=0, atol=1e-12)
    assert out[3] == [0]


@pytest.mark.parametrize(
    "fmt, row",
    [
        ("xy", [3.0, 5.0]),
        ("yx", [5.0, 3.0]),
        ("xya", [3.0, 5.0, 30.0]),
        ("xys", [3.0, 5.0, 2.0]),
        ("xyas", [3.0, 5.0, 30.0, 2.0]),
        ("xysa", [3.0, 5.0, 2.0, 30.0]),
    ],
)
def test_keypoint_formats_round_trip(fmt, row):
    out = run(keypoint_params={"format": fmt}, keypoints=np.array([row]))
    np.testing.assert_allclose(out[4], [row], rtol=0, atol=1e-9)
    assert out[5] == [0]


@pytest.mark.parametrize(
    "option, kept",
    [
        ({"min_area": 100.0}, [0, 2]),     # areas 100, 50, 400: equal passes
        ({"min_width": 10.0}, [0, 2]),     # widths 10, 5, 20
        ({"min_height": 10.0}, [0, 1, 2]),  # heights 10, 10, 20
        ({"max_accept_ratio": 1.5}, [0, 2]),  # ratios 1, 2, 1
    ],
)
def test_box_filters_keep_rows_with_their_ids(option, kept):
    rows = np.array([[0.0, 0.0, 10.0, 10.0], [20.0, 0.0, 25.0, 10.0], [40.0, 10.0, 60.0, 30.0]])
    out = run(bbox_params={"format": "pascal_voc", **option}, bboxes=rows)
    assert out[3] == kept
    np.testing.assert_array_equal(out[2], rows[kept])


def test_boxes_are_clamped_to_the_image_and_keypoints_outside_removed():
    out = run(bbox_params={"format": "pascal_voc"}, keypoint_params={"format": "xy"},
              bboxes=np.array([[-5.0, -5.0, 10.0, 10.0]]), keypoints=np.array([[1.0, 1.0], [100.0, 1.0]]))
    np.testing.assert_array_equal(out[2], [[0.0, 0.0, 10.0, 10.0]])
    assert out[5] == [0]
    kept = run(keypoint_params={"format": "xy", "remove_invisible": False}, keypoints=np.array([[100.0, 1.0]]))
    assert kept[5] == [0]
