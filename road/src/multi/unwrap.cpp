#include "unwrap.h"

#include "multi/unwrap_lanes.h"

#if defined(TOFKERN_ROAD_WIDE_UNWRAP)
#  include "common/simd_level.h"
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tofkern_road_impl {

namespace {

// The bound also caps the pair factors at 7 bits; with the 15 fraction bits of a phase, their
// products fit a float's 24-bit significand.
constexpr int kMostTurns = 127;  // turns of one frequency within the combined range: a wrap count fits int8

// The upper bound keeps the conversion to int64_t exact, as a double holds whole numbers of this
// size without rounding. NaN and infinity are refused first.
bool whole_positive(double f) { return std::isfinite(f) && f >= 1.0 && f <= 1e12 && f == std::floor(f); }

}  // namespace

// Builds a local plan and moves it into *plan at the very end, so an error leaves the caller's
// plan untouched.
std::string make_unwrap_plan(const double* frequencies, const float* ranges, int count, float max_distance,
                             float ambiguity_margin, float max_disagreement, UnwrapPlan* plan) {
  if (count < 2 || count > 3) return "frequency_count must be 2 or 3";
  int64_t f[3] = {};
  for (int k = 0; k < count; ++k) {
    if (!whole_positive(frequencies[k]))
      return "frequencies[" + std::to_string(k) + "] must be a whole, positive number of hertz";
    f[k] = static_cast<int64_t>(frequencies[k]);
    for (int j = 0; j < k; ++j)
      if (f[j] == f[k]) return "frequencies[" + std::to_string(k) + "] repeats frequencies[" + std::to_string(j) + "]";
    if (!(std::isfinite(ranges[k]) && ranges[k] > 0.f))
      return "roads[" + std::to_string(k) + "].range must be positive";
  }
  // The phases repeat together at the greatest common divisor: 80 and 60 MHz share 20 MHz, so they
  // make m = 4 and 3 turns over a combined range of about 7.49 m.
  int64_t g = f[0];
  for (int k = 1; k < count; ++k) g = std::gcd(g, f[k]);
  int m[3] = {};
  for (int k = 0; k < count; ++k) {
    // Tested on the 64-bit quotient, before it is narrowed to int.
    if (f[k] / g > kMostTurns)
      return "frequencies: their greatest common divisor (" + std::to_string(g) + " Hz) is too small: frequency " +
             std::to_string(k) + " would wrap " + std::to_string(f[k] / g) + " times (at most " +
             std::to_string(kMostTurns) + ")";
    m[k] = static_cast<int>(f[k] / g);
  }
  if (!(std::isfinite(max_distance) && max_distance >= 0.f)) return "max_distance must be 0 or positive";
  if (!(std::isfinite(ambiguity_margin) && ambiguity_margin >= 0.f && ambiguity_margin <= 0.25f))
    return "ambiguity_margin must be within 0 .. 0.25 turns";
  if (!(std::isfinite(max_disagreement) && max_disagreement > 0.f)) return "max_disagreement must be positive";

  UnwrapPlan p;
  p.count = count;
  for (int k = 0; k < count; ++k) {
    p.range[k] = ranges[k];
    p.inverse_range_squared[k] = 1.f / (ranges[k] * ranges[k]);
  }
  // A rounding residual is at most half a turn; a margin of 0.05 rejects those beyond 0.45.
  p.ambiguous_beyond = 0.5f - ambiguity_margin;
  p.max_disagreement = max_disagreement;
  p.unambiguous = kSpeedOfLight / (2.0 * static_cast<double>(g));
  double limit = 1.0;  // of the combined range, as a share t = distance / unambiguous
  p.farthest = std::numeric_limits<float>::infinity();
  // A maximum at or beyond the combined range changes nothing. Below it, the table leaves out
  // farther distances: 5 m of 7.49 m gives a limit of about 0.667.
  if (max_distance > 0.f && max_distance < p.unambiguous) {
    limit = max_distance / p.unambiguous;
    p.farthest = max_distance;
  }
  p.unambiguous *= limit;

  int size = 1;
  for (int j = 1; j < count; ++j) {
    // Dividing out the common factor gives the smallest integers with a * m[j] = b * m[0], so a *
    // phi_j - b * phi_0 is a whole number without noise. For m = 4 and 3, a = 4, b = 3 and the
    // table has 8 keys.
    const int h = std::gcd(m[0], m[j]);
    p.a[j] = m[0] / h;
    p.b[j] = m[j] / h;
    p.stride[j] = size;
    size *= p.a[j] + p.b[j] + 1;  // rounded differences -b .. a
  }
  std::vector<int> wraps_of_key(static_cast<size_t>(size), -1);

  // Between two consecutive wraps of any frequency every wrap count is
  // constant: one noise-free point per interval fills the table.
  std::vector<double> breaks{0.0, limit};
  for (int k = 0; k < count; ++k)
    for (int n = 1; n < m[k]; ++n)
      if (static_cast<double>(n) / m[k] < limit) breaks.push_back(static_cast<double>(n) / m[k]);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  // The midpoint keeps clear of the wraps themselves. For m = 4 and 3, the interval 1/3 to 1/2 has
  // t = 0.4167, so n = 1 and 1, and the key is 3 * 1 - 4 * 1 + 3 = 2.
  for (size_t i = 0; i + 1 < breaks.size(); ++i) {
    const double t = 0.5 * (breaks[i] + breaks[i + 1]);
    int n[3];
    for (int k = 0; k < count; ++k) n[k] = static_cast<int>(std::floor(m[k] * t));
    int key = 0;
    for (int j = 1; j < count; ++j) key += (p.b[j] * n[0] - p.a[j] * n[j] + p.b[j]) * p.stride[j];
    int& slot = wraps_of_key[static_cast<size_t>(key)];
    // The same key with another n_0 would make the lookup ambiguous. Comparing n_0 is enough,
    // because the key and n_0 determine the other counts.
    if (slot >= 0 && slot != n[0]) return "frequencies: two distances within the range give the same phase differences";
    slot = n[0];
  }
  for (int k = 0; k < count; ++k) p.turns_of_key[k].assign(static_cast<size_t>(size), -1.f);
  for (int key = 0; key < size; ++key) {
    const int n0 = wraps_of_key[static_cast<size_t>(key)];
    if (n0 < 0) continue;
    for (int k = 0; k < count; ++k) {
      // Recovers the other counts from the key. In the example above, key 2 gives a rounded
      // difference of 2 - 3 = -1, so n_1 = (3 * 1 + 1) / 4 = 1.
      int n = n0;
      if (k > 0) {  // b_k n_0 - a_k n_k is the rounded difference of the key
        const int rounded = (key / p.stride[k]) % (p.a[k] + p.b[k] + 1) - p.b[k];
        n = (p.b[k] * n0 - rounded) / p.a[k];
      }
      p.turns_of_key[k][static_cast<size_t>(key)] = static_cast<float>(n) * p.range[k];
    }
  }
  *plan = std::move(p);
  return {};
}

// One pixel; the vector path below repeats these operations lane by lane in
// the same order, so both give the same bits.
static inline void unwrap_pixel(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t i, float* distance,
                                float* weight) {
  const int count = plan.count;
  // The first frequency with a negative phase, which is a code, decides the pixel: -32768 becomes
  // -8 and -32767 becomes -1.
  for (int k = 0; k < count; ++k) {
    const int16_t p = in.phase[k][i];
    if (p < 0) {
      distance[i] = float_code_of_phase(p);
      weight[i] = 0.f;
      return;
    }
  }
  float phi[3];
  for (int k = 0; k < count; ++k) phi[k] = static_cast<float>(in.phase[k][i]) * (1.f / 32768.f);
  bool failed = false;
  int key = 0;
  for (int j = 1; j < count; ++j) {
    // Exact: at most 7 integer and 15 fraction bits.
    const float e = static_cast<float>(plan.a[j]) * phi[j] - static_cast<float>(plan.b[j]) * phi[0];
    // Rounds to the nearest whole number. At 3 m, 80 and 60 MHz give phases of about 0.601 and
    // 0.201, so e is about -1, the key is 2, and both frequencies come out at 3 m.
    const float kf = std::floor(e + 0.5f);
    const float r = e - kf;
    failed |= r > plan.ambiguous_beyond || r < -plan.ambiguous_beyond;
    key += (static_cast<int>(kf) + plan.b[j]) * plan.stride[j];
  }
  // Catches keys that no distance within the range produces. Frequency 0 speaks for all, since the
  // entries of a key are filled together.
  failed |= plan.turns_of_key[0][static_cast<size_t>(key)] < 0.f;
  float d[3] = {}, w[3] = {};
  for (int k = 0; k < count; ++k) {
    d[k] = plan.turns_of_key[k][static_cast<size_t>(key)] + phi[k] * plan.range[k];
    // At least 1, so the sum of weights cannot be zero in the division below.
    const int32_t c = std::max<int32_t>(in.confidence[k][i], 1);
    const float cf = static_cast<float>(c);
    // A shorter range counts for more: at equal confidence, 80 MHz weighs (4/3)^2, about 1.78
    // times as much as 60 MHz.
    w[k] = (cf * cf) * plan.inverse_range_squared[k];
  }
  float wsum = w[0] + w[1];
  float dsum = w[0] * d[0] + w[1] * d[1];
  if (count == 3) {
    wsum = wsum + w[2];
    dsum = dsum + w[2] * d[2];
  }
  const float mean = dsum / wsum;
  float worst = 0.f;
  for (int k = 0; k < count; ++k) {
    float diff = d[k] - mean;
    diff = diff < 0.f ? -diff : diff;
    worst = diff > worst ? diff : worst;
  }
  // A wrong wrap count shows as estimates far apart. The second test matters only with a
  // configured maximum, as farthest is infinite otherwise.
  failed |= worst > plan.max_disagreement || mean > plan.farthest;
  distance[i] = failed ? kUnwrapFailedFloat : mean;
  weight[i] = failed ? 0.f : wsum;
}

void unwrap_scalar(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight) {
  for (uint64_t i = begin; i < end; ++i) unwrap_pixel(plan, in, i, distance, weight);
}

UnwrapLanes unwrap_lanes_here() {
  static const UnwrapLanes lanes = [] {
#if defined(TOFKERN_ROAD_WIDE_UNWRAP)
    // The core's choice (common/simd_level.h): the processor, the registers
    // the system saves and the TOFKERN_SIMD cap, the same rules as every
    // _simd export.
    switch (tofkern::x86::chosen_level()) {
      case tofkern::x86::Level::avx512:
        return UnwrapLanes::sixteen;
      case tofkern::x86::Level::avx2:
        return UnwrapLanes::eight;
      default:
        return UnwrapLanes::four;
    }
#else
    return UnwrapLanes::four;
#endif
  }();
  return lanes;
}

void unwrap_vector_lanes(UnwrapLanes lanes, const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end,
                         float* distance, float* weight) {
#if defined(TOFKERN_ROAD_WIDE_UNWRAP)
  if (lanes == UnwrapLanes::sixteen) return unwrap_lanes_avx512(plan, in, begin, end, distance, weight);
  if (lanes == UnwrapLanes::eight) return unwrap_lanes_avx2(plan, in, begin, end, distance, weight);
#endif
  (void)lanes;
  // Four lanes: the 16-byte registers of every target's baseline (SSE2,
  // Advanced SIMD).
  unwrap_lanes<4, LaneByLaneLookup<4>>(plan, in, begin, end, distance, weight);
}

void unwrap_vector(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight) {
  unwrap_vector_lanes(unwrap_lanes_here(), plan, in, begin, end, distance, weight);
}

}  // namespace tofkern_road_impl
