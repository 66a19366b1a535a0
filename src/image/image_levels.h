// The x86-64 bodies behind the _simd export of image.h, one per level; the
// dispatcher (image_dispatch.cpp) picks one at first use.
#pragma once

#include <cstdint>

#include "common/level_list.h"

// The routines with bodies per level: name, highest level with a body of its
// own, parameters, arguments (common/level_list.h).
#define TOFKERN_IMAGE_LEVEL_ROUTINES(X)                                                          \
  X(mirror_16bpp, AVX512, (const uint16_t* src, uint16_t* dst, uint64_t width, uint64_t height), \
    (src, dst, width, height))

namespace tofkern::image {

TOFKERN_IMAGE_LEVEL_ROUTINES(TOFKERN_DECLARE_LEVEL_BODIES)

}  // namespace tofkern::image
