// The _simd exports of depth-to-UV registration on x86-64: the body of the
// level chosen at first use.
#include "common/simd_level.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"

namespace tofkern::registration {

TOFKERN_REGISTRATION_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::registration
