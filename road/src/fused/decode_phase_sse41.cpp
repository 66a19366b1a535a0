// SSE4.1 generic quads to phase and confidence in one pass: eight pixels a
// block, loaded from the caller's raw planes where they are; the last short
// block from a copy of its samples, stored lane by lane.
#include <smmintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "fused/decode_block_bridge_sse41.h"
#include "fused/decode_phase.h"
#include "fused/phase_block_bridge_sse41.h"

namespace tofkern_road_impl::fused {
namespace {

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// A caller's plane: streaming stores only where the plane is large and aligned.
struct FinalPlane {
  int16_t* p;
  bool stream;
  FinalPlane(int16_t* plane, bool large) : p(plane), stream(plane && large && aligned16(plane)) {}
  void put(uint64_t k, __m128i v) const {
    if (!p) return;
    if (stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + k), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), v);
  }
  void put_part(uint64_t k, __m128i v, uint64_t n) const {
    if (!p) return;
    alignas(16) int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    std::memcpy(p + k, lanes, n * sizeof(int16_t));
  }
};

}  // namespace

void generic_quads_to_phase_sse41(const DecodePhaseBand& b) {
  static const tofkern::phase::ArctangentCoefficients coefficients = tofkern::phase::make_arctangent_coefficients();
  const sse41::ArctangentLanes c(coefficients);
  const __m128i threshold8 = _mm_set1_epi16(b.threshold);
  const FinalPlane measured(b.measured_phase, b.stream), confidence(b.confidence, b.stream), i_out(b.i, b.stream),
      q_out(b.q, b.stream);
  auto block = [&](const __m128i raw[4]) {
    const sse41::IqLanes iq = sse41::generic_quads_block(raw[0], raw[1], raw[2], raw[3]);
    const sse41::PhaseLanes pc = sse41::phase_and_confidence_block(iq.i, iq.q, threshold8, c);
    return std::pair<sse41::IqLanes, sse41::PhaseLanes>(iq, pc);
  };
  const uint64_t whole = b.count / 8 * 8;
  for (uint64_t k = 0; k < whole; k += 8) {
    __m128i raw[4];
    for (int j = 0; j < 4; ++j) raw[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.quad_planes[j] + 2 * k));
    const auto [iq, pc] = block(raw);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.phase + k), pc.phase);
    measured.put(k, pc.phase);
    confidence.put(k, pc.confidence);
    i_out.put(k, iq.i);
    q_out.put(k, iq.q);
  }
  const uint64_t rest = b.count - whole;
  if (rest != 0) {
    // Missing samples read as 0, an invalid sample: those lanes are never stored
    // but in the band plane's room.
    __m128i raw[4];
    for (int j = 0; j < 4; ++j) {
      alignas(16) uint8_t samples[16] = {};
      std::memcpy(samples, b.quad_planes[j] + 2 * whole, 2 * rest);
      raw[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(samples));
    }
    const auto [iq, pc] = block(raw);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.phase + whole), pc.phase);
    measured.put_part(whole, pc.phase, rest);
    confidence.put_part(whole, pc.confidence, rest);
    i_out.put_part(whole, iq.i, rest);
    q_out.put_part(whole, iq.q, rest);
  }
  if (measured.stream || confidence.stream || i_out.stream || q_out.stream) _mm_sfence();
}

}  // namespace tofkern_road_impl::fused
