#!/usr/bin/env bash
# The Python package under AddressSanitizer and UndefinedBehaviorSanitizer:
# the library and the extension built instrumented in build/python-asan, the
# sanitizer runtimes preloaded into the (uninstrumented) interpreter, then the
# bad-argument table and the bit-exact comparisons with shifted and unpadded
# arrays. numpy's own allocations get red zones too, so a byte read or written
# past a caller's array is reported. (The release build runs the whole Python
# suite through ctest.)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOFKERN_JOBS:-$(nproc)}
build=build/python-asan
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOFKERN_BUILD_TESTS=OFF -DTOFKERN_BUILD_BENCHMARKS=OFF \
      -DTOFKERN_BUILD_TOOLS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" > /dev/null
cmake --build "$build" -j "$jobs" --target tofkern_python tofkern_python_files
python=$(sed -n 's/^TOFKERN_PYTHON:INTERNAL=//p' "$build/CMakeCache.txt")
preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# The interpreter keeps its objects to the end: leaks are not the question here.
LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  PYTHONPATH="$PWD/$build/python" "$python" -m pytest -q -p no:cacheprovider \
  python/tests/test_arguments.py python/tests/test_kernels.py
