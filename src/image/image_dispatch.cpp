// The _simd export of the image utilities on x86-64: the body of the level
// chosen at first use.
#include "common/simd_level.h"
#include "image/image.h"
#include "image/image_levels.h"

namespace tofkern::image {

TOFKERN_IMAGE_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::image
