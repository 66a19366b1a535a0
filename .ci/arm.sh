#!/usr/bin/env bash
# 64-bit Arm: cross-builds the library and the test suite for aarch64 Linux with
# Debian's g++-aarch64-linux-gnu and runs every test under qemu-aarch64
# (user-mode emulation, the cross C library from libc6-arm64-cross). The tools,
# the benchmarks and the tests that need OpenCV are not built (no aarch64
# OpenCV, libpng or Google Benchmark here); the exhaustive phase check stays
# on x86-64, whose golden digests the emulated golden test compares against.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOFKERN_JOBS:-$(nproc)}
build=${TOFKERN_ARM_BUILD_DIR:-build/aarch64}

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" > /dev/null || { echo "arm.sh: $tool is missing (scripts/install-deps.sh --all)" >&2; exit 1; }
done

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTOFKERN_BUILD_TESTS=ON -DTOFKERN_BUILD_BENCHMARKS=OFF -DTOFKERN_BUILD_TOOLS=OFF > /dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
