#!/usr/bin/env bash
# Installs the npm packages of the interoperability tests (tests/interop/: the
# MCAP reader, the ROS 2 CDR deserialiser and their decompressors) from
# tests/interop/package-lock.json with `npm ci`, when they are missing or older
# than the lock file. Without npm it says so; the test then reports itself
# skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder="$here/tests/interop"
if ! command -v npm > /dev/null; then
  echo "install-interop: npm is not installed: the MCAP readers' test is skipped (apt-get install npm)"
  exit 0
fi
stamp="$folder/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$folder/package-lock.json" ]; then
  echo "install-interop: npm packages are installed"
  exit 0
fi
echo "install-interop: npm ci in tests/interop"
if ! (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error); then
  echo "install-interop: npm ci failed: the MCAP readers' test is skipped"
fi
