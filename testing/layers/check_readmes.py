#!/usr/bin/env python3
"""Every README stays a map: at most about 12 KB, prose wrapped at 100 characters (tables and code
blocks aside), and every relative link it holds names a file or folder that exists. Every page of
docs/ stays one a person reads: at most 100 KB, opening with a table of its sections."""
import os
import re
import subprocess
import sys

LIMIT = 12 * 1024
PAGE_LIMIT = 100 * 1000
WIDTH = 100


def readmes(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "*README.md", "README.md", "docs/*.md"],
                         capture_output=True, text=True)
    if out.returncode == 0 and out.stdout.strip():
        return sorted(set(out.stdout.split()))
    found = []
    for d, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if not x.startswith(("build", "."))]
        for f in files:
            if f == "README.md" or os.path.basename(d) == "docs" and f.endswith(".md"):
                found.append(os.path.relpath(os.path.join(d, f), root))
    return sorted(found)


def problems(root, rel):
    path = os.path.join(root, rel)
    text = open(path, encoding="utf-8").read()
    out = []
    is_readme = os.path.basename(rel) == "README.md"
    if is_readme and len(text.encode()) > LIMIT:
        out.append(f"{rel}: {len(text.encode())} bytes, over {LIMIT}")
    if not is_readme:
        if len(text.encode()) > PAGE_LIMIT:
            out.append(f"{rel}: {len(text.encode())} bytes, over {PAGE_LIMIT}")
        first_section = text.find("\n## ")
        if "| section | decisions |" not in text[:first_section if first_section >= 0 else len(text)]:
            out.append(f"{rel}: no table of its sections before the first section")
    fenced = False
    for n, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if is_readme and not fenced and len(line) > WIDTH and not line.startswith(("|", "    ")):
            out.append(f"{rel}:{n}: {len(line)} characters, over {WIDTH}")
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            where = os.path.normpath(os.path.join(os.path.dirname(path), target.split("#")[0]))
            if not os.path.exists(where):
                out.append(f"{rel}:{n}: link to {target}, which does not exist")
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    found = [p for rel in readmes(root) for p in problems(root, rel)]
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
