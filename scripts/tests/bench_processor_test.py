#!/usr/bin/env python3
"""The processor bench.py names above its table and in its JSON."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import bench  # noqa: E402


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class Processor(unittest.TestCase):
    def test_model_identity_cores_and_caches_of_the_first_allowed_core(self):
        with tempfile.TemporaryDirectory() as tmp:
            cpuinfo = os.path.join(tmp, "cpuinfo")
            write(cpuinfo, "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 26\nmodel\t\t: 2\n"
                           "model name\t: AMD EPYC\nstepping\t: 1\n\nprocessor\t: 1\nmodel name\t: Other\n")
            sysfs = os.path.join(tmp, "cpu")
            for index, (level, kind, size, shared) in enumerate(
                    [("1", "Data", "48K", "3"), ("1", "Instruction", "32K", "3"), ("2", "Unified", "1024K", "3"),
                     ("3", "Unified", "32768K", "0-14")]):
                d = os.path.join(sysfs, "cpu3", "cache", f"index{index}")
                for name, value in (("level", level), ("type", kind), ("size", size), ("shared_cpu_list", shared)):
                    write(os.path.join(d, name), value + "\n")
            p = bench.processor(cpuinfo, sysfs, cores=[3, 4, 5])
            self.assertEqual(p["model"], "AMD EPYC (family 26, model 2, stepping 1)")
            self.assertEqual((p["cores"], p["core_list"]), (3, "3-5"))
            self.assertEqual(bench.processor_line(p),
                             "processor: AMD EPYC (family 26, model 2, stepping 1), 3 cores (3-5); "
                             "L1d 48K, L1i 32K, L2 1024K, L3 32768K shared by 15")

    def test_a_machine_that_tells_nothing_still_gives_a_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = bench.processor(os.path.join(tmp, "none"), os.path.join(tmp, "none"), cores=[0])
            self.assertEqual(bench.processor_line(p), "processor: unknown, 1 cores (0)")

    def test_the_table_and_its_json_carry_the_processor(self):
        # Rows read back from a program's own JSON output, as --from-json does.
        with tempfile.TemporaryDirectory() as tmp:
            runs = os.path.join(tmp, "runs")
            write(os.path.join(runs, "x_bench.json"),
                  json.dumps({"benchmarks": [{"name": "BM_X", "run_type": "iteration", "a_vs_b(<=2)": 1.5}]}))
            goals = os.path.join(tmp, "goals.tsv")
            write(goals, "# none\n")
            out = os.path.join(tmp, "rows.json")
            p = subprocess.run([sys.executable, os.path.join(HERE, "..", "bench.py"), "--from-json", runs,
                                "--goals", goals, "--json", out], capture_output=True, text=True, check=True)
            first = p.stdout.splitlines()[0]
            self.assertTrue(first.startswith("processor: "), first)
            with open(out) as f:
                data = json.load(f)
            self.assertEqual(bench.processor_line(data["processor"]), first)
            self.assertEqual([(r["path"], r["verdict"]) for r in data["rows"]], [("BM_X: a", "met")])


if __name__ == "__main__":
    unittest.main()
