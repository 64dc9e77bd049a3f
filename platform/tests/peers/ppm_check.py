#!/usr/bin/env python3
"""Whether a binary PPM screenshot shows what a test waits for: exit 0 when every check holds.
Usage: ppm_check.py FILE CHECK...; each CHECK is one of
  pixel:X,Y,R,G,B            the pixel at (X, Y) has that colour;
  crop:X,Y,W,H,GOLDEN        the rectangle equals the PPM file GOLDEN (always true while
                             VP_UPDATE_GOLDEN is set, when the test rewrites its goldens);
  differs:X,Y,W,H,OTHER      the rectangle differs from the same one of the PPM file OTHER;
  unlike:X,Y,W,H,PICTURE     the rectangle differs from the whole PPM file PICTURE (W by H)."""
import os
import sys


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6":
        raise ValueError("not a binary PPM")
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    step = 2 if maxval > 255 else 1
    raw = data[at + 1:]
    return width, height, bytes(raw[i * step] for i in range(width * height * 3))


def rect(image, x, y, w, h):
    width, _, rgb = image
    return b"".join(rgb[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3] for r in range(h))


def holds(image, check):
    kind, _, args = check.partition(":")
    parts = args.split(",")
    if kind == "pixel":
        x, y, r, g, b = map(int, parts)
        at = (y * image[0] + x) * 3
        return tuple(image[2][at:at + 3]) == (r, g, b)
    x, y, w, h = map(int, parts[:4])
    if kind == "crop":
        return bool(os.environ.get("VP_UPDATE_GOLDEN")) or rect(image, x, y, w, h) == load(parts[4])[2]
    if kind == "differs":
        return rect(image, x, y, w, h) != rect(load(parts[4]), x, y, w, h)
    if kind == "unlike":
        other = load(parts[4])
        if other[:2] != (w, h):
            raise ValueError("picture of another size")
        return rect(image, x, y, w, h) != other[2]
    raise ValueError("unknown check " + check)


try:
    shot = load(sys.argv[1])
    sys.exit(0 if all(holds(shot, c) for c in sys.argv[2:]) else 1)
except (OSError, ValueError, IndexError):
    sys.exit(1)
