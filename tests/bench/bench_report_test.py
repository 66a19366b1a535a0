#!/usr/bin/env python3
"""tools/bench_report.py on canned results (canned_results.json): a benchmark
that failed and a goal that no benchmark measures each say so in their rows,
and every goal has a row in every level's table.

    bench_report_test.py BENCH_REPORT_PY HEADER

Python standard library only.
"""

import os
import runpy
import subprocess
import sys
import tempfile
import unittest

SCRIPT, HEADER = sys.argv[1], sys.argv[2]
CANNED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "canned_results.json")


def load_goals():
    return runpy.run_path(SCRIPT, run_name="bench_report")["LEVEL_GOALS"]


def make_report():
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "report.md")
        done = subprocess.run([sys.executable, SCRIPT, "--from-json", CANNED, "--header", HEADER, "-o", out],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("bench_report.py exited %d: %s" % (done.returncode, done.stderr))
        with open(out, encoding="utf-8") as text:
            return text.read()


def tables(text):
    """{heading: [[cell, ...], ...]} of every Markdown table, under the
    nearest heading before it."""
    found, heading = {}, ""
    for line in text.splitlines():
        if line.startswith("#"):
            heading = line.lstrip("#").strip()
        elif line.startswith("|") and not line.startswith("|---"):
            found.setdefault(heading, []).append([cell.strip() for cell in line.strip("|").split("|")])
    return found


class BenchReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = make_report()
        cls.tables = tables(cls.text)

    def level_row(self, level, operation, size=None):
        rows = [r for r in self.tables[level][1:] if r[0] == operation and (size is None or r[1] == size)]
        self.assertEqual(len(rows), 1, "%s: rows of %s %s in\n%s" % (level, operation, size, self.text))
        return dict(zip(self.tables[level][0], rows[0]))

    def test_every_goal_has_a_row_in_every_level_table(self):
        for level in ("sse4.1", "avx2"):
            operations = [row[0] for row in self.tables[level][1:]]
            for prefix, _ in load_goals():
                self.assertTrue(any(op.startswith(prefix) for op in operations),
                                "%s table: no row for the goal of %s" % (level, prefix))

    def test_a_goal_without_a_benchmark_says_so(self):
        for level in ("sse4.1", "avx2"):
            row = self.level_row(level, "depth_int16_to_uv")
            self.assertEqual(row["Mpx/s"], "no benchmark")
            self.assertEqual(row["Met"], "not measured: no benchmark")

    def test_a_failed_level_says_so_and_meets_no_goal(self):
        row = self.level_row("avx2", "add_phase_offset", "4mp")
        self.assertEqual(row["Mpx/s"], "failed: no AVX2 here")
        self.assertEqual(row["Met"], "not measured: avx2 failed")
        # The SSE4.1 body beside it ran: 1000 us against a memcpy of 1000 us.
        row = self.level_row("sse4.1", "add_phase_offset", "4mp")
        self.assertEqual((row["x memcpy"], row["Met"]), ("1.00", "yes"))

    def test_measured_goals_are_judged(self):
        row = self.level_row("avx2", "depth_float_to_uv", "4mp")  # 2000 us on SSE4.1, 1000 us here, memcpy 500 us
        self.assertEqual((row["x SSE4.1"], row["x memcpy"], row["Met"]), ("2.00", "2.00", "yes"))

    def test_a_failed_variant_keeps_its_row(self):
        header, *rows = self.tables["Benchmarks"]
        row = dict(zip(header, next(r for r in rows if r[0].startswith("phase/i_and_q_to_phase_and_confidence"))))
        self.assertEqual((row["scalar"], row["simd"], row["lut"]), ("768.0", "failed", ""))
        self.assertEqual(row["x memcpy (scalar / simd / lut)"], "4.00 / - / -")

    def test_failures_are_listed_with_their_messages(self):
        self.assertIn("- `phase/i_and_q_to_phase_and_confidence/simd/640x480`: outputs differ from the scalar twin",
                      self.text)
        self.assertIn("- `levels/add_phase_offset/avx2/4mp`: no AVX2 here", self.text)
        self.assertIn("- `road_lib/chain/road_1/640x480`: the road refused its configuration", self.text)
        without = next((line for line in self.text.splitlines() if line.startswith("Exports without")), "")
        self.assertNotIn("`tofkern_i_and_q_to_phase_and_confidence_simd`", without)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
