#!/usr/bin/env python3
"""A fuzz seed: one leading byte, then the bytes of a file.  fuzz_seed.py BYTE INPUT OUTPUT"""
import os
import sys

byte, source, target = int(sys.argv[1], 0), sys.argv[2], sys.argv[3]
os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
with open(source, "rb") as f:
    data = f.read()
with open(target, "wb") as f:
    f.write(bytes([byte]) + data)
