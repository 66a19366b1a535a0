// The fused road's first stages, SSE4.1: eight pixels a block.
#include <smmintrin.h>

#include "common/level_sse41.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {

void generic_quads_to_phase_sse41(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Sse41>(band, nullptr);
}

}  // namespace tofkern_road_impl::fused
