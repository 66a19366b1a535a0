// Exported names of depth-to-UV registration: forwarding only.
#include "registration/registration.h"
#include "tofkern.h"

namespace reg = tofkern::registration;

extern "C" {

// Gives C callers four unmangled entry points into the C++ registration functions, one for each
// pairing of a depth type, float or int16, with a scalar or simd body. Arguments pass straight
// through with no check on pointers or sizes, so a null pointer or a zero width reaches the reg
// function as given. No state is kept here between calls, and uv is the one parameter not declared
// const behind its pointer.
TOFKERN_API void tofkern_depth_float_to_uv_float_scalar(const float* depth, const float* directions, float* uv,
                                                        const tofkern_extrinsics* extrinsics,
                                                        const tofkern_intrinsics* intrinsics, uint64_t width,
                                                        uint64_t height) {
  // width and height share a type, so swapping them here would still compile; the same holds for
  // depth and directions in the float pair.
  reg::depth_float_to_uv_float_scalar(depth, directions, uv, extrinsics, intrinsics, width, height);
}
TOFKERN_API void tofkern_depth_float_to_uv_float_simd(const float* depth, const float* directions, float* uv,
                                                      const tofkern_extrinsics* extrinsics,
                                                      const tofkern_intrinsics* intrinsics, uint64_t width,
                                                      uint64_t height) {
  reg::depth_float_to_uv_float_simd(depth, directions, uv, extrinsics, intrinsics, width, height);
}
// C linkage rules out overloading on the depth pointer, so the element type has to be part of the
// name.
TOFKERN_API void tofkern_depth_int16_to_uv_float_scalar(const int16_t* depth, const float* directions, float* uv,
                                                        const tofkern_extrinsics* extrinsics,
                                                        const tofkern_intrinsics* intrinsics, uint64_t width,
                                                        uint64_t height) {
  reg::depth_int16_to_uv_float_scalar(depth, directions, uv, extrinsics, intrinsics, width, height);
}
TOFKERN_API void tofkern_depth_int16_to_uv_float_simd(const int16_t* depth, const float* directions, float* uv,
                                                      const tofkern_extrinsics* extrinsics,
                                                      const tofkern_intrinsics* intrinsics, uint64_t width,
                                                      uint64_t height) {
  reg::depth_int16_to_uv_float_simd(depth, directions, uv, extrinsics, intrinsics, width, height);
}

}  // extern "C"
