// The unwrapping's vector path on 8 lanes, AVX2 (this file alone is built
// with -mavx2, without FMA). The same operations lane by lane as every
// width: the scalar bits. A table of at most 8 whole-turn distances (two
// frequencies such as 80 and 60 MHz) sits in one register and is permuted;
// a larger one is gathered.
#include <immintrin.h>

#include "multi/unwrap_lanes.h"

namespace tofkern_road_impl {
namespace {

struct WideLookup {
  using Floats = UnwrapVectors<8>::Floats;
  using Ints = UnwrapVectors<8>::Ints;
  explicit WideLookup(const UnwrapPlan& plan) {
    for (int k = 0; k < 3; ++k) {
      const std::vector<float>& t = plan.turns_of_key[k];
      table[k] = t.data();
      in_register[k] = !t.empty() && t.size() <= 8;
      float padded[8] = {};
      if (in_register[k]) std::memcpy(padded, t.data(), t.size() * sizeof(float));
      registers[k] = _mm256_loadu_ps(padded);
    }
  }
  Floats operator()(int k, Ints key) const {
    const __m256i index = reinterpret_cast<__m256i>(key);
    if (in_register[k]) return reinterpret_cast<Floats>(_mm256_permutevar8x32_ps(registers[k], index));
    return reinterpret_cast<Floats>(_mm256_i32gather_ps(table[k], index, 4));
  }
  const float* table[3];
  bool in_register[3];
  __m256 registers[3];
};

}  // namespace

void unwrap_lanes_avx2(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                       float* weight) {
  unwrap_lanes<8, WideLookup>(plan, in, begin, end, distance, weight);
}

}  // namespace tofkern_road_impl
