// The multi-frequency road band by band (its roads share their bands: each
// frequency's road, the unwrapping and the outputs of one band while its
// planes are in cache) against the same road whose roads have bands of their
// own (each frequency's road over the whole frame, then the unwrapping and
// the outputs over the frame): every output bit for bit, with the filters on
// and off, over frames whose last band ends inside a block, at 1, 2 and 3
// threads, two and three frequencies, and over consecutive frames (the
// temporal filter's state).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "road_fixture.h"
#include "tofkern_multi_road.hpp"

namespace {

constexpr uint64_t kW = 61, kH = 37;
constexpr uint32_t kEveryOutput = TOFKERN_MULTI_OUT_DISTANCE_FLOAT | TOFKERN_MULTI_OUT_DISTANCE_INT16 |
                                  TOFKERN_MULTI_OUT_DEPTH_FLOAT | TOFKERN_MULTI_OUT_DEPTH_INT16 |
                                  TOFKERN_MULTI_OUT_VERTICES_FLOAT | TOFKERN_MULTI_OUT_PLANAR_VERTICES_FLOAT |
                                  TOFKERN_MULTI_OUT_CONFIDENCE;

struct Case {
  uint32_t frequencies, threads, flying, temporal;
};

tofkern_multi_road_config config(const Case& k, uint32_t second_band_rows) {
  tofkern_multi_road_config c = tofkern::MultiRoad::default_config();
  c.frequency_count = k.frequencies;
  const double hz[3] = {80e6, 60e6, 50e6};
  for (uint32_t f = 0; f < k.frequencies; ++f) {
    c.frequencies[f] = hz[f];
    c.roads[f] = tofkern_road_test::test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, kW, kH);
    c.roads[f].range = 0.0f;
    c.roads[f].band_rows = f == 1 ? second_band_rows : 16;
  }
  c.threads = k.threads;
  c.outputs = kEveryOutput;
  c.flying_filter = k.flying;
  c.temporal_filter = k.temporal;
  return c;
}

struct Outputs {
  explicit Outputs(uint32_t frequencies)
      : distance(kW * kH), depth(kW * kH), vertices(3 * kW * kH), planar(3 * kW * kH), distance16(kW * kH),
        depth16(kW * kH), confidence(frequencies * kW * kH) {}
  tofkern_multi_road_outputs record() {
    tofkern_multi_road_outputs o = tofkern::MultiRoad::no_outputs();
    o.distance_float = distance.data();
    o.depth_float = depth.data();
    o.vertices_float = vertices.data();
    o.planar_vertices_float = planar.data();
    o.distance_int16 = distance16.data();
    o.depth_int16 = depth16.data();
    o.confidence = confidence.data();
    return o;
  }
  std::vector<float> distance, depth, vertices, planar;
  std::vector<int16_t> distance16, depth16, confidence;
};

template <typename T>
void expect_same_bits(const char* what, const std::vector<T>& a, const std::vector<T>& b) {
  ASSERT_EQ(a.size(), b.size());
  uint64_t k = 0;
  while (k < a.size() && std::memcmp(&a[k], &b[k], sizeof(T)) == 0) ++k;
  EXPECT_EQ(k, a.size()) << what << " differs first at element " << k;
}

const Case kCases[] = {
    {2, 1, 0, 0}, {2, 3, 0, 1}, {2, 2, 1, 0}, {3, 3, 1, 1}, {3, 1, 0, 0},
};

TEST(MultiRoadBands, EveryOutputIsTheWholeFrameRoads) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::to_string(k.frequencies) + " frequencies, " + std::to_string(k.threads) + " threads, flying " +
                 std::to_string(k.flying) + ", temporal " + std::to_string(k.temporal));
    tofkern::MultiRoad banded(config(k, 16)), whole(config(k, 32));  // 37 rows: last bands of 5 and 5 rows
    for (uint64_t frame = 0; frame < 3; ++frame) {
      const std::vector<uint8_t> raw = tofkern_road_test::random_frame(banded.frame_bytes(), 77 + frame);
      Outputs a(k.frequencies), b(k.frequencies);
      tofkern_multi_road_outputs oa = a.record(), ob = b.record();
      banded.process(raw.data(), raw.size(), oa);
      whole.process(raw.data(), raw.size(), ob);
      uint64_t distances = 0;  // not codes alone: the frames reach the unwrapping's every branch
      for (float d : a.distance) distances += d >= 0.0f;
      EXPECT_GT(distances, kW * kH / 20);
      expect_same_bits("distance", a.distance, b.distance);
      expect_same_bits("depth", a.depth, b.depth);
      expect_same_bits("vertices", a.vertices, b.vertices);
      expect_same_bits("planar vertices", a.planar, b.planar);
      expect_same_bits("distance int16", a.distance16, b.distance16);
      expect_same_bits("depth int16", a.depth16, b.depth16);
      expect_same_bits("confidence", a.confidence, b.confidence);
    }
  }
}

}  // namespace
