/*
 * Filters a distance plane in two independent passes, one across neighbouring pixels and one
 * across frames. Both let code pixels through unchanged. The second keeps its state in the
 * caller's mean and live arrays, which must persist between frames.
 */
#include "depth_filters.h"

#include "unwrap.h"

namespace tofkern_road_impl {

void mark_flying_pixels(const float* distance, float* out, uint64_t width, uint64_t height, uint64_t row_begin,
                        uint64_t row_end, float a, float b, uint32_t m) {
  for (uint64_t y = row_begin; y < row_end; ++y) {
    const uint64_t y0 = y == 0 ? 0 : y - 1, y1 = y + 1 < height ? y + 1 : y;
    for (uint64_t x = 0; x < width; ++x) {
      const uint64_t i = y * width + x;
      const float d = distance[i];
      if (is_distance_code(d)) {
        out[i] = d;
        continue;
      }
      const uint64_t x0 = x == 0 ? 0 : x - 1, x1 = x + 1 < width ? x + 1 : x;
      const float bd = b * d;
      const float threshold = bd > a ? bd : a;
      uint32_t inside = 0, differing = 0;
      for (uint64_t ny = y0; ny <= y1; ++ny)
        for (uint64_t nx = x0; nx <= x1; ++nx) {
          if (ny == y && nx == x) continue;
          // Counted before the code test, so neighbours without a distance still raise the number
          // needed.
          ++inside;
          const float n = distance[ny * width + nx];
          if (is_distance_code(n)) continue;
          const float diff = n > d ? n - d : d - n;
          differing += diff > threshold;
        }
      // Rounds up: m = 5 at a corner with 3 neighbours needs (15 + 7) / 8 = 2. Without the test
      // for needed > 0, m = 0 would mark every valid pixel.
      const uint32_t needed = (m * inside + 7) / 8;
      out[i] = needed > 0 && differing >= needed ? kFlyingFloat : d;
    }
  }
}

void smooth_over_time(float* distance, const float* weight, float* mean, uint8_t* live, uint64_t begin, uint64_t end,
                      float alpha, float k, float noise) {
  const float limit = (k * noise) * (k * noise);
  for (uint64_t i = begin; i < end; ++i) {
    const float d = distance[i];
    // The stale mean may stay, since a cleared live forces a restart.
    if (is_distance_code(d) || !(weight[i] > 0.f)) {
      live[i] = 0;
      continue;
    }
    const float step = d - mean[i];
    if (!live[i] || (step * step) * weight[i] > limit) {
      mean[i] = d;
      live[i] = 1;
    } else {
      mean[i] = mean[i] + alpha * step;
    }
    distance[i] = mean[i];
  }
}

}  // namespace tofkern_road_impl
