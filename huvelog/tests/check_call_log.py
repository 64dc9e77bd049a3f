#!/usr/bin/env python3
"""Checks call logs: the root's attributes, call numbers that run 1, 2, 3 ... in the order the
calls began, and every call closed with its return time. Prints "ok <calls>" per file.

With --records first, prints instead one line per call of the one file given, in the order of
the call numbers: the number, the call's element name, then each value written after the call
as path=text (nested elements joined by "."), from the element that holds the return time."""
import sys
import xml.etree.ElementTree as ET


def check(path):
    root = ET.parse(path).getroot()
    if not root.tag.startswith("HUVElog-"):
        return "root %s" % root.tag
    if root.get("HUVE_version") != "HUVE 2.0" or root.get("OS") != "Linux":
        return "root attributes %s" % root.attrib
    for a in ("time", "hostname"):
        if root.get(a) is None:
            return "root lacks %s" % a
    seen = {}
    last = {}
    for e in root:
        n = e.get("call_num")
        if n is None:
            return "element %s without call_num" % e.tag
        n = int(n)
        if n not in seen:
            if n != len(seen) + 1:
                return "call %d began after call %d" % (n, len(seen))
            if e.get("call_time") is None or e.get("threadId") is None:
                return "call %d lacks its start attributes" % n
            seen[n] = e.tag
        elif seen[n] != e.tag:
            return "call %d reopened as %s, began as %s" % (n, e.tag, seen[n])
        last[n] = e
    for n, e in last.items():
        if e.find("return_time") is None:
            return "call %d (%s) never returned" % (n, e.tag)
    return len(seen)


def flat(element, prefix, out):
    for child in element:
        path = prefix + child.tag
        if len(child):
            flat(child, path + ".", out)
        else:
            out.append("%s=%s" % (path, (child.text or "").strip()))


def records(path):
    done = {}
    for e in ET.parse(path).getroot():
        if e.find("return_time") is not None:
            values = []
            flat(e, "", values)
            done[int(e.get("call_num"))] = " ".join([e.tag] + [v for v in values if not v.startswith("return_time=")])
    for n in sorted(done):
        print(n, done[n])


def main():
    if sys.argv[1:2] == ["--records"]:
        records(sys.argv[2])
        return 0
    bad = False
    for path in sys.argv[1:]:
        r = check(path)
        if isinstance(r, int):
            print("ok %d %s" % (r, path))
        else:
            print("FAIL %s: %s" % (path, r))
            bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
