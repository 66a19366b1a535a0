// The fused road (raw samples to phase and confidence in one pass, read
// where the caller keeps them) against the exports called one after another
// over whole planes, bit for bit: frames whose last band ends inside a block
// (down to a single pixel), the corrections that follow the phase in
// registers (the 4-term cyclic model, the offset, the gradient) and those that
// run after them, binning between the decoding and the phase, raw frames at
// odd addresses, caller planes
// aligned and not, each output asked for alone and all together, 1, 2, 3 and
// 8 threads; exact-size buffers that end at an inaccessible page; and large
// random frames through the first stages and the depths, for every code and
// sign of I and Q, with streaming stores. Run at each level (TOFKERN_SIMD):
// the bytes must not depend on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guard_buffer.h"
#include "road_fixture.h"
#include "tofkern_road.hpp"
#include "whole_planes.h"

namespace {

using tofkern_road_test::random_frame;
using tofkern_road_test::test_config;
using tofkern_road_test::WholePlanes;

// Every output plane of the road beside its reference plane and its length
// in elements for a frame of n pixels.
struct OutputPlane {
  const char* name;
  uint32_t bit;
  const void* road;
  const void* reference;
  uint64_t bytes;
};

std::vector<OutputPlane> output_planes(const tofkern_road_outputs& o, const WholePlanes& r) {
  const uint64_t n = r.n, s16 = sizeof(int16_t), sf = sizeof(float);
  return {
      {"i", TOFKERN_ROAD_OUT_IQ, o.i, r.i.data(), n * s16},
      {"q", TOFKERN_ROAD_OUT_IQ, o.q, r.q.data(), n * s16},
      {"measured phase", TOFKERN_ROAD_OUT_MEASURED_PHASE, o.measured_phase, r.measured_phase.data(), n * s16},
      {"phase", TOFKERN_ROAD_OUT_PHASE, o.phase, r.phase.data(), n * s16},
      {"confidence", TOFKERN_ROAD_OUT_CONFIDENCE, o.confidence, r.confidence.data(), n * s16},
      {"depth float", TOFKERN_ROAD_OUT_DEPTH_FLOAT, o.depth_float, r.depth_float.data(), n * sf},
      {"depth int16", TOFKERN_ROAD_OUT_DEPTH_INT16, o.depth_int16, r.depth_int16.data(), n * s16},
      {"vertices float", TOFKERN_ROAD_OUT_VERTICES_FLOAT, o.vertices_float, r.vertices_float.data(), 3 * n * sf},
      {"vertices int16", TOFKERN_ROAD_OUT_VERTICES_INT16, o.vertices_int16, r.vertices_int16.data(), 3 * n * s16},
      {"planar vertices float", TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT, o.planar_vertices_float,
       r.planar_float.data(), 3 * n * sf},
      {"planar vertices int16", TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16, o.planar_vertices_int16,
       r.planar_int16.data(), 3 * n * s16},
      {"uv", TOFKERN_ROAD_OUT_UV, o.uv, r.uv.data(), 2 * n * sf},
  };
}

void expect_configured_outputs_match(const tofkern_road_outputs& o, const WholePlanes& reference) {
  for (const OutputPlane& p : output_planes(o, reference)) {
    if (!(reference.config.outputs & p.bit)) continue;
    const uint8_t* a = static_cast<const uint8_t*>(p.road);
    const uint8_t* b = static_cast<const uint8_t*>(p.reference);
    uint64_t k = 0;
    while (k < p.bytes && a[k] == b[k]) ++k;
    EXPECT_EQ(k, p.bytes) << p.name << " differs first at byte " << k << " of " << p.bytes;
  }
}

// The caller's planes of every output, int16 planes `offset` bytes and float
// planes 2 x `offset` bytes off 16-byte alignment.
struct CallerPlanes {
  CallerPlanes(uint64_t n, size_t offset) {
    const uint64_t int16_counts[8] = {n, n, n, n, n, n, 3 * n, 3 * n};
    for (uint64_t count : int16_counts) int16s.emplace_back(count, offset);
    const uint64_t float_counts[4] = {n, 3 * n, 3 * n, 2 * n};
    for (uint64_t count : float_counts) floats.emplace_back(count, 2 * offset);
  }
  tofkern_road_outputs outputs(uint32_t configured) {
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    int16_t** int16_fields[8] = {&o.i, &o.q, &o.measured_phase, &o.phase, &o.confidence, &o.depth_int16,
                                 &o.vertices_int16, &o.planar_vertices_int16};
    const uint32_t int16_bits[8] = {TOFKERN_ROAD_OUT_IQ,         TOFKERN_ROAD_OUT_IQ,
                                    TOFKERN_ROAD_OUT_MEASURED_PHASE, TOFKERN_ROAD_OUT_PHASE,
                                    TOFKERN_ROAD_OUT_CONFIDENCE, TOFKERN_ROAD_OUT_DEPTH_INT16,
                                    TOFKERN_ROAD_OUT_VERTICES_INT16, TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16};
    for (int k = 0; k < 8; ++k)
      if (configured & int16_bits[k]) *int16_fields[k] = int16s[k].data();
    float** float_fields[4] = {&o.depth_float, &o.vertices_float, &o.planar_vertices_float, &o.uv};
    const uint32_t float_bits[4] = {TOFKERN_ROAD_OUT_DEPTH_FLOAT, TOFKERN_ROAD_OUT_VERTICES_FLOAT,
                                    TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT, TOFKERN_ROAD_OUT_UV};
    for (int k = 0; k < 4; ++k)
      if (configured & float_bits[k]) *float_fields[k] = floats[k].data();
    return o;
  }
  std::vector<tofkern_test::Plane<int16_t>> int16s;
  std::vector<tofkern_test::Plane<float>> floats;
};

struct Case {
  uint64_t width, height;
  uint32_t band_rows;  // 0: the road's choice
  uint32_t outputs;    // 0: every output
  size_t raw_offset, output_offset;
  uint32_t cyclic_model, parallax;  // the corrections in registers: the 4-term model, offset, gradient
  uint32_t binning = 1;             // the binning export between the decoding and the phase
};

constexpr uint32_t kFirstStages =
    TOFKERN_ROAD_OUT_IQ | TOFKERN_ROAD_OUT_MEASURED_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE;

// Last bands ending 5, 1, 3, 5, 1 and 4 pixels past their whole blocks of 8; the
// whole road, the first stages alone, and single outputs; every cyclic model
// (the table stops the corrections in registers), with parallax after the
// fused corrections or none (the band's phase then comes from registers).
constexpr uint32_t kTable = TOFKERN_ROAD_CYCLIC_INDIRECT_12, kModel = TOFKERN_ROAD_CYCLIC_4_TERMS;
constexpr uint32_t kDepths = TOFKERN_ROAD_OUT_DEPTH_FLOAT | TOFKERN_ROAD_OUT_DEPTH_INT16;
// Every output the corrected phase gives.
constexpr uint32_t kOutputsOfThePhase = TOFKERN_ROAD_OUT_PHASE | kDepths | TOFKERN_ROAD_OUT_VERTICES_FLOAT |
                                        TOFKERN_ROAD_OUT_VERTICES_INT16 | TOFKERN_ROAD_OUT_PLANAR_VERTICES_FLOAT |
                                        TOFKERN_ROAD_OUT_PLANAR_VERTICES_INT16 | TOFKERN_ROAD_OUT_UV;
const Case kCases[] = {
    {13, 41, 16, 0, 0, 0, kTable, 1},
    {13, 41, 16, 0, 1, 2, kModel, 1},
    {13, 41, 16, 0, 1, 0, kModel, 0},
    {17, 9, 0, 0, 3, 0, TOFKERN_ROAD_CYCLIC_NONE, 0},
    {61, 23, 16, kFirstStages, 1, 2, kModel, 1},
    {61, 23, 16, TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_MEASURED_PHASE, 0, 2, kModel, 0},
    {7, 3, 0, TOFKERN_ROAD_OUT_MEASURED_PHASE, 1, 0, TOFKERN_ROAD_CYCLIC_DIRECT_12, 1},
    {1, 1, 0, 0, 0, 2, kModel, 0},
    {1, 1, 0, TOFKERN_ROAD_OUT_CONFIDENCE, 1, 0, kTable, 1},
    {4, 33, 4, TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_VERTICES_FLOAT, 2, 0, TOFKERN_ROAD_CYCLIC_NONE, 1},
    {160, 123, 0, TOFKERN_ROAD_OUT_IQ | TOFKERN_ROAD_OUT_DEPTH_INT16, 1, 2, kModel, 0},
    // The depths from the same pass, where no correction follows.
    {13, 41, 16, kDepths | TOFKERN_ROAD_OUT_PHASE, 1, 2, kModel, 0},
    {7, 3, 0, TOFKERN_ROAD_OUT_DEPTH_FLOAT, 0, 0, TOFKERN_ROAD_CYCLIC_NONE, 0},
    {61, 23, 16, kDepths, 3, 2, kModel, 1},
    // Binning: the scalar export at width 6 (a last band 4 pixels past a block),
    // the vector ones at 16 and 32.
    {6, 10, 0, 0, 1, 2, kModel, 1, 2},
    {16, 36, 4, 0, 0, 0, kTable, 1, 4},
    {32, 48, 16, kFirstStages, 1, 0, kModel, 0, 16},
};

TEST(FusedRoad, MatchesWholePlanesAtEveryTailAndAddress) {
  for (const Case& k : kCases) {
    tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, k.width, k.height);
    c.band_rows = k.band_rows;
    if (k.outputs) c.outputs = k.outputs;
    c.cyclic_model = k.cyclic_model;
    c.parallax = k.parallax;
    c.binning = k.binning;
    WholePlanes reference(c);
    const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), k.width * 1009 + k.height);
    reference.run(frame.data());
    tofkern_test::Plane<uint8_t> raw(frame.size(), k.raw_offset);
    std::memcpy(raw.data(), frame.data(), frame.size());
    c.projection = reference.projection.data();
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " outputs " +
                   std::to_string(c.outputs) + ", cyclic model " + std::to_string(k.cyclic_model) + ", parallax " +
                   std::to_string(k.parallax) + ", binning " + std::to_string(k.binning) + ", raw " + std::to_string(k.raw_offset) + " and outputs " +
                   std::to_string(k.output_offset) + " bytes off alignment, " + std::to_string(threads) + " threads");
      c.threads = threads;
      tofkern::Road road(c);
      CallerPlanes caller(reference.n, k.output_offset);
      tofkern_road_outputs given = caller.outputs(c.outputs);
      road.process(raw.data(), frame.size(), given);
      expect_configured_outputs_match(given, reference);
      tofkern_road_outputs own = tofkern::Road::no_outputs();
      road.process(raw.data(), frame.size(), own);
      expect_configured_outputs_match(own, reference);
    }
  }
}

// The raw frame and every output exactly sized, each ending where an
// inaccessible page begins: the first stages read their samples in place and
// must not reach past the frame's end, nor write past an output's.
TEST(FusedRoad, ReadsNothingPastTheFrameAndWritesNothingPastAnOutput) {
  for (uint64_t width : {13u, 8u, 1u}) {
    SCOPED_TRACE(width);
    tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, width, 41);
    c.threads = 3;
    c.band_rows = 16;
    c.outputs = kFirstStages | kOutputsOfThePhase;
    WholePlanes reference(c);
    const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), 7 + width);
    reference.run(frame.data());
    const uint64_t n = reference.n;
    tofkern_test::GuardBuffer<uint8_t> raw(frame.size());
    std::memcpy(raw.data(), frame.data(), frame.size());
    raw.protect_read_only();
    tofkern_test::GuardBuffer<int16_t> i(n), q(n), measured(n), phase(n), confidence(n), depth16(n), vertices16(3 * n),
        planar16(3 * n);
    tofkern_test::GuardBuffer<float> depth(n), vertices(3 * n), planar(3 * n), uv(2 * n);
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    o.i = i.data();
    o.q = q.data();
    o.measured_phase = measured.data();
    o.phase = phase.data();
    o.confidence = confidence.data();
    o.depth_int16 = depth16.data();
    o.vertices_int16 = vertices16.data();
    o.planar_vertices_int16 = planar16.data();
    o.depth_float = depth.data();
    o.vertices_float = vertices.data();
    o.planar_vertices_float = planar.data();
    o.uv = uv.data();
    c.projection = reference.projection.data();
    tofkern::Road road(c);
    road.process(raw.data(), frame.size(), o);
    expect_configured_outputs_match(o, reference);
  }
}

// Frames of random bytes (invalid samples, saturation, weak and strong
// pixels, every sign of I and Q) through the first stages, the depths and the
// vertices and UV, with a threshold drawn per frame: one band after another, the tail
// included; into the road's planes and caller planes off alignment, and the
// larger frame's (past 1 MiB) with streaming stores into aligned ones.
TEST(FusedRoad, FirstStagesMatchTheExportsOnLargeRandomFrames) {
  struct Frame {
    uint64_t width, height;
    size_t output_offset;  // SIZE_MAX: the road's own planes
  };
  const Frame frames[] = {{317, 211, SIZE_MAX}, {317, 211, 2}, {1031, 517, 0}};
  uint64_t seed = 0;
  for (const Frame& k : frames) {
    ++seed;
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + ", outputs " +
                 std::to_string(k.output_offset) + " bytes off alignment");
    tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, k.width, k.height);
    c.outputs = kFirstStages | kOutputsOfThePhase;
    c.cyclic_model = TOFKERN_ROAD_CYCLIC_NONE;
    c.phase_offset = 0;
    c.gradient = 0;
    c.parallax = 0;
    c.confidence_threshold = static_cast<int16_t>(seed * 700 - 1000);
    c.threads = 2;
    WholePlanes reference(c);
    const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), 4242 + seed);
    reference.run(frame.data());
    c.projection = reference.projection.data();
    tofkern::Road road(c);
    if (k.output_offset == SIZE_MAX) {
      tofkern_road_outputs own = tofkern::Road::no_outputs();
      road.process(frame.data(), frame.size(), own);
      expect_configured_outputs_match(own, reference);
    } else {
      CallerPlanes caller(reference.n, k.output_offset);
      tofkern_road_outputs given = caller.outputs(c.outputs);
      road.process(frame.data(), frame.size(), given);
      expect_configured_outputs_match(given, reference);
    }
  }
}

}  // namespace
