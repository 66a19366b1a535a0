// Configurations and raw frames for the road tests: a camera with moderate
// distortion scaled to the frame, every correction on, every output asked
// for, and raw frames of seeded random bytes (they reach every code: invalid
// and saturated samples, weak pixels, phases all round the turn).
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tofkern_road.h"

namespace tofkern_road_test {

// Every variant of the road: the guard-page tests run each of them, so a new
// variant is covered once it is listed here.
inline constexpr uint32_t kRoadVariants[] = {TOFKERN_ROAD_SIMD, TOFKERN_ROAD_SCALAR};

inline tofkern_road_config test_config(uint32_t layout, uint32_t variant, uint64_t width, uint64_t height) {
  tofkern_road_config c;
  tofkern_road_config_init(&c);
  c.layout = layout;
  c.variant = variant;
  c.width = width;
  c.height = height;
  const float w = static_cast<float>(width), h = static_cast<float>(height), f = 0.8f * w;
  c.intrinsics = {w, h, f, 1.01f * f, 0.5f * w + 0.3f, 0.5f * h - 0.7f, -0.2f, 0.06f, -0.01f, 0.0005f, -0.0004f};
  c.range = 7.5f;
  c.confidence_threshold = 300;
  c.level_scale = 3;
  c.saturation_limit = 3000;
  c.phase_offset = 1234;
  c.cyclic_model = TOFKERN_ROAD_CYCLIC_INDIRECT_12;
  const float cyclic[8] = {0.004f, -0.002f, 0.006f, 0.003f, 0.014f, -0.009f, 0.003f, 0.002f};
  std::memcpy(c.cyclic_coefficients, cyclic, sizeof cyclic);
  c.gradient = 1;
  const float gradient[6] = {0.01f, 0.02f, -0.015f, 0.004f, -0.003f, 0.002f};
  std::memcpy(c.gradient_coefficients, gradient, sizeof gradient);
  c.parallax = 1;
  c.pixel_size = 10e-6f * 640.0f / w;
  c.light_position = {0.035f, -0.01f, c.pixel_size * f};
  c.outputs = 0x7FF & ~(layout == TOFKERN_ROAD_LAYOUT_I8CP ? TOFKERN_ROAD_OUT_IQ : 0u);
  c.uv_intrinsics = {1280.0f, 720.0f, 900.0f, 905.0f, 641.5f, 359.0f, 0.05f, -0.02f, 0.0f, 0.001f, 0.0f};
  const float rotation[9] = {0.9998f, -0.0175f, 0.0f, 0.0175f, 0.9998f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(c.uv_extrinsics.rotation, rotation, sizeof rotation);
  c.uv_extrinsics.translation[0] = 0.025f;
  c.uv_extrinsics.translation[1] = -0.003f;
  return c;
}

inline std::vector<uint8_t> random_frame(uint64_t bytes, uint64_t seed) {
  std::vector<uint8_t> frame(bytes);
  std::mt19937_64 random(seed);
  for (auto& b : frame) b = static_cast<uint8_t>(random() >> 56);
  return frame;
}

}  // namespace tofkern_road_test
