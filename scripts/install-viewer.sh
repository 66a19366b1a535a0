#!/usr/bin/env bash
# Installs the viewer page's npm packages (three.js, and puppeteer-core for its
# browser test) from tools/viewer/package-lock.json with `npm ci`, when they
# are missing or older than the lock file. Without npm it says so and leaves
# the page out: the tool still builds, and `tofkern view` names what is missing;
# in CI (CI set) a missing npm is a failure. A failing `npm ci` always is.
#   scripts/install-viewer.sh            as above
#   scripts/install-viewer.sh --with-npm also installs Debian's npm where node has none
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
page="$here/tools/viewer"
if ! command -v npm > /dev/null && [ "${1:-}" = "--with-npm" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "install-viewer: installing npm"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
if ! command -v npm > /dev/null; then
  if [ -n "${CI+set}" ]; then
    echo "install-viewer: npm is not installed (apt-get install npm, or run with --with-npm)" >&2
    exit 1
  fi
  echo "install-viewer: npm is not installed: the tool is built without the viewer page (apt-get install npm)"
  exit 0
fi
stamp="$page/node_modules/.package-lock.json"
if [ -f "$stamp" ] && [ "$stamp" -nt "$page/package-lock.json" ]; then
  echo "install-viewer: npm packages are installed"
  exit 0
fi
echo "install-viewer: npm ci in tools/viewer"
if ! (cd "$page" && npm ci --no-audit --no-fund --loglevel=error); then
  echo "install-viewer: npm ci failed in tools/viewer: without its packages the viewer page cannot be built" >&2
  exit 1
fi
