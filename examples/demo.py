"""A short tour of kavro: build a pipeline, augment a generated image with a mask,
boxes and keypoints, print what happened, and write the pictures as PNG files.

Usage: demo.py [output folder]   (default: kavro-demo in the system's temp folder)
"""
import json
import struct
import sys
import tempfile
import zlib
from pathlib import Path

import numpy as np

import _kavro

# One transform or more from every family: compositions, flips and turns,
# crops, resizes and padding, warps (the elastic one among them), colour,
# noise and blur, and dropout.
SPEC = {
    "transforms": [
        {"type": "PadIfNeeded", "min_height": 112, "min_width": 144, "border_mode": "reflect101"},
        {"type": "RandomCrop", "height": 104, "width": 136},
        {"type": "Resize", "height": 96, "width": 128},
        {"type": "HorizontalFlip", "p": 1.0},
        {"type": "RandomRotate90"},
        {"type": "OneOf", "transforms": [{"type": "VerticalFlip"}, {"type": "Transpose"}], "p": 1.0},
        {"type": "ElasticTransform", "alpha": 40.0, "sigma": 5.0, "p": 1.0},
        {"type": "OneOf", "p": 1.0, "transforms": [
            {"type": "Rotate", "limit": [-15, 15]},
            {"type": "Perspective", "scale": [0.03, 0.06]},
            {"type": "ShiftScaleRotate", "rotate_limit": [-10, 10]},
        ]},
        {"type": "SomeOf", "n": 2, "transforms": [
            {"type": "ColorJitter", "p": 1.0},
            {"type": "HueSaturationValue", "p": 1.0},
            {"type": "CLAHE", "p": 1.0},
            {"type": "RandomGamma", "p": 1.0},
        ]},
        {"type": "Sequential", "p": 1.0, "transforms": [
            {"type": "GaussNoise", "std_range": [0.02, 0.05], "p": 1.0},
            {"type": "GaussianBlur", "sigma_limit": [0.3, 0.8], "p": 1.0},
        ]},
        {"type": "CoarseDropout", "num_holes_range": [2, 4], "hole_height_range": [0.05, 0.1],
         "hole_width_range": [0.05, 0.1], "p": 1.0},
    ],
    "bbox_params": {"format": "pascal_voc"},
    "keypoint_params": {"format": "xya"},
}

# The image a model would take in: gray, then scaled to zero mean and unit
# spread per channel.
MODEL_INPUT = {
    "transforms": [
        {"type": "ToGray", "p": 1.0},
        {"type": "RandomBrightnessContrast", "p": 1.0},
        {"type": "Normalize", "normalization": "image_per_channel"},
    ],
}


def write_png(path: Path, pixels: np.ndarray) -> None:
    """An 8-bit gray or RGB image as PNG, with nothing but zlib."""
    h, w, c = pixels.shape
    color_type = {1: 0, 3: 2}[c]
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", w, h, 8, color_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                     + chunk(b"IEND", b""))


def draw(image: np.ndarray, boxes: np.ndarray, points: np.ndarray) -> np.ndarray:
    """A copy of the image with the boxes outlined in white and the keypoints as red dots."""
    out = image.copy()
    h, w = out.shape[:2]
    for x0, y0, x1, y1 in boxes.astype(int):
        x1, y1 = min(x1, w) - 1, min(y1, h) - 1
        out[y0, x0:x1 + 1] = out[y1, x0:x1 + 1] = 255
        out[y0:y1 + 1, x0] = out[y0:y1 + 1, x1] = 255
    for x, y in points[:, :2].astype(int):
        out[max(y - 1, 0):y + 2, max(x - 1, 0):x + 2] = (255, 0, 0)
    return out


def main() -> None:
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(tempfile.gettempdir()) / "kavro-demo"
    folder.mkdir(parents=True, exist_ok=True)

    print(f"kavro engine {_kavro.__version__}")
    for t in SPEC["transforms"] + MODEL_INPUT["transforms"]:
        _kavro._validate_transform(json.dumps(t))
        print(f"  checked {t['type']}")

    pipe = _kavro._Pipeline(json.dumps(SPEC), seed=7)
    print("specification as the engine holds it:")
    print("  " + pipe.to_json())

    h, w = 96, 128
    yy, xx = np.mgrid[0:h, 0:w]
    image = np.stack([xx * 2, yy * 2, (xx + yy)], axis=-1).astype(np.uint8)
    mask = (((xx - 40) ** 2 + (yy - 36) ** 2) < 20**2).astype(np.uint8)[..., None]
    boxes = np.array([[20.0, 16.0, 60.0, 56.0], [70.0, 30.0, 120.0, 90.0]])
    points = np.array([[40.0, 36.0, 0.0], [100.0, 20.0, 45.0], [126.5, 94.5, 90.0]])

    out = pipe.apply(image, masks=[mask], bboxes=boxes, keypoints=points, record=True)
    image_out, masks_out, bboxes, bbox_ids, keypoints, keypoint_ids, applied, seed, _ = out
    print(f"augmented a {h}x{w} image into {image_out.shape[0]}x{image_out.shape[1]} with seed {seed}")
    print(f"  applied records: {applied}")
    for box, i in zip(bboxes, bbox_ids):
        print(f"  box {i}: {boxes[i].tolist()} -> {box.tolist()}")
    for kp, i in zip(keypoints, keypoint_ids):
        print(f"  keypoint {i} (x, y, angle): {points[i].tolist()} -> {kp.tolist()}")
    mask_moved = masks_out[0][..., 0].nonzero()
    print(f"  the mask's disc now centres on x {mask_moved[1].mean():.1f}, y {mask_moved[0].mean():.1f}")

    batch = pipe.apply_batch([image] * 4, seed=1, num_threads=2, record=True)
    print("a batch of 4 copies on 2 worker threads, one derived seed per sample:")
    for i, result in enumerate(batch):
        names = [r["name"] for r in json.loads(result[6])]
        print(f"  sample {i}: seed {result[7]}, shape {result[0].shape[:2]}, applied {', '.join(names)}")

    model_input = _kavro._Pipeline(json.dumps(MODEL_INPUT), seed=7).apply(image_out, record=True)
    normalized = model_input[0]
    names = [r["name"] for r in json.loads(model_input[6])]
    print(f"model input through {', '.join(names)}: {normalized.dtype} {normalized.shape}, "
          f"mean {normalized.mean():.3f}, std {normalized.std():.3f}")

    write_png(folder / "input.png", draw(image, boxes, points))
    write_png(folder / "output.png", draw(image_out, bboxes, keypoints))
    write_png(folder / "output_mask.png", masks_out[0] * 255)
    print(f"wrote input.png, output.png and output_mask.png to {folder}")


if __name__ == "__main__":
    main()
