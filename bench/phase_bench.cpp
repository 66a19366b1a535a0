// Phase and confidence stages against memcpy of the same bytes.
#include "bench_support.h"
#include "tofkern.h"

namespace {

using tofkern_bench::FrameSize;
using tofkern_test::Plane;

void register_iq_to_phase(const FrameSize& size) {
  const size_t n = size.pixels();
  for (bool simd : {false, true}) {
    tofkern_bench::add("phase/i_and_q_to_phase_and_confidence", simd ? "simd" : "scalar", size,
                       [n, simd](benchmark::State& state) {
                         Plane<int16_t> i(n), q(n), phase(n), conf(n);
                         tofkern_test::fill_int16(i.data(), n, 1, -8190, 8190);
                         tofkern_test::fill_int16(q.data(), n, 2, -8190, 8190);
                         auto fn = simd ? tofkern_i_and_q_to_phase_and_confidence_simd
                                        : tofkern_i_and_q_to_phase_and_confidence_scalar;
                         for (auto _ : state) {
                           fn(i.data(), q.data(), phase.data(), conf.data(), 20, n);
                           benchmark::ClobberMemory();
                         }
                       });
  }
  tofkern_bench::add_memcpy("phase/i_and_q_to_phase_and_confidence", size, n * 8);
}

const bool registered = [] {
  for (const FrameSize& size : tofkern_bench::frame_sizes()) register_iq_to_phase(size);
  return true;
}();

}  // namespace
