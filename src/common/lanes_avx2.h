// The 256-bit pieces the AVX2 and AVX-512 bodies share: loads, a streaming
// store where the address allows it and an unaligned one elsewhere (a second
// output need not share the first one's alignment), and the sample codes of
// common/encodings.h in all sixteen 16-bit lanes. Included by *_avx2.cpp and
// *_avx512.cpp only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/encodings.h"

namespace tofkern::x86 {

inline void stream_or_store(void* p, __m256i v) {
  if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {
    _mm256_stream_si256(static_cast<__m256i*>(p), v);
  } else {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
  }
}
inline void stream_or_store(float* p, __m256 v) {
  if ((reinterpret_cast<uintptr_t>(p) & 31) == 0) {
    _mm256_stream_ps(p, v);
  } else {
    _mm256_storeu_ps(p, v);
  }
}
inline __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

inline __m256i iq_saturated_lanes_256() { return _mm256_set1_epi16(kIqSaturated); }
inline __m256i iq_sentinel_lanes_256() { return _mm256_set1_epi16(kIqSentinel); }
inline __m256i phase_mask_lanes_256() { return _mm256_set1_epi16(kPhaseMask); }
inline __m256i phase_weak_lanes_256() { return _mm256_set1_epi16(kPhaseWeak); }
inline __m256i phase_saturated_lanes_256() { return _mm256_set1_epi16(kPhaseSaturated); }
inline __m256i phase_invalid_lanes_256() { return _mm256_set1_epi16(kPhaseInvalid); }
inline __m256i phase_sentinel_lanes_256() { return _mm256_set1_epi16(kPhaseSentinel); }
inline __m256i highest_passing_code_lanes_256() { return _mm256_set1_epi16(kHighestPassingCode); }

}  // namespace tofkern::x86
