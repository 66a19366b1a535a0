// Exported names of phase to depth and point clouds: forwarding only.
#include "tofkern.h"
#include "pointcloud/pointcloud.h"

namespace pc = tofkern::pointcloud;

extern "C" {

// Offers phase to depth in a float and an int16 form, each as a scalar and a simd entry point with
// matching parameters, and hands the arguments on unchecked.
TOFKERN_API void tofkern_phase_to_depth_float_scalar(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  pc::phase_to_depth_float_scalar(phase, scale, depth, count);
}
TOFKERN_API void tofkern_phase_to_depth_float_simd(const int16_t* phase, const float* scale, float* depth, uint64_t count) {
  pc::phase_to_depth_float_simd(phase, scale, depth, count);
}
TOFKERN_API void tofkern_phase_to_depth_int16_scalar(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  // Unlike in the float pair, phase and scale are both const int16_t pointers here, so the
  // compiler will not catch them trading places.
  pc::phase_to_depth_int16_scalar(phase, scale, depth, count);
}
TOFKERN_API void tofkern_phase_to_depth_int16_simd(const int16_t* phase, const int16_t* scale, int16_t* depth, uint64_t count) {
  pc::phase_to_depth_int16_simd(phase, scale, depth, count);
}

}  // extern "C"
