// Shared pieces of the benchmarks: the frame sizes, padded aligned buffers and
// the naming that the report's ratio table reads.
//
// Every benchmark is named "<operation>/<variant>/<size>", with the variant
// "scalar", "simd", "lut", "memcpy" or a peer's name ("opencv"), and the size
// "640x480" or "4mp". The memcpy baseline of an operation moves the same bytes
// as the operation reads plus writes.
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

// The memcpy baseline of an operation: one memcpy of as many bytes as the
// operation reads plus writes.
inline void add_memcpy(const std::string& operation, const FrameSize& size, size_t bytes_read_and_written) {
  add(operation, "memcpy", size, [bytes_read_and_written](benchmark::State& state) {
    tofkern_test::Plane<unsigned char> from(bytes_read_and_written), to(bytes_read_and_written);
    std::memset(from.data(), 1, bytes_read_and_written);
    std::memset(to.data(), 0, bytes_read_and_written);
    for (auto _ : state) {
      std::memcpy(to.data(), from.data(), bytes_read_and_written);
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace tofkern_bench
