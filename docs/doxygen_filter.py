#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: their plain comments become its documentation.

The headers are written for people reading them, with ordinary comments; Doxygen only takes
`/** */`, `///` and trailing `/**< */`, `///<`. So, as Doxygen reads a header (it prints the
file to standard output):

- a comment that opens a line becomes a documentation comment of what follows it, the first
  one of the file that file's description;
- a comment after code on the same line documents that code (a field, a macro);
- a comment over several declarations in a row (the _scalar and _simd twins) documents each;
- banners (`/* ---- */`, `/* == decode == */`) and the section titles between them stay plain;
- lines indented within a comment (the headers' small tables) stay as they are laid out;
- `typedef struct NAME {...} NAME;` reads as `struct NAME {...};` (what it is in C++, which
  Doxygen reads the headers as), so that the name is declared once.

    doxygen_filter.py HEADER
"""

import re
import sys

BANNER = re.compile(r"^\s*/\*\s*(-{4,}|==)")
DECLARATION = re.compile(r"^(TOFKERN_API|TOFKERN_ROAD_API)\b")


def laid_out(block):
    """The comment's runs of lines indented past ` * ` inside \\verbatim, so that Doxygen keeps
    their columns instead of flowing them into a paragraph."""
    out, inside = [], False
    for line in block:
        indented = re.match(r"^\s*\*\s{3,}\S", line) is not None
        if indented and not inside:
            out.append(" * \\verbatim")
            inside = True
        elif not indented and inside:
            out.append("\\endverbatim")
            inside = False
        # Inside \\verbatim Doxygen keeps the comment's own ` * ` at the start of each line.
        out.append(re.sub(r"^\s*\*", "", line) if inside else line)
    if inside:
        out.insert(len(out) - 1, "\\endverbatim")
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as header:
        lines = header.read().split("\n")
    out, first, last_doc, k = [], True, None, 0
    previous_was_declaration_end = False
    while k < len(lines):
        line = lines[k]
        stripped = line.lstrip()
        indent = line[: len(line) - len(stripped)]
        # A block comment that opens a line.
        if stripped.startswith("/*") and not stripped.startswith("/**"):
            block = [line]
            while "*/" not in block[-1] and k + 1 < len(lines):
                k += 1
                block.append(lines[k])
            k += 1
            if BANNER.match(line) or (len(block) == 1 and out and BANNER.match(out[-1])):
                out += block  # a banner, or the title under one
                continue
            block = laid_out(block)
            block[0] = indent + ("/** \\file" + stripped[2:] if first else "/**" + stripped[2:])
            first = False
            out += block
            last_doc = block if not block[0].startswith(indent + "/** \\file") else None
            previous_was_declaration_end = False
            continue
        # A line comment that opens a line (the C++ owners).
        if stripped.startswith("//") and not stripped.startswith("///"):
            block = [indent + "/// \\file"] if first else []
            while k < len(lines) and lines[k].lstrip().startswith("//"):
                block.append(indent + "///" + lines[k].lstrip()[2:])
                k += 1
            first = False
            out += block
            last_doc = None
            continue
        # A declaration right after another, under one comment: the comment again.
        if DECLARATION.match(line) and previous_was_declaration_end and last_doc:
            out += last_doc
        # C's typedef of a struct to its own name: the struct alone.
        match = re.match(r"^typedef struct (\w+) (\w+);", line)
        if match and match.group(1) == match.group(2):
            line = "struct %s;" % match.group(1)
        match = re.match(r"^typedef struct (\w+) \{", line)
        if match:
            line = line.replace("typedef struct", "struct", 1)
        match = re.match(r"^\} (\w+);", line)
        if match:
            line = "};"
        # A comment after code on the same line documents that code.
        code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
        if code.lstrip().startswith(("}", "#endif", "#else")):
            pass  # the end of a block or a condition: its comment is for the reader
        elif "/*" in code and not code.lstrip().startswith("/*") and "/**" not in code:
            line = line.replace("/*", "/**<", 1)
        elif "//" in code and not code.lstrip().startswith("//") and "///" not in code and "://" not in code:
            line = line.replace("//", "///<", 1)
        out.append(line)
        if line.startswith("#define") and last_doc and previous_was_declaration_end is not None:
            # Constants between a comment and its declarations: the comment is for both.
            previous_was_declaration_end = True
            k += 1
            continue
        if DECLARATION.match(line) or (previous_was_declaration_end is None):
            previous_was_declaration_end = None  # inside a declaration until its ';'
        if previous_was_declaration_end is None and line.rstrip().endswith(";"):
            previous_was_declaration_end = True
        elif not line.strip():
            previous_was_declaration_end = False
            last_doc = None
        k += 1
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
