// Shared pieces of the benchmarks: the frame sizes, padded aligned buffers and
// the naming that the report's ratio table reads.
//
// Every benchmark is named "<operation>/<variant>/<size>", with the variant
// "scalar", "simd", "lut", "memcpy" or a peer's name ("opencv"), and the size
// "640x480" or "4mp". The memcpy baseline of an operation has the operation's
// memory traffic: it copies half the bytes the operation reads plus writes
// (a copy reads each byte and writes it), so a ratio of 1.0 is the operation
// running at the speed of a copy moving its traffic.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "planes.h"

namespace tofkern_bench {

struct FrameSize {
  const char* name;
  size_t width, height;
  size_t pixels() const { return width * height; }
};

inline const std::vector<FrameSize>& frame_sizes() {
  static const std::vector<FrameSize> sizes = {{"640x480", 640, 480}, {"4mp", 2048, 2048}};
  return sizes;
}

// Registers `body(state)` as "<operation>/<variant>/<size>", counting pixels.
inline void add(const std::string& operation, const std::string& variant, const FrameSize& size,
                std::function<void(benchmark::State&)> body) {
  const size_t pixels = size.pixels();
  benchmark::RegisterBenchmark((operation + "/" + variant + "/" + size.name).c_str(),
                               [body, pixels](benchmark::State& state) {
                                 body(state);
                                 state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
                               })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

// The memcpy baseline of an operation that reads and writes
// `bytes_read_and_written` bytes in all: one memcpy of half of them, which
// reads that half and writes it, the same traffic.
inline size_t memcpy_bytes(size_t bytes_read_and_written) { return (bytes_read_and_written + 1) / 2; }

inline void add_memcpy(const std::string& operation, const FrameSize& size, size_t bytes_read_and_written) {
  const size_t copied = memcpy_bytes(bytes_read_and_written);
  add(operation, "memcpy", size, [copied](benchmark::State& state) {
    tofkern_test::Plane<unsigned char> from(copied), to(copied);
    std::memset(from.data(), 1, copied);
    std::memset(to.data(), 0, copied);
    for (auto _ : state) {
      std::memcpy(to.data(), from.data(), copied);
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace tofkern_bench
