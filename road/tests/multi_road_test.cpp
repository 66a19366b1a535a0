// The multi-frequency road: a scene beyond every single frequency's range,
// the road against the single-frequency roads and the unwrapping rule
// applied by hand, exact-size buffers against inaccessible pages, and its
// configuration errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "guard_buffer.h"
#include "multi/unwrap.h"
#include "road_fixture.h"
#include "synthetic_quads.h"
#include "tofkern_multi_road.hpp"

namespace {

using tofkern_road_impl::kSpeedOfLight;

constexpr uint64_t kW = 64, kH = 40;
// The two frequencies are 4 and 3 times 20 MHz, so together they repeat only after c / (2 x 20
// MHz), about 7.49 m; the far wall at 6.8 m has to stay below that to unwrap uniquely.
const double kFrequencies[2] = {80e6, 60e6};

// A pinhole camera without distortion: distances along each pixel's ray
// turn into phases exactly as the frame was made.
tofkern_multi_road_config scene_config(uint32_t outputs, uint32_t threads) {
  tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
  c.frequency_count = 2;
  for (int k = 0; k < 2; ++k) {
    c.frequencies[k] = kFrequencies[k];
    tofkern_road_config& r = c.roads[k];
    r.width = kW;
    r.height = kH;
    // Focal length 60 pixels, principal point at the image centre, zeros for the distortion. The
    // first test recomputes each ray from these same numbers, so a change here has to be made
    // there too.
    r.intrinsics = {float(kW), float(kH), 60.f, 60.f, kW / 2.f, kH / 2.f, 0, 0, 0, 0, 0};
  }
  c.outputs = outputs;
  c.threads = threads;
  return c;
}

// True distance of pixel i: a wall at 6.8 m (beyond 1.87 m and 2.50 m per
// turn) with a box at 1.3 m in its left half.
double truth(uint64_t i) { return (i % kW) < kW / 2 ? 1.3 : 6.8; }

// The raw frame of both frequencies, one after the other in the order of kFrequencies: each is
// four planes of n 16-bit words, 8n bytes, which is how the filter test finds its way back into
// it.
std::vector<uint8_t> scene_frame() {
  std::vector<uint8_t> raw;
  const uint64_t n = kW * kH;
  for (double f : kFrequencies) {
    const double range = kSpeedOfLight / (2 * f);
    std::vector<uint16_t> quads(4 * n);
    // Only the fraction of a turn reaches the sensor. The wall at 6.8 m is 3.629 turns at 80 MHz
    // and 2.722 turns at 60 MHz, so the quads carry 0.629 and 0.722 of a turn and the whole turns
    // have to be recovered by the road.
    for (uint64_t i = 0; i < n; ++i)
      tofkern_encode_quad_pixel(quads.data(), n, i, 1500, 2 * M_PI * std::fmod(truth(i) / range, 1.0));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(quads.data());
    raw.insert(raw.end(), b, b + quads.size() * 2);
  }
  return raw;
}

TEST(MultiRoad, ASceneBeyondEveryTurnComesOutAtItsDistance) {
  const uint32_t outputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_DISTANCE_INT16 |
                           TOFKERN_MULTI_OUT_DEPTH_FLOAT | TOFKERN_MULTI_OUT_VERTICES_FLOAT |
                           TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT;
  tofkern::MultiRoad road(scene_config(outputs, 2));
  // 20 MHz is the greatest common divisor of 80 and 60 MHz, which gives about 7.49 m.
  EXPECT_NEAR(road.unambiguous_range(), kSpeedOfLight / (2 * 20e6), 1e-6);
  const std::vector<uint8_t> raw = scene_frame();
  // No buffers are supplied: process fills in the pointers of the requested outputs, which are
  // read below while the road is still alive.
  tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
  road.process(raw.data(), raw.size(), out);
  const uint64_t n = kW * kH;
  for (uint64_t i = 0; i < n; ++i) {
    // 12-bit quads of amplitude 1500 put the phase within about a thousandth
    // of a radian: well under a millimetre at these ranges.
    ASSERT_NEAR(out.distance_float[i], truth(i), 2e-3) << i;
    // The integer output is in millimetres; the tolerance is the 2 mm allowed above plus room for
    // rounding to a whole millimetre.
    ASSERT_NEAR(out.distance_int16[i], 1000 * truth(i), 3) << i;
    // The ray through the pixel is (x, y, 1), and the measured distance runs along it, so Z is the
    // distance over the ray's length. Pixel 0 has x = -0.533, y = -0.333 and length 1.181: 1.3 m
    // along the ray is a depth of about 1.10 m.
    const double x = (double(i % kW) - kW / 2.0) / 60.0, y = (double(i / kW) - kH / 2.0) / 60.0;
    const double len = std::sqrt(x * x + y * y + 1);
    const float* v = out.vertices_float + 3 * i;
    EXPECT_NEAR(v[2], out.distance_float[i] / len, 1e-5);
    EXPECT_NEAR(v[0], out.distance_float[i] * x / len, 1e-5);
    EXPECT_NEAR(v[1], out.distance_float[i] * y / len, 1e-5);
    // Exact comparison on purpose: depth is the vertices' Z, and the planar form holds the same
    // values as the interleaved one, X, Y and Z planes of n samples each.
    EXPECT_EQ(out.depth_float[i], v[2]);
    EXPECT_EQ(out.planar_vertices_float[i], v[0]);
    EXPECT_EQ(out.planar_vertices_float[n + i], v[1]);
    EXPECT_EQ(out.planar_vertices_float[2 * n + i], v[2]);
  }
}

// The same frame through one single-frequency road per frequency and the
// unwrapping rule by hand gives the multi-frequency road's bits; its vertices,
// interleaved and planar, are the same bits, and a code gives (0, 0, code).
// 97 x 53: the frame, so its last band, holds no whole number of blocks of four or eight pixels.
TEST(MultiRoad, EqualsTheSingleFrequencyRoadsAndTheRuleAtAnyThreadCount) {
  for (uint32_t variant : {uint32_t{TOFKERN_ROAD_SIMD}, uint32_t{TOFKERN_ROAD_SCALAR}}) {
    tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
    c.frequency_count = 2;
    c.frequencies[0] = 80e6;
    c.frequencies[1] = 60e6;
    for (int k = 0; k < 2; ++k)
      c.roads[k] = tofkern_road_test::test_config(TOFKERN_ROAD_LAYOUT_GENERIC, variant, 97, 53);
    c.roads[1].phase_offset = -700;
    c.roads[0].range = c.roads[1].range = 0.f;  // one turn of each frequency
    c.outputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_CONFIDENCE | TOFKERN_MULTI_OUT_VERTICES_FLOAT |
                TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT;
    const uint64_t n = 97 * 53, bytes = tofkern_road_frame_bytes(TOFKERN_ROAD_LAYOUT_GENERIC, 97, 53);
    std::vector<uint8_t> raw = tofkern_road_test::random_frame(2 * bytes, 17);

    std::vector<std::vector<int16_t>> phase(2, std::vector<int16_t>(n)), conf(2, std::vector<int16_t>(n));
    float ranges[2];
    for (int k = 0; k < 2; ++k) {
      tofkern_road_config r = c.roads[k];
      r.outputs = TOFKERN_ROAD_OUT_PHASE | TOFKERN_ROAD_OUT_CONFIDENCE;
      r.range = ranges[k] = static_cast<float>(kSpeedOfLight / (2 * c.frequencies[k]));
      r.threads = 1;
      tofkern::Road single(r);
      tofkern_road_outputs o = tofkern::Road::no_outputs();
      o.phase = phase[k].data();
      o.confidence = conf[k].data();
      single.process(raw.data() + k * bytes, bytes, o);
    }
    tofkern_road_impl::UnwrapPlan plan;
    ASSERT_EQ(tofkern_road_impl::make_unwrap_plan(c.frequencies, ranges, 2, 0.f, c.ambiguity_margin, 0.1f * ranges[0],
                                                  &plan),
              "");
    std::vector<float> expected(n), weight(n);
    tofkern_road_impl::UnwrapInput in{{phase[0].data(), phase[1].data()}, {conf[0].data(), conf[1].data()}};
    tofkern_road_impl::unwrap_scalar(plan, in, 0, n, expected.data(), weight.data());
    size_t valid = 0, failed = 0;
    for (float d : expected) {
      valid += d >= 0.f;
      failed += d == TOFKERN_MULTI_UNWRAP_FAILED_FLOAT;
    }
    // The random frame reaches distances, failed unwraps and passed codes.
    ASSERT_GT(valid, n / 20);
    ASSERT_GT(failed, n / 20);
    ASSERT_GT(n - valid - failed, n / 20);

    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
      c.threads = threads;
      tofkern::MultiRoad road(c);
      std::vector<float> distance(n), vertices(3 * n), planar(3 * n);
      std::vector<int16_t> confidence(2 * n);
      tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
      out.distance_float = distance.data();
      out.confidence = confidence.data();
      out.vertices_float = vertices.data();
      out.planar_vertices_float = planar.data();
      road.process(raw.data(), raw.size(), out);
      ASSERT_EQ(std::memcmp(distance.data(), expected.data(), n * sizeof(float)), 0) << threads << " threads";
      ASSERT_EQ(std::memcmp(confidence.data(), conf[0].data(), n * 2), 0);
      ASSERT_EQ(std::memcmp(confidence.data() + n, conf[1].data(), n * 2), 0);
      const float zero = 0.f;
      for (uint64_t i = 0; i < n; ++i) {
        const float* v = &vertices[3 * i];
        const float along[3] = {planar[i], planar[n + i], planar[2 * n + i]};
        ASSERT_EQ(std::memcmp(v, along, sizeof along), 0) << "pixel " << i << ", " << threads << " threads";
        if (expected[i] < 0.f) {
          ASSERT_EQ(std::memcmp(&v[0], &zero, 4), 0) << "pixel " << i;
          ASSERT_EQ(std::memcmp(&v[1], &zero, 4), 0) << "pixel " << i;
          ASSERT_EQ(std::memcmp(&v[2], &expected[i], 4), 0) << "pixel " << i;
        }
      }
    }
  }
}

// Exact-size buffers that end at an inaccessible page: the raw frames (the
// last frequency's frame ends the caller's buffer) and every output, for every
// layout and variant at every thread count. No frame holds a multiple of 8
// pixels, so the last band of each frequency ends inside a block. The outputs
// must be those of the same road on one thread into ordinary planes.
TEST(MultiRoadBuffers, ExactSizeRawAndOutputsAreNeverOverrun) {
  struct Shape {
    uint64_t width, height, band_rows;  // band_rows 0: the road's choice
  };
  const Shape shapes[] = {{13, 41, 16}, {100, 123, 0}};
  const uint32_t outputs = TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_DISTANCE_INT16 |
                           TOFKERN_MULTI_OUT_DEPTH_FLOAT | TOFKERN_MULTI_OUT_DEPTH_INT16 |
                           TOFKERN_MULTI_OUT_VERTICES_FLOAT | TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT |
                           TOFKERN_MULTI_OUT_CONFIDENCE;
  for (const Shape& s : shapes) {
    const uint64_t n = s.width * s.height;
    ASSERT_NE(n % 8, 0u) << "a guard frame whose last band ends on a whole block";
    // The projection made once per size (the estimate is the slow part of making a road).
    std::vector<float> projection(2 * n);
    const tofkern_road_config camera = tofkern_road_test::test_config(0, TOFKERN_ROAD_SIMD, s.width, s.height);
    tofkern_radial_to_cartesian_projection_estimate_scalar(projection.data(), &camera.intrinsics, s.width, s.height);
    for (uint32_t layout = 0; layout < TOFKERN_ROAD_LAYOUTS; ++layout)
      for (uint32_t variant : tofkern_road_test::kRoadVariants) {
        tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
        c.frequency_count = 2;
        c.frequencies[0] = 80e6;
        c.frequencies[1] = 60e6;
        for (int k = 0; k < 2; ++k) {
          c.roads[k] = tofkern_road_test::test_config(layout, variant, s.width, s.height);
          c.roads[k].band_rows = static_cast<uint32_t>(s.band_rows);
          c.roads[k].range = 0.f;
          c.roads[k].cyclic_model = TOFKERN_ROAD_CYCLIC_4_TERMS;  // no table of 12 harmonics to build for each road
        }
        c.roads[0].projection = projection.data();
        c.outputs = outputs;
        c.threads = 1;
        const uint64_t bytes = tofkern_road_frame_bytes(layout, s.width, s.height);
        const std::vector<uint8_t> frame = tofkern_road_test::random_frame(2 * bytes, 5 + layout + s.width);
        tofkern::MultiRoad single(c);
        tofkern_multi_road_outputs ref = tofkern::MultiRoad::no_outputs();
        single.process(frame.data(), frame.size(), ref);
        for (uint32_t threads : {1u, 2u, 3u, 8u}) {
          SCOPED_TRACE("layout " + std::to_string(layout) + " variant " + std::to_string(variant) + " " +
                       std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(threads) +
                       " threads");
          c.threads = threads;
          tofkern::MultiRoad road(c);
          tofkern_test::GuardBuffer<uint8_t> raw(frame.size());
          std::memcpy(raw.data(), frame.data(), frame.size());
          raw.protect_read_only();
          tofkern_test::GuardBuffer<float> distance(n), depth(n), vertices(3 * n), planar(3 * n);
          tofkern_test::GuardBuffer<int16_t> distance16(n), depth16(n), confidence(2 * n);
          tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
          out.distance_float = distance.data();
          out.distance_int16 = distance16.data();
          out.depth_float = depth.data();
          out.depth_int16 = depth16.data();
          out.vertices_float = vertices.data();
          out.planar_vertices_float = planar.data();
          out.confidence = confidence.data();
          road.process(raw.data(), frame.size(), out);
          EXPECT_EQ(std::memcmp(distance.data(), ref.distance_float, n * 4), 0);
          EXPECT_EQ(std::memcmp(distance16.data(), ref.distance_int16, n * 2), 0);
          EXPECT_EQ(std::memcmp(depth.data(), ref.depth_float, n * 4), 0);
          EXPECT_EQ(std::memcmp(depth16.data(), ref.depth_int16, n * 2), 0);
          EXPECT_EQ(std::memcmp(vertices.data(), ref.vertices_float, 3 * n * 4), 0);
          EXPECT_EQ(std::memcmp(planar.data(), ref.planar_vertices_float, 3 * n * 4), 0);
          EXPECT_EQ(std::memcmp(confidence.data(), ref.confidence, 2 * n * 2), 0);
        }
      }
  }
}

TEST(MultiRoad, FiltersRunInTheRoad) {
  // The scene's box edge: one column of mixed pixels between 1.3 m and 6.8 m.
  tofkern_multi_road_config c = scene_config(TOFKERN_MULTI_OUT_DISTANCE_FLOAT, 1);
  c.flying_filter = 1;
  c.temporal_filter = 1;
  tofkern::MultiRoad road(c);
  std::vector<uint8_t> raw = scene_frame();
  // Mix the edge column: the average of the two sides' quads.
  const uint64_t n = kW * kH;
  for (int f = 0; f < 2; ++f) {
    // One frequency's frame is 4 quads x 2 bytes x n pixels, hence the step of 8n bytes.
    uint16_t* q = reinterpret_cast<uint16_t*>(raw.data() + f * 8 * n);
    for (uint64_t y = 0; y < kH; ++y)
      for (int j = 0; j < 4; ++j) {
        const uint64_t i = y * kW + kW / 2;
        // Sign-extends the low 12 bits: 0xFFF shifted left by 4 is 0xFFF0, read as int16 that is
        // -16, and shifting back gives -1. Averaged unextended, it would count as 4095.
        const int a = static_cast<int16_t>(static_cast<uint16_t>(q[j * n + i - 1] << 4)) >> 4;
        const int b = static_cast<int16_t>(static_cast<uint16_t>(q[j * n + i + 1] << 4)) >> 4;
        q[j * n + i] = tofkern_quad_word((a + b) / 2, 1);
      }
  }
  tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
  road.process(raw.data(), raw.size(), out);
  // The first and last rows are left out: their pixels have five neighbours instead of eight, so
  // the filter decides on a different count.
  for (uint64_t y = 1; y + 1 < kH; ++y) {
    EXPECT_LT(out.distance_float[y * kW + kW / 2], 0.f) << "row " << y;  // flying, or not unwrapped at all
    // Two columns from the edge, a pixel's 3 x 3 neighbourhood does not touch the mixed column, so
    // it must keep its distance.
    EXPECT_NEAR(out.distance_float[y * kW + kW / 2 - 2], 1.3, 2e-3);
    EXPECT_NEAR(out.distance_float[y * kW + kW / 2 + 2], 6.8, 2e-3);
  }
  // A second identical frame: smoothing an unchanged scene changes nothing.
  std::vector<float> first(out.distance_float, out.distance_float + n);
  // The pointers in `out` are still those of the first call, so this frame overwrites the same
  // planes; that is why the first result was copied.
  road.process(raw.data(), raw.size(), out);
  EXPECT_EQ(std::memcmp(first.data(), out.distance_float, n * sizeof(float)), 0);
}

TEST(MultiRoad, ConfigurationErrorsNameTheField) {
  struct Case {
    const char* field;
    void (*spoil)(tofkern_multi_road_config&);
  };
  // The two roads[1] cases differ: a changed fx is valid by itself but disagrees with roads[0],
  // while a binning of 3 is an error inside one road, whose message has to follow the "roads[1]: "
  // prefix.
  const Case cases[] = {
      {"frequency_count", [](tofkern_multi_road_config& c) { c.frequency_count = 1; }},
      {"frequency_count", [](tofkern_multi_road_config& c) { c.frequency_count = 4; }},
      {"frequencies[1]", [](tofkern_multi_road_config& c) { c.frequencies[1] = 60.5e6 + 0.25; }},
      {"outputs", [](tofkern_multi_road_config& c) { c.outputs = 0; }},
      {"outputs", [](tofkern_multi_road_config& c) { c.outputs = 0x80; }},
      {"roads[1]", [](tofkern_multi_road_config& c) { c.roads[1].intrinsics.fx += 1; }},
      {"roads[1]: ", [](tofkern_multi_road_config& c) { c.roads[1].binning = 3; }},
      {"flying_m", [](tofkern_multi_road_config& c) { c.flying_filter = 1, c.flying_m = 0; }},
      {"temporal_alpha", [](tofkern_multi_road_config& c) { c.temporal_filter = 1, c.temporal_alpha = 0; }},
      {"max_disagreement", [](tofkern_multi_road_config& c) { c.max_disagreement = -1; }},
      {"ambiguity_margin", [](tofkern_multi_road_config& c) { c.ambiguity_margin = 0.5f; }},
  };
  for (const Case& k : cases) {
    // A fresh valid configuration for each case, so only the one spoiled field can be the cause of
    // the error.
    tofkern_multi_road_config c = scene_config(TOFKERN_MULTI_OUT_DISTANCE_FLOAT, 1);
    k.spoil(c);
    // Any non-null address serves as a marker and is not dereferenced here; being non-null, it
    // also shows whether a failing create resets the handle to null.
    tofkern_multi_road* road = reinterpret_cast<tofkern_multi_road*>(&c);  // must stay untouched
    tofkern_multi_road* const before = road;
    char message[256];
    EXPECT_EQ(tofkern_multi_road_create(&c, &road, message, sizeof message), TOFKERN_ROAD_INVALID_CONFIG) << k.field;
    EXPECT_NE(std::string(message).find(k.field), std::string::npos) << message;
    EXPECT_EQ(road, before);
  }
}

TEST(MultiRoad, AWrongRawSizeIsAnErrorAndTheRoadGoesOn) {
  tofkern::MultiRoad road(scene_config(TOFKERN_MULTI_OUT_DISTANCE_FLOAT, 1));
  const std::vector<uint8_t> raw = scene_frame();
  tofkern_multi_road_outputs out = tofkern::MultiRoad::no_outputs();
  char message[256];
  // Half the bytes is exactly one frequency's frame, a plausible mistake for a caller coming from
  // the single-frequency road.
  EXPECT_EQ(tofkern_multi_road_process(road.get(), raw.data(), raw.size() / 2, &out, message, sizeof message),
            TOFKERN_ROAD_INVALID_ARGUMENT);
  EXPECT_NE(std::string(message).find("raw frame"), std::string::npos);
  // A refused call leaves the output pointers as they were.
  EXPECT_EQ(out.distance_float, nullptr);
  std::vector<int16_t> not_asked(kW * kH);
  // A buffer for an output the configuration did not request is refused by name, not silently left
  // unfilled.
  out.depth_int16 = not_asked.data();
  EXPECT_EQ(tofkern_multi_road_process(road.get(), raw.data(), raw.size(), &out, message, sizeof message),
            TOFKERN_ROAD_INVALID_ARGUMENT);
  EXPECT_NE(std::string(message).find("depth_int16"), std::string::npos);
  out.depth_int16 = nullptr;
  // After two refused calls the same road must still process a frame, so an error path may not
  // leave it marked busy. The pointer is cleared first, or this call would be refused too.
  road.process(raw.data(), raw.size(), out);
  EXPECT_NEAR(out.distance_float[0], 1.3, 2e-3);
}

}  // namespace
