// The fused road's first stages, SSE4.1: eight pixels a block.
#include <smmintrin.h>

#include "common/level_sse41.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {
namespace {

// Pixel order is the pack's order.
struct JoinPixels {
  static __m128i pixels(__m128i first, __m128i second) { return _mm_packs_epi32(first, second); }
};

}  // namespace

void generic_quads_to_phase_sse41(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Sse41, JoinPixels>(band, nullptr);
}

}  // namespace tofkern_road_impl::fused
