// Pieces shared by both conversions of phase and confidence back to I and Q.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/conversions.h"
#include "common/encodings.h"

namespace tofkern::phase {

// I and Q of an invalid pixel: the saturation code comes back as the I/Q
// saturation code, every other code as a zero vector.
inline int16_t iq_of_invalid_phase(int16_t phase) { return phase == kPhaseSaturated ? kIqSaturated : 0; }

// The pixel loop of both conversions. A pixel's phase and confidence are read
// before its I and Q are written, so either output may be an input buffer;
// invalid phases take their fixed I and Q, and `valid_iq(phase, confidence,
// i, q)` computes the pair of a valid phase.
template <typename ValidIq>
inline void phase_and_confidence_to_iq_pixels(const int16_t* phase, const int16_t* confidence, int16_t* i, int16_t* q,
                                              uint64_t count, ValidIq valid_iq) {
  for (uint64_t k = 0; k < count; ++k) {
    const int16_t p = phase[k];
    const int16_t conf = confidence[k];
    int16_t out_i, out_q;
    if (p < 0) {
      out_i = out_q = iq_of_invalid_phase(p);
    } else {
      valid_iq(p, conf, out_i, out_q);
    }
    i[k] = out_i;
    q[k] = out_q;
  }
}

// roundf(x) truncated to 32 bits and wrapped to 16 bits, without the library
// call and without branches (the remainders of random phases would defeat any
// prediction): the truncation, stepped away from zero where the exact
// remainder is a half or more. From 2^23 on every float is whole, and NaN or a
// value past the 32-bit range truncates to the most negative integer, as
// roundf's result would; neither steps.
inline int16_t round_to_int16(float x) {
#if defined(TOFKERN_X86_CONVERSIONS)
  const __m128 value = _mm_set_ss(x);
  const __m128i toward_zero = _mm_cvttps_epi32(value);
  const __m128 rest = _mm_sub_ss(value, _mm_cvtepi32_ps(toward_zero));                       // exact below 2^23
  const __m128 magnitude = _mm_and_ps(value, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));  // sign bit cleared
  const __m128 fractional = _mm_cmplt_ss(magnitude, _mm_set_ss(8388608.0f));
  const __m128i up = _mm_castps_si128(_mm_and_ps(_mm_cmpge_ss(rest, _mm_set_ss(0.5f)), fractional));
  const __m128i down = _mm_castps_si128(_mm_and_ps(_mm_cmple_ss(rest, _mm_set_ss(-0.5f)), fractional));
  // The masks are -1 where set: subtracting `up` adds one, adding `down` takes one.
  const __m128i rounded = _mm_add_epi32(_mm_sub_epi32(toward_zero, up), down);
  return static_cast<int16_t>(_mm_cvtsi128_si32(rounded));
#else
  const int32_t toward_zero = truncate_to_int32(x);
  const float rest = x - static_cast<float>(toward_zero);  // exact below 2^23
  const bool fractional = std::fabs(x) < 8388608.0f;
  const uint32_t up = (rest >= 0.5f) & fractional;
  const uint32_t down = (rest <= -0.5f) & fractional;
  return static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(toward_zero) + up - down));
#endif
}

}  // namespace tofkern::phase
