"""A short tour of kavro: build a pipeline, augment a generated image with boxes
and keypoints, and print what happened."""
import json

import numpy as np

import _kavro

SPEC = {
    "transforms": [
        {"type": "HorizontalFlip", "p": 1.0},
        {"type": "RandomRotate90"},
        {"type": "OneOf", "transforms": [{"type": "VerticalFlip"}, {"type": "Transpose"}], "p": 1.0},
    ],
    "bbox_params": {"format": "pascal_voc"},
    "keypoint_params": {"format": "xy"},
}


def main() -> None:
    print(f"kavro engine {_kavro.__version__}")
    for t in SPEC["transforms"]:
        _kavro._validate_transform(json.dumps(t))
        print(f"  checked {t['type']}")

    pipe = _kavro._Pipeline(json.dumps(SPEC), seed=7)
    print("specification as the engine holds it:")
    print("  " + pipe.to_json())

    h, w = 48, 64
    yy, xx = np.mgrid[0:h, 0:w]
    image = np.stack([xx * 4, yy * 5, (xx + yy) * 2], axis=-1).astype(np.uint8)
    boxes = np.array([[4.0, 6.0, 20.0, 30.0], [30.0, 10.0, 60.0, 40.0]])
    points = np.array([[10.0, 12.0], [50.0, 20.0]])
    try:
        out = pipe.apply(image, bboxes=boxes, keypoints=points, record=True)
    except BaseException as e:  # the sample runner arrives with the engine's run
        print(f"augmenting is not available in this build yet ({e})")
        return
    image_out, _, bboxes, bbox_ids, keypoints, keypoint_ids, applied, seed, _ = out
    print(f"augmented a {h}x{w} image into {image_out.shape[0]}x{image_out.shape[1]} with seed {seed}")
    for name_params in json.loads(applied):
        print(f"  applied {name_params['name']} {json.dumps(name_params['params'])}")
    for box, i in zip(bboxes, bbox_ids):
        print(f"  box {i}: {boxes[i].tolist()} -> {box.tolist()}")
    for kp, i in zip(keypoints, keypoint_ids):
        print(f"  keypoint {i}: {points[i].tolist()} -> {kp.tolist()}")


if __name__ == "__main__":
    main()
