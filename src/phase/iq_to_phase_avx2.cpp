// AVX2 I and Q to phase and confidence: the SSE4.1 body's steps on sixteen
// pixels at once. The 16-bit lanes widen to 32 bits within each 128-bit half
// and pack back the same way, so pixels keep their places without a
// cross-lane shuffle; _mm256_rcp_ps gives the bits of _mm_rcp_ps.
#include <immintrin.h>

#include "common/encodings.h"
#include "common/lanes_avx2.h"
#include "common/wide_steps.h"
#include "phase/arctangent_rules.h"
#include "phase/phase.h"
#include "phase/phase_levels.h"

namespace tofkern::phase {
namespace {

// The arctangent coefficients, each repeated across eight lanes so that one pass evaluates eight
// pixels.
struct Polynomial {
  __m256 c0, c1, c2, c3, c4;
};

// Needs 0 <= min32 <= max32, so the ratio stays within one octant. Where both are 0, the estimate
// is infinity, its product with 0 is NaN, and the truncation gives 0x80000000, whose low 16 bits
// are 0.
inline __m256i octant_angle(__m256i max32, __m256i min32, const Polynomial& c) {
  const __m256 max_f = _mm256_cvtepi32_ps(max32);
  const __m256 min_f = _mm256_cvtepi32_ps(min32);
  const __m256 e = _mm256_rcp_ps(max_f);
  // One Newton-Raphson step, e * (2 - e * max), squares the relative error of the estimate before
  // min scales it. A fused step would round differently from the SSE4.1 body, which takes the
  // other pixels of the same call.
  const __m256 r = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(e, max_f)), e), min_f);
  const __m256 s = _mm256_mul_ps(r, r);
  __m256 p = _mm256_sub_ps(c.c3, _mm256_mul_ps(s, c.c4));
  p = _mm256_sub_ps(c.c2, _mm256_mul_ps(s, p));
  p = _mm256_sub_ps(c.c1, _mm256_mul_ps(s, p));
  p = _mm256_sub_ps(c.c0, _mm256_mul_ps(s, p));
  p = _mm256_mul_ps(r, p);
  return _mm256_cvttps_epi32(p);
}

}  // namespace

void i_and_q_to_phase_and_confidence_avx2(const int16_t* i, const int16_t* q, int16_t* phase, int16_t* confidence,
                                          int16_t threshold, uint64_t count) {
  static const ArctangentCoefficients coefficients = make_arctangent_coefficients();
  const Polynomial c{_mm256_set1_ps(coefficients.c0), _mm256_set1_ps(coefficients.c1), _mm256_set1_ps(coefficients.c2),
                     _mm256_set1_ps(coefficients.c3), _mm256_set1_ps(coefficients.c4)};
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i threshold16 = _mm256_set1_epi16(threshold);
  x86::for_wide_steps<16>(
      count, phase, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        i_and_q_to_phase_and_confidence_sse41(i + first, q + first, phase + first, confidence + first, threshold, n);
      },
      [&](uint64_t k) {
        // Both inputs are loaded before either store, so an output may be the same array as an
        // input.
        const __m256i in_i = x86::load256(i + k);
        const __m256i in_q = x86::load256(q + k);
        const __m256i a = _mm256_abs_epi16(in_i);
        const __m256i b_mag = _mm256_abs_epi16(in_q);
        const __m256i sentinel = _mm256_or_si256(_mm256_cmpeq_epi16(in_i, _mm256_set1_epi16(kIqSentinel)),
                                                 _mm256_cmpeq_epi16(in_q, _mm256_set1_epi16(kIqSentinel)));
        const __m256i saturated = _mm256_or_si256(_mm256_cmpeq_epi16(in_i, _mm256_set1_epi16(kIqSaturated)),
                                                  _mm256_cmpeq_epi16(in_q, _mm256_set1_epi16(kIqSaturated)));
        // The magnitude of -32768 stays 0x8000, hence the unsigned operations: 32768 + 32768
        // saturates at 65535, then drops to 32767. The clamp also keeps the signed comparison with
        // the threshold valid.
        __m256i conf = _mm256_min_epu16(_mm256_adds_epu16(a, b_mag), _mm256_set1_epi16(32767));
        conf = _mm256_andnot_si256(_mm256_or_si256(sentinel, saturated), conf);
        x86::stream_or_store(confidence + k, conf);
        const __m256i weak = _mm256_cmpgt_epi16(threshold16, conf);

        const __m256i max16 = _mm256_max_epu16(a, b_mag);
        const __m256i min16 = _mm256_min_epu16(a, b_mag);
        const __m256i b_greater = _mm256_xor_si256(_mm256_cmpeq_epi16(max16, a), _mm256_set1_epi16(-1));
        const __m256i i_negative = _mm256_cmpgt_epi16(zero, in_i);
        const __m256i q_positive = _mm256_cmpgt_epi16(in_q, zero);

        // Interleaving with zero widens without a sign, so 32768 stays positive. The low call gets
        // pixels 0-3 and 8-11, the high call 4-7 and 12-15, the order the pack below undoes.
        const __m256i t_low = octant_angle(_mm256_unpacklo_epi16(max16, zero), _mm256_unpacklo_epi16(min16, zero), c);
        const __m256i t_high = octant_angle(_mm256_unpackhi_epi16(max16, zero), _mm256_unpackhi_epi16(min16, zero), c);
        const __m256i t = _mm256_packus_epi32(_mm256_and_si256(t_low, low16), _mm256_and_si256(t_high, low16));

        // The folds work modulo 65536 and depend on their order. For I = 0, Q = 100: t = 0, u =
        // 8192, v = 8192, w = -32768 - 8192, which wraps to 24576.
        const __m256i u = _mm256_blendv_epi8(t, _mm256_sub_epi16(_mm256_set1_epi16(8192), t), b_greater);
        const __m256i v = _mm256_blendv_epi8(u, _mm256_sub_epi16(_mm256_set1_epi16(16384), u), i_negative);
        const __m256i w = _mm256_blendv_epi8(v, _mm256_sub_epi16(_mm256_set1_epi16(-32768), v), q_positive);
        __m256i out = _mm256_and_si256(w, _mm256_set1_epi16(kPhaseMask));
        // Later blends override earlier ones: a flagged pixel has confidence 0 and may also be
        // weak, yet must keep its flag's code.
        out = _mm256_blendv_epi8(out, _mm256_set1_epi16(kPhaseWeak), weak);
        out = _mm256_blendv_epi8(out, _mm256_set1_epi16(kPhaseSaturated), saturated);
        out = _mm256_blendv_epi8(out, _mm256_set1_epi16(kPhaseSentinel), sentinel);
        x86::stream_or_store(phase + k, out);
      });
}

}  // namespace tofkern::phase
