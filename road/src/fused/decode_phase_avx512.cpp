// The fused road's first stages, AVX-512: thirty-two pixels a step, the
// band's last pixels short of a step at AVX2.
#include <immintrin.h>

#include "common/level_avx512.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {
namespace {

// The pack works within 128-bit lanes: its quadwords put back in the pixels' order.
struct JoinPixels {
  static __m512i pixels(__m512i first, __m512i second) {
    return _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), _mm512_packs_epi32(first, second));
  }
};

}  // namespace

void generic_quads_to_phase_avx512(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Avx512, JoinPixels>(band, generic_quads_to_phase_avx2);
}

}  // namespace tofkern_road_impl::fused
