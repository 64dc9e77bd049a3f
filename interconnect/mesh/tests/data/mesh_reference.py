#!/usr/bin/env python3
"""Writes random mesh files in the JSON form with python's json module, and beside each the
records a reader must produce: sorted by y, x, port, then numbered per kind."""
import json
import random
import sys

KINDS = {"RNF": 6, "RNI": 7, "RND": 8, "HNF": 1, "HNI": 2, "HNT": 3, "HND": 4, "SNF": 11,
         "SBSX": 13, "MTSX": 13, "CXRH": 17, "RNFA": 6, "RNFBESAM": 6}
EXTERNAL = {"RNFA", "RNFBESAM", "SNF"}

out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
for n in range(count):
    cols, rows = rng.randint(1, 16), rng.randint(1, 16)
    placement, records = {}, []
    for _ in range(rng.randint(0, 40)):
        x, y = rng.randrange(cols), rng.randrange(rows)
        name = "%d.%d" % (x, y)
        if name in placement:
            continue
        segments = []
        for port in range(rng.randint(1, 2)):
            devices = [rng.choice(sorted(KINDS) + ["NULL"]) for _ in range(rng.randint(1, 4))]
            segments.append(",".join(devices))
            for d in devices:
                if d != "NULL":
                    records.append((y, x, port, KINDS[d], int(d in EXTERNAL)))
        placement[name] = ":".join(segments)
    doc = {"mesh_row_size": rows, "mesh_column_size": cols, "mesh_placement": placement}
    with open("%s/mesh%d.json" % (out, n), "w") as f:
        json.dump(doc, f, indent=rng.choice([None, 2]))
    # The reader walks members in name order; records of one port keep their order.
    order = sorted(placement)
    records.sort(key=lambda r: (r[0], r[1], r[2], order.index("%d.%d" % (r[1], r[0]))))
    counters = {}
    with open("%s/mesh%d.expected" % (out, n), "w") as f:
        f.write("%d %d\n" % (cols, rows))
        for y, x, port, kind, ext in records:
            lid = counters.get(kind, 0)
            counters[kind] = lid + 1
            f.write("%d %d %d %d %d %d\n" % (kind, x, y, port, lid, ext))
