// The _simd exports of the phase corrections on x86-64: the body of the level
// chosen at first use.
#include "common/simd_level.h"
#include "correction/correction.h"
#include "correction/correction_levels.h"

namespace tofkern::correction {

TOFKERN_CORRECTION_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::correction
