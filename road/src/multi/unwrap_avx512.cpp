// The unwrapping's vector path on 16 lanes, AVX-512 (this file alone is
// built with -mavx512f -mavx512bw -mavx512dq -mavx512vl, without FMA). The
// same operations lane by lane as every width: the scalar bits (no estimate
// is taken). A table of at most 128 whole-turn distances (two frequencies,
// and three such as 80, 60 and 50 MHz) sits in up to eight registers and is
// permuted 32 entries at a time; a larger one is gathered.
#include <immintrin.h>

#include "multi/unwrap_lanes.h"

namespace tofkern_road_impl {
namespace {

struct WideLookup {
  using Floats = UnwrapVectors<16>::Floats;
  using Ints = UnwrapVectors<16>::Ints;
  static constexpr size_t kMost = 128;
  explicit WideLookup(const UnwrapPlan& plan) {
    for (int k = 0; k < 3; ++k) {
      const std::vector<float>& t = plan.turns_of_key[k];
      table[k] = t.data();
      quarters[k] = t.empty() || t.size() > kMost ? 0 : static_cast<int>((t.size() + 31) / 32);
      float padded[kMost] = {};
      if (quarters[k] > 0) std::memcpy(padded, t.data(), t.size() * sizeof(float));
      for (int r = 0; r < 8; ++r) registers[k][r] = _mm512_loadu_ps(padded + 16 * r);
    }
  }
  Floats operator()(int k, Ints key) const {
    const __m512i index = reinterpret_cast<__m512i>(key);
    const __m512* r = registers[k];
    switch (quarters[k]) {
      case 1:
        return reinterpret_cast<Floats>(_mm512_permutex2var_ps(r[0], index, r[1]));
      case 2:
      case 3:
      case 4: {
        // Each permute takes the index's low 5 bits; bits 5 and 6 pick the quarter.
        const __mmask16 bit5 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
        const __mmask16 bit6 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
        const __m512 first = _mm512_mask_blend_ps(bit5, _mm512_permutex2var_ps(r[0], index, r[1]),
                                                  _mm512_permutex2var_ps(r[2], index, r[3]));
        if (quarters[k] == 2) return reinterpret_cast<Floats>(first);
        const __m512 second = _mm512_mask_blend_ps(bit5, _mm512_permutex2var_ps(r[4], index, r[5]),
                                                   _mm512_permutex2var_ps(r[6], index, r[7]));
        return reinterpret_cast<Floats>(_mm512_mask_blend_ps(bit6, first, second));
      }
      default:
        // The masked form with a zero source: the same loads, no undefined source register.
        return reinterpret_cast<Floats>(_mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, index, table[k], 4));
    }
  }
  const float* table[3];
  int quarters[3];  // 32-entry quarters held in registers; 0: gathered
  __m512 registers[3][8];
};

}  // namespace

void unwrap_lanes_avx512(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                         float* weight) {
  unwrap_lanes<16, WideLookup>(plan, in, begin, end, distance, weight);
}

}  // namespace tofkern_road_impl
