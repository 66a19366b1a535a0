#!/usr/bin/env python3
"""Compiles and runs the code examples of one Markdown page against the build tree.

Every fenced block in C, C++, Python or shell says what is done with it, after its language:

    ```c run          a whole C program: compiled (warnings are errors) against the build's
                      libraries and run; it must exit 0
    ```cpp run        the same in C++
    ```python run     run with the interpreter the package was built for, the build tree's
                      package first on PYTHONPATH
    ```sh run         run with bash -euo pipefail, the build's tool first on PATH
    ```c excerpt=PATH lines of a program a test builds and runs: every code line of the block
                      (comments and blank lines aside) must appear in PATH, in the same order
    ```sh no-run      shown only (other machines, minutes of work): syntax-checked, and every
                      repository path it names must exist

The blocks of a page run one after another in one scratch folder, so a page can go on from
what an earlier block wrote (a demo run, then `process` on its frame). A block in one of those
languages without a word is an error: an example nobody runs goes stale.

    doc_examples.py PAGE --source DIR --build DIR --cc CC --cxx CXX --library SO... [--python PY]
                    [--tool-dir DIR]

Exit 0: every block passed; 1: a block failed (its page, line and output are printed).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

LANGUAGES = {"c": "c", "cpp": "cpp", "c++": "cpp", "python": "python", "py": "python",
             "sh": "sh", "bash": "sh", "shell": "sh", "console": "sh", "bat": "bat", "cmd": "bat"}
# Paths a shell block may name that must exist in the repository.
REPO_PATH = re.compile(r"(?<![\w./-])((?:scripts|tools|\.ci|fuzz|tests|python|cmake|road|bench|docs)/[\w./+-]+)")
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*(\S*)\s*(.*)$")


def blocks(path):
    """(line, language, words, code) for every fenced block of the page."""
    found = []
    with open(path, encoding="utf-8") as page:
        lines = page.read().split("\n")
    k = 0
    while k < len(lines):
        match = FENCE.match(lines[k])
        if not match:
            k += 1
            continue
        indent, fence, language, words = match.groups()
        start = k + 1
        k += 1
        body = []
        while k < len(lines) and not lines[k].strip().startswith(fence):
            body.append(lines[k][len(indent):] if lines[k].startswith(indent) else lines[k])
            k += 1
        k += 1
        found.append((start, language.lower(), words.split(), "\n".join(body) + "\n"))
    return found


def code_lines(text, language):
    """The lines of code of a C, C++ or shell text: comments and blank lines dropped, spaces squeezed."""
    if language in ("c", "cpp"):
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", "", text)
        # A program of the tree includes "tofkern.h"; the page shows a user's <tofkern.h>.
        text = re.sub(r'#include\s*"([^"]+)"', r"#include <\1>", text)
    else:
        text = re.sub(r"(^|\s)#[^\n]*", "", text)
    return [" ".join(line.split()) for line in text.split("\n") if line.strip()]


def check_excerpt(code, language, target):
    """None when every code line of the block appears in target in order, else the first missing one."""
    with open(target, encoding="utf-8") as source:
        have = code_lines(source.read(), language)
    at = 0
    for line in code_lines(code, language):
        while at < len(have) and have[at] != line:
            at += 1
        if at == len(have):
            return line
        at += 1
    return None


def run(command, cwd, env, timeout=240):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("page")
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--python", default="", help="the package's interpreter ('' when it is not built)")
    parser.add_argument("--tool-dir", default="", help="the folder of the built tofkern tool")
    parser.add_argument("--library", action="append", required=True,
                        help="a shared library the C and C++ examples link (given once for each)")
    args = parser.parse_args()

    source = os.path.abspath(args.source)
    build = os.path.abspath(args.build)
    name = os.path.relpath(os.path.abspath(args.page), source)
    libraries = [os.path.abspath(library) for library in args.library]
    compile_flags = ["-Wall", "-Wextra", "-Werror", "-I", os.path.join(source, "include"),
                     "-I", os.path.join(source, "road", "include")]
    rpath = ":".join(sorted({os.path.dirname(library) for library in libraries}))
    link_flags = libraries + ["-Wl,-rpath," + rpath, "-lm"]

    env = dict(os.environ)
    if args.tool_dir:
        env["PATH"] = os.path.abspath(args.tool_dir) + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.join(build, "python") + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["MPLBACKEND"] = "Agg"  # figures go to files; there is no display
    env["TOFKERN_SOURCE_DIR"] = source

    failures, counts = [], {"run": 0, "excerpt": 0, "no-run": 0}
    scratch = tempfile.mkdtemp(prefix="tofkern-doc-")
    try:
        for number, (line, language, words, code) in enumerate(blocks(args.page)):
            kind = LANGUAGES.get(language)
            if kind is None:
                continue  # text, json, yaml: output and formats, not examples
            where = "%s:%d" % (name, line)
            excerpt = next((w[len("excerpt="):] for w in words if w.startswith("excerpt=")), None)
            if "run" in words and kind in ("c", "cpp", "python", "sh"):
                counts["run"] += 1
                if kind in ("c", "cpp"):
                    suffix = ".c" if kind == "c" else ".cpp"
                    program = os.path.join(scratch, "example%d" % number)
                    with open(program + suffix, "w", encoding="utf-8") as out:
                        out.write(code)
                    compiler = [args.cc, "-std=c11"] if kind == "c" else [args.cxx, "-std=c++17"]
                    status, output = run(compiler + compile_flags + [program + suffix, "-o", program] + link_flags,
                                         scratch, env)
                    if status == 0:
                        status, output = run([program], scratch, env)
                elif kind == "python":
                    if not args.python:
                        failures.append("%s: a Python example, and the build has no Python package" % where)
                        continue
                    status, output = run([args.python, "-c", code], scratch, env)
                else:
                    status, output = run(["bash", "-euo", "pipefail", "-c", code], scratch, env)
                if status != 0:
                    failures.append("%s: %s example exited %d:\n%s" % (where, language, status, output[-4000:]))
            elif excerpt and kind in ("c", "cpp", "sh"):
                counts["excerpt"] += 1
                target = os.path.join(source, excerpt)
                if not os.path.isfile(target):
                    failures.append("%s: excerpt of %s, which does not exist" % (where, excerpt))
                    continue
                missing = check_excerpt(code, kind, target)
                if missing is not None:
                    failures.append("%s: this line is not in %s (in this order): %s" % (where, excerpt, missing))
            elif "no-run" in words:
                counts["no-run"] += 1
                if kind == "sh":
                    status, output = run(["bash", "-n", "-c", code], scratch, env)
                    if status != 0:
                        failures.append("%s: shell syntax: %s" % (where, output))
                elif kind == "python":
                    try:
                        compile(code, where, "exec")
                    except SyntaxError as error:
                        failures.append("%s: Python syntax: %s" % (where, error))
                for path in REPO_PATH.findall(code):
                    path = path.rstrip(".")
                    if not os.path.exists(os.path.join(source, path)):
                        failures.append("%s: names %s, which is not in the repository" % (where, path))
            else:
                failures.append("%s: a %s block says neither run, excerpt=FILE nor no-run" % (where, language))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("doc_examples: " + failure)
    print("doc_examples: %s: %d run, %d excerpts, %d shown only; %d failed" % (
        name, counts["run"], counts["excerpt"], counts["no-run"], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
