// AVX-512 depth to UV: the SSE4.1 body's single-precision operations on
// sixteen pixels a step (exact division, no estimate: every width gives the
// same bits). A rest of 4, 8 or 12 pixels (float depth comes in blocks of 4,
// int16 depth in blocks of 8) runs in one step whose loads and stores are
// masked to it, so nothing past the padded count is read or written; whole
// steps load unmasked (masked loads from memory cost as much as the step).
#include <immintrin.h>

#include <cfloat>

#include "common/blocks.h"
#include "common/lanes_avx512.h"
#include "common/level_avx512.h"
#include "registration/registration.h"
#include "registration/registration_levels.h"
#include "registration/uv_block.h"

namespace tofkern::registration {
namespace {

using L = level::Avx512;

struct Pairs {
  __m512 first, second;  // (u, v) of pixels 0..7, then 8..15
};

inline Pairs project16(const UvTarget<L>& t, __m512 d, __m512 dx, __m512 dy, __m512 dz, __mmask16 depth_invalid) {
  const UvLanes<L> uv = uv_project<L>(t, d, dx, dy, dz, depth_invalid);
  // (u, v) pairs of pixels 0..7 and 8..15 in order.
  const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i second = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  return {_mm512_permutex2var_ps(uv.u, first, uv.v), _mm512_permutex2var_ps(uv.u, second, uv.v)};
}

// Lanes where a NaN comes in with a depth or a factor: their blocks go to the
// SSE4.1 loop, which decides which of two meeting NaNs is kept (a NaN the
// arithmetic creates from finite values or infinities is the same default NaN
// everywhere, so only NaN inputs need it).
inline bool holds_nan(__m512 a, __m512 b, __m512 c, __m512 d) {
  return (_mm512_cmp_ps_mask(a, b, _CMP_UNORD_Q) | _mm512_cmp_ps_mask(c, d, _CMP_UNORD_Q)) != 0;
}

}  // namespace

void depth_float_to_uv_float_avx512(const float* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height) {
  if (uv_records_hold_nan(extrinsics, intrinsics))
    return depth_float_to_uv_float_sse41(depth, directions, uv, extrinsics, intrinsics, width, height);
  const uint64_t count = width * height;
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const uint64_t padded = whole_blocks(count, 4) * 4;
  const float* xs = directions;
  const float* ys = directions + count;
  const float* zs = directions + 2 * count;
  uint64_t k = 0;
  for (; k + 16 <= padded; k += 16) {
    const __m512 d = _mm512_loadu_ps(depth + k);
    const __m512 dx = _mm512_loadu_ps(xs + k), dy = _mm512_loadu_ps(ys + k), dz = _mm512_loadu_ps(zs + k);
    if (holds_nan(d, dx, dy, dz)) {
      uv_float_groups_sse41(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, 4);
      continue;
    }
    const Pairs p = project16(t, d, dx, dy, dz, _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_LT_OS));
    x86::stream_or_store(uv + 2 * k, p.first);
    x86::stream_or_store(uv + 2 * k + 16, p.second);
  }
  for (; k < padded; k += 16) {
    const uint64_t rest = padded - k < 16 ? padded - k : 16;
    const __mmask16 lanes = static_cast<__mmask16>((uint32_t{1} << rest) - 1);
    const __m512 d = _mm512_maskz_loadu_ps(lanes, depth + k);
    const __m512 dx = _mm512_maskz_loadu_ps(lanes, xs + k), dy = _mm512_maskz_loadu_ps(lanes, ys + k),
                 dz = _mm512_maskz_loadu_ps(lanes, zs + k);
    if (holds_nan(d, dx, dy, dz)) {
      uv_float_groups_sse41(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, rest / 4);
      continue;
    }
    const Pairs p = project16(t, d, dx, dy, dz, _mm512_cmp_ps_mask(d, _mm512_setzero_ps(), _CMP_LT_OS));
    if (rest == 16) {
      x86::stream_or_store(uv + 2 * k, p.first);
      x86::stream_or_store(uv + 2 * k + 16, p.second);
    } else {
      // 2 x rest floats of pairs: the first vector up to 16 of them, the second the others.
      const uint32_t floats = static_cast<uint32_t>(2 * rest);
      _mm512_mask_storeu_ps(uv + 2 * k, static_cast<__mmask16>(floats >= 16 ? 0xFFFF : (1u << floats) - 1), p.first);
      if (floats > 16)
        _mm512_mask_storeu_ps(uv + 2 * k + 16, static_cast<__mmask16>((1u << (floats - 16)) - 1), p.second);
    }
  }
}

void depth_int16_to_uv_float_avx512(const int16_t* depth, const float* directions, float* uv,
                                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics,
                                    uint64_t width, uint64_t height) {
  if (uv_records_hold_nan(extrinsics, intrinsics))
    return depth_int16_to_uv_float_sse41(depth, directions, uv, extrinsics, intrinsics, width, height);
  const uint64_t count = width * height;
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const __m512 millis = _mm512_set1_ps(0.001f);
  const __m512i limit = _mm512_set1_epi32(32000);
  const uint64_t padded = whole_blocks(count, 8) * 8;
  const float* xs = directions;
  const float* ys = directions + count;
  const float* zs = directions + 2 * count;
  for (uint64_t k = 0; k < padded; k += 16) {
    const bool whole = padded - k >= 16;
    // Whole steps load unmasked: masked loads run far slower from memory here.
    const __mmask16 lanes = whole ? 0xFFFF : 0x00FF;
    const __m512 dx = whole ? _mm512_loadu_ps(xs + k) : _mm512_maskz_loadu_ps(lanes, xs + k);
    const __m512 dy = whole ? _mm512_loadu_ps(ys + k) : _mm512_maskz_loadu_ps(lanes, ys + k);
    const __m512 dz = whole ? _mm512_loadu_ps(zs + k) : _mm512_maskz_loadu_ps(lanes, zs + k);
    if (holds_nan(dx, dy, dz, dz)) {  // an int16 depth is never NaN
      uv_int16_blocks_sse41(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, whole ? 2 : 1);
      continue;
    }
    const __m256i samples = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(depth + k))
                                  : _mm256_maskz_loadu_epi16(lanes, depth + k);
    // Values as signed, validity as unsigned: above 32000 is a code or negative.
    const __m512 d = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(samples)), millis);
    const __mmask16 bad = _mm512_cmpgt_epi32_mask(_mm512_cvtepu16_epi32(samples), limit);
    const Pairs p = project16(t, d, dx, dy, dz, bad);
    x86::stream_or_store(uv + 2 * k, p.first);
    if (whole) x86::stream_or_store(uv + 2 * k + 16, p.second);
  }
}

}  // namespace tofkern::registration
