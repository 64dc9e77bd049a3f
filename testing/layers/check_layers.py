#!/usr/bin/env python3
"""Checks that each folder's non-test sources include only folders below it.

The layers, ground first; folders of one layer may include each other. An include of a higher
layer is accepted only under a comment that says why (a model asking a higher service).
Prints every breach and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = [
    ("framework", "codecs"),
    ("bus",),
    ("components",),
    ("devices", "gpu"),
    ("interconnect",),
    ("cache",),
    ("outside",),
    ("debugserver",),
    ("huvelog", "huveserver"),
    ("plugins",),
    ("runtime",),
    ("platform",),
    ("reconciler",),
]
SKIP_DIRS = {".git", "tests", "fuzz", "benchmarks", "testing", "tools", "data"}
SOURCE = (".cpp", ".cc", ".h", ".hpp")
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    top = path.split("/", 1)[0]
    for i, names in enumerate(LAYERS):
        if top in names:
            return i
    return None


def headers(root):
    """Include name -> folders providing it (headers below an include/ directory)."""
    found = {}
    for dp, dns, fns in os.walk(root):
        dns[:] = [d for d in dns if d not in SKIP_DIRS and not d.startswith("build")]
        rel = os.path.relpath(dp, root)
        m = re.match(r"(.*?)/include(/.*)?$", rel)
        if not m:
            continue
        for f in fns:
            if f.endswith(SOURCE):
                name = ((m.group(2) or "").lstrip("/") + "/" + f).lstrip("/")
                found.setdefault(name, set()).add(m.group(1))
    return found


def commented(lines, index):
    """True when a comment stands directly above the run of includes holding lines[index]."""
    i = index - 1
    while i >= 0 and INCLUDE.match(lines[i]):
        i -= 1
    return i >= 0 and lines[i].strip().startswith("//")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    provided = headers(root)
    provided.setdefault("static_descriptions.h", set()).add("components/descriptions")
    breaches = []
    for dp, dns, fns in os.walk(root):
        dns[:] = [d for d in dns if d not in SKIP_DIRS and not d.startswith("build")]
        rel_dir = os.path.relpath(dp, root)
        if rel_dir == ".":
            continue
        own = layer_of(rel_dir)
        if own is None:
            continue
        for f in fns:
            if not f.endswith(SOURCE):
                continue
            rel = os.path.join(rel_dir, f)
            with open(os.path.join(dp, f), errors="replace") as fh:
                lines = fh.read().splitlines()
            for n, line in enumerate(lines):
                m = INCLUDE.match(line)
                if not m:
                    continue
                for folder in provided.get(m.group(1), ()):
                    target = layer_of(folder)
                    if target is None or target <= own:
                        continue
                    if commented(lines, n):
                        continue
                    breaches.append(f"{rel}:{n + 1}: includes {m.group(1)} of {folder}, a higher layer, "
                                    "without a comment saying why")
    for b in breaches:
        print(b)
    print(f"{len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
