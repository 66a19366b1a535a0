// The invalid-pixel codes survive every correction: -32768 and -32767..-32764
// in every lane, through every correction, variant and generated table, with
// data that moves the phases around them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "planes.h"
#include "tofkern.h"
#include "vector_fields.h"

using namespace tofkern_test;

namespace {

// The mixed-data step of the test picks from this array with k % 5, so adding or removing a code
// means changing that modulus in both places where it appears.
const int16_t kCodes[] = {-32768, -32767, -32766, -32765, -32764};

// A common signature of input, output and pixel count; whatever else a kernel needs is bound
// inside the lambda, so one loop can run them all.
struct Correction {
  std::string name;
  std::function<void(const int16_t*, int16_t*, uint64_t)> run;
};

// The returned lambdas run after this function has ended, so the tables, vectors and records they
// read are static. The ready flag has them filled on the first call only, while the list itself is
// built anew each time.
std::vector<Correction> every_correction() {
  static const float four_terms[4] = {0.05f, -0.04f, 0.03f, 0.02f};
  static std::vector<float> twelve(24);
  static std::vector<int16_t> tables[4];
  static std::vector<int16_t> map(64);
  static std::vector<float> fvectors;
  static std::vector<int16_t> ivectors;
  static float frecord[16], irecord[16];
  static bool ready = false;
  if (!ready) {
    fill_float(twelve.data(), twelve.size(), 5, -0.03f, 0.03f);
    // The order here must match table_names below, because index g ties a generator to its table
    // and to the label a failure prints.
    void (*generators[4])(int16_t*, const float*) = {tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar,
                                                     tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd,
                                                     tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar,
                                                     tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd};
    // A table has 65536 entries, one for each int16 value, so the codes go through the lookup like
    // any phase and survive only if the generator stored them unchanged.
    for (int g = 0; g < 4; ++g) {
      tables[g].assign(65536, 0);
      generators[g](tables[g].data(), twelve.data());
    }
    // The map's 64 entries, like the 8 by 8 camera's 64 pixels, match the n = 64 of the test.
    // Raising n there means enlarging both, or the corrections would read past their data.
    for (size_t k = 0; k < map.size(); ++k) map[k] = static_cast<int16_t>(1000 + 37 * k);
    const Camera cam = pinhole_camera(8, 8, 6.0f, 6.0f, 3.5f, 3.5f);
    fvectors = float_vector_field(cam, 5.0f);
    ivectors = int16_vector_field(cam, 5.0f);
    const tofkern_light_position light{0.03f, 0.01f, 0.0f};
    tofkern_generate_parallax_data_for_float_vectors_scalar(frecord, light, cam.record, 1e-5f, 5.0f);
    tofkern_generate_parallax_data_for_int16_vectors_scalar(irecord, light, cam.record, 1e-5f, 5.0f);
    ready = true;
  }
  std::vector<Correction> all;
  // A plain addition would turn one code into another or into a phase: -32768 + 1 is -32767, and
  // -32768 - 1 wraps to 32767. The offset is captured by value because the loop variable is gone
  // when the lambda runs.
  for (int16_t offset : {int16_t{1}, int16_t{-1}, int16_t{16384}, int16_t{-32767}}) {
    all.push_back({"offset scalar " + std::to_string(offset), [offset](const int16_t* p, int16_t* o, uint64_t n) {
                     tofkern_add_phase_offset_scalar(p, o, offset, n);
                   }});
    all.push_back({"offset simd " + std::to_string(offset), [offset](const int16_t* p, int16_t* o, uint64_t n) {
                     tofkern_add_phase_offset_simd(p, o, offset, n);
                   }});
  }
  all.push_back({"cyclic scalar", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_cyclic_error_correction_scalar(p, o, four_terms, n);
                 }});
  all.push_back({"cyclic simd", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_cyclic_error_correction_simd(p, o, four_terms, n);
                 }});
  const char* table_names[4] = {"direct scalar", "direct simd", "indirect scalar", "indirect simd"};
  for (int g = 0; g < 4; ++g)
    all.push_back({std::string("lut from ") + table_names[g], [g](const int16_t* p, int16_t* o, uint64_t n) {
                     tofkern_cyclic_error_correction_lut(p, o, tables[g].data(), n);
                   }});
  all.push_back({"gradient scalar", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_gradient_distortion_correction_scalar(p, map.data(), o, n);
                 }});
  all.push_back({"gradient simd", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_gradient_distortion_correction_simd(p, map.data(), o, n);
                 }});
  all.push_back({"parallax float scalar", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_parallax_correction_with_float_vectors_scalar(p, o, frecord, fvectors.data(), n);
                 }});
  all.push_back({"parallax float simd", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_parallax_correction_with_float_vectors_simd(p, o, frecord, fvectors.data(), n);
                 }});
  all.push_back({"parallax int16 scalar", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_parallax_correction_with_int16_vectors_scalar(p, o, irecord, ivectors.data(), n);
                 }});
  all.push_back({"parallax int16 simd", [](const int16_t* p, int16_t* o, uint64_t n) {
                   tofkern_parallax_correction_with_int16_vectors_simd(p, o, irecord, ivectors.data(), n);
                 }});
  return all;
}

}  // namespace

TEST(CorrectionCodes, EveryCodePassesEveryCorrection) {
  const size_t n = 64;
  for (const Correction& c : every_correction()) {
    // The same data moves a phase: the codes pass because they are codes.
    Plane<int16_t> phase(n), out(n);
    // The largest value is 2000 + 311 * 63 = 21593, so no lane overflows into the negative range
    // where the codes lie.
    for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(2000 + 311 * k);
    c.run(phase.data(), out.data(), n);
    // At least 33 of the 64 lanes must change. This rules out a correction that merely copies its
    // input, which would pass the code checks below; not all need to move, since a small
    // correction can round to zero.
    size_t moved = 0;
    for (size_t k = 0; k < n; ++k) moved += out[k] != phase[k];
    EXPECT_GT(moved, n / 2) << c.name;
    // Filling the whole plane with one code puts it in each lane position in turn, wherever a simd
    // block begins or ends.
    for (int16_t code : kCodes) {
      for (size_t k = 0; k < n; ++k) phase[k] = code;
      c.run(phase.data(), out.data(), n);
      for (size_t k = 0; k < n; ++k) ASSERT_EQ(out[k], code) << c.name << " lane " << k;
    }
    // Codes mixed with phases, in place.
    for (size_t k = 0; k < n; ++k) phase[k] = k % 3 == 0 ? kCodes[k % 5] : static_cast<int16_t>(100 * k);
    // The input is overwritten here, so the check below works out the expected code from the lane
    // index again. Lanes 0, 3, 6, 9 and 12 hold codes 0, 3, 1, 4 and 2, so all five occur between
    // phases.
    c.run(phase.data(), phase.data(), n);
    for (size_t k = 0; k < n; k += 3) ASSERT_EQ(phase[k], kCodes[k % 5]) << c.name << " in place, lane " << k;
  }
}
