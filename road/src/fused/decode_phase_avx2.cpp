// The fused road's first stages, AVX2: sixteen pixels a step, the band's last
// pixels short of a step at SSE4.1.
#include <immintrin.h>

#include "common/level_avx2.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {
namespace {

// The pack works within 128-bit halves: its quadwords put back in the pixels' order.
struct JoinPixels {
  static __m256i pixels(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
  }
};

}  // namespace

void generic_quads_to_phase_avx2(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Avx2, JoinPixels>(band, generic_quads_to_phase_sse41);
}

}  // namespace tofkern_road_impl::fused
