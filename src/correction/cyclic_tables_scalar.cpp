// Twelve-harmonic cyclic error tables, scalar evaluation of the forward table:
// the series summed with the library's sine and cosine for every value.

#include <cmath>

#include "common/conversions.h"
#include "common/encodings.h"
#include "correction/correction.h"
#include "correction/cyclic_table_rules.h"

namespace tofkern::correction {
namespace {

void forward_table_scalar(int16_t* forward, const float* coefficients) {
  for (int32_t p = -32768; p <= 32767; ++p) {
    const float phi = static_cast<float>(p) * kRadiansPerCount;
    float s = 0.0f;
    for (int k = 1; k <= 12; ++k) {
      const float x = static_cast<float>(k) * phi;
      s = s + std::cos(x) * coefficients[2 * (k - 1)];
      s = s + std::sin(x) * coefficients[2 * (k - 1) + 1];
    }
    const int32_t v = truncate_to_int32(std::round((s + phi) * kCountsPerRadian));
    forward[p + 32768] = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
}

}  // namespace

void generate_direct_cyclic_error_12_harmonics_lut_scalar(int16_t* lut, const float* coefficients) {
  build_direct_table(lut, coefficients, forward_table_scalar);
}

void generate_indirect_cyclic_error_12_harmonics_lut_scalar(int16_t* lut, const float* coefficients) {
  build_indirect_table(lut, coefficients, forward_table_scalar);
}

}  // namespace tofkern::correction
