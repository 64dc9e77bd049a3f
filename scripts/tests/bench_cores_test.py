#!/usr/bin/env python3
"""The cores bench.py pins each program to: the given list, widened for a program that needs more."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench  # noqa: E402


class Cores(unittest.TestCase):
    def test_lists_read_and_written_back(self):
        for text, cores, back in [("0-2", [0, 1, 2], "0-2"), ("1,3,5-6", [1, 3, 5, 6], "1,3,5-6"),
                                  ("4", [4], "4"), ("2-3,3-4", [2, 3, 4], "2-4"), ("7,0-1", [7, 0, 1], "0-1,7")]:
            with self.subTest(text=text):
                self.assertEqual(bench.parse_cores(text), cores)
                self.assertEqual(bench.format_cores(cores), back)

    def test_bad_lists_stop_with_a_message(self):
        for text in ["", "a-b", "3-1", "1-", ",", "1;2"]:
            with self.subTest(text=text), self.assertRaises(SystemExit):
                bench.parse_cores(text)

    def test_a_program_that_needs_more_cores_gets_the_next_ones(self):
        everything = list(range(15))
        cases = [
            # program, pinned, available, chosen
            ("bus_fast_bench", [0, 1, 2], everything, [0, 1, 2, 3]),
            ("bus_fast_bench", [1, 2, 3], everything, [1, 2, 3, 4]),
            ("bus_fast_bench", [12, 13, 14], everything, [11, 12, 13, 14]),  # none above: the one below
            ("bus_fast_bench", [0, 1, 2], [0, 1, 2, 5, 6], [0, 1, 2, 5]),   # the next one allowed
            ("bus_fast_bench", [0, 1, 2], [0, 1, 2], [0, 1, 2]),           # no more to have
            ("bus_fast_bench", [0, 1, 2, 3, 4], everything, [0, 1, 2, 3, 4]),
            ("bus_fast_bench", [4, 9], everything, [4, 9, 10, 11]),
            ("json_bench", [0, 1, 2], everything, [0, 1, 2]),              # others as pinned
        ]
        for name, pinned, available, chosen in cases:
            with self.subTest(name=name, pinned=pinned, available=available):
                self.assertEqual(bench.cores_for(name, pinned, available), chosen)


if __name__ == "__main__":
    unittest.main()
