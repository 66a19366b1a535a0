// The 512-bit forms of the stores of lanes_avx2.h. Included by *_avx512.cpp
// only.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/lanes_avx2.h"

namespace tofkern::x86 {

inline void stream_or_store(void* p, __m512i v) {
  if ((reinterpret_cast<uintptr_t>(p) & 63) == 0) {
    _mm512_stream_si512(static_cast<__m512i*>(p), v);
  } else {
    _mm512_storeu_si512(p, v);
  }
}
inline void stream_or_store(float* p, __m512 v) {
  if ((reinterpret_cast<uintptr_t>(p) & 63) == 0) {
    _mm512_stream_ps(p, v);
  } else {
    _mm512_storeu_ps(p, v);
  }
}
inline __m512i load512(const void* p) { return _mm512_loadu_si512(p); }

}  // namespace tofkern::x86
