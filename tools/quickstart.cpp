// Quick start: a synthetic 640x480 frame of raw quads, decoded to I and Q,
// turned into phase and confidence and then into depth, with a summary of
// what came out against the known distances.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "synthetic_quads.h"
#include "tofkern.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// 16-byte aligned storage for the simd outputs, padded to whole blocks.
template <typename T>
struct Aligned {
  std::vector<T> storage;
  T* data;
  explicit Aligned(size_t n) : storage(n + 16) {
    data = reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~uintptr_t{15});
  }
};

}  // namespace

int main() {
  const size_t width = 640, height = 480, n = width * height;
  const double range = 5.0;  // metres per full turn of phase
  const int16_t threshold = 60;

  // The scene: a wall tilted across the image, from 1.2 m on the left to 3.4 m
  // on the right; the top-left corner is too dark and a small patch saturates.
  std::vector<double> truth(n);
  std::vector<uint16_t> quads(4 * n + 8);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const size_t k = y * width + x;
      truth[k] = 1.2 + 2.2 * static_cast<double>(x) / (width - 1);
      const double theta = 2 * kPi * truth[k] / range;
      const double amplitude = (x < 64 && y < 48) ? 4.0 : 900.0 - 300.0 * static_cast<double>(y) / height;
      tofkern_encode_quad_pixel(quads.data(), n, k, amplitude, theta);
      if (x >= 300 && x < 310 && y >= 200 && y < 210) tofkern_invalidate_quad_pixel(quads.data(), n, k);
    }
  }

  Aligned<int16_t> i(n), q(n), phase(n), confidence(n);
  Aligned<float> scale(n), depth(n);
  for (size_t k = 0; k < n; ++k) scale.data[k] = static_cast<float>(range / 32768.0);

  tofkern_quads_to_i_and_q_simd(quads.data(), i.data, q.data, n);
  tofkern_i_and_q_to_phase_and_confidence_simd(i.data, q.data, phase.data, confidence.data, threshold, n);
  tofkern_phase_to_depth_float_simd(phase.data, scale.data, depth.data, n);

  size_t valid = 0, weak = 0, saturated = 0;
  double worst = 0, sum = 0;
  for (size_t k = 0; k < n; ++k) {
    if (depth.data[k] == -1.0f) {
      ++weak;
    } else if (depth.data[k] == -2.0f) {
      ++saturated;
    } else {
      ++valid;
      const double error = std::fabs(depth.data[k] - truth[k]);
      sum += error;
      if (error > worst) worst = error;
    }
  }
  std::printf("tofkern quick start: %zux%zu synthetic frame, range %.1f m\n", width, height, range);
  std::printf("  valid pixels      %zu\n", valid);
  std::printf("  weak (-1.0)       %zu\n", weak);
  std::printf("  saturated (-2.0)  %zu\n", saturated);
  std::printf("  depth error       mean %.2f mm, worst %.2f mm\n", 1000 * sum / (valid ? valid : 1), 1000 * worst);
  std::printf("  centre pixel      %.4f m (true %.4f m)\n", depth.data[n / 2 + width / 2], truth[n / 2 + width / 2]);
  return worst < 0.05 ? 0 : 1;
}
