#!/usr/bin/env python3
"""The generator refuses inconsistent description data with a message naming the slip."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "gen_descriptions.py")


def row(pid, name, text="t", **extra):
    r = {"id": pid, "name": name, "kind": "int", "default": 0, "range": [0, 4], "text": text}
    r.update(extra)
    return r


def kind(name, rows=(), **extra):
    d = {"type": name, "version": "1.0", "category": "", "description": "", "parameters": list(rows)}
    d.update(extra)
    return d


class Generator(unittest.TestCase):
    def run_tool(self, types):
        with tempfile.TemporaryDirectory() as tmp:
            names = {t["type"]: n + 1 for n, t in enumerate(types)}
            with open(os.path.join(tmp, "ids.json"), "w") as f:
                json.dump(names, f)
            paths = []
            for t in types:
                paths.append(os.path.join(tmp, t["type"] + ".json"))
                with open(paths[-1], "w") as f:
                    json.dump(t, f)
            r = subprocess.run([sys.executable, TOOL, "--names", os.path.join(tmp, "ids.json"), "--out",
                                os.path.join(tmp, "out")] + paths, capture_output=True, text=True)
            return r.returncode, r.stderr

    def test_refusals(self):
        cases = [
            ("a name with two ids",
             [kind("A", [row("0x10000000", "diagnostics")]), kind("B", [row("0x10000032", "diagnostics")])],
             "B parameter diagnostics: id 0x10000032, but A parameter diagnostics has 0x10000000"),
            ("an id with two names",
             [kind("A", [row("0x10000005", "revision")]), kind("B", [row("0x10000005", "size")])],
             "B parameter size: id 0x10000005 is also A parameter revision"),
            ("a name twice in a type", [kind("A", [row("0x10000001", "x"), row("0x10000002", "x")])],
             "parameter names repeat"),
            ("an undeclared filter",
             [kind("A", children=[{"instance": "c", "type": "A", "filter": "ParameterFilter_c"}])],
             "undeclared filter ParameterFilter_c"),
            ("a bad kind", [kind("A", [row("0x10000001", "x", kind="float")])], "kind must be one of"),
        ]
        for what, types, message in cases:
            with self.subTest(what):
                code, err = self.run_tool(types)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)

    def test_accepted(self):
        cases = [
            ("a known exception marked apart",
             [kind("A", [row("0x10000000", "diagnostics")]),
              kind("B", [row("0x10000032", "diagnostics", numbered_apart=True)])]),
            ("numbers outside the generated range",
             [kind("A", [row("0x10000000", "diagnostics")]), kind("B", [row(3, "diagnostics")])]),
            ("one name, one id, two types",
             [kind("A", [row("0x1000001d", "size", "Memory Size")]), kind("B", [row("0x1000001d", "size", "Size")])]),
        ]
        for what, types in cases:
            with self.subTest(what):
                code, err = self.run_tool(types)
                self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
