// Float-to-integer conversions and the square root with the results the
// library specifies on every processor: truncation toward zero, and the most
// negative 32-bit integer for NaN and every value outside the int32 range
// (what x86 conversions give; a plain cast would be undefined there).
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#  include <emmintrin.h>
#  define TOFKERN_X86_CONVERSIONS 1
#endif

namespace tofkern {

inline int32_t truncate_to_int32(float x) {
#if defined(TOFKERN_X86_CONVERSIONS)
  return _mm_cvttss_si32(_mm_set_ss(x));
#else
  // False for NaN; -2^31 itself gives the most negative integer either way.
  return std::fabs(x) < 2147483648.0f ? static_cast<int32_t>(x) : INT32_MIN;
#endif
}

// Correctly rounded single-precision square root.
inline float square_root(float x) {
#if defined(TOFKERN_X86_CONVERSIONS)
  return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
#else
  return std::sqrt(x);
#endif
}

}  // namespace tofkern
