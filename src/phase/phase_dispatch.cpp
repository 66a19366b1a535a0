// The _simd exports of the phase stage on x86-64: the body of the level chosen
// at first use.
#include "common/simd_level.h"
#include "phase/phase.h"
#include "phase/phase_levels.h"

namespace tofkern::phase {

TOFKERN_PHASE_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::phase
