#!/usr/bin/env python3
"""Runs the tofkern benchmark suite and writes its results as a Markdown table.

For every benchmarked export: throughput of each variant (scalar, simd, lut)
at 640x480 and 4 megapixels, the simd speed-up over scalar, each variant's
time relative to a memcpy with the operation's memory traffic (half the bytes
it reads plus writes, copied), and the peers (OpenCV, a plain atan2f loop).
Then the whole road of one frame in frames per second, one table per simd
level with a row for every goal, the exports that have no benchmark, and the
machine it ran on. A benchmark that failed says so in its row, a goal without
a benchmark says so in its own.

    tools/bench_report.py --bench build/release/bench/tofkern_bench -o bench-report.md
    tools/bench_report.py --from-json results.json -o bench-report.md   # no new run

Python standard library only.
"""

import argparse
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
from collections import OrderedDict

LIBRARY_VARIANTS = ("scalar", "simd", "lut")
# The x86-64 simd levels, benchmarked side by side as "levels/<operation>/<level>/<size>".
LEVELS = ("sse4.1", "avx2", "avx512")
LEVEL_PREFIX = "levels/"
# What each level should reach: (kind, bound, text). "peer": time over the
# peer's below the bound; "speedup": at least the bound times the SSE4.1 body;
# "memcpy": at 4 MP, time over the memcpy of the same traffic at most the bound.
LEVEL_GOALS = [
    ("i_and_q_to_phase_and_confidence", ("peer", 1.0, "below 1x cv::phase with the conversions (aim 0.6)")),
    ("binning_f", ("peer", 1.0, "below 1x cv::resize INTER_AREA")),
    ("mirror_16bpp", ("peer", 0.7, "at most 0.7x cv::flip")),
    ("cyclic_error_correction", ("speedup", 1.6, "at least 1.6x the SSE4.1 body")),
    ("phase_to_vertices", ("speedup", 1.6, "at least 1.6x the SSE4.1 body")),
    ("phase_to_planar_vertices", ("speedup", 1.6, "at least 1.6x the SSE4.1 body")),
    ("parallax_correction", ("speedup", 1.6, "at least 1.6x the SSE4.1 body")),
    ("depth_float_to_uv", ("speedup", 1.6, "at least 1.6x the SSE4.1 body")),
    ("depth_int16_to_uv", ("speedup", 1.6, "at least 1.6x the SSE4.1 body")),
    ("add_phase_offset", ("memcpy", 1.2, "at most 1.2x memcpy at 4 MP")),
    ("tarn_", ("memcpy", 1.2, "at most 1.2x memcpy at 4 MP")),
    ("gradient_distortion_correction", ("memcpy", 1.2, "at most 1.2x memcpy at 4 MP")),
    ("phase_to_depth", ("memcpy", 1.2, "at most 1.2x memcpy at 4 MP")),
]
SIZE_ORDER = {"640x480": 0, "4mp": 1}


def run_suite(bench, min_time, filter_regex, repetitions=0, env=None):
    """Runs the benchmark program, returning its JSON results."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "results.json")
        command = [bench, "--benchmark_format=json", "--benchmark_out=" + out, "--benchmark_out_format=json"]
        if min_time:
            command.append("--benchmark_min_time=" + min_time)
        if filter_regex:
            command.append("--benchmark_filter=" + filter_regex)
        if repetitions > 1:
            command += ["--benchmark_repetitions=%d" % repetitions, "--benchmark_report_aggregates_only=true"]
        # The program's own console table goes to our standard error as progress.
        completed = subprocess.run(command, stdout=sys.stderr, check=False, env=env)
        if completed.returncode != 0:
            sys.exit("bench_report: %s exited with %d" % (bench, completed.returncode))
        # A filter that matches none of the program's benchmarks leaves no results.
        if not os.path.exists(out) or os.path.getsize(out) == 0:
            return {"benchmarks": []}
        with open(out, encoding="utf-8") as results:
            return json.load(results)


def seconds(run):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
    return run["real_time"] * unit


def split_name(name):
    """(operation, variant, size) of "<operation>/<variant>/<size>", or None."""
    # Google Benchmark appends its own settings ("real_time", "min_time:0.2").
    parts = [p for p in name.split("/") if p not in ("real_time", "manual_time") and ":" not in p]
    if len(parts) < 3:
        return None
    return "/".join(parts[:-2]), parts[-2], parts[-1]


def group_runs(results):
    """Maps (operation, size) to {variant: run}, in the order of the run;
    failed runs are left to failed_runs()."""
    groups = OrderedDict()
    runs = results.get("benchmarks", [])
    # Repeated runs (--benchmark_repetitions): their medians stand for them.
    medians = any(run.get("aggregate_name") == "median" for run in runs)
    for run in runs:
        if run.get("error_occurred"):
            continue
        if medians:
            if run.get("run_type") != "aggregate" or run.get("aggregate_name") != "median":
                continue
            name = run.get("run_name", run["name"])
        else:
            if run.get("run_type", "iteration") != "iteration":
                continue
            name = run["name"]
        split = split_name(name)
        if split:
            operation, variant, size = split
            groups.setdefault((operation, size), {})[variant] = run
    return groups


def failed_runs(results):
    """Maps (operation, size) to {variant: error message} for every benchmark
    that reported an error (SkipWithError, or a failed check), repeated or not."""
    failures = OrderedDict()
    for run in results.get("benchmarks", []):
        if not run.get("error_occurred"):
            continue
        split = split_name(run.get("run_name", run.get("name", "")))
        if split:
            operation, variant, size = split
            message = " ".join(str(run.get("error_message") or "no message").split())
            failures.setdefault((operation, size), {})[variant] = message
    return failures


def pixels_of(size, run):
    """Pixels of a frame-sized benchmark; None for other sizes (tables)."""
    match = re.fullmatch(r"(\d+)x(\d+)", size)
    if not match and size != "4mp":
        return None
    if run.get("items_per_second") and seconds(run) > 0:
        return run["items_per_second"] * seconds(run)
    return int(match.group(1)) * int(match.group(2)) if match else 2048 * 2048


def throughput(size, run):
    """Mega-pixels (items) per second, as text."""
    pixels = pixels_of(size, run)
    if not pixels:
        return "%.1f us" % (seconds(run) * 1e6)
    return "%.1f" % (pixels / seconds(run) / 1e6)


def header_exports(header):
    try:
        with open(header, encoding="utf-8") as text:
            return re.findall(r"TOFKERN_API\s+void\s+(tofkern_\w+)\s*\(", text.read())
    except OSError:
        return []


def split_export(name):
    """tofkern_<base>_<variant> -> (base, variant)."""
    body = name[len("tofkern_"):]
    for variant in LIBRARY_VARIANTS:
        if body.endswith("_" + variant):
            return body[: -len(variant) - 1], variant
    return body, ""


def is_subsequence(small, large):
    it = iter(large)
    return all(token in it for token in small)


class ExportMatcher:
    """Finds the export a benchmark times. Benchmark names shorten the export's
    name ("binning/plain_f2", "correction/parallax_correction_float"): the
    words of the operation, in order, must appear in the export's base name,
    and the export with the fewest other words wins."""

    def __init__(self, exports):
        self.exports = set(exports)
        self.variants = {}
        for name in exports:
            base, variant = split_export(name)
            self.variants.setdefault(base, set()).add(variant)
        self.words = {w for base in self.variants for w in base.split("_")}

    def tokens(self, text):
        return [w for w in re.split(r"[_/]", text) if w in self.words and not re.fullmatch(r"f\d+", w)]

    def match(self, operation, variant):
        parts = operation.split("/")
        wanted = self.tokens(parts[-1]) or self.tokens("/".join(parts[:-1]))
        best = None
        for base, variants in self.variants.items():
            if variant not in variants or not wanted:
                continue
            words = base.split("_")
            if is_subsequence(wanted, words):
                extra = len(words) - len(wanted)
                if best is None or extra < best[0]:
                    best = (extra, base)
        return best[1] if best else None

    def export_name(self, base, variant):
        return "tofkern_%s_%s" % (base, variant) if variant else "tofkern_" + base


def machine_lines(context):
    lines = []
    model = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    lines.append("- Processor: %s%s, %s logical cores at %s MHz" % (
        model or platform.processor() or "unknown",
        "" if not context.get("cpu_scaling_enabled") else " (frequency scaling on)",
        context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")))
    caches = ", ".join("L%d %s %d KiB" % (c["level"], c["type"].lower(), c["size"] // 1024)
                       for c in context.get("caches", []))
    if caches:
        lines.append("- Caches: " + caches)
    lines.append("- System: %s %s; run %s" % (platform.system(), platform.release(), context.get("date", "?")))
    lines.append("- Every benchmark runs on one thread.")
    return lines


def level_goal(operation):
    name = operation[len(LEVEL_PREFIX):]
    for prefix, goal in LEVEL_GOALS:
        if name.startswith(prefix):
            return goal
    return None


def level_verdict(goal, level, size, speedup, over_memcpy, over_peer, failed):
    """The Met cell of a goal: yes, no, blank where the goal does not apply
    (another size, the SSE4.1 body's own speed-up), or what kept it from being
    measured."""
    kind, bound, _ = goal
    if kind == "speedup":
        if level == "sse4.1":
            return ""
        value, needs = speedup, "the SSE4.1 body"
    elif kind == "memcpy":
        if size != "4mp":
            return ""
        value, needs = over_memcpy, "memcpy"
    else:
        value, needs = over_peer, "the peer"
    if value is not None:
        if kind == "peer":
            return "yes" if value < bound or (bound < 1.0 and value <= bound) else "no"
        if kind == "speedup":
            return "yes" if value >= bound else "no"
        return "yes" if value <= bound else "no"
    if failed:
        return "not measured: %s failed" % ", ".join(failed)
    return "not measured: no run of %s" % needs


def level_tables(groups, context, failures=None):
    """One table per x86-64 simd level: throughput, speed-up over the SSE4.1
    body, time over memcpy, time over the peer, and the goal. Every goal has a
    row in every table: a failed run says so, and so does a goal that no
    benchmark measures."""
    failures = failures or {}
    keys = [key for key in list(groups) + [k for k in failures if k not in groups] if key[0].startswith(LEVEL_PREFIX)]
    if not keys:
        return []
    keys.sort(key=lambda key: (key[0], SIZE_ORDER.get(key[1], 9)))
    present = [level for level in LEVELS
               if any(level in groups.get(key, {}) or level in failures.get(key, {}) for key in keys)]
    measured = {key[0][len(LEVEL_PREFIX):] for key in keys}
    unmeasured = [(prefix, goal) for prefix, goal in LEVEL_GOALS
                  if not any(name.startswith(prefix) for name in measured)]
    lines = ["", "### simd levels (x86-64)", "",
             "The SSE4.1, AVX2 and AVX-512 bodies of the widened `_simd` exports, run side by side in one "
             "process (the exports pick one level per process: here %s, the processor and system support %s). "
             "x SSE4.1 is the speed-up over the SSE4.1 body; x memcpy is the time over a memcpy with the "
             "call's memory traffic (half the bytes it reads plus writes, copied: 1.0 is the call moving its "
             "bytes at copy speed); x peer the time over the peer (OpenCV, one thread)." % (
                 context.get("tofkern_simd_level", "?"), context.get("tofkern_simd_supported", "?"))]
    for level in present:
        lines += ["", "#### %s" % level, "",
                  "| Operation | Size | Mpx/s | x SSE4.1 | x memcpy | x peer | Goal | Met |",
                  "|---|---|---:|---:|---:|---:|---|---|"]
        for key in keys:
            operation, size = key
            runs, failed = groups.get(key, {}), failures.get(key, {})
            run = runs.get(level)
            if run is None and level not in failed:
                continue  # no body of its own at this level
            base = runs.get("sse4.1")
            speedup = seconds(base) / seconds(run) if base and run else None
            over_memcpy = seconds(run) / seconds(runs["memcpy"]) if run and "memcpy" in runs else None
            peer = next((v for v in list(runs) + list(failed) if v not in LEVELS + ("memcpy",)), None)
            over_peer = seconds(run) / seconds(runs[peer]) if run and peer in runs else None
            goal = level_goal(operation)
            goal_text, met = "", ""
            if goal:
                goal_text = goal[2]
                met = level_verdict(goal, level, size, speedup, over_memcpy, over_peer,
                                    [v for v in (level, "sse4.1", "memcpy", peer) if v in failed])
            rate = throughput(size, run) if run else "failed: %s" % failed[level]
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                operation[len(LEVEL_PREFIX):], size, rate,
                "%.2f" % speedup if speedup is not None else "",
                "%.2f" % over_memcpy if over_memcpy is not None else "",
                "%.2f (%s)" % (over_peer, peer) if over_peer is not None else "", goal_text, met))
        for prefix, goal in unmeasured:
            lines.append("| %s | | no benchmark | | | | %s | not measured: no benchmark |" % (prefix, goal[2]))
    return lines


def failure_lines(failures, title):
    """The failed benchmarks of failed_runs(), each with its message."""
    if not failures:
        return []
    lines = ["", title, ""]
    for (operation, size), failed in failures.items():
        for variant, message in failed.items():
            lines.append("- `%s/%s/%s`: %s" % (operation, variant, size, message))
    return lines


def report(results, header):
    groups = group_runs(results)
    failures = failed_runs(results)
    exports = header_exports(header)
    matcher = ExportMatcher(exports)
    keys = list(groups) + [key for key in failures if key not in groups]
    peers = sorted({v for operation, size in keys if not operation.startswith(LEVEL_PREFIX)
                    for v in list(groups.get((operation, size), {})) + list(failures.get((operation, size), {}))
                    if v not in LIBRARY_VARIANTS + ("memcpy",)})
    lines = ["## Benchmarks", ""]
    lines += machine_lines(results.get("context", {}))
    lines += ["",
              "Throughput in megapixels per second (table generators, sized by their table: time per call). "
              "simd/scalar is the speed-up of the simd variant; x memcpy is each variant's time over a memcpy "
              "with the operation's memory traffic: it copies half the bytes the operation reads plus writes, "
              "reading and writing each, so 1.0 is the operation moving its bytes at copy speed. Peers: their "
              "throughput, and how many times longer they take than the library's fastest variant. A "
              "benchmark that failed reads \"failed\" (its message follows the table).", ""]
    lines.append("| Operation | Size | scalar | simd | lut | simd/scalar | x memcpy (scalar / simd / lut) | Peers |")
    lines.append("|---|---|---:|---:|---:|---:|---|---|")
    timed_exports = set()
    road = []
    ordered = sorted(keys, key=lambda key: (key[0], SIZE_ORDER.get(key[1], 9), key[1]))
    for operation, size in ordered:
        if operation.startswith(LEVEL_PREFIX):
            continue
        runs, failed = groups.get((operation, size), {}), failures.get((operation, size), {})
        base = None
        for variant in list(runs) + list(failed):
            if variant in LIBRARY_VARIANTS:
                found = matcher.match(operation, variant)
                if found:
                    base = base or found
                    timed_exports.add(matcher.export_name(found, variant))
        if operation.startswith("road/"):
            road.append((operation, size, runs, failed))
            continue
        cells = [throughput(size, runs[v]) if v in runs else "failed" if v in failed else ""
                 for v in LIBRARY_VARIANTS]
        speedup = ""
        if "scalar" in runs and "simd" in runs:
            speedup = "%.2f" % (seconds(runs["scalar"]) / seconds(runs["simd"]))
        memcpy = ""
        if "memcpy" in runs:
            memcpy = " / ".join("%.2f" % (seconds(runs[v]) / seconds(runs["memcpy"])) if v in runs else "-"
                                for v in LIBRARY_VARIANTS)
        elif "memcpy" in failed:
            memcpy = "memcpy failed"
        fastest = min((seconds(runs[v]) for v in LIBRARY_VARIANTS if v in runs), default=None)
        peer_cells = []
        for peer in peers:
            if peer in runs:
                text = "%s %s" % (peer, throughput(size, runs[peer]))
                if fastest:
                    text += " (%.2fx)" % (seconds(runs[peer]) / fastest)
                peer_cells.append(text)
            elif peer in failed:
                peer_cells.append("%s failed" % peer)
        label = operation + (" (`%s`)" % base if base else "")
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, size, cells[0], cells[1], cells[2], speedup, memcpy, "; ".join(peer_cells)))

    if road:
        lines += ["", "Whole road of one frame (raw quads to I and Q, phase and confidence, cyclic error and "
                  "parallax correction, vertices), simd path, one thread:", "",
                  "| Size | Frames per second | ms per frame | x memcpy of the traffic of raw in + vertices out |",
                  "|---|---:|---:|---:|"]
        for operation, size, runs, failed in road:
            run = runs.get("simd")
            if not run:
                if "simd" in failed:
                    lines.append("| %s | failed | | |" % size)
                continue
            ratio = "%.1f" % (seconds(run) / seconds(runs["memcpy"])) if "memcpy" in runs else (
                "memcpy failed" if "memcpy" in failed else "")
            lines.append("| %s | %.1f | %.2f | %s |" % (size, 1.0 / seconds(run), seconds(run) * 1e3, ratio))

    lines += level_tables(groups, results.get("context", {}), failures)

    lines += failure_lines(failures, "Failed benchmarks:")

    # The sedge names are second names of the quill entry points.
    for name in list(timed_exports):
        if "_quill_" in name:
            timed_exports.add(name.replace("_quill_", "_sedge_"))
    missing = [name for name in exports if name not in timed_exports]
    if missing:
        lines += ["", "Exports without a benchmark: " + ", ".join("`%s`" % m for m in missing) + "."]
    return "\n".join(lines) + "\n"


def road_library_lines(results):
    """The road library's section: its program's runs (road_lib/<what>/<variant>/<size>)."""
    groups = group_runs(results)

    def ms(operation, variant, size):
        run = groups.get(("road_lib/" + operation, size), {}).get(variant)
        return seconds(run) * 1e3 if run else None

    def ratio(a, b):
        return "%.2f" % (a / b) if a and b else ""

    def cell(v):
        return "%.2f" % v if v else ""

    context = results.get("context", {})
    load = context.get("load_avg", [])
    lines = ["", "### Road library (`tofkern_road`)", "",
             "%s logical cores; load average at the run: %s (other programs on the machine slow the threaded "
             "figures)." % (context.get("num_cpus", "?"), " ".join("%.1f" % x for x in load) or "?"), "",
             "| Size | OpenCV chain, 1 thread | road, 1 thread | ratio (target <= 0.3) | OpenCV chain, its threads "
             "| road, all cores | ratio (target < 1) | whole planes, 1 thread | banded, 1 thread | ratio (target <= 0.8) "
             "| frames/s, all cores |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for size in ("640x480", "4mp"):
        cv1, r1 = ms("chain", "opencv_1", size), ms("chain", "road_1", size)
        cva, ra = ms("chain", "opencv_all", size), ms("chain", "road_all", size)
        whole, banded = ms("banding", "whole_planes", size), ms("banding", "banded", size)
        fps = ms("fps", "all", size)
        if not any((cv1, r1, whole, banded, fps)):
            continue
        lines.append("| %s | %s ms | %s ms | %s | %s ms | %s ms | %s | %s ms | %s ms | %s | %s |" % (
            size, cell(cv1), cell(r1), ratio(r1, cv1), cell(cva), cell(ra), ratio(ra, cva), cell(whole),
            cell(banded), ratio(banded, whole), "%.1f" % (1e3 / fps) if fps else ""))
    scaling = sorted(((int(v), seconds(run) * 1e3) for (op, size), runs in groups.items()
                      if op == "road_lib/scaling" for v, run in runs.items() if v.isdigit()))
    one = dict(scaling).get(1)
    if one:
        lines += ["", "Whole road at 4 MP over threads (target: efficiency >= 0.7 at 8):", "",
                  "| Threads | ms per frame | speed-up | efficiency |", "|---:|---:|---:|---:|"]
        for threads, t in scaling:
            lines.append("| %d | %.2f | %.2f | %.2f |" % (threads, t, one / t, one / t / threads))
    projection = {v: seconds(run) * 1e3 for (op, size), runs in groups.items() if op == "road_lib/projection"
                  for v, run in runs.items()}
    if "1" in projection and len(projection) > 1:
        most = max(projection, key=lambda v: int(v) if v.isdigit() else 0)
        lines += ["", "Projection estimate at 4 MP: %.0f ms on 1 thread, %.0f ms on %s (%.2fx)." % (
            projection["1"], projection[most], most, projection["1"] / projection[most])]
    return lines


# The fused road's targets: (label, road benchmark, peer benchmark, bound per size).
ROAD_TARGETS = [
    ("whole road, 1 thread / memcpy of the moved bytes, 1 thread", "whole/road_1", "whole/memcpy_1",
     {"640x480": 3.0, "4mp": 1.5}),
    ("whole road, 1 thread / OpenCV chain, 1 thread", "whole/road_1", "chain/opencv_1", {"640x480": 0.3, "4mp": 0.3}),
    ("whole road, all cores / memcpy, all cores", "whole/road_all", "whole/memcpy_all", {"640x480": 1.3, "4mp": 1.3}),
    ("two frequencies / one, 1 thread", "frequencies/2", "frequencies/1", {"640x480": 1.5, "4mp": 1.5}),
    ("three frequencies / one, 1 thread", "frequencies/3", "frequencies/1", {"640x480": 2.0, "4mp": 2.0}),
]
# The stages of the whole road, each timed in cache (road_lib/stage/<stage>/<size>).
ROAD_STAGES = ("decode", "phase", "cyclic_table", "parallax", "vertices")
# Bytes a pixel moves: the whole road (raw quads 8, phase 2, confidence 2, float
# vertices 12); k frequencies with float vertices out (8k + 12).
WHOLE_ROAD_BYTES = 24


def road_target_lines(results, level):
    """Each target of the fused road with its figure, its roofline (the larger
    of the memcpy of the moved bytes and the stages' in-cache sum, as the same
    ratio) and what bounds it."""
    groups = group_runs(results)

    def ms(name, size):
        operation, variant = name.rsplit("/", 1)
        run = groups.get(("road_lib/" + operation, size), {}).get(variant)
        return seconds(run) * 1e3 if run else None

    lines = ["", "#### Fused road targets, simd level %s" % level, "",
             "Roofline: max(memcpy of the bytes moved, sum of the stages' times with their planes in cache), "
             "as a ratio to the same peer. A memcpy figure copies half the moved bytes, so it moves them once.", "",
             "| Target | Size | Figure | Roofline | Bound | Met |", "|---|---|---:|---:|---|---|"]
    for size in ("640x480", "4mp"):
        stages = [ms("stage/" + stage, size) for stage in ROAD_STAGES]
        in_cache = sum(t for t in stages if t) if all(stages) else None
        copy = ms("whole/memcpy_1", size)
        copy_all = ms("whole/memcpy_all", size)
        corrections = None
        if all(stages):
            corrections = sum(stages[:4])  # all but the vertices: run once per frequency
        for label, road, peer, bounds in ROAD_TARGETS:
            a, b = ms(road, size), ms(peer, size)
            if a is None or b is None:
                lines.append("| %s | %s | missing | | | no |" % (label, size))
                continue
            roof, bound_by = None, ""
            tables = ms("whole/memcpy_tables_1", size)
            if in_cache is not None and copy:
                if road == "whole/road_1":
                    roof = max(copy, in_cache)
                    bound_by = "memory" if copy >= in_cache else "the stages' arithmetic (in cache %.2f ms)" % in_cache
                    if tables:
                        bound_by += ("; with the vector field it reads besides, memory alone takes %.2f ms "
                                     "(%.2fx the memcpy of the moved bytes)" % (tables, tables / copy))
                elif road == "whole/road_all" and copy_all:
                    threads = results.get("context", {}).get("num_cpus", 1) or 1
                    roof = max(copy_all, in_cache / threads)
                    bound_by = "memory" if copy_all >= in_cache / threads else "the stages' arithmetic"
                elif road.startswith("frequencies/"):
                    k = int(road.split("/")[1])
                    one = max(copy * 20 / WHOLE_ROAD_BYTES, in_cache)
                    many = max(copy * (8 * k + 12) / WHOLE_ROAD_BYTES, k * corrections + stages[4])
                    roof = many / one * b  # as a time of the single road's
                    bound_by = "per-frequency stages (%d x decode, phase, corrections)" % k
            figure = a / b
            bound = bounds.get(size)
            lines.append("| %s | %s | %.2f (%.2f / %.2f ms) | %s | %s | %s |" % (
                label, size, figure, a, b, "%.2f" % (roof / b) if roof else "", bound_by,
                ("yes" if figure <= bound else "no") + " (target <= %.1f)" % bound))
        if in_cache is not None:
            lines.append("| stages in cache (%s) | %s | %s | | | |" % (
                ", ".join("%s %.2f" % (n, t) for n, t in zip(ROAD_STAGES, stages)), size, "%.2f ms" % in_cache))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", default=os.path.join(root, "build", "release", "bench", "tofkern_bench"),
                        help="the tofkern_bench program (default: %(default)s)")
    parser.add_argument("--from-json", help="format these saved results instead of running the suite")
    parser.add_argument("--save-json", help="also keep the raw results in this file")
    parser.add_argument("--min-time", default="0.2", help="--benchmark_min_time per benchmark (default: %(default)s)")
    parser.add_argument("--filter", help="--benchmark_filter, to run part of the suite")
    parser.add_argument("--repetitions", type=int, default=0,
                        help="--benchmark_repetitions; the report then gives medians (for a shared machine)")
    parser.add_argument("--header", default=os.path.join(root, "include", "tofkern.h"),
                        help="public header listing every export (default: %(default)s)")
    parser.add_argument("-o", "--output", default="bench-report.md", help="Markdown file to write (default: %(default)s)")
    parser.add_argument("--road-bench",
                        default=os.path.join(root, "build", "release", "road", "bench", "tofkern_road_bench"),
                        help="the road library's benchmark program, run after the suite when it exists "
                             "(default: %(default)s; '' to skip)")
    args = parser.parse_args()

    if args.from_json:
        try:
            with open(args.from_json, encoding="utf-8") as saved:
                results = json.load(saved)
        except (OSError, ValueError) as error:
            sys.exit("bench_report: cannot read %s: %s" % (args.from_json, error))
    else:
        if not os.access(args.bench, os.X_OK):
            sys.exit("bench_report: no benchmark program at %s (build it, or pass --bench)" % args.bench)
        results = run_suite(args.bench, args.min_time, args.filter, args.repetitions)
        if args.road_bench and os.access(args.road_bench, os.X_OK):
            results["road_library"] = run_suite(args.road_bench, args.min_time, args.filter, args.repetitions)
            # The fused road's targets again at SSE4.1, the level every x86-64 machine runs.
            sse41 = dict(os.environ, TOFKERN_SIMD="sse4.1")
            results["road_library_sse41"] = run_suite(args.road_bench, args.min_time,
                                                      "road_lib/(whole|stage|frequencies|chain/opencv_1)/",
                                                      args.repetitions, env=sse41)
    if args.save_json:
        with open(args.save_json, "w", encoding="utf-8") as saved:
            json.dump(results, saved, indent=1)

    text = report(results, args.header)
    if "road_library" in results:
        text += "\n".join(road_library_lines(results["road_library"])) + "\n"
        failed = failure_lines(failed_runs(results["road_library"]), "Failed road library benchmarks:")
        if failed:
            text += "\n".join(failed) + "\n"
        text += "\n".join(road_target_lines(results["road_library"], "best of the machine")) + "\n"
    if "road_library_sse41" in results:
        text += "\n".join(road_target_lines(results["road_library_sse41"], "sse4.1")) + "\n"
    # Written under a temporary name and renamed, so a failed run leaves the old report.
    folder = os.path.dirname(os.path.abspath(args.output))
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=folder, delete=False, suffix=".tmp") as out:
        out.write(text)
        temporary = out.name
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(temporary, 0o666 & ~mask)
    os.replace(temporary, args.output)
    print("bench_report: wrote %s" % args.output, file=sys.stderr)


if __name__ == "__main__":
    main()
