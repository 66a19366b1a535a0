#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# and a time-limited soak of the road, then the concurrency tests under
# ThreadSanitizer. Every sanitizer report is
# fatal, so any report fails the run.
#   .ci/sanitizers.sh           both builds
#   .ci/sanitizers.sh asan      only the ASan + UBSan build
#   .ci/sanitizers.sh tsan      only the TSan build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TOFKERN_JOBS:-6}
which=${1:-all}

# gcc: it has float-cast-overflow, and its sanitized shared library links its
# runtime itself (the library is linked with --no-undefined).
export CC=${TOFKERN_SANITIZER_CC:-gcc}
export CXX=${TOFKERN_SANITIZER_CXX:-g++}

# Optimised as RelWithDebInfo, with line tables only (-g1): a report still
# names every frame's file and line, and the instrumented build, the longest
# step of the run, compiles about a third faster than with full -g.
line_tables=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
configure() {  # configure <dir> <flags> <tools ON|OFF>
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
    -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS="$3" \
    "-DCMAKE_C_FLAGS=$2" "-DCMAKE_CXX_FLAGS=$2" \
    "-DCMAKE_EXE_LINKER_FLAGS=$2" "-DCMAKE_SHARED_LINKER_FLAGS=$2" >/dev/null
}

if [ "$which" = all ] || [ "$which" = asan ]; then
  flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # float-cast-overflow is not part of -fsanitize=undefined; add it where the
  # compiler knows it.
  if echo 'int main(){return 0;}' | $CXX -x c++ -fsanitize=float-cast-overflow -o /dev/null - 2>/dev/null; then
    flags="$flags -fsanitize=float-cast-overflow"
  fi
  echo "== asan+ubsan: $flags"
  # The tools too: their tests belong to the suite.
  configure "$root/build/asan" "$flags" ON
  cmake --build "$root/build/asan" -j"$jobs"
  # Guard-page tests fault on purpose inside death tests: ASan reports the
  # SEGV in the child and the death test sees it die; nothing else may report.
  # package_test and road_package_test build an uninstrumented consumer
  # against the installed (instrumented) libraries, which the ASan runtime
  # refuses to load: they check the installation, not memory, and run in the
  # plain build.
  # The stack-use-after-return check moves locals to a fake stack whose frames
  # GCC aligns to 32 bytes only, where the 64-byte values of the AVX-512
  # bodies fault: with it the suite runs at most at AVX2, and once more at the
  # machine's own level without it.
  # (x86_levels_test calls every level's bodies itself: it runs in the second
  # pass where the machine has AVX-512.)
  asan_options=halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1
  skip='^(road_)?package_test$'
  grep -qw avx512bw /proc/cpuinfo 2>/dev/null && skip='^((road_)?package_test|x86_levels_test)$'
  echo "== asan+ubsan suite with stack-use-after-return, simd bodies up to AVX2"
  TOFKERN_SIMD=avx2 ASAN_OPTIONS=$asan_options:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs" -E "$skip"
  if grep -qw avx512bw /proc/cpuinfo 2>/dev/null; then
    echo "== asan+ubsan suite at the machine's simd level (AVX-512)"
    ASAN_OPTIONS=$asan_options:detect_stack_use_after_return=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs" -E '^(road_)?package_test$'
  fi
  # The road's soak: random cameras (layout, size, lens, distortion,
  # corrections, binning, outputs, threads) and scenes through both variants
  # of the road, one after another for TOFKERN_ROAD_SOAK_SECONDS (60).
  soak_seconds=${TOFKERN_ROAD_SOAK_SECONDS:-60}
  echo "== asan+ubsan: road soak, $soak_seconds s"
  # At the machine's simd level: without the stack-use-after-return check
  # where that level is AVX-512 (see above).
  after_return=1
  grep -qw avx512bw /proc/cpuinfo 2>/dev/null && after_return=0
  TOFKERN_ROAD_SOAK_SECONDS=$soak_seconds \
  ASAN_OPTIONS=$asan_options:detect_stack_use_after_return=$after_return \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$root/build/asan/road/tests/road_variants_test" --gtest_filter='RoadSoak.*' --gtest_brief=1
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  echo "== tsan: $flags"
  configure "$root/build/tsan" "$flags" OFF
  # The programs that run exports on many threads at once: the contract test
  # of every export and the first-use tests of the lazily built constants.
  # The road's tests run in the build below. Only their programs are built
  # (a test's program has its name).
  tsan_tests=(-R 'concurrency|first_use' -E '^road_concurrency_test$')
  mapfile -t tsan_programs < <(ctest --test-dir "$root/build/tsan" -N "${tsan_tests[@]}" |
    sed -n 's/^ *Test *#[0-9]*: *//p')
  [ ${#tsan_programs[@]} -gt 0 ] || { echo "tsan: no test matches ${tsan_tests[*]}" >&2; exit 1; }
  cmake --build "$root/build/tsan" -j"$jobs" --target "${tsan_programs[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$root/build/tsan" --output-on-failure --no-tests=error -j"$jobs" "${tsan_tests[@]}"

  # The road library's threads are OpenMP's. GCC's libgomp is not
  # instrumented, so ThreadSanitizer would see none of its fork and join and
  # report every hand-over; the road (one and several frequencies) is checked in a clang build against
  # LLVM's libomp with Archer (libomp-dev), which tells ThreadSanitizer about
  # OpenMP's synchronisation. The runtime is clang's static one (its shared
  # runtime does not start on every kernel), so the instrumented shared
  # libraries leave its symbols to the test programs: -z undefs, last on the
  # link line, overrides the libraries' --no-undefined for this build only.
  archer=$(dirname "$(readlink -f "$(command -v clang)")")/../lib/libarcher.so
  echo "== tsan, road on libomp + Archer: $flags ($archer)"
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/tsan-road" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
    -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS=OFF \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
    "-DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,undefs" >/dev/null
  cmake --build "$root/build/tsan-road" -j"$jobs" --target road_test road_concurrency_test multi_road_test
  OMP_TOOL_LIBRARIES=$archer TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
    ctest --test-dir "$root/build/tsan-road" --output-on-failure --no-tests=error -j"$jobs" -R '^(road_test_[0-9]|road_concurrency_test|multi_road_test)$'
fi
echo "sanitizers: passed"
