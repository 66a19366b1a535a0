// Unwrapping of two and three frequencies: noise-free distances over the
// whole combined range, wrong unwraps under noise within the bound that the
// noise predicts, ties and codes, and the two paths against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "multi/unwrap.h"

namespace tofkern_road_impl {
namespace {

struct FrequencySet {
  const char* name;
  std::vector<double> hz;
};

const FrequencySet kSets[] = {{"80_60", {80e6, 60e6}}, {"80_60_50", {80e6, 60e6, 50e6}}, {"100_20", {100e6, 20e6}}};

std::vector<float> ranges_of(const std::vector<double>& hz) {
  std::vector<float> r;
  for (double f : hz) r.push_back(static_cast<float>(kSpeedOfLight / (2 * f)));
  return r;
}

UnwrapPlan plan_for(const std::vector<double>& hz, float max_distance = 0.f, float margin = 0.05f) {
  const std::vector<float> r = ranges_of(hz);
  UnwrapPlan plan;
  const float shortest = *std::min_element(r.begin(), r.end());
  const std::string error = make_unwrap_plan(hz.data(), r.data(), static_cast<int>(hz.size()), max_distance, margin,
                                             0.1f * shortest, &plan);
  EXPECT_EQ(error, "");
  return plan;
}

// Phase planes of true distances, each frequency's phase rounded to counts,
// with Gaussian noise of `noise_turns`.
struct Frame {
  std::vector<std::vector<int16_t>> phase, confidence;
  std::vector<double> truth;
  UnwrapInput input() const {
    UnwrapInput in{};
    for (size_t k = 0; k < phase.size(); ++k) {
      in.phase[k] = phase[k].data();
      in.confidence[k] = confidence[k].data();
    }
    return in;
  }
};

Frame make_frame(const std::vector<double>& hz, const std::vector<double>& truth, double noise_turns, uint32_t seed) {
  Frame f;
  f.truth = truth;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, noise_turns);
  for (double freq : hz) {
    const double range = kSpeedOfLight / (2 * freq);
    std::vector<int16_t> p(truth.size()), c(truth.size(), 1000);
    for (size_t i = 0; i < truth.size(); ++i) {
      double turns = truth[i] / range + (noise_turns > 0 ? noise(rng) : 0.0);
      turns -= std::floor(turns);
      p[i] = static_cast<int16_t>(static_cast<int32_t>(std::lround(turns * 32768.0)) % 32768);
    }
    f.phase.push_back(p);
    f.confidence.push_back(c);
  }
  return f;
}

// Distance error modulo the combined range: the ends of the range meet.
double wrapped_error(double got, double truth, double range) {
  double e = std::fabs(got - truth);
  e = std::fmod(e, range);
  return std::min(e, range - e);
}

TEST(Unwrap, NoiseFreeDistancesOverTheWholeRangeAreAllRight) {
  for (const FrequencySet& set : kSets) {
    SCOPED_TRACE(set.name);
    const UnwrapPlan plan = plan_for(set.hz);
    std::vector<double> truth;
    for (double d = 0.0; d < plan.unambiguous; d += 0.0007) truth.push_back(d);
    const Frame f = make_frame(set.hz, truth, 0.0, 1);
    std::vector<float> distance(truth.size()), weight(truth.size());
    unwrap_vector(plan, f.input(), 0, truth.size(), distance.data(), weight.data());
    // Rounding each phase to counts moves its distance by half a count at
    // most; the weighted mean stays within the largest of those.
    double half_count = 0;
    for (double freq : set.hz) half_count = std::max(half_count, kSpeedOfLight / (2 * freq) / 65536.0);
    for (size_t i = 0; i < truth.size(); ++i) {
      ASSERT_FALSE(is_distance_code(distance[i])) << "distance " << truth[i];
      ASSERT_LE(wrapped_error(distance[i], truth[i], plan.unambiguous), half_count + 1e-5) << "distance " << truth[i];
    }
  }
}

// Standard normal tail, both sides.
double two_sided_tail(double z) { return std::erfc(z / std::sqrt(2.0)); }

TEST(Unwrap, WrongUnwrapsUnderNoiseStayWithinThePredictedShare) {
  // A residual r_j = a_j phi_j - b_j phi_0 picks the wrong integer only when
  // its noise exceeds 0.5 + margin (within 0.5 - margin of the boundary it is
  // flagged instead). With the same phase noise s (turns) on every
  // frequency, r_j has noise s sqrt(a_j^2 + b_j^2), so the share of wrong
  // unwraps is at most the sum over j of P(|N(0, 1)| > (0.5 + margin) /
  // (s sqrt(a_j^2 + b_j^2))); the test allows that plus four standard errors
  // of the sample.
  const double margin = 0.05;
  for (const FrequencySet& set : kSets) {
    for (double s : {0.01, 0.03, 0.045}) {
      SCOPED_TRACE(std::string(set.name) + " noise " + std::to_string(s));
      const UnwrapPlan plan = plan_for(set.hz, 0.f, static_cast<float>(margin));
      std::vector<double> truth;
      std::mt19937 rng(7);
      std::uniform_real_distribution<double> where(0.0, plan.unambiguous);
      for (int i = 0; i < 200000; ++i) truth.push_back(where(rng));
      const Frame f = make_frame(set.hz, truth, s, 11);
      std::vector<float> distance(truth.size()), weight(truth.size());
      unwrap_vector(plan, f.input(), 0, truth.size(), distance.data(), weight.data());
      double bound = 0;
      for (int j = 1; j < plan.count; ++j)
        bound += two_sided_tail((0.5 + margin) / (s * std::hypot(plan.a[j], plan.b[j])));
      const double n = static_cast<double>(truth.size());
      bound += 4 * std::sqrt(std::max(bound, 1.0 / n) * (1 - bound) / n);
      // A wrong choice of wrap counts moves the distance by a large share of
      // a turn; noise alone moves it by a few centimetres.
      const double wrong_beyond = 0.3;
      size_t wrong = 0, valid = 0;
      for (size_t i = 0; i < truth.size(); ++i) {
        if (is_distance_code(distance[i])) continue;
        ++valid;
        wrong += wrapped_error(distance[i], truth[i], plan.unambiguous) > wrong_beyond;
      }
      EXPECT_LE(static_cast<double>(wrong) / n, bound);
      // Not a vacuous bound: most pixels keep a distance (the disagreement
      // limit flags more of them as the noise grows).
      EXPECT_GT(static_cast<double>(valid) / n, 0.25);
    }
  }
}

TEST(Unwrap, TiesAndCodes) {
  const UnwrapPlan plan = plan_for({80e6, 60e6});
  ASSERT_EQ(plan.a[1], 4);
  ASSERT_EQ(plan.b[1], 3);
  struct Case {
    int16_t p0, p1;
    float expected;
  };
  const Case cases[] = {
      {0, 4096, kUnwrapFailedFloat},      // 4 x 0.125 - 0: half way between two wrap counts
      {16384, 0, kUnwrapFailedFloat},     // 0 - 3 x 0.5 = -1.5: half way again
      {1000, -32766, -2.0f},              // the saturated code of the second frequency
      {-32767, -32765, -1.0f},            // the first code in frequency order
      {-32764, 500, -4.0f},               // the sentinel code passes as the road writes it
      {-32768, 500, kUnwrapFailedFloat},  // not a phase
  };
  for (const Case& c : cases) {
    const int16_t p0[1] = {c.p0}, p1[1] = {c.p1}, conf[1] = {100};
    UnwrapInput in{{p0, p1}, {conf, conf}};
    float d = 0, w = 0;
    unwrap_scalar(plan, in, 0, 1, &d, &w);
    EXPECT_EQ(d, c.expected) << c.p0 << ", " << c.p1;
    EXPECT_EQ(w, 0.f);
  }
}

TEST(Unwrap, DistancesBeyondAShorterMaximumFail) {
  const UnwrapPlan plan = plan_for({80e6, 60e6}, 4.0f);
  EXPECT_NEAR(plan.unambiguous, 4.0, 1e-9);
  const Frame f = make_frame({80e6, 60e6}, {1.0, 3.9, 4.3, 6.0}, 0.0, 1);
  float d[4], w[4];
  unwrap_scalar(plan, f.input(), 0, 4, d, w);
  EXPECT_NEAR(d[0], 1.0, 1e-4);
  EXPECT_NEAR(d[1], 3.9, 1e-4);
  // 4.3 m shares its wrap counts with 3.75 .. 4 m but lies beyond the
  // maximum; 6 m has wrap counts that no distance below 4 m has.
  EXPECT_EQ(d[2], kUnwrapFailedFloat);
  EXPECT_EQ(d[3], kUnwrapFailedFloat);
}

TEST(Unwrap, VectorPathGivesTheScalarBits) {
  // Beside the usual sets, tables of every size a wide path treats its own
  // way: 40, 80 and 306 keys (held in two or three 32-key quarters, or
  // gathered); 7, 8 and 112 come with the usual sets.
  std::vector<FrequencySet> sets(std::begin(kSets), std::end(kSets));
  sets.push_back({"200_190", {200e6, 190e6}});
  sets.push_back({"80_78", {80e6, 78e6}});
  sets.push_back({"90_80_70", {90e6, 80e6, 70e6}});
  for (const FrequencySet& set : sets) {
    SCOPED_TRACE(set.name);
    const UnwrapPlan plan = plan_for(set.hz);
    std::mt19937 rng(3);
    // Counts around every width's step, a frame and a bit.
    for (uint64_t n : {uint64_t{1}, uint64_t{7}, uint64_t{8}, uint64_t{9}, uint64_t{15}, uint64_t{16}, uint64_t{17},
                       uint64_t{33}, uint64_t{1001}, uint64_t{640 * 480 + 3}}) {
      std::vector<std::vector<int16_t>> p(3, std::vector<int16_t>(n)), c(3, std::vector<int16_t>(n));
      std::uniform_int_distribution<int> phase(0, 32767), conf(-5, 4000), pick(0, 40);
      for (int k = 0; k < 3; ++k)
        for (uint64_t i = 0; i < n; ++i) {
          const int r = pick(rng);
          p[k][i] = static_cast<int16_t>(r == 0 ? -32767 + (i % 5) - 1 : phase(rng));
          c[k][i] = static_cast<int16_t>(conf(rng));
        }
      UnwrapInput in{{p[0].data(), p[1].data(), p[2].data()}, {c[0].data(), c[1].data(), c[2].data()}};
      for (uint64_t begin : {uint64_t{0}, n / 3}) {
        std::vector<float> ds(n, 9.f), ws(n, 9.f);
        unwrap_scalar(plan, in, begin, n, ds.data(), ws.data());
        // Every width this processor runs (under the TOFKERN_SIMD cap), and
        // the chosen one through unwrap_vector.
        for (const UnwrapLanes lanes : {UnwrapLanes::four, UnwrapLanes::eight, UnwrapLanes::sixteen}) {
          if (lanes > unwrap_lanes_here()) continue;
          std::vector<float> dv(n, 9.f), wv(n, 9.f);
          unwrap_vector_lanes(lanes, plan, in, begin, n, dv.data(), wv.data());
          ASSERT_EQ(std::memcmp(ds.data(), dv.data(), n * sizeof(float)), 0)
              << n << " from " << begin << ", " << static_cast<int>(lanes) << " lanes";
          ASSERT_EQ(std::memcmp(ws.data(), wv.data(), n * sizeof(float)), 0)
              << n << " from " << begin << ", " << static_cast<int>(lanes) << " lanes";
        }
        std::vector<float> dv(n, 9.f), wv(n, 9.f);
        unwrap_vector(plan, in, begin, n, dv.data(), wv.data());
        ASSERT_EQ(std::memcmp(ds.data(), dv.data(), n * sizeof(float)), 0) << n << " from " << begin;
        ASSERT_EQ(std::memcmp(ws.data(), wv.data(), n * sizeof(float)), 0) << n << " from " << begin;
      }
    }
  }
}

TEST(Unwrap, PlanErrorsNameTheField) {
  struct Case {
    std::vector<double> hz;
    std::vector<float> ranges;
    float max_distance, margin, disagreement;
    const char* names;
  };
  const Case cases[] = {
      {{80e6}, {1.87f}, 0, 0.05f, 0.1f, "frequency_count"},
      {{80e6, 60.5}, {1.87f, 2.5f}, 0, 0.05f, 0.1f, "frequencies[1]"},
      {{80e6, 0}, {1.87f, 2.5f}, 0, 0.05f, 0.1f, "frequencies[1]"},
      {{80e6, NAN}, {1.87f, 2.5f}, 0, 0.05f, 0.1f, "frequencies[1]"},
      {{80e6, 80e6}, {1.87f, 1.87f}, 0, 0.05f, 0.1f, "frequencies[1]"},
      {{80e6, 80e6 + 1}, {1.87f, 1.87f}, 0, 0.05f, 0.1f, "greatest common divisor"},
      {{80e6, 60e6}, {1.87f, -1}, 0, 0.05f, 0.1f, "roads[1].range"},
      {{80e6, 60e6}, {1.87f, 2.5f}, -1, 0.05f, 0.1f, "max_distance"},
      {{80e6, 60e6}, {1.87f, 2.5f}, 0, 0.3f, 0.1f, "ambiguity_margin"},
      {{80e6, 60e6}, {1.87f, 2.5f}, 0, 0.05f, 0.f, "max_disagreement"},
  };
  for (const Case& c : cases) {
    UnwrapPlan plan;
    const std::string error = make_unwrap_plan(c.hz.data(), c.ranges.data(), static_cast<int>(c.hz.size()),
                                               c.max_distance, c.margin, c.disagreement, &plan);
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tofkern_road_impl
