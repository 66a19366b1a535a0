#!/usr/bin/env bash
# Takes into fuzz/corpus/<target>/ the inputs of a fuzz run's corpora that
# reach coverage the seeds do not (libFuzzer's -merge=1: the seeds are kept,
# and of the new inputs only those that add a feature, under their hash).
#   fuzz/merge_corpus.sh                         from build/fuzz/runs/, every target
#   fuzz/merge_corpus.sh build/fuzz-campaign     from another build folder of .ci/fuzz.sh
#   fuzz/merge_corpus.sh build/fuzz decode phase only these targets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/fuzz}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$build"/runs/*/corpus; do targets+=("$(basename "$(dirname "$dir")")"); done
fi
export ASAN_OPTIONS=detect_leaks=0
for t in "${targets[@]}"; do
  exe=$build/fuzz/${t}_fuzz
  found=$build/runs/$t/corpus
  [ -x "$exe" ] && [ -d "$found" ] || { echo "merge_corpus: no $exe or $found" >&2; exit 1; }
  mkdir -p "$root/fuzz/corpus/$t"
  before=$(ls "$root/fuzz/corpus/$t" | wc -l)
  "$exe" -merge=1 -max_len=4096 -timeout=30 -rss_limit_mb=2048 "$root/fuzz/corpus/$t" "$found" >"$build/runs/$t/merge.log" 2>&1 ||
    { tail -20 "$build/runs/$t/merge.log"; exit 1; }
  echo "$t: $(( $(ls "$root/fuzz/corpus/$t" | wc -l) - before )) inputs added"
done
