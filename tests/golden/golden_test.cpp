// The golden check: every export's output digests against the file recorded
// from the x86-64 Linux build. Every processor must match the scalar, table and
// exact simd forms. The simd forms whose result rests on the processor's
// reciprocal estimate (phase and confidence, parallax) must match too where
// the estimate is the recording processor's (its digest is in the file) or
// one recorded in estimate_digests.txt (another maker's x86-64); elsewhere
// (Arm, an estimate not recorded) they are compared against this processor's
// scalar form within the one count they state instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "golden_digests.h"
#include "planes.h"
#include "tofkern.h"

namespace {

// Scalar forms whose result goes through the C library's sine and cosine.
// The file is recorded with the GNU C library, whose results x86-64 and
// aarch64 Linux share; another C library (Windows) may round a few of them
// differently, so there they are left to the other tests.
const std::set<std::string>& c_library_dependent() {
  static const std::set<std::string> names = {"tofkern_phase_and_confidence_to_i_and_q_scalar",
                                              "tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar",
                                              "tofkern_cyclic_error_correction_scalar",
                                              "tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar",
                                              "tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar"};
  return names;
}
#if defined(__GLIBC__)
constexpr bool kRecordingCLibrary = true;
#else
constexpr bool kRecordingCLibrary = false;
#endif

std::map<std::string, uint64_t> recorded() {
  std::ifstream in(TOFKERN_GOLDEN_FILE);
  std::map<std::string, uint64_t> digests;
  std::string line;
  while (std::getline(in, line)) {
    golden::Digest d;
    if (parse(line, d)) digests[d.name + " @ " + d.shape] = d.value;
  }
  return digests;
}

// The forms built on the reciprocal estimate as recorded on processors of
// another estimate (estimate_digests.txt: "<estimate digest><TAB>" and a
// digest line), those of estimate `value` only.
std::map<std::string, uint64_t> recorded_for_estimate(uint64_t value) {
  std::ifstream in(TOFKERN_GOLDEN_ESTIMATE_FILE);
  std::map<std::string, uint64_t> digests;
  std::string line;
  while (std::getline(in, line)) {
    golden::Digest d;
    if (line.size() < 17 || line[0] == '#' || line[16] != '\t' || !parse(line.substr(17), d)) continue;
    if (std::stoull(line.substr(0, 16), nullptr, 16) == value) digests[d.name + " @ " + d.shape] = d.value;
  }
  return digests;
}

TEST(Golden, EveryExportMatchesTheRecordedDigests) {
  const std::map<std::string, uint64_t> expected = recorded();
  ASSERT_FALSE(expected.empty()) << "no digests in " << TOFKERN_GOLDEN_FILE;
  const golden::Digest estimate = golden::reciprocal_estimate_digest();
  const std::string estimate_key = estimate.name + " @ " + estimate.shape;
  ASSERT_TRUE(expected.count(estimate_key)) << "no recorded digest for " << estimate_key << ": record the file again";
  const bool recording_estimate = estimate.value != 0 && expected.at(estimate_key) == estimate.value;
  const std::map<std::string, uint64_t> other_estimate = recording_estimate || estimate.value == 0
                                                             ? std::map<std::string, uint64_t>{}
                                                             : recorded_for_estimate(estimate.value);
  const bool estimate_pinned = recording_estimate || !other_estimate.empty();
  std::printf("this processor's reciprocal estimate (%016llx) %s: the simd forms built on it %s\n",
              static_cast<unsigned long long>(estimate.value),
              recording_estimate        ? "is the recording's"
              : !other_estimate.empty() ? "has a recording of its own"
                                        : "has no recording",
              estimate_pinned ? "compared too" : "within one count below");
  const std::vector<golden::Digest> digests = golden::compute_digests();
  std::set<std::string> names, seen = {estimate_key};
  size_t compared = 0;
  for (const golden::Digest& d : digests) {
    const std::string key = d.name + " @ " + d.shape;
    names.insert(d.name);
    seen.insert(key);
    const auto it = expected.find(key);
    ASSERT_NE(it, expected.end()) << "no recorded digest for " << key << ": record the file again";
    if (!kRecordingCLibrary && c_library_dependent().count(d.name)) continue;
    if (golden::estimate_dependent(d.name) && !recording_estimate) {
      if (!estimate_pinned) continue;
      const auto own = other_estimate.find(key);
      ASSERT_NE(own, other_estimate.end()) << "no digest for " << key << " with this processor's estimate";
      EXPECT_EQ(d.value, own->second) << key << " (this processor's estimate)";
    } else {
      EXPECT_EQ(d.value, it->second) << key;
    }
    ++compared;
  }
  for (const auto& [key, value] : expected) EXPECT_TRUE(seen.count(key)) << "recorded but not computed: " << key;
  EXPECT_EQ(names.size(), 73u) << "every exported name has digests";
  std::printf("%zu digests of %zu exports compared\n", compared, names.size());
}

// Phases within one count on the circle, or the same code; confidence exact.
int phase_difference(int16_t a, int16_t b) {
  if (a < 0 || b < 0) return a == b ? 0 : 1 << 20;
  const int d = std::abs(a - b);
  return std::min(d, 32768 - d);
}

TEST(Golden, PhaseSimdWithinOneCountOfScalar) {
  int worst = 0;
  for (size_t count : {1, 7, 9, 33, 1001, 640 * 480}) {
    const size_t room = (count + 7) / 8 * 8;
    tofkern_test::Plane<int16_t> i(room), q(room), phase_scalar(room), conf_scalar(room), phase_simd(room),
        conf_simd(room);
    tofkern_test::fill_int16(i.data(), room, 900 + count);
    tofkern_test::fill_int16(q.data(), room, 901 + count);
    tofkern_i_and_q_to_phase_and_confidence_scalar(i.data(), q.data(), phase_scalar.data(), conf_scalar.data(), 40,
                                                   room);
    tofkern_i_and_q_to_phase_and_confidence_simd(i.data(), q.data(), phase_simd.data(), conf_simd.data(), 40, count);
    for (size_t k = 0; k < room; ++k) {
      ASSERT_EQ(conf_simd[k], conf_scalar[k]) << "count " << count << " pixel " << k;
      const int d = phase_difference(phase_simd[k], phase_scalar[k]);
      ASSERT_LE(d, 1) << "count " << count << " pixel " << k << ": " << phase_simd[k] << " vs " << phase_scalar[k];
      worst = std::max(worst, d);
    }
  }
  std::printf("largest phase difference: %d count\n", worst);
}

// A 640 x 480 pinhole camera, its vector fields and parallax records, random
// phases: each simd form within one count of its scalar form.
TEST(Golden, ParallaxSimdWithinOneCountOfScalar) {
  const uint64_t w = 640, h = 480, n = w * h;
  const tofkern_intrinsics camera = {640.0f, 480.0f, 520.0f, 520.0f, 319.5f, 239.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const float range = 5.0f;
  std::vector<float> projection(2 * n), float_field(3 * n);
  std::vector<int16_t> int16_field(3 * n);
  tofkern_radial_to_cartesian_projection_estimate_scalar(projection.data(), &camera, w, h);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), float_field.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), int16_field.data(), range, n);
  const tofkern_light_position light = {0.04f, -0.02f, 0.005f};
  float float_record[16], int16_record[16];
  tofkern_generate_parallax_data_for_float_vectors_scalar(float_record, light, &camera.image_width, 0.00002f, range);
  tofkern_generate_parallax_data_for_int16_vectors_scalar(int16_record, light, &camera.image_width, 0.00002f, range);

  tofkern_test::Plane<int16_t> phase(n), scalar(n), simd(n);
  tofkern_test::fill_int16(phase.data(), n, 77);
  int worst = 0;
  for (int form = 0; form < 2; ++form) {
    if (form == 0) {
      tofkern_parallax_correction_with_float_vectors_scalar(phase.data(), scalar.data(), float_record,
                                                            float_field.data(), n);
      tofkern_parallax_correction_with_float_vectors_simd(phase.data(), simd.data(), float_record, float_field.data(),
                                                          n);
    } else {
      tofkern_parallax_correction_with_int16_vectors_scalar(phase.data(), scalar.data(), int16_record,
                                                            int16_field.data(), n);
      tofkern_parallax_correction_with_int16_vectors_simd(phase.data(), simd.data(), int16_record, int16_field.data(),
                                                          n);
    }
    for (uint64_t k = 0; k < n; ++k) {
      const int d = phase_difference(simd[k], scalar[k]);
      ASSERT_LE(d, 1) << (form ? "int16" : "float") << " pixel " << k << ": " << simd[k] << " vs " << scalar[k];
      worst = std::max(worst, d);
    }
  }
  std::printf("largest parallax difference: %d count\n", worst);
}

}  // namespace
