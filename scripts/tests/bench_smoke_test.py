#!/usr/bin/env python3
"""bench.py --smoke: a benchmark program that no longer runs, reports an error or leaves a file
behind fails; one not built is skipped, or fails where every program must be there."""
import contextlib
import io
import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench  # noqa: E402

# A stand-in program: writes RESULT to its --benchmark_out file, then runs TAIL.
PROGRAM = """#!/bin/sh
for a in "$@"; do case "$a" in --benchmark_out=*) out="${a#--benchmark_out=}";; esac; done
printf '%s' 'RESULT' > "$out"
TAIL
"""
ONE_RUN = '{"benchmarks": [{"name": "BM_A", "run_type": "iteration", "iterations": 1}]}'
ERROR_RUN = '{"benchmarks": [{"name": "BM_A", "error_occurred": true, "error_message": "no greeting"}]}'


class Smoke(unittest.TestCase):
    def run_smoke(self, path, env=None):
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            text = io.StringIO()
            with contextlib.redirect_stdout(text):
                code = bench.smoke(path)
            return code, text.getvalue()
        finally:
            os.environ.clear()
            os.environ.update(saved)

    def test_each_way_a_program_fails(self):
        cases = [
            # result written, the program's end, exit status, what is told
            (ONE_RUN, "exit 0", 0, "fake_bench: 1 benchmarks ran"),
            (ONE_RUN, "exit 1", 1, "fake_bench: ended with status 1"),
            (ONE_RUN, "kill -SEGV $$", 1, "fake_bench: ended with signal 11"),
            (ERROR_RUN, "exit 0", 1, "fake_bench: BM_A: no greeting"),
            ('{"benchmarks": []}', "exit 0", 1, "fake_bench: ran no benchmark"),
            ("not json", "exit 0", 1, "fake_bench: wrote no result"),
            (ONE_RUN, 'touch "$TMPDIR/image.img"; exit 0', 1, "fake_bench: left behind: image.img"),
            (ONE_RUN, "touch stray.txt; exit 0", 1, "fake_bench: left behind: stray.txt"),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fake_bench")
            for result, tail, code, told in cases:
                with self.subTest(tail=tail, result=result):
                    with open(path, "w") as f:
                        f.write(PROGRAM.replace("RESULT", result).replace("TAIL", tail))
                    os.chmod(path, stat.S_IRWXU)
                    got, text = self.run_smoke(path)
                    self.assertEqual(got, code, text)
                    self.assertIn(told, text)

    def test_a_program_not_built_is_skipped_unless_required(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "missing_bench")
            self.assertEqual(self.run_smoke(missing, {"VP_BENCHMARKS_REQUIRED": "0"})[0], bench.SKIP)
            code, text = self.run_smoke(missing, {"VP_BENCHMARKS_REQUIRED": "1"})
            self.assertEqual(code, 1)
            self.assertIn("missing_bench is not built", text)

    def test_a_program_is_named_by_its_path_or_by_its_name_in_the_bench_folder(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench.py")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "fake_bench")
            with open(path, "w") as f:
                f.write(PROGRAM.replace("RESULT", ONE_RUN).replace("TAIL", "exit 0"))
            os.chmod(path, stat.S_IRWXU)
            env = dict(os.environ, VP_BENCHMARKS_REQUIRED="1")
            for argv in (["--smoke", path], ["--bench-dir", d, "--smoke", "fake_bench"]):
                with self.subTest(argv=argv):
                    p = subprocess.run([sys.executable, script] + argv, capture_output=True, text=True, env=env)
                    self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                    self.assertIn("fake_bench: 1 benchmarks ran", p.stdout)
            p = subprocess.run([sys.executable, script, "--bench-dir", d, "--smoke", "missing_bench"],
                               capture_output=True, text=True, env=env)
            self.assertEqual(p.returncode, 1, p.stdout)
            self.assertIn("missing_bench is not built", p.stdout)


if __name__ == "__main__":
    unittest.main()
