// Synthetic vector fields for the parallax tests, in the library's format:
// planes X, Y, Z one after the other, each the pinhole ray of a pixel without
// distortion, (x, y, 1) / |(x, y, 1)|, times range / 32768 (float form) or
// 1000 x range truncated toward zero (int16 form). `room` elements follow the
// Z plane for the reads of the last simd block.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tofkern_test {

// The camera record: image width, height, fx, fy, cx, cy, then five
// distortion coefficients that these fields ignore.
struct Camera {
  float record[11];
  size_t width() const { return static_cast<size_t>(record[0]); }
  size_t height() const { return static_cast<size_t>(record[1]); }
};

inline Camera pinhole_camera(size_t width, size_t height, float fx, float fy, float cx, float cy) {
  return Camera{{static_cast<float>(width), static_cast<float>(height), fx, fy, cx, cy, 0, 0, 0, 0, 0}};
}

// Ray direction (x, y, 1) of pixel (c, r).
inline void ray_of(const Camera& cam, size_t c, size_t r, float& x, float& y) {
  x = (static_cast<float>(c) - cam.record[4]) / cam.record[2];
  y = (static_cast<float>(r) - cam.record[5]) / cam.record[3];
}

// Calls put(i, x, y, z) for every pixel i with its unit ray times
// range / 32768, the float field's vector.
template <typename Put>
inline void for_each_float_vector(const Camera& cam, float range, Put put) {
  for (size_t r = 0; r < cam.height(); ++r) {
    for (size_t c = 0; c < cam.width(); ++c) {
      float x, y;
      ray_of(cam, c, r, x, y);
      const float k = range / (std::sqrt(x * x + y * y + 1.0f) * 32768.0f);
      put(r * cam.width() + c, x * k, y * k, k);
    }
  }
}

inline std::vector<float> float_vector_field(const Camera& cam, float range, size_t room = 8) {
  const size_t count = cam.width() * cam.height();
  std::vector<float> field(3 * count + room, 0.0f);
  for_each_float_vector(cam, range, [&](size_t i, float x, float y, float z) {
    field[i] = x;
    field[count + i] = y;
    field[2 * count + i] = z;
  });
  return field;
}

// The same rays scaled to 1000 x range.
inline std::vector<int16_t> int16_vector_field(const Camera& cam, float range, size_t room = 8) {
  const size_t count = cam.width() * cam.height();
  std::vector<int16_t> field(3 * count + room, 0);
  // Scaled, every component stays below 32768 here.
  auto to16 = [](float v) { return static_cast<int16_t>(static_cast<int32_t>(v * 32768.0f * 1000.0f)); };
  for_each_float_vector(cam, range, [&](size_t i, float x, float y, float z) {
    field[i] = to16(x);
    field[count + i] = to16(y);
    field[2 * count + i] = to16(z);
  });
  return field;
}

}  // namespace tofkern_test
