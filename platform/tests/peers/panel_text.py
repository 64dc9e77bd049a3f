#!/usr/bin/env python3
"""The picture a status-panel label should show, drawn from the window's own font table
(devices/visualisation/src/font.cpp, read as data): light grey glyphs on black, one pixel below
the label's top, 6 pixels a character, a space never painted.
Usage: panel_text.py OUT.ppm WIDTH HEIGHT TEXT   (the label's rectangle, the text at its left)."""
import os
import re
import sys

FONT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "devices", "visualisation", "src", "font.cpp")


def columns():
    with open(FONT) as f:
        source = f.read()
    table = source[source.index("kColumns[95][5] = {"):]
    table = table[:table.index("};")]
    glyphs = re.findall(r"\{(0x[0-9A-Fa-f]{2}(?:,\s*0x[0-9A-Fa-f]{2}){4})\}", table)
    if len(glyphs) != 95:
        raise SystemExit("font table not understood: %d glyphs" % len(glyphs))
    return [[int(v, 16) for v in g.split(",")] for g in glyphs]


def main():
    out, width, height, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    font = columns()
    pixels = [[(0, 0, 0)] * width for _ in range(height)]
    for i, ch in enumerate(text):
        code = ord(ch)
        if code <= 32 or code > 126:
            continue
        glyph = font[code - 32]
        # A glyph cell is 7 wide: its columns 5 and 6 are background, the next glyph overdraws them.
        for gy in range(8):
            for gx in range(7):
                x, y = 6 * i + gx, 1 + gy
                if x < width and y < height:
                    lit = gx < 5 and gy < 7 and glyph[gx] & (1 << gy)
                    pixels[y][x] = (192, 192, 192) if lit else (0, 0, 0)
    with open(out, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(c for row in pixels for p in row for c in p))


main()
