#!/usr/bin/env bash
# 64-bit Arm: cross-builds the library and the test suite for aarch64 Linux with
# Debian's g++-aarch64-linux-gnu and runs every test under qemu-aarch64
# (user-mode emulation, the cross C library from libc6-arm64-cross). The tools,
# the benchmarks and the tests that need OpenCV are not built (no aarch64
# OpenCV, libpng or Google Benchmark here); the exhaustive phase check stays
# on x86-64, whose golden digests the emulated golden test compares against.
# A second build runs the suite under UndefinedBehaviorSanitizer (and its
# float-cast-overflow check): the Advanced SIMD bodies and the Arm paths of
# the scalar rules. Alignment is left to the x86-64 sanitizer build.
#   .ci/arm.sh          both builds
#   .ci/arm.sh plain    only the release build
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOFKERN_JOBS:-$(nproc)}
build=${TOFKERN_ARM_BUILD_DIR:-build/aarch64}
which=${1:-all}

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" > /dev/null || { echo "arm.sh: $tool is missing (scripts/install-deps.sh --all)" >&2; exit 1; }
done

configure() {  # configure <dir> <build type> [sanitizer flags]
  local extra=()
  # The toolchain file's -ffp-contract=off stays in front of any added flags.
  if [ -n "${3:-}" ]; then
    # Line tables only (-g1): reports name file and line, the build is quicker.
    extra=("-DCMAKE_C_FLAGS=-ffp-contract=off $3" "-DCMAKE_CXX_FLAGS=-ffp-contract=off $3"
           "-DCMAKE_EXE_LINKER_FLAGS=$3" "-DCMAKE_SHARED_LINKER_FLAGS=$3"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
  fi
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE="$2" \
    -DTOFKERN_BUILD_TESTS=ON -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS=OFF "${extra[@]}" > /dev/null
}

echo "== aarch64 release build, suite under qemu-aarch64"
configure "$build" Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

if [ "$which" = all ]; then
  flags="-fsanitize=undefined,float-cast-overflow -fno-sanitize=alignment -fno-sanitize-recover=all -fno-omit-frame-pointer"
  echo "== aarch64 UndefinedBehaviorSanitizer build: $flags"
  configure "$build-ubsan" RelWithDebInfo "$flags"
  cmake --build "$build-ubsan" -j "$jobs"
  # package_test builds an uninstrumented consumer: it checks the installation
  # and runs in the release build.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$build-ubsan" -j "$jobs" --output-on-failure -E '^package_test$'
fi
echo "arm: passed"
