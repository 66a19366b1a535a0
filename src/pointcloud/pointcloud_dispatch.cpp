// The _simd exports of the depth stage on x86-64: the body of the level chosen
// at first use.
#include "common/simd_level.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloud_levels.h"

namespace tofkern::pointcloud {

TOFKERN_POINTCLOUD_LEVEL_ROUTINES(TOFKERN_DEFINE_LEVEL_DISPATCH)

}  // namespace tofkern::pointcloud
