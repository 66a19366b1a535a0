// The fused road's first stages, Advanced SIMD: eight pixels a block, the
// bytes of the aarch64 exports (their reciprocal estimate and its step).
#include <arm_neon.h>

#include "common/level_neon.h"
#include "fused/decode_phase_rows.h"

namespace tofkern_road_impl::fused {

void generic_quads_to_phase_neon(const DecodePhaseBand& band) {
  generic_quads_to_phase_rows<tofkern::level::Neon>(band, nullptr);
}

}  // namespace tofkern_road_impl::fused
