#!/usr/bin/env bash
# Installs the viewer page's npm packages (three.js, and puppeteer-core for its
# browser test) from tools/viewer/package-lock.json, when they are missing or
# older than the lock file. Without npm it says so and leaves the page out:
# the tool still builds, and `tofkern view` names what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
page="$here/tools/viewer"
if ! command -v npm > /dev/null; then
  echo "install-viewer: npm is not installed: the tool is built without the viewer page (apt-get install npm)"
  exit 0
fi
stamp="$page/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$page/package-lock.json" ]; then
  echo "install-viewer: npm packages are installed"
  exit 0
fi
echo "install-viewer: npm ci in tools/viewer"
(cd "$page" && npm ci --no-audit --no-fund --loglevel=error)
