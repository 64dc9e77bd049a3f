#!/usr/bin/env python3
"""Writes a boot program as the image a flash loader takes: the program's bytes padded with
zeros to the whole memory, gzip-compressed (no time stamp, so the same program gives the
same file).

    rom_image.py --size BYTES -o IMAGE.gz PROGRAM.bin
"""
import argparse
import gzip
import sys


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--size", required=True, type=lambda v: int(v, 0))
    args = parser.parse_args(argv)
    with open(args.program, "rb") as f:
        code = f.read()
    if len(code) > args.size:
        sys.stderr.write("%s: %d bytes do not fit a memory of %d\n" % (args.program, len(code), args.size))
        return 1
    with open(args.output, "wb") as f:
        f.write(gzip.compress(code + bytes(args.size - len(code)), mtime=0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
