#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, several at
# once, starting from the seed corpora in fuzz/corpus/. Prints the executions
# of every target; a crash, a failed check, a sanitizer report, a leak or a
# timeout fails the run, with the reproducer left in build/fuzz/runs/<target>/.
# The tools stay on in this build: the cli target fuzzes their readers.
#   .ci/fuzz.sh                     every target, TOFKERN_FUZZ_SECONDS (20) each
#   .ci/fuzz.sh decode phase        only these
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${TOFKERN_FUZZ_SECONDS:-20}
parallel=${TOFKERN_JOBS:-6}
build=$root/build/fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOFKERN_BUILD_FUZZERS=ON \
  -DTOFKERN_BUILD_TESTS=OFF -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$parallel" --target tofkern_fuzzers

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$exe" _fuzz)"); done
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
runs=$build/runs
rm -rf "$runs"
running=0
for t in "${targets[@]}"; do
  dir=$runs/$t
  mkdir -p "$dir/corpus"
  seeds=$root/fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=""
  (
    set +e
    "$build/fuzz/${t}_fuzz" "$dir/corpus" $seeds -max_total_time="$seconds" -max_len=4096 -timeout=30 \
      -rss_limit_mb=2048 -artifact_prefix="$dir/" -print_final_stats=1 >"$dir/log" 2>&1
    echo $? >"$dir/rc"
  ) &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-14s %12s %10s  %s\n' target executions exec/s result
for t in "${targets[@]}"; do
  dir=$runs/$t
  rc=$(cat "$dir/rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  result=ok
  if [ "$rc" != 0 ]; then
    result="FAILED (exit $rc)"
    failed=1
  fi
  printf '%-14s %12s %10s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result"
done
if [ "$failed" != 0 ]; then
  for t in "${targets[@]}"; do
    dir=$runs/$t
    [ "$(cat "$dir/rc")" = 0 ] && continue
    echo "---- $t: $dir/log (last lines)"
    tail -40 "$dir/log"
    ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null || true
  done
  exit 1
fi
echo "fuzz: passed"
