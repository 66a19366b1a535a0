// The fused road: which configurations run in one pass (fused/decode_phase.h),
// and the body of the level the processor runs, chosen once. The scalar road
// runs its own pass of the scalar rules (fused/scalar_pass.h); UV follows
// either from the float depths (band.cpp).
#pragma once

#include "fused/decode_phase.h"
#include "tofkern_road.h"

namespace tofkern_road_impl::fused {

// The simd road of every layout, on x86-64 and aarch64.
bool decode_and_phase_fused(const tofkern_road_config& c);
// The first stages of one band, at the level chosen once (every level gives
// the SSE4.1 bytes).
void decode_and_phase(const DecodePhaseBand& band);
// The passes' streaming stores are weakly ordered: each thread that ran bands
// calls this once its bands are done, before any other thread reads the frame
// (a fence after every band stalled each band on its stores, about a third of
// a 4 MP frame's time on one thread).
void streaming_stores_done();

}  // namespace tofkern_road_impl::fused
