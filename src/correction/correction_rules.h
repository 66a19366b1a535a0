// One pixel of each phase correction, the scalar rules: the scalar exports
// are loops over these, and the road's scalar pass chains them pixel by
// pixel. Codes (-32768..-32762) pass every correction; the offset passes
// every negative value.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/conversions.h"
#include "common/encodings.h"

namespace tofkern::correction {

// The four-term cyclic error model with the library's sine and cosine: the
// error repeats twice and four times per turn, so the correction is a sum of
// the second and fourth harmonics of the phase itself. The negative values
// above the codes are corrected like phases and come out wrapped into one turn.
inline int16_t cyclic_model_corrected(int16_t p, const float* coefficients) {
  if (passes_corrections(p)) return p;
  const float c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2], c3 = coefficients[3];
  const float phi = static_cast<float>(p) * kRadiansPerCount;
  const float a = phi + phi;
  const float b = phi * 4.0f;
  float s = std::sin(a) * c1;
  s = s + std::cos(a) * c0;
  s = s + std::cos(b) * c2;
  s = s + std::sin(b) * c3;
  // roundf gives an integral float; the conversion takes whatever lies
  // outside the 32-bit range to the most negative integer.
  const int32_t d = truncate_to_int32(std::round(s * kCountsPerRadian));
  return static_cast<int16_t>((static_cast<uint32_t>(p) + static_cast<uint32_t>(d)) &
                              static_cast<uint32_t>(kPhaseMask));
}

// A cyclic error table: the index of a sample is its bits with the sign
// flipped; codes pass only because the table maps them to themselves.
inline int16_t cyclic_table_corrected(int16_t p, const int16_t* table) {
  return table[static_cast<uint16_t>(p) ^ 0x8000u];
}

inline int16_t offset_corrected(int16_t p, int16_t offset) {
  return p >= 0 ? static_cast<int16_t>((static_cast<int32_t>(p) + offset) & kPhaseMask) : p;
}

// The gradient map's value at the pixel added to its phase; the negative
// values above the codes are corrected like phases.
inline int16_t gradient_corrected(int16_t p, int16_t map) {
  return !passes_corrections(p) ? static_cast<int16_t>((static_cast<int32_t>(p) + map) & kPhaseMask) : p;
}

}  // namespace tofkern::correction
