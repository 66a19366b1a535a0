#!/usr/bin/env python3
"""The reference pages' source: Doxygen's reading of the public headers through
docs/doxygen_filter.py gives every declared function a description.

A function without one appears in the reference as a bare signature: a new declaration was
added without its comment, or a comment the filter no longer attaches. Each header's functions
are counted from its own TOFKERN_API / TOFKERN_ROAD_API lines, so none can go missing either.

    reference_test.py SOURCE_DIR
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def declared(header):
    with open(header, encoding="utf-8") as source:
        return set(re.findall(r"^TOFKERN(?:_ROAD)?_API [^(]*?\b(\w+)\(", source.read(), flags=re.M))


def main():
    source = os.path.abspath(sys.argv[1])
    with open(os.path.join(source, "docs", "Doxyfile"), encoding="utf-8") as doxyfile:
        config = doxyfile.read()
    headers = re.search(r"^INPUT\s*=\s*((?:.*\\\n)*.*)$", config, flags=re.M).group(1).replace("\\\n", " ").split()
    faults = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["doxygen", "-"], input=(config + "\nOUTPUT_DIRECTORY = %s\n" % out).encode(), cwd=source,
                       check=True)
        described = {}
        for path in glob.glob(os.path.join(out, "xml", "*_8h*.xml")):
            root = ET.parse(path).getroot()
            for member in root.iter("memberdef"):
                if member.get("kind") != "function":
                    continue
                text = "".join(member.find("briefdescription").itertext()) + \
                       "".join(member.find("detaileddescription").itertext())
                described[member.findtext("name")] = bool(text.strip())
    total = 0
    for header in headers:
        for name in sorted(declared(os.path.join(source, header))):
            total += 1
            if name not in described:
                faults.append("%s: %s is not in the reference" % (header, name))
            elif not described[name]:
                faults.append("%s: %s has no description in the reference" % (header, name))
    for fault in faults:
        print("reference_test: " + fault)
    print("reference_test: %d functions in %d headers; %d faults" % (total, len(headers), len(faults)))
    return 1 if faults or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
