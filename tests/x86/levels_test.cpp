// Every AVX2 and AVX-512 body against the SSE4.1 body: the same planes at
// awkward counts, outputs on every 16-byte offset of a 64-byte line (the wide
// bodies' heads), unaligned inputs, a 640x480 and a 2048x2048 frame. The whole
// output storage is compared, room past the padded count included, so padding
// lanes and bytes a body must not touch are checked as well. Levels the
// processor lacks are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "binning/binning_levels.h"
#include "common/simd_level.h"
#include "correction/correction_levels.h"
#include "decode/decode_levels.h"
#include "image/image_levels.h"
#include "phase/phase_levels.h"
#include "planes.h"
#include "pointcloud/pointcloud_levels.h"
#include "registration/registration_levels.h"
#include "tofkern.h"
#include "twins.h"

namespace {

using tofkern::x86::Level;
using tofkern_test::Plane;

// Output storage filled with a pattern before each run, returned whole.
template <typename T>
std::vector<unsigned char> bytes_of(const Plane<T>& p, size_t room) {
  // Viewing the plane as unsigned char lets one function serve int16, uint16 and float planes, and
  // makes later comparisons bitwise: two NaNs with different payloads count as different, as do
  // 0.0 and -0.0.
  const auto* first = reinterpret_cast<const unsigned char*>(p.data());
  // `room` counts elements, not bytes, and must not exceed the room the plane was built with, or
  // the copy reads past the storage. For 95 int16 elements and a room of 64 this returns (95 + 64)
  // x 2 = 318 bytes.
  return std::vector<unsigned char>(first, first + (p.size() + room) * sizeof(T));
}
// Builds an output plane whose elements and trailing room start from one fixed byte. Two runs
// therefore begin with identical storage, and a byte that only one body writes shows up as a
// difference unless the written value happens to be 0xA5 too.
template <typename T>
Plane<T> output_plane(size_t count, size_t offset, size_t room) {
  Plane<T> p(count, offset, room);
  auto* first = reinterpret_cast<unsigned char*>(p.data());
  // The fill covers the room as well as the count, because bytes_of() returns both and a store
  // past the end has to disturb a known value to be noticed.
  std::fill(first, first + (count + room) * sizeof(T), static_cast<unsigned char>(0xA5));
  return p;
}

// A placement of the planes of one run: a case of the twins' table (count,
// input offset in elements, seed) and the output's offset in bytes past a
// 64-byte boundary (0, 16, 32 or 48: outputs are 16-byte aligned, and the
// wide bodies' heads depend on it).
struct Placement {
  // The number of pixels handed to the body. Several kernels allocate more than this, rounded up
  // to whole blocks of eight, but still pass the plain count.
  size_t count;
  size_t input_offset;  // bytes
  // Applies to the first output plane of a run; kernels with two output planes place the second
  // one 16 bytes further round the line.
  size_t output_offset;
};

// The twins' table, every case at every output offset; then the counts
// around the AVX-512 steps of 32 and a 2048x2048 frame.
template <typename Compare>
int64_t largest_difference_over_placements(Compare compare) {
  // Turns a case of the table into one or four placements and keeps the largest result of
  // `compare`. Only the count and the offset of the case are passed on, since the kernels fill
  // their inputs from fixed seeds of their own.
  auto at_every_output_offset = [&](const tofkern_test::TwinCase& c) {
    // Zero is the answer for "no difference", so a case where all placements agree leaves it
    // unchanged.
    int64_t largest = 0;
    // Whole frames at one output offset, 16 bytes past a line: the head runs.
    const std::vector<size_t> outputs = c.count >= 640 * 480 ? std::vector<size_t>{16}
                                                             : std::vector<size_t>{0, 16, 32, 48};
    // The table's offset is doubled to give bytes: the offset 2 used for the extra counts below
    // becomes 4 bytes.
    for (size_t out : outputs) largest = std::max(largest, compare(Placement{c.count, 2 * c.offset, out}));
    return largest;
  };
  int64_t largest = tofkern_test::twins_largest_difference(at_every_output_offset);
  // 96 is 3 x 32 and 128 is 4 x 32. The counts beside them leave remainders of 31 (95 and 127) or
  // 1 (97 and 129), the longest and the shortest tail after steps of 32.
  std::vector<tofkern_test::TwinCase> more;
  // Inputs 4 bytes past a line: unaligned for the vector loads, aligned for
  // every element type.
  for (size_t count : {95, 96, 97, 127, 129}) more.push_back({count, 2, 0});
  // 4,194,304 pixels is above the 640 x 480 limit in the lambda, so this frame runs at one output
  // offset only.
  more.push_back({2048 * 2048, 0, 0});
  return std::max(largest, tofkern_test::twins_largest_difference_over(more, at_every_output_offset));
}

// Counted in elements: 128 bytes behind an int16 plane and 256 behind a float plane. Either is at
// least two 64-byte registers, so a single full-width store that starts inside the plane still
// ends in compared storage.
constexpr size_t kRoom = 64;

// One export: runs the body of a level on the planes of a placement and
// returns every output byte.
struct Kernel {
  // Appears only in failure messages, so it tells variants of one export apart, such as the runs
  // with NaN inputs.
  std::string name;
  // Has to be repeatable: two calls with the same placement must see identical inputs, so that the
  // level is the only thing that changes. The lambdas achieve this by allocating and refilling
  // their planes on each call.
  std::function<std::vector<unsigned char>(Level, const Placement&)> run;
};

// Declared without a body, so using it on anything but a plain function pointer fails to compile.
template <typename F>
struct FirstArgument;
// Splits the first parameter off a function pointer type: void (*)(const int16_t*, float*) gives
// const int16_t*. The Tarn kernels use it to learn the sample type of a decoder.
template <typename R, typename A, typename... Rest>
struct FirstArgument<R (*)(A, Rest...)> {
  using type = A;
};

// Picks the body for a level and steps down to the next narrower one where a kernel has none. With
// no AVX-512 body, Level::avx512 runs the AVX2 body again. All three arguments must have the same
// type for Body to be deduced, which is why callers cast nullptr to the type of the SSE4.1 body.
template <typename Body>
Body body_of(Level level, Body sse41, Body avx2, Body avx512) {
  if (level == Level::avx512 && avx512 != nullptr) return avx512;
  // Uses >= so that avx512 also lands here when its own body is null; this relies on the levels
  // being declared in ascending order.
  if (level >= Level::avx2 && avx2 != nullptr) return avx2;
  return sse41;
}

// Builds the list of kernels the byte comparison walks through. The lambdas run after this
// function has returned, so whatever they use must be captured by value or have static storage; a
// captured reference to a local would dangle.
std::vector<Kernel> kernels() {
  namespace ph = tofkern::phase;
  namespace co = tofkern::correction;
  namespace pc = tofkern::pointcloud;
  std::vector<Kernel> k;
  k.push_back({"i_and_q_to_phase_and_confidence", [](Level level, const Placement& at) {
                 Plane<int16_t> i(at.count, at.input_offset), q(at.count, at.input_offset);
                 tofkern_test::fill_int16(i.data(), at.count, 11);
                 tofkern_test::fill_int16(q.data(), at.count, 12);
                 auto phase = output_plane<int16_t>(at.count, at.output_offset, kRoom);
                 // Shifted by 16 bytes against the phase plane, wrapping from 48 to 0. The two
                 // outputs are thus never at the same place in a 64-byte line, and a head that
                 // aligns one of them leaves the other unaligned for the wide stores.
                 auto conf = output_plane<int16_t>(at.count, (at.output_offset + 16) % 64, kRoom);
                 body_of(level, &ph::i_and_q_to_phase_and_confidence_sse41, &ph::i_and_q_to_phase_and_confidence_avx2,
                         &ph::i_and_q_to_phase_and_confidence_avx512)(i.data(), q.data(), phase.data(), conf.data(),
                                                                      300, at.count);
                 // Phase bytes come first, then confidence. With 95 pixels a plane takes 318
                 // bytes, so a failure reported at byte 318 or later lies in the confidence plane.
                 auto out = bytes_of(phase, kRoom);
                 const auto c = bytes_of(conf, kRoom);
                 out.insert(out.end(), c.begin(), c.end());
                 return out;
               }});
  k.push_back({"add_phase_offset", [](Level level, const Placement& at) {
                 Plane<int16_t> p(at.count, at.input_offset);
                 tofkern_test::fill_int16(p.data(), at.count, 21);
                 auto out = output_plane<int16_t>(at.count, at.output_offset, kRoom);
                 // There is no AVX-512 body here, so both wide levels run the AVX2 one. The cast
                 // gives the null pointer the type that body_of() needs to deduce Body.
                 body_of(level, &co::add_phase_offset_sse41, &co::add_phase_offset_avx2,
                         static_cast<decltype(&co::add_phase_offset_sse41)>(nullptr))(p.data(), out.data(), 12345,
                                                                                      at.count);
                 return bytes_of(out, kRoom);
               }});
  k.push_back({"gradient_distortion_correction", [](Level level, const Placement& at) {
                 Plane<int16_t> p(at.count, at.input_offset), map(at.count, at.input_offset);
                 tofkern_test::fill_int16(p.data(), at.count, 31);
                 // The map is kept within -2000..2000, while the phase plane is filled without
                 // explicit limits.
                 tofkern_test::fill_int16(map.data(), at.count, 32, -2000, 2000);
                 auto out = output_plane<int16_t>(at.count, at.output_offset, kRoom);
                 body_of(level, &co::gradient_distortion_correction_sse41, &co::gradient_distortion_correction_avx2,
                         static_cast<decltype(&co::gradient_distortion_correction_sse41)>(
                             nullptr))(p.data(), map.data(), out.data(), at.count);
                 return bytes_of(out, kRoom);
               }});
  k.push_back({"cyclic_error_correction", [](Level level, const Placement& at) {
                 Plane<int16_t> p(at.count, at.input_offset);
                 tofkern_test::fill_int16(p.data(), at.count, 41);
                 std::vector<unsigned char> all;
                 // Two sets of coefficients on the same phase plane, one with magnitudes up to
                 // 0.02 and one up to 3. The outputs are appended in this order, so the position
                 // of a differing byte tells which set failed.
                 for (const std::vector<float>& c : {std::vector<float>{0.01f, -0.02f, 0.005f, 0.003f},
                                                     std::vector<float>{1.5f, -2.25f, 0.75f, 3.0f}}) {
                   // A new output for each set; reusing one would leave the first set's results in
                   // place of the pattern and hide elements the second run failed to write.
                   auto out = output_plane<int16_t>(at.count, at.output_offset, kRoom);
                   body_of(level, &co::cyclic_error_correction_sse41, &co::cyclic_error_correction_avx2,
                           &co::cyclic_error_correction_avx512)(p.data(), out.data(), c.data(), at.count);
                   const auto b = bytes_of(out, kRoom);
                   all.insert(all.end(), b.begin(), b.end());
                 }
                 return all;
               }});
  k.push_back({"phase_to_depth_float", [](Level level, const Placement& at) {
                 Plane<int16_t> p(at.count, at.input_offset);
                 Plane<float> scale(at.count, at.input_offset);
                 tofkern_test::fill_int16(p.data(), at.count, 51);
                 // Scales are drawn from 0 to 2, so the products include results near zero as well
                 // as depths beyond the phase value itself.
                 tofkern_test::fill_float(scale.data(), at.count, 52, 0.0f, 2.0f);
                 auto out = output_plane<float>(at.count, at.output_offset, kRoom);
                 body_of(level, &pc::phase_to_depth_float_sse41, &pc::phase_to_depth_float_avx2,
                         static_cast<decltype(&pc::phase_to_depth_float_sse41)>(nullptr))(p.data(), scale.data(),
                                                                                          out.data(), at.count);
                 return bytes_of(out, kRoom);
               }});
  // The integer form of the kernel above, with phase and scale both int16. Its scale plane has no
  // explicit limits, unlike the float one.
  k.push_back({"phase_to_depth_int16", [](Level level, const Placement& at) {
                 Plane<int16_t> p(at.count, at.input_offset), scale(at.count, at.input_offset);
                 tofkern_test::fill_int16(p.data(), at.count, 61);
                 tofkern_test::fill_int16(scale.data(), at.count, 62);
                 auto out = output_plane<int16_t>(at.count, at.output_offset, kRoom);
                 body_of(level, &pc::phase_to_depth_int16_sse41, &pc::phase_to_depth_int16_avx2,
                         static_cast<decltype(&pc::phase_to_depth_int16_sse41)>(nullptr))(p.data(), scale.data(),
                                                                                          out.data(), at.count);
                 return bytes_of(out, kRoom);
               }});
  // Parallax: a record of a real camera and one of random floats (every path
  // of the arithmetic, NaNs included), vector planes `count` apart and read a
  // whole block past it.
  auto parallax_records = [] {
    // Three records in all: one from the generator for float vectors, one from the generator for
    // int16 vectors, and a random one. Both parallax kernels run all three, so each also sees the
    // record made for the other vector format.
    std::vector<std::vector<float>> records(3, std::vector<float>(TOFKERN_PARALLAX_DATA_FLOATS));
    // The flat form of the intrinsics: image size, focal lengths, principal point, then five
    // distortion terms, here zero.
    const float intrinsics[11] = {640, 480, 500, 500, 320, 240, 0, 0, 0, 0, 0};
    tofkern_generate_parallax_data_for_float_vectors_scalar(records[0].data(), {0.02f, -0.01f, 0.0f}, intrinsics, 1e-5f,
                                                            7.5f);
    tofkern_generate_parallax_data_for_int16_vectors_scalar(records[1].data(), {0.02f, -0.01f, 0.0f}, intrinsics, 1e-5f,
                                                            7.5f);
    // Replaces the third record entirely with values between -2 and 2 that need not describe any
    // possible camera. The bodies only have to agree on it, not give a sensible phase.
    tofkern_test::fill_float(records[2].data(), TOFKERN_PARALLAX_DATA_FLOATS, 95, -2.0f, 2.0f);
    return records;
  };
  k.push_back({"parallax_correction_with_float_vectors", [parallax_records](Level level, const Placement& at) {
                 // Rounds up to whole blocks of eight: 95 gives 102 / 8 = 12 blocks, or 96 pixels,
                 // while 96 stays 96 and 0 stays 0.
                 const size_t padded = (at.count + 7) / 8 * 8;
                 Plane<int16_t> p(padded, at.input_offset);
                 // The third vector plane starts at 2 x count and is read up to the padded count,
                 // which fixes the size. For 95 pixels that is 190 + 96 = 286 floats; three times
                 // the count, 285, would be one short.
                 Plane<float> vectors(2 * at.count + padded, at.input_offset);
                 tofkern_test::fill_int16(p.data(), padded, 96);
                 tofkern_test::fill_float(vectors.data(), 2 * at.count + padded, 97, -1e-4f, 1e-4f);
                 std::vector<unsigned char> all;
                 for (const auto& record : parallax_records()) {
                   // Sized by the padded count, since a body may fill the lanes that complete its
                   // last block. Those lanes are compared too, so the wide bodies must put the
                   // same values there.
                   auto out = output_plane<int16_t>(padded, at.output_offset, kRoom);
                   body_of(level, &co::parallax_correction_with_float_vectors_sse41,
                           &co::parallax_correction_with_float_vectors_avx2,
                           &co::parallax_correction_with_float_vectors_avx512)(p.data(), out.data(), record.data(),
                                                                               vectors.data(), at.count);
                   const auto b = bytes_of(out, kRoom);
                   all.insert(all.end(), b.begin(), b.end());
                 }
                 return all;
               }});
  // Same layout and records as the float kernel above, with int16 vector planes.
  k.push_back({"parallax_correction_with_int16_vectors", [parallax_records](Level level, const Placement& at) {
                 const size_t padded = (at.count + 7) / 8 * 8;
                 Plane<int16_t> p(padded, at.input_offset), vectors(2 * at.count + padded, at.input_offset);
                 tofkern_test::fill_int16(p.data(), padded, 98);
                 tofkern_test::fill_int16(vectors.data(), 2 * at.count + padded, 99);
                 std::vector<unsigned char> all;
                 for (const auto& record : parallax_records()) {
                   auto out = output_plane<int16_t>(padded, at.output_offset, kRoom);
                   body_of(level, &co::parallax_correction_with_int16_vectors_sse41,
                           &co::parallax_correction_with_int16_vectors_avx2,
                           &co::parallax_correction_with_int16_vectors_avx512)(p.data(), out.data(), record.data(),
                                                                               vectors.data(), at.count);
                   const auto b = bytes_of(out, kRoom);
                   all.insert(all.end(), b.begin(), b.end());
                 }
                 return all;
               }});
  // Depth to UV through a distorting lens; float depth in blocks of 4 (a last
  // lone block of 4 is the wide body's masked step), int16 in blocks of 8.
  // Depths include negative ones, NaNs and points behind the camera.
  namespace re = tofkern::registration;
  // Static, so the lambdas can take its address without capturing it and the pointer stays valid
  // when they run later. The last five values are the distortion terms, all non-zero so that none
  // of them drops out of the arithmetic.
  static const tofkern_intrinsics lens{640, 480, 520, 515, 318, 243, 0.1f, -0.05f, 0.01f, 0.001f, -0.002f};
  // No rotation, only a small shift between the cameras.
  static const tofkern_extrinsics pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.025f, -0.003f, 0.001f}};
  k.push_back({"depth_float_to_uv", [](Level level, const Placement& at) {
                 const size_t padded = (at.count + 7) / 8 * 8;
                 // Direction planes lie `count` apart, like the parallax vectors, and need the
                 // same padded tail behind the third one.
                 Plane<float> depth(padded, at.input_offset), directions(2 * at.count + padded, at.input_offset);
                 tofkern_test::fill_float(depth.data(), padded, 101, -1.0f, 9.0f);
                 // NaNs at 5, 42, 79 and so on. The step of 37 is odd, so on long planes they pass
                 // through all positions of a block of 4, 8 or 16.
                 for (size_t j = 5; j < padded; j += 37) depth[j] = std::nanf("");
                 tofkern_test::fill_float(directions.data(), 2 * at.count + padded, 102, -0.8f, 1.2f);
                 // Two floats, u and v, for each pixel of the padded count.
                 auto out = output_plane<float>(2 * padded, at.output_offset, kRoom);
                 // The last two arguments are width and height. Passing the plane as a single row
                 // of `count` pixels allows counts that form no rectangle.
                 body_of(level, &re::depth_float_to_uv_float_sse41, &re::depth_float_to_uv_float_avx2,
                         &re::depth_float_to_uv_float_avx512)(depth.data(), directions.data(), out.data(), &pose, &lens,
                                                              at.count, 1);
                 return bytes_of(out, kRoom);
               }});
  // The int16 depths use the same lens, pose and direction range as the float kernel, and the
  // output is still float UV.
  k.push_back({"depth_int16_to_uv", [](Level level, const Placement& at) {
                 const size_t padded = (at.count + 7) / 8 * 8;
                 Plane<int16_t> depth(padded, at.input_offset);
                 Plane<float> directions(2 * at.count + padded, at.input_offset);
                 tofkern_test::fill_int16(depth.data(), padded, 103);
                 tofkern_test::fill_float(directions.data(), 2 * at.count + padded, 104, -0.8f, 1.2f);
                 auto out = output_plane<float>(2 * padded, at.output_offset, kRoom);
                 body_of(level, &re::depth_int16_to_uv_float_sse41, &re::depth_int16_to_uv_float_avx2,
                         &re::depth_int16_to_uv_float_avx512)(depth.data(), directions.data(), out.data(), &pose, &lens,
                                                              at.count, 1);
                 return bytes_of(out, kRoom);
               }});
  // NaNs of either sign and several payloads where depths and factors meet
  // (which of two NaNs an operation keeps depends on its operand order), and
  // records holding a NaN; the int16 form takes NaNs through the factors.
  using tofkern_test::nan_with_payload;
  // Three lens and pose pairs: the plain one, one with a NaN distortion term and one with a NaN in
  // the shift along z. The two NaNs carry different payloads, so they can be told apart in the
  // output bytes.
  auto nan_lenses = [] {
    std::vector<std::pair<tofkern_intrinsics, tofkern_extrinsics>> records(3, {lens, pose});
    records[1].first.k2 = nan_with_payload(7);
    records[2].second.translation[2] = nan_with_payload(8);
    return records;
  };
  k.push_back({"depth_float_to_uv, NaN inputs", [nan_lenses](Level level, const Placement& at) {
                 const size_t padded = (at.count + 7) / 8 * 8;
                 Plane<float> depth(padded, at.input_offset), directions(2 * at.count + padded, at.input_offset);
                 tofkern_test::fill_float(depth.data(), padded, 105, -1.0f, 9.0f);
                 tofkern_test::fill_float(directions.data(), 2 * at.count + padded, 106, -0.8f, 1.2f);
                 // Depth NaNs fall on 3, 10, 17 and so on, direction NaNs on 1, 6, 11 and so on.
                 // In longer planes both hit pixel 31, with payload arguments 31 and 32, so the
                 // output can show which of the two an operation kept.
                 for (size_t j = 3; j < padded; j += 7) depth[j] = nan_with_payload(static_cast<uint32_t>(j));
                 for (size_t j = 1; j < 2 * at.count + padded; j += 5)
                   directions[j] = nan_with_payload(static_cast<uint32_t>(j + 1));
                 std::vector<unsigned char> all;
                 // The pair holds the lens first, but the body takes the pose first, hence &ex
                 // before &in in the call.
                 for (const auto& [in, ex] : nan_lenses()) {
                   auto out = output_plane<float>(2 * padded, at.output_offset, kRoom);
                   body_of(level, &re::depth_float_to_uv_float_sse41, &re::depth_float_to_uv_float_avx2,
                           &re::depth_float_to_uv_float_avx512)(depth.data(), directions.data(), out.data(), &ex, &in,
                                                                at.count, 1);
                   const auto b = bytes_of(out, kRoom);
                   all.insert(all.end(), b.begin(), b.end());
                 }
                 return all;
               }});
  k.push_back({"depth_int16_to_uv, NaN inputs", [nan_lenses](Level level, const Placement& at) {
                 const size_t padded = (at.count + 7) / 8 * 8;
                 Plane<int16_t> depth(padded, at.input_offset);
                 Plane<float> directions(2 * at.count + padded, at.input_offset);
                 tofkern_test::fill_int16(depth.data(), padded, 107);
                 tofkern_test::fill_float(directions.data(), 2 * at.count + padded, 108, -0.8f, 1.2f);
                 // Every third direction is NaN. With count 96 the three components of pixel 2 sit
                 // at 2, 98 and 194 and are all NaN, with different payloads; with count 97 the
                 // planes are out of step and a pixel has only one NaN component. Both patterns
                 // exercise the choice of operand.
                 for (size_t j = 2; j < 2 * at.count + padded; j += 3)
                   directions[j] = nan_with_payload(static_cast<uint32_t>(j));
                 std::vector<unsigned char> all;
                 for (const auto& [in, ex] : nan_lenses()) {
                   auto out = output_plane<float>(2 * padded, at.output_offset, kRoom);
                   body_of(level, &re::depth_int16_to_uv_float_sse41, &re::depth_int16_to_uv_float_avx2,
                           &re::depth_int16_to_uv_float_avx512)(depth.data(), directions.data(), out.data(), &ex, &in,
                                                                at.count, 1);
                   const auto b = bytes_of(out, kRoom);
                   all.insert(all.end(), b.begin(), b.end());
                 }
                 return all;
               }});
  // Tarn revision decoders: four quad planes at unaligned offsets, fuzzed
  // words (every sign, level and all-ones magnitude), two saturation settings.
  namespace de = tofkern::decode;
  // Makes the kernel of one decoder from its SSE4.1 and AVX2 bodies. The inner lambda captures by
  // value because it outlives this call; generic parameters let decoders with different sample
  // types share the code.
  auto tarn = [](const char* name, auto sse41, auto avx2, size_t bytes_per_sample) {
    return Kernel{name, [=](Level level, const Placement& at) {
                    const size_t padded = (at.count + 7) / 8 * 8;
                    std::vector<Plane<uint8_t>> planes;
                    for (int p = 0; p < 4; ++p) {
                      // Quad p starts p bytes after the input offset, so the four planes have four
                      // different alignments, odd addresses among them.
                      planes.emplace_back(bytes_per_sample * padded, at.input_offset + static_cast<size_t>(p));
                      // Draws one value from 0..255 per byte, not per sample, so a 3-byte sample
                      // is made of three independent bytes. Each quad has its own seed, 110 to
                      // 113.
                      tofkern_test::fill_int16(planes.back().data(), bytes_per_sample * padded, 110 + p, 0, 255);
                    }
                    std::vector<unsigned char> all;
                    // The second setting combines a negative scale with the largest int16 limit,
                    // so the sign handling and the top of the range are compared as well.
                    for (const auto& [scale, limit] : {std::pair<int16_t, int16_t>{64, 4000}, {-3, 32767}}) {
                      auto out_i = output_plane<int16_t>(padded, at.output_offset, kRoom);
                      auto out_q = output_plane<int16_t>(padded, (at.output_offset + 16) % 64, kRoom);
                      using Sample = std::remove_const_t<std::remove_pointer_t<
                          std::remove_const_t<std::remove_pointer_t<typename FirstArgument<decltype(sse41)>::type>>>>;
                      // Sample comes from the body's first parameter by stripping pointer, const,
                      // pointer and const in turn: const uint8_t* const* would give uint8_t. The
                      // decoders take this table of four plane pointers instead of one joined
                      // buffer.
                      const Sample* quads[4];
                      for (int p = 0; p < 4; ++p) quads[p] = reinterpret_cast<const Sample*>(planes[p].data());
                      body_of(level, sse41, avx2, static_cast<decltype(sse41)>(nullptr))(quads, out_i.data(),
                                                                                         out_q.data(), scale, limit,
                                                                                         at.count);
                      auto b = bytes_of(out_i, kRoom);
                      const auto c = bytes_of(out_q, kRoom);
                      all.insert(all.end(), b.begin(), b.end());
                      all.insert(all.end(), c.begin(), c.end());
                    }
                    return all;
                  }};
  };
  // The last argument is the number of bytes per sample, 3 for the 24-bit formats and 2 for the
  // 16-bit one. It sizes the quad planes, so too small a value would let the bodies read past the
  // filled input.
  k.push_back(tarn("tarn_1_1_24bits_quads_to_i_and_q", &de::tarn_1_1_24bits_quads_to_i_and_q_sse41,
                   &de::tarn_1_1_24bits_quads_to_i_and_q_avx2, 3));
  k.push_back(tarn("tarn_2_0_24bits_quads_to_i_and_q", &de::tarn_2_0_24bits_quads_to_i_and_q_sse41,
                   &de::tarn_2_0_24bits_quads_to_i_and_q_avx2, 3));
  k.push_back(tarn("tarn_2_0_16bits_quads_to_i_and_q", &de::tarn_2_0_16bits_quads_to_i_and_q_sse41,
                   &de::tarn_2_0_16bits_quads_to_i_and_q_avx2, 2));
  // Vertices: the vector planes lie `count` apart, the outputs three planes
  // (planar) or three words per pixel (interleaved).
  using FloatVertexBody = void (*)(const int16_t*, const float*, float*, uint64_t);
  using Int16VertexBody = void (*)(const int16_t*, const int16_t*, int16_t*, uint64_t);
  // Shared by the two float vertex layouts. The function pointer aliases give all bodies one type,
  // so the null AVX-512 body needs only a short cast.
  auto float_vertices = [](const char* name, FloatVertexBody sse41, FloatVertexBody avx2, uint64_t per_pixel) {
    return Kernel{name, [=](Level level, const Placement& at) {
                    const size_t padded = (at.count + 7) / 8 * 8;
                    Plane<int16_t> p(padded, at.input_offset);
                    // Eight spare elements are enough for the padded read of the third plane,
                    // which ends at 2 x count + padded, at most 3 x count + 7. For 95 pixels that
                    // is 286 of 293 elements.
                    Plane<float> vectors(3 * at.count + 8, at.input_offset);
                    tofkern_test::fill_int16(p.data(), padded, 91);
                    tofkern_test::fill_float(vectors.data(), 3 * at.count + 8, 92, -2.0f, 2.0f);
                    auto out = output_plane<float>(per_pixel * padded, at.output_offset, kRoom);
                    body_of(level, sse41, avx2, static_cast<FloatVertexBody>(nullptr))(p.data(), vectors.data(),
                                                                                       out.data(), at.count);
                    return bytes_of(out, kRoom);
                  }};
  };
  // Interleaved and planar output both take three floats per pixel, so one size fits both. A
  // layout is compared between levels only, never with the other layout.
  k.push_back(float_vertices("phase_to_vertices_float", &pc::phase_to_vertices_float_sse41,
                             &pc::phase_to_vertices_float_avx2, 3));
  k.push_back(float_vertices("phase_to_planar_vertices_float", &pc::phase_to_planar_vertices_float_sse41,
                             &pc::phase_to_planar_vertices_float_avx2, 3));
  // Written out by itself because the vectors and the output are int16; the plane sizes follow the
  // same rule as in the float kernels.
  k.push_back({"phase_to_planar_vertices_int16", [](Level level, const Placement& at) {
                 const size_t padded = (at.count + 7) / 8 * 8;
                 Plane<int16_t> p(padded, at.input_offset), vectors(3 * at.count + 8, at.input_offset);
                 tofkern_test::fill_int16(p.data(), padded, 93);
                 tofkern_test::fill_int16(vectors.data(), 3 * at.count + 8, 94);
                 auto out = output_plane<int16_t>(3 * padded, at.output_offset, kRoom);
                 body_of(level, &pc::phase_to_planar_vertices_int16_sse41, &pc::phase_to_planar_vertices_int16_avx2,
                         static_cast<Int16VertexBody>(nullptr))(p.data(), vectors.data(), out.data(), at.count);
                 return bytes_of(out, kRoom);
               }});
  return k;
}

// Lists the levels to compare, narrowest first; a processor with AVX-512 gets both, since the AVX2
// bodies need testing there too. It asks for the supported level, not the chosen one, which the
// TOFKERN_SIMD setting may cap.
std::vector<Level> wide_levels_here() {
  std::vector<Level> levels;
  if (tofkern::x86::supported_level() >= Level::avx2) levels.push_back(Level::avx2);
  if (tofkern::x86::supported_level() >= Level::avx512) levels.push_back(Level::avx512);
  return levels;
}

// Index of the first differing byte, or -1.
long first_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // Different lengths count as a difference at byte 0, which also keeps the loop from reading past
  // the shorter vector.
  if (a.size() != b.size()) return 0;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return static_cast<long>(k);
  // Index 0 is a real position, so equality needs a value outside the range; callers test for >= 0
  // or compare with -1.
  return -1;
}

// Runs each kernel at all placements and holds the wide levels to the SSE4.1 bytes. That shows
// that the levels agree, not that the shared result is right.
TEST(WideBodies, GiveTheBytesOfTheSse41Body) {
  const auto levels = wide_levels_here();
  // GTEST_SKIP leaves the test here, so a processor without wide levels reports a skip instead of
  // a pass that compared nothing.
  if (levels.empty()) GTEST_SKIP() << "this processor has no AVX2";
  for (const Kernel& kernel : kernels()) {
    // The driver expects a size of difference; this callback returns the number of levels that
    // differ, so 0 still means that all agree.
    const int64_t differing = largest_difference_over_placements([&](const Placement& at) -> int64_t {
      // The SSE4.1 run is done once per placement and serves as reference for both wide levels.
      const auto reference = kernel.run(Level::sse41, at);
      int64_t levels_differing = 0;
      for (Level level : levels) {
        const long first = first_difference(kernel.run(level, at), reference);
        if (first >= 0) {
          // ADD_FAILURE does not stop the test, so the other levels and placements are still tried
          // and reported.
          ADD_FAILURE() << kernel.name << " at " << tofkern::x86::level_name(level) << ", count " << at.count
                        << ", input +" << at.input_offset << ", output +" << at.output_offset << ": byte " << first;
          ++levels_differing;
        }
      }
      return levels_differing;
    });
    EXPECT_EQ(differing, 0) << kernel.name;
  }
}

// Mirroring takes whole rows: widths around every step of the wide fronts, a
// few rows, separate buffers and in place.
TEST(WideBodies, MirrorGivesTheBytesOfTheSse41Body) {
  namespace im = tofkern::image;
  const auto levels = wide_levels_here();
  if (levels.empty()) GTEST_SKIP() << "this processor has no AVX2";
  auto body = [](Level level) {
    // Mirroring has a body for all three levels, so here AVX-512 is compared in its own right.
    return body_of(level, &im::mirror_16bpp_sse41, &im::mirror_16bpp_avx2, &im::mirror_16bpp_avx512);
  };
  // Small widths get three rows, enough to show an error in stepping from row to row. Width 0
  // gives an empty frame, where the bytes of the untouched pattern have to agree.
  std::vector<std::pair<size_t, size_t>> sizes;
  for (size_t width : {0, 1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 127, 129, 641})
    sizes.push_back({width, 3});
  sizes.push_back({640, 480});
  sizes.push_back({2048, 2048});  // large enough for the streaming stores
  // A row takes 2064 x 2 = 4128 bytes, 32 more than a multiple of 64, so rows alternate between
  // the start and the middle of a line.
  sizes.push_back({2064, 1100});  // rows on 32 bytes, not on 64
  // A row takes 4100 bytes, so each row starts 4 bytes further into the line than the one before.
  sizes.push_back({2050, 1100});  // rows on 4 bytes only
  for (const auto& [width, height] : sizes) {
    const size_t n = width * height;
    // The source starts 2 bytes past a line, while the separate output starts on one, so loads are
    // unaligned and stores begin aligned.
    Plane<uint16_t> src(n, 2);
    tofkern_test::fill_int16(src.data(), n, 71);
    auto reference = output_plane<uint16_t>(n, 0, kRoom);
    body(Level::sse41)(src.data(), reference.data(), width, height);
    // The in-place case gets a reference of its own at the same 2-byte offset as the tested plane,
    // so source and destination are both unaligned.
    Plane<uint16_t> in_place_reference(n, 2, kRoom);
    std::memcpy(in_place_reference.data(), src.data(), n * sizeof(uint16_t));
    body(Level::sse41)(in_place_reference.data(), in_place_reference.data(), width, height);
    for (Level level : levels) {
      auto out = output_plane<uint16_t>(n, 0, kRoom);
      body(level)(src.data(), out.data(), width, height);
      EXPECT_EQ(first_difference(bytes_of(out, kRoom), bytes_of(reference, kRoom)), -1)
          << tofkern::x86::level_name(level) << " " << width << "x" << height;
      // Mirroring in place overwrites its input, so each level starts from a fresh copy of `src`.
      Plane<uint16_t> in_place(n, 2, kRoom);
      std::memcpy(in_place.data(), src.data(), n * sizeof(uint16_t));
      body(level)(in_place.data(), in_place.data(), width, height);
      EXPECT_EQ(first_difference(bytes_of(in_place, kRoom), bytes_of(in_place_reference, kRoom)), -1)
          << tofkern::x86::level_name(level) << " in place " << width << "x" << height;
    }
  }
}

// Binning takes whole frames: every factor on frames whose width is a multiple
// of 16, of 8 only, or of the factor only (the SSE4.1 step and the scalar
// block rule finish such rows), separate buffers and in place.
TEST(WideBodies, BinningGivesTheBytesOfTheSse41Body) {
  namespace bi = tofkern::binning;
  const auto levels = wide_levels_here();
  if (levels.empty()) GTEST_SKIP() << "this processor has no AVX2";
  auto body = [](Level level) {
    // Binning has no AVX-512 body; at that level the AVX2 body is compared a second time.
    return body_of(level, &bi::i_and_q_binning_sse41, &bi::i_and_q_binning_avx2,
                   static_cast<decltype(&bi::i_and_q_binning_sse41)>(nullptr));
  };
  // Widths 16, 48, 80, 96, 640 and 2048 are multiples of 16, 24, 40 and 104 of 8 only, and 2, 6,
  // 12 and 52 of neither.
  const std::vector<std::pair<size_t, size_t>> sizes = {{2, 2},   {6, 4},     {12, 8},     {16, 16}, {24, 8},
                                                        {40, 16}, {48, 32},   {52, 4},     {80, 48}, {96, 16},
                                                        {104, 8}, {640, 480}, {2048, 2048}};
  for (const auto& [width, height] : sizes) {
    const size_t n = width * height;
    Plane<int16_t> i(n, 2), q(n, 2);
    tofkern_test::fill_int16(i.data(), n, 81);
    tofkern_test::fill_int16(q.data(), n, 82);
    // All factors run on all sizes, including pairs that do not divide, such as factor 4 on 6 x 4
    // or 16 on 2 x 2. There too, the wide body has to leave the same bytes as the SSE4.1 body.
    for (uint64_t factor : {2, 4, 8, 16}) {
      auto run = [&](Level level, bool in_place) {
        auto out_i = output_plane<int16_t>(n, 16, kRoom);
        auto out_q = output_plane<int16_t>(n, 32, kRoom);
        // In place, the output planes are first loaded with the input and then passed as both
        // source and destination. The copy covers n elements, so the room behind them keeps its
        // pattern and still shows a store past the end.
        if (in_place) {
          std::memcpy(out_i.data(), i.data(), n * sizeof(int16_t));
          std::memcpy(out_q.data(), q.data(), n * sizeof(int16_t));
          body(level)(out_i.data(), out_q.data(), out_i.data(), out_q.data(), factor, width, height);
        } else {
          body(level)(i.data(), q.data(), out_i.data(), out_q.data(), factor, width, height);
        }
        auto bytes = bytes_of(out_i, kRoom);
        const auto b = bytes_of(out_q, kRoom);
        bytes.insert(bytes.end(), b.begin(), b.end());
        return bytes;
      };
      for (bool in_place : {false, true}) {
        // Each mode needs its own reference: bytes that a body leaves alone hold the pattern with
        // separate buffers, but the original input in place.
        const auto reference = run(Level::sse41, in_place);
        for (Level level : levels)
          EXPECT_EQ(first_difference(run(level, in_place), reference), -1)
              << tofkern::x86::level_name(level) << " " << width << "x" << height << " factor " << factor
              << (in_place ? " in place" : "");
      }
    }
  }
}

TEST(SimdLevel, SettingCapsTheLevel) {
  // Names match exactly: "AVX2" in capitals and "avx2 " with a trailing blank are not recognised
  // and cap at SSE4.1, as any unknown word in the table does. An unset variable, given as nullptr,
  // leaves the cap at the highest level.
  const struct {
    const char* setting;
    Level cap;
  } rows[] = {{nullptr, Level::avx512}, {"", Level::avx512},      {"avx512", Level::avx512},
              {"avx2", Level::avx2},    {"sse4.1", Level::sse41}, {"AVX2", Level::sse41},
              {"avx", Level::sse41},    {"avx2 ", Level::sse41},  {"none", Level::sse41}};
  for (const auto& row : rows)
    EXPECT_EQ(tofkern::x86::cap_from_setting(row.setting), row.cap) << (row.setting ? row.setting : "(unset)");
  // The level in use must respect both bounds, what the processor supports and what the
  // environment allows. These checks depend on the machine and on TOFKERN_SIMD at the time of the
  // run, unlike the table above.
  EXPECT_LE(tofkern::x86::chosen_level(), tofkern::x86::supported_level());
  EXPECT_LE(tofkern::x86::chosen_level(), tofkern::x86::cap_from_setting(std::getenv("TOFKERN_SIMD")));
}

}  // namespace
