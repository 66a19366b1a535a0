// AVX2 generic quads to phase and confidence in one pass: sixteen pixels a
// step; what is left of the band (fewer than sixteen pixels) goes to the
// SSE4.1 body, whose bytes every step matches.
#include <immintrin.h>

#include <cstdint>

#include "fused/decode_block_bridge_avx2.h"
#include "fused/decode_phase.h"
#include "fused/phase_block_bridge_avx2.h"

namespace tofkern_road_impl::fused {
namespace {

// A caller's plane: streaming stores where the plane is large and 32-byte aligned.
struct FinalPlane {
  int16_t* p;
  bool stream;
  FinalPlane(int16_t* plane, bool large)
      : p(plane), stream(plane && large && (reinterpret_cast<uintptr_t>(plane) & 31) == 0) {}
  void put(uint64_t k, __m256i v) const {
    if (!p) return;
    if (stream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p + k), v);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), v);
  }
};

}  // namespace

void generic_quads_to_phase_avx2(const DecodePhaseBand& b) {
  static const tofkern::phase::ArctangentCoefficients coefficients = tofkern::phase::make_arctangent_coefficients();
  const avx2::ArctangentLanes c(coefficients);
  const __m256i threshold16 = _mm256_set1_epi16(b.threshold);
  const FinalPlane measured(b.measured_phase, b.stream), confidence(b.confidence, b.stream), i_out(b.i, b.stream),
      q_out(b.q, b.stream);
  const uint64_t steps = b.count / 16 * 16;
  for (uint64_t k = 0; k < steps; k += 16) {
    __m256i raw[4];
    for (int j = 0; j < 4; ++j)
      raw[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.quad_planes[j] + 2 * k));
    const avx2::IqLanes iq = avx2::generic_quads_block(raw[0], raw[1], raw[2], raw[3]);
    const avx2::PhaseLanes pc = avx2::phase_and_confidence_block(iq.i, iq.q, threshold16, c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.phase + k), pc.phase);
    measured.put(k, pc.phase);
    confidence.put(k, pc.confidence);
    i_out.put(k, iq.i);
    q_out.put(k, iq.q);
  }
  if (measured.stream || confidence.stream || i_out.stream || q_out.stream) _mm_sfence();
  if (steps == b.count) return;
  DecodePhaseBand rest = b;
  for (int j = 0; j < 4; ++j) rest.quad_planes[j] = b.quad_planes[j] + 2 * steps;
  rest.count = b.count - steps;
  rest.phase = b.phase + steps;
  auto shift = [steps](int16_t* p) { return p ? p + steps : nullptr; };
  rest.measured_phase = shift(b.measured_phase);
  rest.confidence = shift(b.confidence);
  rest.i = shift(b.i);
  rest.q = shift(b.q);
  generic_quads_to_phase_sse41(rest);
}

}  // namespace tofkern_road_impl::fused
