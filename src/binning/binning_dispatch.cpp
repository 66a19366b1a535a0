// The _simd export of plain binning on x86-64: the body of the level chosen at
// first use.
#include "binning/binning.h"
#include "binning/binning_levels.h"
#include "common/simd_level.h"

namespace tofkern::binning {

TOFKERN_BINNING_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::binning
