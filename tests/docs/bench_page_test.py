#!/usr/bin/env python3
"""The benchmarks page of the docs as tools/bench_report.py --page writes it, from canned results.

The page must say where and when its figures were measured: a title, then the processor, the
simd level chosen (and what the machine supports), the logical cores, the date of the run and
the commit; the report's own sections follow one level down, so the page has one title; and
the page links the notes on how to read it.

    bench_page_test.py REPORT CANNED_JSON SOURCE_DIR
"""

import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    report, canned, source = sys.argv[1:4]
    with open(canned, encoding="utf-8") as saved:
        context = json.load(saved)["context"]
    commit = subprocess.run(["git", "-C", source, "describe", "--always", "--dirty"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, universal_newlines=True).stdout.strip() or "unknown"
    with tempfile.TemporaryDirectory() as folder:
        page_path = os.path.join(folder, "benchmarks.md")
        subprocess.run([sys.executable, report, "--from-json", canned, "--page", page_path], check=True,
                       stdout=subprocess.DEVNULL)
        with open(page_path, encoding="utf-8") as page_file:
            page = page_file.read()
    faults = []
    stamp = dict(re.findall(r"^\| ([a-z][a-z ]+) \| (.*) \|$", page, flags=re.M))
    expected = {
        "simd level chosen": "%s (the processor and system support %s)" % (
            context["tofkern_simd_level"], context["tofkern_simd_supported"]),
        "logical cores": str(context["num_cpus"]),
        "date": context["date"],
        # Saved without a processor or commit: this tree's, said as such.
        "commit": "`%s` (not recorded with the results: where the page was written)" % commit,
    }
    for row, value in expected.items():
        if stamp.get(row) != value:
            faults.append("stamp row %r is %r, not %r" % (row, stamp.get(row), value))
    if not stamp.get("processor", "").endswith("(not recorded with the results: where the page was written)"):
        faults.append("the processor %r is not said to be this machine's" % stamp.get("processor"))
    # Results that carry their processor and commit: those, as recorded.
    context.update(tofkern_processor="Canned CPU 9000", tofkern_commit="abc1234")
    with tempfile.TemporaryDirectory() as folder:
        recorded = os.path.join(folder, "results.json")
        with open(canned, encoding="utf-8") as saved:
            results = json.load(saved)
        results["context"] = context
        with open(recorded, "w", encoding="utf-8") as out:
            json.dump(results, out)
        page_path = os.path.join(folder, "benchmarks.md")
        subprocess.run([sys.executable, report, "--from-json", recorded, "--page", page_path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(page_path, encoding="utf-8") as page_file:
            second = dict(re.findall(r"^\| ([a-z][a-z ]+) \| (.*) \|$", page_file.read(), flags=re.M))
    if second.get("processor") != "Canned CPU 9000" or second.get("commit") != "`abc1234`":
        faults.append("recorded processor and commit not used: %r, %r" % (second.get("processor"), second.get("commit")))
    titles = re.findall(r"^# .*$", page, flags=re.M)
    if titles != ["# Benchmark figures"]:
        faults.append("titles %r: one, '# Benchmark figures', expected" % titles)
    if "## Benchmarks" in page or not re.search(r"^\| Operation \| Size \|", page, flags=re.M):
        faults.append("the report's table is missing, or its old heading kept")
    if "](benchmarking.md)" not in page:
        faults.append("no link to benchmarking.md, which says how to read the figures")
    for fault in faults:
        print("bench_page_test: " + fault)
    print("bench_page_test: %d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
