"""A short tour of kavro: augment a generated scene with a mask, boxes and
keypoints eight times in one batch, print what each sample went through, and
draw the results side by side in one PNG, the contact sheet.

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

HEIGHT, WIDTH = 240, 320  # the scene
TILE_H, TILE_W = 192, 256  # every augmented sample
SAMPLES = 8

# One transform or more from every family: flips and turns, warps (the elastic
# one among them), crops and resizes, colour, noise and blur, dropout, and the
# four compositions that choose among them; normalization comes at the end.
SPEC = {
    "transforms": [
        {"type": "OneOf", "p": 1.0, "transforms": [
            {"type": "HorizontalFlip"}, {"type": "VerticalFlip"}, {"type": "Transpose"}, {"type": "RandomRotate90"},
        ]},
        {"type": "OneOf", "p": 0.9, "transforms": [
            {"type": "Rotate", "limit": [-25, 25], "border_mode": "reflect101"},
            {"type": "Affine", "shear_x": [-20, 20], "scale_x": [0.8, 1.1], "keep_ratio": True},
            {"type": "Perspective", "scale": [0.05, 0.1]},
            {"type": "ElasticTransform", "alpha": 120.0, "sigma": 8.0, "border_mode": "reflect101"},
            {"type": "ShiftScaleRotate", "rotate_limit": [-20, 20], "border_mode": "replicate"},
        ]},
        {"type": "RandomResizedCrop", "height": TILE_H, "width": TILE_W, "scale": [0.5, 1.0], "p": 1.0},
        {"type": "SomeOf", "n": 2, "transforms": [
            {"type": "ColorJitter", "p": 1.0},
            {"type": "HueSaturationValue", "hue_shift_limit": [-40, 40], "p": 1.0},
            {"type": "CLAHE", "p": 1.0},
            {"type": "RandomGamma", "p": 1.0},
            {"type": "RandomBrightnessContrast", "p": 1.0},
            {"type": "ToGray", "p": 0.3},
        ]},
        {"type": "Sequential", "p": 0.5, "transforms": [
            {"type": "GaussNoise", "std_range": [0.03, 0.08], "p": 1.0},
            {"type": "GaussianBlur", "sigma_limit": [0.5, 1.2], "p": 0.5},
        ]},
        {"type": "CoarseDropout", "num_holes_range": [1, 3], "hole_height_range": [0.08, 0.15],
         "hole_width_range": [0.08, 0.15], "fill": [40, 40, 40], "p": 0.5},
    ],
    "bbox_params": {"format": "pascal_voc", "min_visibility": 0.25},
    "keypoint_params": {"format": "xy"},
}

# One colour per box and keypoint id, kept through every sample.
BOX_NAMES = ["house", "tree", "sun", "ball"]
BOX_COLOURS = np.array([[230, 40, 40], [40, 200, 60], [250, 200, 0], [60, 120, 255]], np.uint8)
POINT_NAMES = ["roof top", "door", "tree top", "sun centre", "ball centre"]
POINT_COLOURS = np.array([[255, 0, 255], [255, 140, 0], [0, 255, 255], [255, 255, 255], [170, 90, 255]], np.uint8)
# The mask's outline is two pixels wide: white inside the mask, black just
# outside it, so that it shows on light and dark ground alike.
MASK_OUTLINE_INSIDE = np.array([255, 255, 255], np.uint8)
MASK_OUTLINE_OUTSIDE = np.array([0, 0, 0], np.uint8)

# Tile captions: each sample's seed and the short names of what it went
# through, in the order of its records. A name not listed is shortened to its
# capitals.
SHORT_NAMES = {
    "HorizontalFlip": "HFLIP", "VerticalFlip": "VFLIP", "Transpose": "TRANSPOSE", "RandomRotate90": "ROT90",
    "RandomCrop": "CROP", "CenterCrop": "CCROP", "RandomResizedCrop": "RRCROP", "Resize": "RESIZE",
    "LongestMaxSize": "LMAX", "SmallestMaxSize": "SMAX", "PadIfNeeded": "PAD", "Rotate": "ROTATE",
    "Affine": "AFFINE", "ShiftScaleRotate": "SSR", "Perspective": "PERSP", "ElasticTransform": "ELASTIC",
    "ColorJitter": "JITTER", "RandomBrightnessContrast": "BRICON", "HueSaturationValue": "HSV",
    "RandomGamma": "GAMMA", "CLAHE": "CLAHE", "GaussNoise": "NOISE", "ToGray": "GRAY",
    "CoarseDropout": "DROPOUT", "Normalize": "NORM", "GaussianBlur": "BLUR", "SomeOf": "SOMEOF",
}
CAPTION_COLOUR = (225, 225, 225)

# A 5 x 7 bitmap font of the capitals, the digits and the blank, one string of
# seven rows per character ("#" is ink). Characters advance 6 pixels, lines 10.
GLYPHS = {
    "A": ".###. #...# #...# ##### #...# #...# #...#", "B": "####. #...# #...# ####. #...# #...# ####.",
    "C": ".###. #...# #.... #.... #.... #...# .###.", "D": "####. #...# #...# #...# #...# #...# ####.",
    "E": "##### #.... #.... ####. #.... #.... #####", "F": "##### #.... #.... ####. #.... #.... #....",
    "G": ".###. #...# #.... #.### #...# #...# .####", "H": "#...# #...# #...# ##### #...# #...# #...#",
    "I": ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.", "J": "..### ...#. ...#. ...#. ...#. #..#. .##..",
    "K": "#...# #..#. #.#.. ##... #.#.. #..#. #...#", "L": "#.... #.... #.... #.... #.... #.... #####",
    "M": "#...# ##.## #.#.# #.#.# #...# #...# #...#", "N": "#...# #...# ##..# #.#.# #..## #...# #...#",
    "O": ".###. #...# #...# #...# #...# #...# .###.", "P": "####. #...# #...# ####. #.... #.... #....",
    "Q": ".###. #...# #...# #...# #.#.# #..#. .##.#", "R": "####. #...# #...# ####. #.#.. #..#. #...#",
    "S": ".#### #.... #.... .###. ....# ....# ####.", "T": "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    "U": "#...# #...# #...# #...# #...# #...# .###.", "V": "#...# #...# #...# #...# #...# .#.#. ..#..",
    "W": "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.", "X": "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    "Y": "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..", "Z": "##### ....# ...#. ..#.. .#... #.... #####",
    "0": ".###. #...# #..## #.#.# ##..# #...# .###.", "1": "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    "2": ".###. #...# ....# ...#. ..#.. .#... #####", "3": "##### ...#. ..#.. ...#. ....# #...# .###.",
    "4": "...#. ..##. .#.#. #..#. ##### ...#. ...#.", "5": "##### #.... ####. ....# ....# #...# .###.",
    "6": "..##. .#... #.... ####. #...# #...# .###.", "7": "##### ....# ...#. ..#.. .#... .#... .#...",
    "8": ".###. #...# #...# .###. #...# #...# .###.", "9": ".###. #...# #...# .#### ....# ...#. .##..",
    " ": "..... ..... ..... ..... ..... ..... .....",
}
GLYPH_INK = {c: np.array([[ch == "#" for ch in row] for row in rows.split()]) for c, rows in GLYPHS.items()}
ADVANCE, LINE = 6, 10


def disc(yy, xx, cy, cx, r):
    return (yy - cy) ** 2 + (xx - cx) ** 2 <= r * r


def make_scene():
    """A landscape with a house, a tree, the sun and a ball: the image, the
    house's mask, a box per object and five keypoints."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    horizon = 160
    sky = np.stack([90 + 0.3 * yy, 150 + 0.4 * yy, 255 - 0.2 * yy], axis=-1)
    # Rows of grass, lighter towards the viewer, with a little waviness.
    stripes = 12 * np.sin((yy - horizon) * 0.9 + 2.0 * np.sin(xx * 0.08))
    grass = np.stack([40 + 0.4 * (yy - horizon) + stripes, 120 + 0.6 * (yy - horizon) + stripes,
                      40 + 0 * yy], axis=-1)
    image = np.where((yy < horizon)[..., None], sky, grass)

    sun = disc(yy, xx, 45, 260, 24)
    image[sun] = (255, 215, 60)

    # The house: walls, a roof, a door and two windows. Its mask is walls and roof.
    walls = (xx >= 60) & (xx < 150) & (yy >= 105) & (yy < 175)
    roof = (yy >= 60) & (yy < 105) & (np.abs(xx - 105) <= (yy - 60) * 55 / 45)
    image[walls] = (215, 190, 150)
    image[roof] = (150, 50, 40)
    for x0 in (72, 122):
        image[(xx >= x0) & (xx < x0 + 18) & (yy >= 118) & (yy < 136)] = (90, 160, 220)
    door = (xx >= 96) & (xx < 114) & (yy >= 140) & (yy < 175)
    image[door] = (100, 60, 30)
    mask = (walls | roof).astype(np.uint8)[..., None]

    trunk = (xx >= 222) & (xx < 234) & (yy >= 130) & (yy < 185)
    crown = disc(yy, xx, 112, 228, 30)
    image[trunk] = (110, 70, 40)
    image[crown] = (30, 110, 40)
    image[crown & (((xx + yy) % 9) < 2)] = (60, 150, 60)

    ball = disc(yy, xx, 205, 175, 14)
    image[ball] = (40, 80, 220)
    image[ball & (np.abs(yy - 205) < 3)] = (245, 245, 245)

    boxes = np.array([[50.0, 58.0, 160.0, 175.0],   # house
                      [196.0, 80.0, 260.0, 185.0],  # tree
                      [235.0, 20.0, 285.0, 70.0],   # sun
                      [160.0, 190.0, 190.0, 220.0]])  # ball
    points = np.array([[105.0, 60.0], [105.0, 157.0], [228.0, 82.0], [260.0, 45.0], [175.0, 205.0]])
    return image.clip(0, 255).astype(np.uint8), mask, boxes, points


def outline(mask):
    """The pixels of a mask that touch a pixel outside it, and the pixels
    outside it that touch the mask."""
    inside = np.pad(mask != 0, 1)
    core = inside[1:-1, 1:-1]
    up, down, left, right = inside[:-2, 1:-1], inside[2:, 1:-1], inside[1:-1, :-2], inside[1:-1, 2:]
    return core & ~(up & down & left & right), ~core & (up | down | left | right)


def draw(image, mask, boxes, box_ids, points, point_ids):
    """A copy of the image with the mask's outline, the boxes and the keypoints
    drawn on it, each box and keypoint in the colour of its id."""
    out = image.copy()
    h, w = out.shape[:2]
    edge_inside, edge_outside = outline(mask[..., 0])
    out[edge_outside] = MASK_OUTLINE_OUTSIDE
    out[edge_inside] = MASK_OUTLINE_INSIDE
    for (x0, y0, x1, y1), i in zip(np.rint(boxes).astype(int), box_ids):
        x0, y0 = max(x0, 0), max(y0, 0)
        x1, y1 = min(x1, w) - 1, min(y1, h) - 1
        for t in range(2):  # two pixels wide
            out[y0 + t, x0:x1 + 1] = out[y1 - t, x0:x1 + 1] = BOX_COLOURS[i]
            out[y0:y1 + 1, x0 + t] = out[y0:y1 + 1, x1 - t] = BOX_COLOURS[i]
    for (x, y), i in zip(np.floor(points).astype(int), point_ids):
        out[max(y - 3, 0):y + 4, max(x - 3, 0):x + 4] = (0, 0, 0)
        out[max(y - 2, 0):y + 3, max(x - 2, 0):x + 3] = POINT_COLOURS[i]
    return out


def short_name(name):
    return SHORT_NAMES.get(name) or "".join(c for c in name if c.isupper() or c.isdigit())


def wrap(words, width):
    """Words in lines of at most `width` characters."""
    lines = [""]
    for word in words:
        if lines[-1] and len(lines[-1]) + 1 + len(word) > width:
            lines.append("")
        lines[-1] = f"{lines[-1]} {word}" if lines[-1] else word
    return lines


def write_text(pixels, top, left, text, colour):
    """Text in the bitmap font, its top left corner at (top, left); characters
    past the right edge are left out."""
    for i, c in enumerate(text):
        x = left + i * ADVANCE
        if x + 5 > pixels.shape[1]:
            break
        ink = GLYPH_INK[c]
        pixels[top:top + 7, x:x + 5][ink] = colour


def contact_sheet(tiles, captions, columns, first_frame):
    """Tiles of any size in a grid of equal cells on a dark background, each
    with its caption lines just below it, from its left edge; the first tile is
    framed in its own colour."""
    gap = 8
    cell_h = max(t.shape[0] for t in tiles)
    cell_w = max(t.shape[1] for t in tiles)
    caption_h = 4 + LINE * max(len(c) for c in captions)
    rows = -(-len(tiles) // columns)
    row_h = cell_h + caption_h + gap
    sheet = np.full((gap + rows * row_h, gap + columns * (cell_w + gap), 3), 32, np.uint8)
    for k, (tile, caption) in enumerate(zip(tiles, captions)):
        cell_top = gap + (k // columns) * row_h
        cell_left = gap + (k % columns) * (cell_w + gap)
        top = cell_top + (cell_h - tile.shape[0]) // 2
        left = cell_left + (cell_w - tile.shape[1]) // 2
        if k == 0:
            sheet[top - 3:top + tile.shape[0] + 3, left - 3:left + tile.shape[1] + 3] = first_frame
        sheet[top:top + tile.shape[0], left:left + tile.shape[1]] = tile
        for n, line in enumerate(caption):
            write_text(sheet[:, :left + tile.shape[1]], top + tile.shape[0] + 6 + n * LINE, left, line, CAPTION_COLOUR)
    return sheet


def write_png(path, pixels):
    """An 8-bit RGB image as PNG, with nothing but zlib."""
    h, w, _ = pixels.shape
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
                     + chunk(b"IEND", b""))


def short(value):
    """Drawn parameters with three significant digits, for reading."""
    if isinstance(value, float):
        return float(f"{value:.3g}")
    if isinstance(value, list):
        return [short(v) for v in value]
    if isinstance(value, dict):
        return {k: short(v) for k, v in value.items()}
    return value


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(tempfile.gettempdir()) / "kavro-demo"
    sheet_path = folder / "contact_sheet.png"
    print(f"kavro {_kavro.__version__}: the pictures go to {folder}")
    folder.mkdir(parents=True, exist_ok=True)

    image, mask, boxes, points = make_scene()
    pipe = _kavro._Pipeline(json.dumps(SPEC), seed=7)
    batch = pipe.apply_batch([image] * SAMPLES, masks=[[mask]] * SAMPLES, bboxes=[boxes] * SAMPLES,
                             keypoints=[points] * SAMPLES, seed=2024, record=True)
    print(f"{SAMPLES} samples of a {HEIGHT}x{WIDTH} scene with a mask, {len(boxes)} boxes and "
          f"{len(points)} keypoints, batch seed 2024; each sample's seed and applied records:")
    for i, (out, _, _, box_ids, _, point_ids, applied, seed, _) in enumerate(batch):
        lost = [BOX_NAMES[k] for k in range(len(boxes)) if k not in box_ids]
        lost += [POINT_NAMES[k] for k in range(len(points)) if k not in point_ids]
        print(f"  sample {i}: seed {seed}, {out.shape[0]}x{out.shape[1]}"
              + (f", dropped {', '.join(lost)}" if lost else ""))
        for record in json.loads(applied):
            print(f"      {record['name']} {json.dumps(short(record['params']))}")

    # Any sample of the batch again, alone, from the seed it reports.
    again = pipe.apply(image, masks=[mask], bboxes=boxes, keypoints=points, seed=batch[5][7])
    same = np.array_equal(again[0], batch[5][0]) and np.array_equal(again[2], batch[5][2])
    print(f"sample 5 replayed with apply(seed={batch[5][7]}): {'identical' if same else 'DIFFERENT'}")

    # What a model takes: normalized float32 samples, stacked into one NCHW array.
    normalize = _kavro._Pipeline(json.dumps({"transforms": [{"type": "Normalize", "p": 1.0}]}))
    normalized = normalize.apply_batch([r[0] for r in batch], seed=0)
    nchw = np.stack([r[0] for r in normalized]).transpose(0, 3, 1, 2)
    print(f"as a model input after Normalize: {nchw.dtype} array of shape {nchw.shape} (N, C, H, W), "
          f"mean {nchw.mean():.2f}, std {nchw.std():.2f}")

    tiles = [draw(image, mask, boxes, range(len(boxes)), points, range(len(points)))]
    tiles += [draw(r[0], r[1][0], r[2], r[3], r[4], r[5]) for r in batch]
    width = TILE_W // ADVANCE
    captions = [["THE SCENE", f"{HEIGHT}X{WIDTH}"]]
    applied = [[record["name"] for record in json.loads(r[6])] for r in batch]
    captions += [[f"SAMPLE {i} SEED {r[7]}"] + wrap([short_name(n) for n in names], width)
                 for i, (r, names) in enumerate(zip(batch, applied))]
    write_png(sheet_path, contact_sheet(tiles, captions, 3, first_frame=(235, 235, 235)))
    used = sorted({n for names in applied for n in names}, key=short_name)
    print("the captions name the records: " + ", ".join(f"{short_name(n)} {n}" for n in used))
    print(f"wrote {sheet_path}: the scene (framed) and the {SAMPLES} samples, each captioned with its seed and "
          "what it went through; each box and keypoint keeps its colour, the house's mask is outlined in white "
          "inside and black outside")


if __name__ == "__main__":
    main()
