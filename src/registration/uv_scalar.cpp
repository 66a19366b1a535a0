// Depth to UV, one pixel after another. The point d x (X, Y, Z) + t is divided
// by its Z, distorted by the second camera's Brown-Conrady model and scaled to
// [0, 1) by that camera's image size; anything outside, or an invalid depth,
// gets the invalid UV. NaN fails every test and passes through as NaN.
#include <cfloat>

#include "registration/registration.h"

namespace tofkern::registration {
namespace {

constexpr float kInvalidUv = -FLT_MAX;  // bits 0xFF7FFFFF

// Per-call constants: the translation and the second camera's record.
struct Target {
  float tx, ty, tz;
  float fx, fy, cx, cy, k1, k2, k3, p1, p2;
  float inv_width, inv_height;
};

Target target_of(const tofkern_extrinsics* ex, const tofkern_intrinsics* in) {
  return {ex->translation[0],
          ex->translation[1],
          ex->translation[2],
          in->fx,
          in->fy,
          in->cx,
          in->cy,
          in->k1,
          in->k2,
          in->k3,
          in->p1,
          in->p2,
          1.0f / in->image_width,
          1.0f / in->image_height};
}

inline void project(const Target& t, float d, float dx, float dy, float dz, bool depth_invalid, float* pair) {
  const float w = 1.0f / (d * dz + t.tz);
  const float x = (d * dx + t.tx) * w;
  const float y = (d * dy + t.ty) * w;
  const float r2 = y * y + x * x;
  const float radial = ((r2 * t.k3 + t.k2) * r2 + t.k1) * r2 + 1.0f;
  const float two_xy = (x + x) * y;
  const float xx = x * x;
  const float yy = y * y;
  const float xd = (radial * x + two_xy * t.p1) + ((xx + xx) + r2) * t.p2;
  const float yd = (radial * y + two_xy * t.p2) + ((yy + yy) + r2) * t.p1;
  const float u = (xd * t.fx + t.cx) * t.inv_width;
  const float v = (yd * t.fy + t.cy) * t.inv_height;
  const bool invalid = depth_invalid || u < 0.0f || v < 0.0f || u >= 1.0f || v >= 1.0f;
  pair[0] = invalid ? kInvalidUv : u;
  pair[1] = invalid ? kInvalidUv : v;
}

}  // namespace

void depth_float_to_uv_float_scalar(const float* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  const Target t = target_of(extrinsics, intrinsics);
  for (uint64_t k = 0; k < count; ++k) {
    const float d = depth[k];
    project(t, d, directions[k], directions[count + k], directions[2 * count + k], d < 0.0f, uv + 2 * k);
  }
}

// Millimetres: samples above 32000 as unsigned (the depth codes 32001..32003
// and every negative sample) are invalid.
void depth_int16_to_uv_float_scalar(const int16_t* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height) {
  const uint64_t count = width * height;  // only the pixel count matters
  const Target t = target_of(extrinsics, intrinsics);
  for (uint64_t k = 0; k < count; ++k) {
    const int16_t sample = depth[k];
    const float d = static_cast<float>(sample) * 0.001f;
    project(t, d, directions[k], directions[count + k], directions[2 * count + k],
            static_cast<uint16_t>(sample) > 32000, uv + 2 * k);
  }
}

}  // namespace tofkern::registration
