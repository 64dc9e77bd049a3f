#!/usr/bin/env python3
"""Builds 64-bit format translation tables (4 KiB granule, 48-bit input) in a memory image,
and, from its own list of mappings rather than by walking, the expected outcome of each probe.

usage: make_walk_tables.py OUTDIR
writes OUTDIR/image.bin (loaded at address 0) and OUTDIR/probes.txt with lines
  s1 <va> ok <pa> <level> <denied>     or   s1 <va> fault <name>
  nested <va> ok <pa> <log entries>
"""
import os
import struct
import sys

RAM = 0x100000
image = bytearray(RAM)
next_table = [0x10000]


def new_table():
    a = next_table[0]
    next_table[0] += 0x1000
    return a


def put(addr, value):
    struct.pack_into("<Q", image, addr, value)


def get(addr):
    return struct.unpack_from("<Q", image, addr)[0]


def index(va, level):
    return (va >> (39 - 9 * level)) & 0x1FF


def table_for(root, va, level, flags=0):
    """The table at `level` for va, creating the tables above it."""
    t = root
    for l in range(level):
        e = t + 8 * index(va, l)
        d = get(e)
        if d & 3 != 3:
            n = new_table()
            put(e, n | 3 | flags)
            d = get(e)
        t = d & 0x0000FFFFFFFFF000
    return t


AF = 1 << 10
SH_IS = 3 << 8


def leaf(root, va, pa, level, ap=0, attr=1, extra=0, page=True, flags=0):
    t = table_for(root, va, level, flags)
    low = 3 if (level == 3 and page) else 1
    put(t + 8 * index(va, level), pa | low | AF | SH_IS | (ap << 6) | (attr << 2) | extra)


# Denied-rights values as the walker records them (unprivileged RWX bits 0-2, privileged 4-6).
def denied(ap, uxn=False, pxn=False):
    rw = {0: 0x03, 1: 0x00, 2: 0x23, 3: 0x22}[ap]
    d = rw
    if uxn:
        d |= 0x04
    if pxn or not (rw & 0x02):
        d |= 0x40
    return d


probes = []
s1 = new_table()  # 0x10000: stage-1 root

# Pages at level 3 with each AP value.
for ap in range(4):
    va = 0x0000123456700000 + ap * 0x1000
    pa = 0x80000000 + ap * 0x3000
    leaf(s1, va, pa, 3, ap=ap)
    probes.append("s1 %#x ok %#x 3 %#x" % (va + 0x123, pa + 0x123, denied(ap)))
# Execute-never bits.
va = 0x0000123456704000
leaf(s1, va, 0x90000000, 3, ap=2, extra=(1 << 54) | (1 << 53))
probes.append("s1 %#x ok %#x 3 %#x" % (va, 0x90000000, denied(2, uxn=True, pxn=True)))
# A 2 MiB block at level 2 and a 1 GiB block at level 1.
va = 0x0000222200000000 + 0x40000000 * 0 + 0x200000 * 5
leaf(s1, va, 0xA0000000, 2, ap=1, page=False)
probes.append("s1 %#x ok %#x 2 %#x" % (va + 0x12345, 0xA0012345, denied(1)))
va = 0x0000333340000000
leaf(s1, va, 0xC0000000, 1, ap=3, page=False)
probes.append("s1 %#x ok %#x 1 %#x" % (va + 0x1234567, 0xC1234567, denied(3)))
# Faults.
va = 0x0000123456705000  # next to the pages above: an empty entry
probes.append("s1 %#x fault invalid_descriptor" % va)
va = 0x0000444400000000
t = table_for(s1, va, 3)
put(t + 8 * index(va, 3), 0x50000000 | 1 | AF)  # bits 01 at level 3
probes.append("s1 %#x fault level3_block_descriptor" % va)
va = 0x0000008000000000
put(s1 + 8 * index(va, 0), 0x40000000 | 1 | AF)  # a block at level 0
probes.append("s1 %#x fault block_at_invalid_level" % va)
va = 0x0000555500000000
t = table_for(s1, va, 2)
put(t + 8 * index(va, 2), 0x7FF000000 | 3)  # a table beyond the memory
probes.append("s1 %#x fault walk_external_abort" % va)
va = 0x0000123456706000
t = table_for(s1, va, 3)
put(t + 8 * index(va, 3), 0xB0000000 | 3 | SH_IS)  # AF clear
probes.append("s1 %#x fault access_flag_fault" % va)
va = 0x0000123456707000
t = table_for(s1, va, 3)
put(t + 8 * index(va, 3), (1 << 44) | 3 | AF)  # beyond the 40-bit output size the probes use
probes.append("s1 %#x fault output_address_size_fault" % va)
probes.append("s1 %#x fault input_address_out_of_range" % 0x0001000000000000)

# Nested: stage-2 root maps IPA 0-4 GiB to PA = IPA (1 GiB blocks would hide the level count,
# so use 4 KiB pages for the part that holds the stage-1 tables), stage-1 root in IPA space.
s2 = new_table()
n1 = new_table()
for page in range(0x10000, 0x30000, 0x1000):
    t = table_for(s2, page, 3)
    put(t + 8 * index(page, 3), page | 3 | AF | (3 << 6) | (0xF << 2))  # S2AP RW, MemAttr 0xF
for l in range(3):
    pass
# Stage-1 tables for the nested walk; table_for allocates inside 0x10000-0x30000.
va = 0x0000666600001000
leaf(n1, va, 0x20000000, 3, ap=1)
# The leaf's output IPA 0x20000000 is translated by the owner, not by this walk.
probes.append("nested %#x ok %#x 20" % (va + 0x10, 0x20000010))
probes.append("roots %#x %#x %#x" % (s1, s2, n1))

os.makedirs(sys.argv[1], exist_ok=True)
with open(os.path.join(sys.argv[1], "image.bin"), "wb") as f:
    f.write(image)
with open(os.path.join(sys.argv[1], "probes.txt"), "w") as f:
    f.write("\n".join(probes) + "\n")
