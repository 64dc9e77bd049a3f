#!/usr/bin/env python3
"""Writes an SMMUv3 stream table, one context descriptor and 4 KiB-granule stage-1 tables as one
raw image, and prints the --data pair (FILE@ADDRESS) that loads it, then one line per mapping,
"leaf VA ADDRESS DESCRIPTOR", naming where its last-level descriptor sits and what it holds.

    smmu_tables.py --base 0x200000 --stream 3 --map 0x40200000=0x300000 --out tables.bin

Layout from --base: the linear stream table (16 entries of 64 bytes), the context descriptor at
+0x1000 (T0SZ 16, 48-bit output, ASID 0x42, MAIR attribute 1 = normal write-back), then one
table page per level and per distinct upper index. Every mapped page is a read-write EL0 page of
attribute 1, inner shareable and not global (its TLB entries carry ASID 0x42). --record sets
CD.R (faults are recorded in the event queue), --stall sets CD.S (faults stall), --abort sets CD.A
(faults abort; without it they read as zero and ignore writes).
"""
import argparse
import struct
import sys

PAGE = 0x1000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--base", type=lambda s: int(s, 0), required=True)
    p.add_argument("--stream", type=lambda s: int(s, 0), required=True)
    p.add_argument("--map", action="append", default=[], help="VA=PA of one 4 KiB page")
    p.add_argument("--record", action="store_true", help="CD.R: stage-1 faults are recorded")
    p.add_argument("--stall", action="store_true", help="CD.S: stage-1 faults stall")
    p.add_argument("--abort", action="store_true", help="CD.A: stage-1 faults abort")
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if a.base % PAGE or not 0 <= a.stream < 16:
        sys.exit("smmu_tables.py: the base must be page aligned and the stream below 16")
    image = bytearray(2 * PAGE)
    tables = {}  # (level, upper index path) -> offset of its table page

    def put(offset, value):
        if len(image) < offset + 8:
            image.extend(bytes(offset + 8 - len(image)))
        struct.pack_into("<Q", image, offset, value)

    def table(key):
        if key not in tables:
            tables[key] = max(len(image), 2 * PAGE)
            image.extend(bytes(PAGE))
        return tables[key]

    cd = a.base + PAGE
    put(64 * a.stream, 1 | (5 << 1) | cd)  # valid, stage 1 translates, stage 2 bypass
    root = table(())
    flags = (1 << 46 if a.abort else 0) | (1 << 45 if a.record else 0) | (1 << 44 if a.stall else 0)
    put(PAGE, 16 | (1 << 8) | (1 << 10) | (3 << 12) | (1 << 30) | (1 << 31) | (5 << 32) | (1 << 41) | flags | (0x42 << 48))
    put(PAGE + 8, a.base + root)
    put(PAGE + 24, 0xFF00)
    leaves = []
    for m in a.map:
        va, pa = (int(x, 0) for x in m.split("="))
        if va % PAGE or pa % PAGE or va >> 48:
            sys.exit("smmu_tables.py: bad mapping " + m)
        idx = [(va >> s) & 511 for s in (39, 30, 21, 12)]
        t = root
        for level in range(3):
            nxt = table(tuple(idx[: level + 1]))
            put(t + 8 * idx[level], (a.base + nxt) | 3)
            t = nxt
        leaf = pa | (1 << 11) | (1 << 10) | (3 << 8) | (1 << 6) | (1 << 2) | 3
        put(t + 8 * idx[3], leaf)
        leaves.append((va, a.base + t + 8 * idx[3], leaf))
    with open(a.out, "wb") as f:
        f.write(image)
    print("%s@0x%x" % (a.out, a.base))
    for va, at, leaf in leaves:
        print("leaf 0x%x 0x%x 0x%x" % (va, at, leaf))


if __name__ == "__main__":
    main()
