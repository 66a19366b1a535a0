#!/usr/bin/env bash
# The viewer page of `tofkern view` in a headless Chromium: npm packages from
# the lock file, the release build's tool and page, then tests/viewer/*.test.mjs
# (node's test runner). The server's refusals are a ctest entry
# (view_server_test) of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOFKERN_JOBS:-$(nproc)}
start=$(date +%s)
scripts/install-viewer.sh --with-npm
if [ ! -f tools/viewer/node_modules/three/build/three.module.js ] || [ ! -d tools/viewer/node_modules/puppeteer-core ]; then
  echo "viewer: the npm packages of tools/viewer are missing" >&2
  exit 1
fi
command -v chromium > /dev/null || { echo "viewer: chromium is not installed (deps/extra.txt)" >&2; exit 1; }
cmake --preset release > /dev/null
cmake --build --preset release -j "$jobs" --target tofkern_cli
TOFKERN_CLI="$PWD/build/release/tools/tofkern" TOFKERN_VIEWER_ARTIFACTS="$PWD/build/release/viewer-artifacts" \
  node --test tests/viewer/
echo "viewer: screenshots in build/release/viewer-artifacts ($(( $(date +%s) - start )) s)"
