// Raw frame decoders against memcpy of the same bytes.
#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

void register_quads(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    tofkern_bench::add("decode/quads_to_i_and_q", simd ? "simd" : "scalar", size, [n, simd](benchmark::State& state) {
      Plane<uint16_t> quads(4 * n);
      Plane<int16_t> i(n), q(n);
      tofkern_test::fill_int16(quads.data(), 4 * n, 1);
      for (uint64_t k = 0; k < 4 * n; ++k) quads[k] |= 0x1000;
      auto fn = simd ? tofkern_quads_to_i_and_q_simd : tofkern_quads_to_i_and_q_scalar;
      for (auto _ : state) {
        fn(quads.data(), i.data(), q.data(), n);
        benchmark::ClobberMemory();
      }
    });
  }
  tofkern_bench::add_memcpy("decode/quads_to_i_and_q", size, n * (8 + 4));
}

const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_quads(size);
  return true;
}();

}  // namespace
