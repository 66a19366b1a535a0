// The phase-to-I/Q table and the conversion that reads it. Entry p holds the
// normalised cosine of phase p; the entry a quarter turn later holds its
// negated sine, so one table serves both I and Q.
#include <cmath>

#include "common/encodings.h"
#include "phase/phase.h"
#include "phase/to_iq_rules.h"

namespace tofkern::phase {
namespace {

struct TableGeometry {
  int32_t size;     // entries, one per phase count
  int32_t quarter;  // a quarter turn
  int32_t mask;     // index modulo one turn
};

// Derived from the table size on first use; the function-local static makes
// concurrent first calls wait for one initialisation.
const TableGeometry& table_geometry() {
  static const TableGeometry geometry = [] {
    const float entries = 32768.0f;
    const int32_t size = static_cast<int32_t>(entries);
    return TableGeometry{size, static_cast<int32_t>(entries / 4.0f), size - 1};
  }();
  return geometry;
}

}  // namespace

// Only the first octant is computed; the other seven follow by symmetry, so
// the table is exactly symmetric. Where two writes of one k meet (k = 0 and
// k = octant), the later one in this order stays.
void generate_phase_and_confidence_to_i_and_q_lut_scalar(float* lut) {
  const TableGeometry& g = table_geometry();
  const int32_t quarter = g.quarter, half = 2 * g.quarter, three_quarters = 3 * g.quarter;
  const int32_t octant = g.quarter / 2;
  for (int32_t k = 0; k <= octant; ++k) {
    const float theta = static_cast<float>(k) * kRadiansPerCount;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float r = 1.0f / (std::fabs(s) + std::fabs(c));
    const float a = r * c;  // normalised cosine
    const float b = r * s;  // normalised sine
    lut[k] = a;
    lut[quarter - k] = b;
    lut[quarter + k] = -b;
    lut[half - k] = -a;
    lut[half + k] = -a;
    lut[three_quarters - k] = -b;
    lut[three_quarters + k] = b;
    lut[(g.size - k) & g.mask] = a;
  }
}

void phase_and_confidence_to_i_and_q_lut(const int16_t* phase, const int16_t* confidence, const float* lut, int16_t* i,
                                         int16_t* q, uint64_t count) {
  const TableGeometry& g = table_geometry();
  // A valid phase: its two table entries, scaled by the confidence. The entry
  // a quarter turn on already carries the minus sign of Q.
  const auto valid_iq = [lut, &g](int16_t p, int16_t conf, int16_t& out_i, int16_t& out_q) {
    const float x = static_cast<float>(conf);
    out_i = round_to_int16(x * lut[p]);
    out_q = round_to_int16(x * lut[(p + g.quarter) & g.mask]);
  };
  phase_and_confidence_to_iq_pixels(phase, confidence, i, q, count, valid_iq);
}

}  // namespace tofkern::phase
