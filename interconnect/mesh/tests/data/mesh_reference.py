#!/usr/bin/env python3
"""Writes random mesh files in the JSON form with python's json module, and beside each the
records a reader must produce: sorted by y, x, port, then numbered per kind."""
import json
import random
import sys

KINDS = {"RNF": 6, "RNI": 7, "RND": 8, "HNF": 1, "HNI": 2, "HNT": 3, "HND": 4, "SNF": 11,
         "SBSX": 13, "MTSX": 13, "CXRH": 17, "RNFA": 6, "RNFBESAM": 6}
EXTERNAL = {"RNFA", "RNFBESAM", "SNF"}


def introsort(a, less):
    """The general-purpose unstable sort of the C++ library: median-of-three quicksort down to
    runs of 16, heap sort past twice the depth log2(n), then one insertion sort pass."""

    def swap(i, j):
        a[i], a[j] = a[j], a[i]

    def median_to_first(result, x, y, z):
        if less(a[x], a[y]):
            if less(a[y], a[z]):
                swap(result, y)
            elif less(a[x], a[z]):
                swap(result, z)
            else:
                swap(result, x)
        elif less(a[x], a[z]):
            swap(result, x)
        elif less(a[y], a[z]):
            swap(result, z)
        else:
            swap(result, y)

    def partition(first, last, pivot):
        while True:
            while less(a[first], a[pivot]):
                first += 1
            last -= 1
            while less(a[pivot], a[last]):
                last -= 1
            if not first < last:
                return first
            swap(first, last)
            first += 1

    def adjust_heap(first, hole, length, value):
        top, child = hole, hole
        while child < (length - 1) // 2:
            child = 2 * (child + 1)
            if less(a[first + child], a[first + child - 1]):
                child -= 1
            a[first + hole] = a[first + child]
            hole = child
        if length % 2 == 0 and child == (length - 2) // 2:
            child = 2 * (child + 1)
            a[first + hole] = a[first + child - 1]
            hole = child - 1
        parent = (hole - 1) // 2
        while hole > top and less(a[first + parent], value):
            a[first + hole] = a[first + parent]
            hole = parent
            parent = (hole - 1) // 2
        a[first + hole] = value

    def heap_sort(first, last):
        length = last - first
        if length >= 2:
            parent = (length - 2) // 2
            while True:
                adjust_heap(first, parent, length, a[first + parent])
                if parent == 0:
                    break
                parent -= 1
        while last - first > 1:
            last -= 1
            value = a[last]
            a[last] = a[first]
            adjust_heap(first, 0, last - first, value)

    def loop(first, last, depth):
        while last - first > 16:
            if depth == 0:
                heap_sort(first, last)
                return
            depth -= 1
            median_to_first(first, first + 1, first + (last - first) // 2, last - 1)
            cut = partition(first + 1, last, first)
            loop(cut, last, depth)
            last = cut

    def linear_insert(last):
        value, prev = a[last], last - 1
        while less(value, a[prev]):
            a[last] = a[prev]
            last, prev = prev, prev - 1
        a[last] = value

    def insertion_sort(first, last):
        for i in range(first + 1, last):
            if less(a[i], a[first]):
                value = a[i]
                a[first + 1:i + 1] = a[first:i]
                a[first] = value
            else:
                linear_insert(i)

    n = len(a)
    if n < 2:
        return
    loop(0, n, 2 * (n.bit_length() - 1))
    if n > 16:
        insertion_sort(0, 16)
        for i in range(16, n):
            linear_insert(i)
    else:
        insertion_sort(0, n)


out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
for n in range(count):
    cols, rows = rng.randint(1, 16), rng.randint(1, 16)
    placement, read = {}, {}
    for _ in range(rng.randint(0, 40)):
        x, y = rng.randrange(cols), rng.randrange(rows)
        name = "%d.%d" % (x, y)
        if name in placement:
            continue
        segments, read[name] = [], []
        for port in range(rng.randint(1, 2)):
            devices = [rng.choice(sorted(KINDS) + ["NULL"]) for _ in range(rng.randint(1, 4))]
            segments.append(",".join(devices))
            for d in devices:
                if d != "NULL":
                    read[name].append((y, x, port, KINDS[d], int(d in EXTERNAL)))
        placement[name] = ":".join(segments)
    doc = {"mesh_row_size": rows, "mesh_column_size": cols, "mesh_placement": placement}
    with open("%s/mesh%d.json" % (out, n), "w") as f:
        json.dump(doc, f, indent=rng.choice([None, 2]))
    # The reader walks members in name order, then sorts by y, x, port (node id 0 in this form).
    records = [r for name in sorted(placement) for r in read[name]]
    introsort(records, lambda a, b: a[:3] < b[:3])
    counters = {}
    with open("%s/mesh%d.expected" % (out, n), "w") as f:
        f.write("%d %d\n" % (cols, rows))
        for y, x, port, kind, ext in records:
            lid = counters.get(kind, 0)
            counters[kind] = lid + 1
            f.write("%d %d %d %d %d %d\n" % (kind, x, y, port, lid, ext))
