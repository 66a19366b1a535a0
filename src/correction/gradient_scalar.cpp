// Gradient distortion: a phase error that varies across the sensor, not with
// the phase. The map evaluates a degree-five polynomial in normalised pixel
// coordinates (centred, unit standard deviation over the grid) once per
// calibration; the correction adds the map to every valid phase.
#include <cmath>

#include "common/conversions.h"
#include "common/encodings.h"
#include "correction/correction.h"
#include "correction/correction_rules.h"

namespace tofkern::correction {

void gradient_distortion_correction_map_scalar(const float* coefficients, int16_t* map, uint64_t width,
                                               uint64_t height) {
  const float* c = coefficients;
  const float centre_x = static_cast<float>(width - 1) * 0.5f;
  const float centre_y = static_cast<float>(height - 1) * 0.5f;
  // One column or row makes these infinite and every coordinate NaN, which
  // converts to the most negative integer: its low 16 bits give a zero map.
  const float scale_x = std::sqrt(12.0f / static_cast<float>(width * width - 1));
  const float scale_y = std::sqrt(12.0f / static_cast<float>(height * height - 1));
  for (uint64_t r = 0; r < height; ++r) {
    const float y = (static_cast<float>(r) - centre_y) * scale_y;
    const float y2 = y * y, y3 = y2 * y, y4 = y2 * y2, y5 = y3 * y2;
    int16_t* row = map + r * width;
    for (uint64_t col = 0; col < width; ++col) {
      const float x = (static_cast<float>(col) - centre_x) * scale_x;
      const float x2 = x * x, x3 = x2 * x, x4 = x2 * x2, x5 = x3 * x2;
      float s = (x * c[1] + c[0]) + y * c[2];
      s = s + x2 * c[3];
      s = s + (x * c[4]) * y;
      s = s + y2 * c[5];
      s = s + x3 * c[6];
      s = s + (x2 * c[7]) * y;
      s = s + (x * c[8]) * y2;
      s = s + y3 * c[9];
      s = s + x4 * c[10];
      s = s + (x3 * c[11]) * y;
      s = s + (x2 * c[12]) * y2;
      s = s + (x * c[13]) * y3;
      s = s + y4 * c[14];
      s = s + x5 * c[15];
      s = s + (x4 * c[16]) * y;
      s = s + (x3 * c[17]) * y2;
      s = s + (x2 * c[18]) * y3;
      s = s + (x * c[19]) * y4;
      s = s + y5 * c[20];
      const float v = s * kCountsPerRadian;
      const float rounded = v > 0.0f ? v + 0.5f : v - 0.5f;  // halves away from zero
      row[col] = static_cast<int16_t>(static_cast<uint16_t>(truncate_to_int32(rounded)));
    }
  }
}

void gradient_distortion_correction_scalar(const int16_t* phase, const int16_t* map, int16_t* corrected_phase,
                                           uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) corrected_phase[k] = gradient_corrected(phase[k], map[k]);
}

}  // namespace tofkern::correction
