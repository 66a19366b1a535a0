// Every output of the road, bit for bit, against the exports called one
// after another over whole planes: each layout, both variants, 1, 2, 3 and 8
// threads, heights that are no multiple of the band height, frames whose
// pixel count is no multiple of a block, with and without binning, into
// caller buffers (aligned and not) and into the road's own; and exact-size
// buffers against inaccessible pages.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "guard_buffer.h"
#include "road_fixture.h"
#include "tofkern_road.hpp"
#include "whole_planes.h"

namespace {

using tofkern_road_test::random_frame;
using tofkern_road_test::test_config;
using tofkern_road_test::WholePlanes;

struct Shape {
  uint64_t width, height, binning, band_rows;  // band_rows 0: the road's choice
};

// 37 and 38 rows in bands of 4 and 8; widths 36 (binning falls back to the
// scalar kernel) and 13 (533 pixels: the last band ends inside a block);
// factor 16 in bands of 32 rows over 48; the road's own band height.
const Shape kShapes[] = {
    {64, 37, 1, 4}, {36, 38, 2, 8}, {48, 38, 2, 2}, {13, 41, 1, 16}, {64, 48, 16, 32}, {160, 123, 1, 0},
};

template <typename T>
::testing::AssertionResult same(const char* what, const T* road, const T* reference, uint64_t count) {
  for (uint64_t k = 0; k < count; ++k)
    if (std::memcmp(road + k, reference + k, sizeof(T)) != 0)
      return ::testing::AssertionFailure() << what << " differs first at element " << k << " of " << count;
  return ::testing::AssertionSuccess();
}

// The caller's planes for every output, int16 planes `offset` bytes and
// float planes 2 x `offset` bytes off 16-byte alignment.
struct CallerPlanes {
  explicit CallerPlanes(uint64_t n, size_t offset)
      : i(n, offset),
        q(n, offset),
        measured(n, offset),
        phase(n, offset),
        confidence(n, offset),
        depth_int16(n, offset),
        vertices_int16(3 * n, offset),
        planar_int16(3 * n, offset),
        depth_float(n, 2 * offset),
        vertices_float(3 * n, 2 * offset),
        planar_float(3 * n, 2 * offset),
        uv(2 * n, 2 * offset) {}
  tofkern_road_outputs outputs(uint32_t configured) {
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    if (configured & TOFKERN_ROAD_OUT_IQ) o.i = i.data(), o.q = q.data();
    o.measured_phase = measured.data();
    o.phase = phase.data();
    o.confidence = confidence.data();
    o.depth_float = depth_float.data();
    o.depth_int16 = depth_int16.data();
    o.vertices_float = vertices_float.data();
    o.vertices_int16 = vertices_int16.data();
    o.planar_vertices_float = planar_float.data();
    o.planar_vertices_int16 = planar_int16.data();
    o.uv = uv.data();
    return o;
  }
  tofkern_test::Plane<int16_t> i, q, measured, phase, confidence, depth_int16, vertices_int16, planar_int16;
  tofkern_test::Plane<float> depth_float, vertices_float, planar_float, uv;
};

void expect_same_outputs(const tofkern_road_outputs& o, const WholePlanes& ref, uint32_t configured) {
  const uint64_t n = ref.n;
  if (configured & TOFKERN_ROAD_OUT_IQ) {
    EXPECT_TRUE(same("i", o.i, ref.i.data(), n));
    EXPECT_TRUE(same("q", o.q, ref.q.data(), n));
  }
  EXPECT_TRUE(same("measured phase", o.measured_phase, ref.measured_phase.data(), n));
  EXPECT_TRUE(same("phase", o.phase, ref.phase.data(), n));
  EXPECT_TRUE(same("confidence", o.confidence, ref.confidence.data(), n));
  EXPECT_TRUE(same("depth float", o.depth_float, ref.depth_float.data(), n));
  EXPECT_TRUE(same("depth int16", o.depth_int16, ref.depth_int16.data(), n));
  EXPECT_TRUE(same("vertices float", o.vertices_float, ref.vertices_float.data(), 3 * n));
  EXPECT_TRUE(same("vertices int16", o.vertices_int16, ref.vertices_int16.data(), 3 * n));
  EXPECT_TRUE(same("planar vertices float", o.planar_vertices_float, ref.planar_float.data(), 3 * n));
  EXPECT_TRUE(same("planar vertices int16", o.planar_vertices_int16, ref.planar_int16.data(), 3 * n));
  EXPECT_TRUE(same("uv", o.uv, ref.uv.data(), 2 * n));
}

// The export's projection of the test camera at each frame size, made once.
const float* whole_frame_projection(const tofkern_road_config& c) {
  static std::map<std::pair<uint64_t, uint64_t>, std::vector<float>> made;
  std::vector<float>& p = made[{c.width, c.height}];
  if (p.empty()) {
    p.resize(2 * c.width * c.height);
    tofkern_radial_to_cartesian_projection_estimate_scalar(p.data(), &c.intrinsics, c.width, c.height);
  }
  return p.data();
}

class RoadMatchesWholePlanes : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(RoadMatchesWholePlanes, AtEveryShapeAndThreadCount) {
  const uint32_t layout = std::get<0>(GetParam()), variant = std::get<1>(GetParam());
  for (const Shape& s : kShapes) {
    if (s.binning > 1 && layout == TOFKERN_ROAD_LAYOUT_I8CP) continue;
    tofkern_road_config c = test_config(layout, variant, s.width, s.height);
    c.binning = static_cast<uint32_t>(s.binning);
    c.band_rows = static_cast<uint32_t>(s.band_rows);
    c.cyclic_model = (layout + s.width) % 4;  // every model somewhere
    WholePlanes reference(c, whole_frame_projection(c));
    const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), layout * 131 + s.width * 7 + s.height);
    reference.run(frame.data());
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " binning " + std::to_string(s.binning) +
                   " band rows " + std::to_string(s.band_rows) + ", " + std::to_string(threads) + " threads");
      c.threads = threads;
      // The estimate is the slow part: the road makes its own for the generic
      // layout at 3 threads and is given the reference's otherwise
      // (RoadProjection checks the estimate on its own).
      const bool estimate = threads == 3 && layout == TOFKERN_ROAD_LAYOUT_GENERIC;
      c.projection = estimate ? nullptr : reference.projection.data();
      tofkern::Road road(c);
      EXPECT_EQ(road.threads(), threads);
      // Twice: the road's own planes (NULL outputs), then caller planes off
      // alignment for 2 and 8 threads, aligned for 3, with the raw frame one
      // byte off alignment for 8 threads.
      tofkern_road_outputs own = tofkern::Road::no_outputs();
      road.process(frame.data(), frame.size(), own);
      expect_same_outputs(own, reference, c.outputs);
      if (threads == 1) continue;
      CallerPlanes caller(reference.n, threads == 3 ? 0 : 2);
      tofkern_road_outputs given = caller.outputs(c.outputs);
      tofkern_test::Plane<uint8_t> raw(frame.size(), threads == 8 ? 1 : 0);
      std::memcpy(raw.data(), frame.data(), frame.size());
      road.process(raw.data(), frame.size(), given);
      expect_same_outputs(given, reference, c.outputs);
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<uint32_t, uint32_t>>& info) {
  static const char* const names[] = {"generic",     "tarn",        "proto1",      "tarn_1_1_16",
                                      "tarn_1_1_24", "tarn_2_0_16", "tarn_2_0_24", "quill_16",
                                      "quill_32",    "i8iq",        "i8cp"};
  const uint32_t variant = std::get<1>(info.param);
  const std::string suffix = variant == TOFKERN_ROAD_SIMD     ? "_simd"
                             : variant == TOFKERN_ROAD_SCALAR ? "_scalar"
                                                              : "_variant_" + std::to_string(variant);
  return names[std::get<0>(info.param)] + suffix;
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, RoadMatchesWholePlanes,
                         ::testing::Combine(::testing::Range(0u, static_cast<uint32_t>(TOFKERN_ROAD_LAYOUTS)),
                                            ::testing::Values(static_cast<uint32_t>(TOFKERN_ROAD_SIMD),
                                                              static_cast<uint32_t>(TOFKERN_ROAD_SCALAR))),
                         case_name);

// Exact-size buffers that end at an inaccessible page: the road reads
// nothing past the raw frame and writes nothing past any output. No frame
// here holds a multiple of 8 pixels, so the last band ends inside a block of
// every simd stage: a stage run on the caller's planes there would reach past
// them. Every band but the last holds whole blocks, so the band height (and
// with it the thread count) does not move that end.
struct GuardShape {
  uint64_t width, height, binning, band_rows;  // band_rows 0: the road's choice
};
const GuardShape kGuardShapes[] = {
    {13, 41, 1, 16},   // 533 pixels, last band 117: every plane starts off alignment
    {13, 44, 1, 16},   // 572 pixels, last band 156: the raw frame and the float outputs start 16-byte aligned
    {34, 38, 2, 8},    // binning by 2 (the scalar kernel: width no multiple of 8), last band 204
    {100, 123, 1, 0},  // the road's own band height
};
const uint32_t kGuardThreads[] = {1, 2, 3, 8};

// One frame through road configuration `c` from a raw frame and into outputs
// of exactly their size, each against an inaccessible page, then every output
// against the whole-plane reference.
void expect_no_overrun(const tofkern_road_config& c, const WholePlanes& reference, const std::vector<uint8_t>& frame) {
  const uint64_t n = reference.n;
  tofkern_test::GuardBuffer<uint8_t> raw(frame.size());
  std::memcpy(raw.data(), frame.data(), frame.size());
  raw.protect_read_only();
  tofkern_test::GuardBuffer<int16_t> i(n), q(n), measured(n), phase(n), confidence(n), depth16(n), v16(3 * n),
      p16(3 * n);
  tofkern_test::GuardBuffer<float> depth(n), vf(3 * n), pf(3 * n), uv(2 * n);
  tofkern_road_outputs o = tofkern::Road::no_outputs();
  if (c.outputs & TOFKERN_ROAD_OUT_IQ) o.i = i.data(), o.q = q.data();
  o.measured_phase = measured.data();
  o.phase = phase.data();
  o.confidence = confidence.data();
  o.depth_float = depth.data();
  o.depth_int16 = depth16.data();
  o.vertices_float = vf.data();
  o.vertices_int16 = v16.data();
  o.planar_vertices_float = pf.data();
  o.planar_vertices_int16 = p16.data();
  o.uv = uv.data();
  tofkern::Road road(c);
  road.process(raw.data(), frame.size(), o);
  expect_same_outputs(o, reference, c.outputs);
}

class RoadBuffers : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(RoadBuffers, ExactSizeRawAndOutputsAreNeverOverrun) {
  const uint32_t layout = std::get<0>(GetParam()), variant = std::get<1>(GetParam());
  for (const GuardShape& s : kGuardShapes) {
    if (s.binning > 1 && layout == TOFKERN_ROAD_LAYOUT_I8CP) continue;
    ASSERT_NE(s.width * s.height % 8, 0u) << "a guard frame whose last band ends on a whole block";
    tofkern_road_config c = test_config(layout, variant, s.width, s.height);
    c.binning = static_cast<uint32_t>(s.binning);
    c.band_rows = static_cast<uint32_t>(s.band_rows);
    c.cyclic_model = (layout + s.height) % 4;
    WholePlanes reference(c, whole_frame_projection(c));
    const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), 99 + layout + s.width);
    reference.run(frame.data());
    c.projection = reference.projection.data();
    for (uint32_t threads : kGuardThreads) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " binning " + std::to_string(s.binning) +
                   " band rows " + std::to_string(s.band_rows) + ", " + std::to_string(threads) + " threads");
      c.threads = threads;
      expect_no_overrun(c, reference, frame);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, RoadBuffers,
                         ::testing::Combine(::testing::Range(0u, static_cast<uint32_t>(TOFKERN_ROAD_LAYOUTS)),
                                            ::testing::ValuesIn(tofkern_road_test::kRoadVariants)),
                         case_name);

// The projection spread over threads in chunks of rows is the export's over
// the whole frame, for every lens model; a principal point whose shift by a
// chunk's first row is no float makes the road estimate on one thread.
TEST(RoadProjection, ThreadsGiveTheWholeFrameEstimate) {
  struct Case {
    uint32_t lens;
    float cy;
  };
  const Case cases[] = {{TOFKERN_ROAD_LENS_PINHOLE, 30.3f},
                        {TOFKERN_ROAD_LENS_FISHEYE, 29.7f},
                        {TOFKERN_ROAD_LENS_FISHEYE_FORWARD, 31.0f},
                        {TOFKERN_ROAD_LENS_PINHOLE, 1.0000001f},
                        {TOFKERN_ROAD_LENS_PINHOLE, 61.999996f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cy);
    tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, 50, 61);
    c.lens = k.lens;
    c.intrinsics.cy = k.cy;
    if (k.lens != TOFKERN_ROAD_LENS_PINHOLE) c.intrinsics.k1 = -0.05f, c.intrinsics.k2 = 0.01f, c.intrinsics.k3 = 0.0f;
    c.outputs = TOFKERN_ROAD_OUT_PHASE;
    c.parallax = 0;
    WholePlanes reference(c);
    for (uint32_t threads : {1u, 3u, 8u}) {
      c.threads = threads;
      tofkern::Road road(c);
      EXPECT_TRUE(same("projection", road.projection(), reference.projection.data(), 2 * 50 * 61));
    }
  }
}

// A projection made before skips the estimate and gives the same road.
TEST(RoadProjection, GivenProjectionIsUsedAsIs) {
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, 40, 30);
  c.threads = 2;
  tofkern::Road first(c);
  std::vector<float> projection(first.projection(), first.projection() + 2 * 40 * 30);
  projection[7] = 0.25f;  // marked, so the copy shows
  c.projection = projection.data();
  tofkern::Road second(c);
  EXPECT_TRUE(same("projection", second.projection(), projection.data(), projection.size()));
  EXPECT_EQ(second.config().projection, nullptr);
}

}  // namespace
