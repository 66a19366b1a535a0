// The _simd exports of depth-to-UV registration on x86-64: the body of the
// level chosen at first use.
#include "common/simd_level.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"

namespace tofkern::registration {

using FloatUvBody = void (*)(const float*, const float*, float*, const tofkern_extrinsics*, const tofkern_intrinsics*,
                             uint64_t, uint64_t);
using Int16UvBody = void (*)(const int16_t*, const float*, float*, const tofkern_extrinsics*, const tofkern_intrinsics*,
                             uint64_t, uint64_t);

// The level affects speed, not the intended output: the AVX bodies repeat the SSE4.1 operations
// and hand it blocks with NaN inputs.
void depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  // A function-local static is initialised once, even under concurrent first calls, so later calls
  // reuse the pointer. The three bodies share one type, so swapping two arguments would still
  // compile.
  static const FloatUvBody body = x86::pick<FloatUvBody>(&depth_float_to_uv_float_sse41, &depth_float_to_uv_float_avx2,
                                                         &depth_float_to_uv_float_avx512);
  // Nothing is checked here. The AVX bodies read both records before their pixel loop, so even an
  // empty image needs valid pointers to them.
  body(depth, directions, uv, extrinsics, intrinsics, width, height);
}

void depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                  const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                  uint64_t width, uint64_t height) {
  // This choice is separate from the float one and is made on the first int16 call.
  static const Int16UvBody body = x86::pick<Int16UvBody>(&depth_int16_to_uv_float_sse41, &depth_int16_to_uv_float_avx2,
                                                         &depth_int16_to_uv_float_avx512);
  body(depth, directions, uv, extrinsics, intrinsics, width, height);
}

}  // namespace tofkern::registration
