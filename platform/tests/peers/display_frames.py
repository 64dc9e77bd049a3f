#!/usr/bin/env python3
"""Frames for the display processor on the board, and their golden images.

    display_frames.py build FILE   writes FILE, the register table and the pixels to load at
                                   0x80000000
    display_frames.py check FILE   compares the frames that FILE (the board's output) shows in
                                   hexadecimal with their golden images, computed here from the
                                   integer rules of unpacking, blending and narrowing; prints
                                   "NAME ok" or "NAME differs at byte N" per frame, and exits 1
                                   unless every frame is equal

The table (see display_frames_core.s) is a frame count, then per frame its writeback buffer,
the buffer's size, a count of writes and the (offset, value) pairs into the display window.
Every frame first switches off what earlier frames left on.
"""
import re
import struct
import sys

BASE = 0x80000000
DST = BASE + 0x100000  # frame i writes at DST + i * 0x10000
SOURCES = BASE + 0x200000  # frame i reads from SOURCES + i * 0x10000 (a second plane at + 0x8000)

LPU, WB, CU = 0x200, 0xC00, 0xE00
SP, SC0, SC1, MG = 0x1000, 0x1200, 0x1400, 0x1600
CU_ID, LAYER0, LAYER1 = 0x200, 0x1000, 0x1010


def layer(i):
    return 0x400 + 0x200 * i


def argb(pixels):
    """ARGB_8888 in memory: B, G, R, A."""
    return b"".join(struct.pack("<I", p) for p in pixels)


def weight(v):
    return ((v << 4) | (v >> 4)) & 0xFFF


def blend_channel(f, b, wf, wb):
    if wb == 0:
        return f
    if wb == 4095:
        return b
    return min((f * wf + b * wb) >> 16, 4095) << 4


class Frame:
    def __init__(self, name, size):
        self.name, self.size, self.writes = name, size, []
        self.w(0xD0, 3)                  # GCU_CONTROL: DO0_ACTIVE
        self.w(0x1ED0, 1)                # output 0's backend: enabled, command mode
        for i in range(4):
            self.w(layer(i) + 0xD0, 0)
        for n in range(5):
            self.w(CU + 0xE8 + 0x10 * n, 0)
        for block in (SP, SC0, SC1, MG):
            self.w(block + 0xD0, 0)

    def w(self, offset, value):
        self.writes.append((offset, value & 0xFFFFFFFF))

    def layer_at(self, i, fmt, width, height, addr, stride, control=0x30000001):
        self.w(layer(i) + 0xD0, control)
        self.w(layer(i) + 0xD8, fmt)
        self.w(layer(i) + 0xE0, height << 16 | width)
        self.w(layer(i) + 0x100, addr)
        self.w(layer(i) + 0x108, stride)

    def input(self, n, block, width, height, x=0, y=0, control=0xFF01):
        self.w(CU + 0x80 + 4 * n, block)
        self.w(CU + 0xE0 + 0x10 * n, height << 16 | width)
        self.w(CU + 0xE4 + 0x10 * n, y << 16 | x)
        self.w(CU + 0xE8 + 0x10 * n, control)

    def cu_size(self, width, height, bg=0):
        self.w(CU + 0xD4, height << 16 | width)
        self.w(CU + 0xDC, bg)

    def writeback(self, block, fmt, width, height, stride, dst):
        # Enabled, truncating, once per commit.
        self.w(WB + 0x80, block)
        self.w(WB + 0xD0, 0x3000FF13)
        self.w(WB + 0xD8, fmt)
        self.w(WB + 0xE0, height << 16 | width)
        self.w(WB + 0x100, dst)
        self.w(WB + 0x108, stride)
        self.w(WB + 0x110, dst + 0x8000)
        self.w(WB + 0x118, width)


def frames():
    """(Frame, golden bytes, {address: bytes} pixels) in order."""
    out = []
    dst = lambda: DST + len(out) * 0x10000
    global SRC0, SRC1

    def sources():
        global SRC0, SRC1
        SRC0 = SOURCES + len(out) * 0x10000
        SRC1 = SRC0 + 0x8000

    # A background fill: every input off, CU_BG_COLOR (10 bits a channel) in XRGB_8888.
    sources()
    f = Frame("fill", 3 * 2 * 4)
    f.cu_size(3, 2, 0x155 << 20 | 0x2AA << 10 | 0x3FF)
    f.writeback(CU_ID, 16, 3, 2, 12, dst())
    out.append((f, bytes([0xFF, 0xAA, 0x55, 0xFF]) * 6, {}))

    # An opaque ARGB_8888 layer copied byte for byte.
    W, H = 5, 3
    px = [0xFF000000 | ((i * 0x0B1D2F) & 0xFFFFFF) for i in range(W * H)]
    sources()
    f = Frame("copy", W * H * 4)
    f.layer_at(0, 8, W, H, SRC0, 32)
    f.cu_size(W, H)
    f.input(0, LAYER0, W, H)
    f.writeback(CU_ID, 8, W, H, W * 4, dst())
    src = b"".join(argb(px[y * W:(y + 1) * W]).ljust(32, b"\0") for y in range(H))
    out.append((f, argb(px), {SRC0: src}))

    # Two overlapping layers with offsets, layer 1 on top: opaque, then with plane alpha 128.
    A, B = 0xFF2060A0, 0xFFF0C010
    for name, alpha1 in (("overlap", 0xFF), ("plane_alpha", 0x80)):
        sources()
        f = Frame(name, 8 * 6 * 4)
        f.layer_at(0, 8, 4, 4, SRC0, 16)
        f.layer_at(1, 8, 4, 4, SRC1, 16)
        f.cu_size(8, 6)
        f.input(0, LAYER0, 4, 4, 1, 0)
        f.input(1, LAYER1, 4, 4, 3, 2, alpha1 << 8 | 1)
        f.writeback(CU_ID, 9, 8, 6, 32, dst())  # ABGR_8888: R, G, B, A
        ch = lambda p, s: ((p >> s) & 0xFF) * 257
        gold = bytearray()
        for y in range(6):
            for x in range(8):
                o = (0, 0, 0)
                if 1 <= x < 5 and y < 4:
                    o = (ch(A, 16), ch(A, 8), ch(A, 0))
                if 3 <= x < 7 and y >= 2:
                    e = alpha1  # pixel alpha 255: the plane alpha alone
                    wf, wb = weight(e), weight(255 - e)
                    o = tuple(blend_channel(ch(B, s), o[k], wf, wb) for k, s in enumerate((16, 8, 0)))
                gold += bytes([o[0] >> 8, o[1] >> 8, o[2] >> 8, 0xFF])
        out.append((f, bytes(gold), {SRC0: argb([A] * 16), SRC1: argb([B] * 16)}))

    # Flips and the half turn, the layer written back directly.
    W, H = 3, 2
    px = [0xFF000000 | (0x10 * (i + 1)) << 16 | (0x07 * i) for i in range(W * H)]
    for name, control, h, v in (("flip_h", 0x400, True, False), ("flip_v", 0x800, False, True),
                                ("rotate_180", 0x200, True, True)):
        sources()
        f = Frame(name, W * H * 4)
        f.layer_at(0, 8, W, H, SRC0, W * 4, 0x30000001 | control)
        f.writeback(LAYER0, 8, W, H, W * 4, dst())
        want = [0] * (W * H)
        for y in range(H):
            for x in range(W):
                want[(H - 1 - y if v else y) * W + (W - 1 - x if h else x)] = px[y * W + x]
        out.append((f, argb(want), {SRC0: argb(px)}))

    # Scaler 0 by phase accumulators: x2 (delta 0x8000) repeats each source pixel, x1/2 (0x20000)
    # takes every other one.
    W, H = 4, 2
    px = [0xFF000000 | (0x10 * (i + 1)) << 16 | (0x11 * i) for i in range(W * H)]
    for name, delta, ow, oh in (("scale_x2", 0x8000, 8, 4), ("scale_half", 0x20000, 2, 1)):
        sources()
        f = Frame(name, ow * oh * 4)
        f.layer_at(0, 8, W, H, SRC0, W * 4)
        f.w(SC0 + 0x80, LAYER0)
        f.w(SC0 + 0xD0, 0x01)
        f.w(SC0 + 0xE0, H << 16 | W)
        f.w(SC0 + 0xE4, oh << 16 | ow)
        f.w(SC0 + 0xE8, 0)
        f.w(SC0 + 0xF0, 0)
        f.w(SC0 + 0xF4, delta)
        f.w(SC0 + 0xFC, delta)
        f.writeback(0x2100, 8, ow, oh, ow * 4, dst())
        want = [px[(y * delta >> 16) * W + (x * delta >> 16)] for y in range(oh) for x in range(ow)]
        out.append((f, argb(want), {SRC0: argb(px)}))

    # A 640-pixel line split with overlap 8 through both scalers (one to one, each cropping the
    # overlap at its inner edge), merged back equal to the source.
    W, H, ov = 640, 2, 8
    half = W // 2 + ov
    px = [0xFF000000 | ((i * 0x010307) & 0xFFFFFF) for i in range(W * H)]
    sources()
    f = Frame("split_640", W * H * 4)
    f.layer_at(0, 8, W, H, SRC0, W * 4)
    f.w(SP + 0x80, LAYER0)
    f.w(SP + 0xD0, 1)
    f.w(SP + 0xD4, H << 16 | W)
    f.w(SP + 0xD8, ov)
    for s, (sc, part) in enumerate(((SC0, 0x2000), (SC1, 0x2001))):
        f.w(sc + 0x80, part)
        f.w(sc + 0xD0, 0x11)
        f.w(sc + 0xE0, H << 16 | half)
        f.w(sc + 0xE4, H << 16 | half)
        f.w(sc + 0xE8, ov << 16 if s == 0 else ov)
        f.w(sc + 0xF0, 0 if s == 0 else ov << 16)
        f.w(sc + 0xF4, 0x10000)
        f.w(sc + 0xFC, 0x10000)
    f.w(MG + 0x80, 0x2100)
    f.w(MG + 0x84, 0x2110)
    f.w(MG + 0xD0, 1)
    f.w(MG + 0xD4, H << 16 | W)
    f.writeback(0x2200, 8, W, H, W * 4, dst())
    out.append((f, argb(px), {SRC0: argb(px)}))

    # YUV_420_P2_8 through the reset matrix (Y, U, V to R, G, B), written back as ABGR_8888.
    W, H = 4, 2
    luma, chroma = bytes([10, 20, 30, 40, 50, 60, 70, 80]), bytes([100, 200, 110, 210])
    sources()
    f = Frame("yuv420", W * H * 4)
    f.layer_at(0, 46, W, H, SRC0, W)
    f.w(layer(0) + 0x110, SRC1)
    f.w(layer(0) + 0x118, W)
    f.writeback(LAYER0, 9, W, H, W * 4, dst())
    gold = bytearray()
    for y in range(H):
        for x in range(W):
            pair = x // 2 * 2
            gold += bytes([luma[y * W + x], chroma[pair], chroma[pair + 1], 0xFF])
    out.append((f, bytes(gold), {SRC0: luma, SRC1: chroma}))

    # A translated layer: its reads go out on the TBU master and come back through css.dpu_smmu.
    W, H = 4, 3
    px = [0xFF000000 | ((i * 0x3A2B1C) & 0xFFFFFF) for i in range(W * H)]
    sources()
    f = Frame("translated", W * H * 4)
    f.w(0xD0, 1)  # GCU_CONTROL: TBU_CONNECT, then DO0_ACTIVE again
    f.w(0xD0, 3)
    f.layer_at(0, 8, W, H, SRC0, W * 4, 0x30010001)
    f.writeback(LAYER0, 8, W, H, W * 4, dst())
    out.append((f, argb(px), {SRC0: argb(px)}))
    return out


def build(path):
    all_frames = frames()
    table = struct.pack("<I", len(all_frames))
    for i, (f, _, _) in enumerate(all_frames):
        table += struct.pack("<III", DST + i * 0x10000, f.size, len(f.writes))
        for offset, value in f.writes:
            table += struct.pack("<II", offset, value)
    image = bytearray(table)
    assert len(image) <= DST - BASE, "the table runs into the frames"
    for f, _, pixels in all_frames:
        for address, data in pixels.items():
            at = address - BASE
            if len(image) < at + len(data):
                image += bytes(at + len(data) - len(image))
            image[at:at + len(data)] = data
    with open(path, "wb") as out:
        out.write(image)
    return 0


def check(path):
    with open(path, errors="replace") as board:
        shown = re.findall(r"^frame ([0-9a-f]*|FAILED)$", board.read(), re.M)
    failed = 0
    for i, (f, gold, _) in enumerate(frames()):
        if i >= len(shown) or shown[i] == "FAILED":
            print("%s not shown" % f.name)
            failed += 1
            continue
        got = bytes.fromhex(shown[i])
        if got == gold:
            print("%s ok" % f.name)
            continue
        failed += 1
        at = next((k for k in range(min(len(got), len(gold))) if got[k] != gold[k]), min(len(got), len(gold)))
        print("%s differs at byte %d: %s, golden %s" % (f.name, at, got[at:at + 8].hex(), gold[at:at + 8].hex()))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("build", "check"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(build(sys.argv[2]) if sys.argv[1] == "build" else check(sys.argv[2]))
