#!/usr/bin/env bash
# Installs the Debian packages the project needs and that are missing.
#   scripts/install-deps.sh          build, tests, benchmarks and tools
#   scripts/install-deps.sh --all    also sanitizers, fuzzing, Windows cross build and Wine
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
lists=("$here/deps/core.txt")
[ "${1:-}" = "--all" ] && lists+=("$here/deps/extra.txt")

wanted=$(grep -hv '^\s*#' "${lists[@]}" | awk 'NF {print $1}' | sort -u)
missing=()
for p in $wanted; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
else
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The page of `tofkern view`: three.js from npm (Debian's npm comes along where node has none).
"$here/scripts/install-viewer.sh" --with-npm
# The readers of the tool's MCAP files in the interoperability tests (npm, as above).
"$here/scripts/install-interop.sh"
