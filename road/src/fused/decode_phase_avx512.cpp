// The fused road's first stages, AVX-512: thirty-two pixels a step, the
// band's last pixels short of a step at AVX2.
#include <immintrin.h>

#include "common/level_avx512.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {

void generic_quads_to_phase_avx512(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Avx512>(band, generic_quads_to_phase_avx2);
}

}  // namespace tofkern_road_impl::fused
