#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them from the seed corpora in
# fuzz/corpus/. Prints the executions of every target; a crash, a failed
# check, a sanitizer report, a leak or a timeout fails the run, with the
# reproducer left in build/fuzz/runs/<target>/.
# The tools stay on in this build: the cli target fuzzes their readers.
#   .ci/fuzz.sh                          every target, TOFKERN_FUZZ_SECONDS (20) each,
#                                        TOFKERN_JOBS (6) at once
#   .ci/fuzz.sh decode phase             only these
#   .ci/fuzz.sh --minutes N --jobs J     a campaign: N minutes of wall time on J
#                                        processes that the targets share in turns
#                                        of a few minutes; each target keeps its
#                                        corpus from turn to turn and the run ends
#                                        with each target's executions and the
#                                        time of its last new feature. The grown
#                                        corpora stay in build/fuzz/runs/<target>/corpus
#                                        (build/fuzz-campaign/ with --build);
#                                        fuzz/merge_corpus.sh takes what they add
#                                        into fuzz/corpus/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${TOFKERN_FUZZ_SECONDS:-20}
parallel=${TOFKERN_JOBS:-6}
minutes=""
build=$root/build/fuzz
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --jobs) parallel=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

# Line tables only (-g1): reports name file and line, the build is quicker.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOFKERN_BUILD_FUZZERS=ON \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DTOFKERN_BUILD_TESTS=OFF -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$parallel" --target tofkern_fuzzers

if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$exe" _fuzz)"); done
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
runs=$build/runs
rm -rf "$runs"
start=$(date +%s)

# One turn of a target: `fuzz_turn <target> <seconds>`. Its output goes to
# the target's log with the seconds since the start of the run in front of
# every line; a failure is kept in <dir>/rc.
fuzz_turn() {
  local t=$1 time=$2 dir=$runs/$1 seeds=$root/fuzz/corpus/$1
  [ -d "$seeds" ] || seeds=""
  set +e
  "$build/fuzz/${t}_fuzz" "$dir/corpus" $seeds -max_total_time="$time" -max_len=4096 -timeout=30 \
    -rss_limit_mb=2048 -artifact_prefix="$dir/" -print_final_stats=1 2>&1 |
    while IFS= read -r line; do
      printf -v now '%(%s)T' -1
      printf '%s %s\n' "$((now - start))" "$line"
    done >>"$dir/log"
  local rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" = 0 ] || echo "$rc" >"$dir/rc"
}

for t in "${targets[@]}"; do
  mkdir -p "$runs/$t/corpus"
done

# The turns: every target once (CI), or as many rounds of turns as fill the
# campaign's minutes on its processes.
turns=()
if [ -z "$minutes" ]; then
  for t in "${targets[@]}"; do turns+=("$t:$seconds"); done
else
  count=${#targets[@]}
  processes=$((parallel < count ? parallel : count))  # one process per target at a time
  per_target=$((minutes * 60 * processes / count))
  # Turns of at most five minutes, as many as the processes share evenly.
  rounds=$(( (per_target + 299) / 300 ))
  for ((r = rounds; r < rounds + processes; r++)); do
    if [ $((count * r % processes)) = 0 ]; then rounds=$r; break; fi
  done
  turn=$((per_target / rounds))
  for ((r = 0; r < rounds; r++)); do
    for t in "${targets[@]}"; do turns+=("$t:$turn"); done
  done
  echo "fuzz campaign: $minutes min on $parallel processes, ${#targets[@]} targets, $rounds turns of ${turn} s each"
fi

running=0
for job in "${turns[@]}"; do
  t=${job%%:*}
  # A target that has failed takes no more turns: its reproducer stays.
  [ -f "$runs/$t/rc" ] && continue
  fuzz_turn "$t" "${job##*:}" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-14s %12s %10s %9s %12s  %s\n' target executions exec/s features last-new-s result
for t in "${targets[@]}"; do
  dir=$runs/$t
  rc=0
  [ -f "$dir/rc" ] && rc=$(cat "$dir/rc")
  execs=$(sed -n 's/^[0-9]* stat::number_of_executed_units: *//p' "$dir/log" | awk '{s += $1} END {print s + 0}')
  rate=$(sed -n 's/^[0-9]* stat::average_exec_per_sec: *//p' "$dir/log" | awk '{s += $1} END {if (NR) printf "%d", s / NR}')
  # The second and features of each status line; a turn starts over from its
  # corpus, so what counts is the most features seen so far: the target's
  # features, and the second in which it last grew (its last new feature).
  grep -E '^[0-9]+ #[0-9]+[[:space:]]+[A-Za-z]+ .* ft: [0-9]+' "$dir/log" |
    sed -E 's/^([0-9]+) .* ft: ([0-9]+).*/\1 \2/' >"$dir/features" || true
  last_time="" features=""
  read -r last_time features < <(awk '$2 > m { m = $2; at = $1 } END { if (NR) print at, m }' "$dir/features") || true
  result=ok
  if [ "$rc" != 0 ]; then
    result="FAILED (exit $rc)"
    failed=1
  fi
  printf '%-14s %12s %10s %9s %12s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${features:-?}" "${last_time:-none}" "$result"
  if [ -n "$minutes" ]; then
    # The coverage curve: features at these minutes of the run.
    awk -v end="$((minutes * 60))" 'BEGIN { split("1 2 5 10 15 20 30 45 60 90 120", m, " "); k = 1; line = "" }
        { while (k in m && m[k] * 60 < $1) { if (m[k] * 60 <= end) line = line sprintf(" %dmin:%d", m[k], ft); k++ } if ($2 > ft) ft = $2 }
        END { while (k in m && m[k] * 60 <= end) { line = line sprintf(" %dmin:%d", m[k], ft); k++ } print "  features at" line }' \
      "$dir/features"
  fi
done
echo "fuzz: $(( $(date +%s) - start )) s; last-new-s is the run's second in which the target last found a new feature"
if [ "$failed" != 0 ]; then
  for t in "${targets[@]}"; do
    dir=$runs/$t
    [ -f "$dir/rc" ] || continue
    echo "---- $t: $dir/log (last lines)"
    tail -40 "$dir/log"
    ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null || true
  done
  exit 1
fi
echo "fuzz: passed"
