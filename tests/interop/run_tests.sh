#!/bin/sh
# Runs the Node tests of this folder (node --test), or reports them skipped
# (exit 77) when node or their npm packages are missing:
# scripts/install-interop.sh installs the packages from package-lock.json.
#   run_tests.sh NODE FOLDER
node=$1
folder=$2
if [ -z "$node" ] || ! [ -x "$node" ]; then
  echo "skipped: node is not installed (Debian: nodejs)"
  exit 77
fi
if ! [ -f "$folder/node_modules/.package-lock.json" ]; then
  echo "skipped: the readers' npm packages are missing: run scripts/install-interop.sh"
  exit 77
fi
exec "$node" --test "$folder/"
