#!/usr/bin/env bash
# scripts/install-viewer.sh on a copy of its folders, with a stand-in npm (or
# none): a failing `npm ci` fails the script, a missing npm fails it in CI
# and is a note elsewhere, a working one succeeds.
#   tests/viewer/install_viewer_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/repo/scripts" "$scratch/repo/tools/viewer" "$scratch/bin"
cp "$source_dir/scripts/install-viewer.sh" "$scratch/repo/scripts/"
echo '{}' > "$scratch/repo/tools/viewer/package-lock.json"
ln -s "$(command -v dirname)" "$scratch/bin/dirname"
cat > "$scratch/npm-fails" << 'EOF'
#!/bin/sh
echo "npm ERR! stand-in failure" >&2
exit 1
EOF
cat > "$scratch/npm-works" << 'EOF'
#!/bin/sh
/bin/mkdir -p node_modules && echo '{}' > node_modules/.package-lock.json
EOF
chmod +x "$scratch/npm-fails" "$scratch/npm-works"

failures=0
# npm (fails, works, none), CI set or not, the exit status expected
while read -r npm ci expected; do
  rm -f "$scratch/bin/npm"
  rm -rf "$scratch/repo/tools/viewer/node_modules"
  [ "$npm" != none ] && ln -s "$scratch/npm-$npm" "$scratch/bin/npm"
  environment=(env -i "PATH=$scratch/bin" "HOME=$scratch")
  [ "$ci" = ci ] && environment+=(CI=true)
  "${environment[@]}" /bin/bash "$scratch/repo/scripts/install-viewer.sh" > "$scratch/said" 2>&1
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: npm $npm, $ci: exit status $status, expected $expected; it said:"
    cat "$scratch/said"
    failures=$((failures + 1))
  else
    echo "ok: npm $npm, $ci: exit status $status"
  fi
done << 'CASES'
fails local 1
fails ci 1
none ci 1
none local 0
works ci 0
works local 0
CASES
exit $((failures > 0))
