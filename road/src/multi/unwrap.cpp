#include "unwrap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tofkern_road_impl {

namespace {

constexpr int kMostTurns = 127;  // turns of one frequency within the combined range: a wrap count fits int8

bool whole_positive(double f) { return std::isfinite(f) && f >= 1.0 && f <= 1e12 && f == std::floor(f); }

}  // namespace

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
  int64_t g = f[0];
  for (int k = 1; k < count; ++k) g = std::gcd(g, f[k]);
  int m[3] = {};
  for (int k = 0; k < count; ++k) {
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
  p.ambiguous_beyond = 0.5f - ambiguity_margin;
  p.max_disagreement = max_disagreement;
  p.unambiguous = kSpeedOfLight / (2.0 * static_cast<double>(g));
  double limit = 1.0;  // of the combined range, as a share t = distance / unambiguous
  p.farthest = std::numeric_limits<float>::infinity();
  if (max_distance > 0.f && max_distance < p.unambiguous) {
    limit = max_distance / p.unambiguous;
    p.farthest = max_distance;
  }
  p.unambiguous *= limit;

  int size = 1;
  for (int j = 1; j < count; ++j) {
    const int h = std::gcd(m[0], m[j]);
    p.a[j] = m[0] / h;
    p.b[j] = m[j] / h;
    p.stride[j] = size;
    size *= p.a[j] + p.b[j] + 1;  // rounded differences -b .. a
  }
  p.wraps_of_key.assign(static_cast<size_t>(size), int8_t{-1});

  // Between two consecutive wraps of any frequency every wrap count is
  // constant: one noise-free point per interval fills the table.
  std::vector<double> breaks{0.0, limit};
  for (int k = 0; k < count; ++k)
    for (int n = 1; n < m[k]; ++n)
      if (static_cast<double>(n) / m[k] < limit) breaks.push_back(static_cast<double>(n) / m[k]);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  for (size_t i = 0; i + 1 < breaks.size(); ++i) {
    const double t = 0.5 * (breaks[i] + breaks[i + 1]);
    int n[3];
    for (int k = 0; k < count; ++k) n[k] = static_cast<int>(std::floor(m[k] * t));
    int key = 0;
    for (int j = 1; j < count; ++j) key += (p.b[j] * n[0] - p.a[j] * n[j] + p.b[j]) * p.stride[j];
    int8_t& slot = p.wraps_of_key[static_cast<size_t>(key)];
    if (slot >= 0 && slot != n[0])
      return "frequencies: two distances within the range give the same phase differences";
    slot = static_cast<int8_t>(n[0]);
  }
  *plan = std::move(p);
  return {};
}

// One pixel; the vector path below repeats these operations lane by lane in
// the same order, so both give the same bits.
static inline void unwrap_pixel(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t i, float* distance,
                                float* weight) {
  const int count = plan.count;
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
  int key = 0, rounded[3] = {};
  for (int j = 1; j < count; ++j) {
    // Exact: at most 7 integer and 15 fraction bits.
    const float e = static_cast<float>(plan.a[j]) * phi[j] - static_cast<float>(plan.b[j]) * phi[0];
    const float kf = std::floor(e + 0.5f);
    const float r = e - kf;
    failed |= r > plan.ambiguous_beyond || r < -plan.ambiguous_beyond;
    rounded[j] = static_cast<int>(kf);
    key += (rounded[j] + plan.b[j]) * plan.stride[j];
  }
  const int n0 = plan.wraps_of_key[static_cast<size_t>(key)];
  failed |= n0 < 0;
  float d[3] = {}, w[3] = {};
  for (int k = 0; k < count; ++k) {
    const int n = k == 0 ? n0 : (plan.b[k] * n0 - rounded[k]) / plan.a[k];
    d[k] = (static_cast<float>(n) + phi[k]) * plan.range[k];
    const int32_t c = std::max<int32_t>(in.confidence[k][i], 1);
    const float cf = static_cast<float>(c);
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
  failed |= worst > plan.max_disagreement || mean > plan.farthest;
  distance[i] = failed ? kUnwrapFailedFloat : mean;
  weight[i] = failed ? 0.f : wsum;
}

void unwrap_scalar(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight) {
  for (uint64_t i = begin; i < end; ++i) unwrap_pixel(plan, in, i, distance, weight);
}

namespace {

// Eight lanes in two 16-byte halves on every target (the library's baseline
// has no wider registers); GCC's vector types keep the arithmetic portable.
#pragma GCC diagnostic ignored "-Wpsabi"
constexpr int kLanes = 8;
typedef float Floats __attribute__((vector_size(4 * kLanes)));
typedef int32_t Ints __attribute__((vector_size(4 * kLanes)));

Floats splat(float v) { return Floats{} + v; }
Ints splat(int32_t v) { return Ints{} + v; }

}  // namespace

void unwrap_vector(const UnwrapPlan& plan, const UnwrapInput& in, uint64_t begin, uint64_t end, float* distance,
                   float* weight) {
  const int count = plan.count;
  uint64_t i = begin;
  for (; i + kLanes <= end; i += kLanes) {
    Ints phase[3], conf[3];
    Ints coded = splat(0);
    for (int k = 0; k < count; ++k) {
      for (int l = 0; l < kLanes; ++l) {
        phase[k][l] = in.phase[k][i + l];
        conf[k][l] = in.confidence[k][i + l];
      }
      coded |= phase[k] < 0;
    }
    // Coded lanes compute on phase 0 (their result is replaced below), so
    // every table index stays inside the table.
    Floats phi[3];
    for (int k = 0; k < count; ++k)
      phi[k] = __builtin_convertvector(coded ? splat(0) : phase[k], Floats) * splat(1.f / 32768.f);
    Ints failed = splat(0), key = splat(0), rounded[3] = {};
    for (int j = 1; j < count; ++j) {
      const Floats e = splat(static_cast<float>(plan.a[j])) * phi[j] - splat(static_cast<float>(plan.b[j])) * phi[0];
      // floor(e + 0.5) for |e| < 128: truncation of a positive, exact sum.
      rounded[j] = __builtin_convertvector(e + splat(128.5f), Ints) - 128;
      const Floats r = e - __builtin_convertvector(rounded[j], Floats);
      failed |= (r > splat(plan.ambiguous_beyond)) | (r < splat(-plan.ambiguous_beyond));
      key += (rounded[j] + plan.b[j]) * plan.stride[j];
    }
    Ints n0;
    for (int l = 0; l < kLanes; ++l) n0[l] = plan.wraps_of_key[static_cast<size_t>(key[l])];
    failed |= n0 < 0;
    Floats d[3], w[3];
    for (int k = 0; k < count; ++k) {
      const Ints n = k == 0 ? n0 : (plan.b[k] * n0 - rounded[k]) / plan.a[k];
      d[k] = (__builtin_convertvector(n, Floats) + phi[k]) * splat(plan.range[k]);
      const Floats cf = __builtin_convertvector(conf[k] < 1 ? splat(1) : conf[k], Floats);
      w[k] = (cf * cf) * splat(plan.inverse_range_squared[k]);
    }
    Floats wsum = w[0] + w[1];
    Floats dsum = w[0] * d[0] + w[1] * d[1];
    if (count == 3) {
      wsum = wsum + w[2];
      dsum = dsum + w[2] * d[2];
    }
    const Floats mean = dsum / wsum;
    Floats worst = splat(0.f);
    for (int k = 0; k < count; ++k) {
      Floats diff = d[k] - mean;
      diff = diff < splat(0.f) ? -diff : diff;
      worst = diff > worst ? diff : worst;
    }
    failed |= (worst > splat(plan.max_disagreement)) | (mean > splat(plan.farthest));
    for (int l = 0; l < kLanes; ++l) {
      if (coded[l]) {
        // The first code in frequency order, as the scalar rule takes it.
        int16_t p = 0;
        for (int k = 0; k < count; ++k)
          if (phase[k][l] < 0) {
            p = static_cast<int16_t>(phase[k][l]);
            break;
          }
        distance[i + l] = float_code_of_phase(p);
        weight[i + l] = 0.f;
      } else {
        distance[i + l] = failed[l] ? kUnwrapFailedFloat : mean[l];
        weight[i + l] = failed[l] ? 0.f : wsum[l];
      }
    }
  }
  unwrap_scalar(plan, in, i, end, distance, weight);
}

}  // namespace tofkern_road_impl
