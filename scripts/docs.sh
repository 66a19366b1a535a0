#!/usr/bin/env bash
# Builds the docs site into build/docs/html, offline, from Debian's packages:
#   Doxygen reads the public C and C++ headers (docs/Doxyfile) into XML, Sphinx renders
#   docs/*.md (MyST), that XML (Breathe) and the Python package of the release build (autodoc),
#   with every warning an error and every reference resolved (-W -n); then the Markdown
#   cross-references of README.md and docs/ are checked (tests/docs/doc_links.py).
#   scripts/docs.sh [BUILD]     BUILD: the build tree whose Python package is documented
#                               (default build/release; it must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=build/docs
python=/usr/bin/python3  # Debian's interpreter: Sphinx, MyST and Breathe are its packages

if ! ls "$build"/python/tofkern/_tofkern*.so > /dev/null 2>&1; then
  echo "docs.sh: no Python package in $build/python: build it first (cmake --build --preset release)" >&2
  exit 1
fi
mkdir -p "$out"
(cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $out/doxygen") | doxygen -
# -E: every page read again, so that a warning is never hidden by an earlier run's cache.
TOFKERN_DOXYGEN_XML=$PWD/$out/doxygen/xml PYTHONPATH=$PWD/$build/python${PYTHONPATH:+:$PYTHONPATH} \
  "$python" -m sphinx -W -n -E --keep-going -q -b html -d "$out/doctrees" docs "$out/html"
"$python" tests/docs/doc_links.py --source .
echo "docs.sh: $out/html/index.html"
