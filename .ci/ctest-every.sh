#!/usr/bin/env bash
# ctest with the given arguments, as scripts/check.sh and the CI scripts run
# it: finding no test is an error (a filter that matches nothing fails), and
# so is any test that did not run (skipped for a missing prerequisite,
# disabled), which ctest itself counts as passed.
#
#   .ci/ctest-every.sh --preset release -j 4
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/tofkern-ctest.XXXXXX")
trap 'rm -f "$log"' EXIT
ctest --no-tests=error "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if grep -q '^The following tests did not run:' "$log"; then
  echo "ctest: FAILED: the tests listed above did not run" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
