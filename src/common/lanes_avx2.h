// Stores shared by the AVX2 and AVX-512 bodies: a streaming store where the
// address allows it, an unaligned one elsewhere (a second output need not
// share the first one's alignment). Included by *_avx2.cpp and *_avx512.cpp
// only.
#pragma once

#include <immintrin.h>

#include <cstdint>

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

}  // namespace tofkern::x86
