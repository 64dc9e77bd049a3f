#!/usr/bin/env python3
"""Reference byte streams of the entropy device's three generators.

usage: entropy_reference.py GENERATOR SEED COUNT
prints COUNT 64-bit values, one hexadecimal number a line (generator 0 xorshift*, 1 rand48,
2 MT19937 with the standard init_genrand seeding).
"""
import sys

M64 = (1 << 64) - 1


def xorshift_star(seed):
    s = seed
    while True:
        s ^= s >> 12
        s ^= (s << 25) & M64
        s ^= s >> 27
        yield (s * 0x2545F4914F6CDD1D) & M64


def rand48(seed):
    s = (seed << 16) | 0x330E
    m = (1 << 48) - 1
    while True:
        out = []
        for _ in range(2):
            s1 = (0x5DEECE66D * s + 11) & m
            s2 = (0x5DEECE66D * s1 + 11) & m
            s = s2
            out.append((s1 >> 17) | (s2 & 0x80000000))
        yield (out[0] << 32) | out[1]


def mt19937_words(seed):
    mt = [0] * 624
    mt[0] = seed & 0xFFFFFFFF
    for i in range(1, 624):
        mt[i] = (1812433253 * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i) & 0xFFFFFFFF
    index = 624
    while True:
        if index >= 624:
            for i in range(624):
                y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
                mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = mt[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        yield y


def mt19937(seed):
    words = mt19937_words(seed)
    while True:
        yield (next(words) << 32) | next(words)


def main():
    kind, seed, count = (int(a, 0) for a in sys.argv[1:4])
    gen = [xorshift_star, rand48, mt19937][kind](seed)
    for _ in range(count):
        print("%016x" % next(gen))


if __name__ == "__main__":
    main()
