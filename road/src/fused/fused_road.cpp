// The choice of the fused road's bodies: baseline code, the level taken once
// from the core's choice on x86-64 (the processor, capped by TOFKERN_SIMD);
// Advanced SIMD on aarch64.
#include "fused/fused_road.h"

#if defined(__x86_64__) || defined(_M_X64)
#  define TOFKERN_ROAD_FUSED_X86 1
#  include <xmmintrin.h>

#  include "common/simd_level.h"
#elif defined(__aarch64__)
#  define TOFKERN_ROAD_FUSED_NEON 1
#endif

namespace tofkern_road_impl::fused {

bool decode_and_phase_fused(const tofkern_road_config& c) {
#if defined(TOFKERN_ROAD_FUSED_X86) || defined(TOFKERN_ROAD_FUSED_NEON)
  return c.variant == TOFKERN_ROAD_SIMD;
#else
  (void)c;
  return false;
#endif
}

void decode_and_phase(const DecodePhaseBand& band) {
#if defined(TOFKERN_ROAD_FUSED_X86)
  using Body = void (*)(const DecodePhaseBand&);
  static const Body body = tofkern::x86::pick<Body>(generic_quads_to_phase_sse41, generic_quads_to_phase_avx2,
                                                    generic_quads_to_phase_avx512);
  body(band);
#elif defined(TOFKERN_ROAD_FUSED_NEON)
  generic_quads_to_phase_neon(band);
#else
  (void)band;
#endif
}

void streaming_stores_done() {
#if defined(TOFKERN_ROAD_FUSED_X86)
  _mm_sfence();
#endif
}

}  // namespace tofkern_road_impl::fused
