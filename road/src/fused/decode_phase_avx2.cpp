// The fused road's first stages, AVX2: sixteen pixels a step, the band's last
// pixels short of a step at SSE4.1.
#include <immintrin.h>

#include "common/level_avx2.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {

void generic_quads_to_phase_avx2(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Avx2>(band, generic_quads_to_phase_sse41);
}

}  // namespace tofkern_road_impl::fused
