#!/usr/bin/env python3
"""Checks the cross-references of README.md and docs/*.md without a network.

- Every relative link or image names a file or folder of the repository, and its #anchor a
  heading of that page (the anchor GitHub and the docs site both give it: lower case, spaces
  to hyphens, punctuation dropped).
- Every page of docs/ is reached by a link from README.md or from another page, so nothing
  written is left where nobody finds it.
- README.md stays a first screen, at most README_LINES lines: longer text belongs in docs/.

    doc_links.py --source DIR

Exit 0 when everything holds; otherwise one line per fault and exit 1.
"""

import argparse
import glob
import os
import re
import sys

README_LINES = 250
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```+|~~~+)")
# Pages other engineers write; linked from here, checked once they exist.
NOT_YET = {"docs/interop.md", "docs/calibration.md", "docs/packaging.md"}


def slug(title):
    title = re.sub(r"`|\*\*|__", "", title).strip().lower()
    title = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", title)
    return re.sub(r"[^\w\- ]", "", title).replace(" ", "-")


def prose_lines(path):
    """(number, line) of the page outside fenced blocks."""
    inside = None
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            fence = FENCE.match(line)
            if fence and (inside is None or fence.group(1).startswith(inside)):
                inside = None if inside else fence.group(1)[:3]
                continue
            if inside is None:
                yield number, line.rstrip("\n")


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    faults, reached, links = [], set(), 0
    for page in pages:
        here = os.path.dirname(page)
        name = os.path.relpath(page, source)
        for number, line in prose_lines(page):
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # http:, mailto:: not followed (no network)
                links += 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(here, path)) if path else page
                relative = os.path.relpath(resolved, source)
                reached.add(relative)
                if relative.startswith(".."):
                    faults.append("%s:%d: %s leaves the repository" % (name, number, target))
                elif not os.path.exists(resolved):
                    if relative not in NOT_YET:
                        faults.append("%s:%d: %s: no such file" % (name, number, target))
                elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                    faults.append("%s:%d: %s: no heading gives #%s" % (name, number, target, anchor))
    for page in pages[1:]:
        relative = os.path.relpath(page, source)
        if relative not in reached and relative != "docs/index.md":
            faults.append("%s: no page links to it" % relative)
    with open(pages[0], encoding="utf-8") as readme:
        length = sum(1 for _ in readme)
    if length > README_LINES:
        faults.append("README.md: %d lines, more than %d: move the detail into docs/" % (length, README_LINES))
    for fault in faults:
        print("doc_links: " + fault)
    print("doc_links: %d pages, %d links, README %d lines; %d faults" % (len(pages), links, length, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
