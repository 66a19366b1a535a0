// Roads on many threads: several roads processing at once from their own
// host threads, each road itself on several threads, every result the
// whole-plane reference. The program ThreadSanitizer runs on the road.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "road_fixture.h"
#include "tofkern_road.hpp"
#include "whole_planes.h"

namespace {

using tofkern_road_test::random_frame;
using tofkern_road_test::test_config;
using tofkern_road_test::WholePlanes;

TEST(RoadConcurrency, DifferentRoadsProcessAtOnce) {
  struct Job {
    uint32_t layout, threads;
  };
  const Job jobs[] = {{TOFKERN_ROAD_LAYOUT_GENERIC, 3},
                      {TOFKERN_ROAD_LAYOUT_TARN_1_1_24, 2},
                      {TOFKERN_ROAD_LAYOUT_I8CP, 4},
                      {TOFKERN_ROAD_LAYOUT_TARN_2_0_16, 1}};
  const uint64_t w = 48, h = 34;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::unique_ptr<WholePlanes>> references;
  std::vector<std::unique_ptr<tofkern::Road>> roads;
  for (const Job& j : jobs) {
    tofkern_road_config c = test_config(j.layout, TOFKERN_ROAD_SIMD, w, h);
    c.threads = j.threads;
    c.band_rows = 4;
    references.push_back(std::make_unique<WholePlanes>(c));
    frames.push_back(random_frame(references.back()->frame_bytes(), j.layout + 17));
    references.back()->run(frames.back().data());
    roads.push_back(std::make_unique<tofkern::Road>(c));
  }
  std::vector<int> mismatches(std::size(jobs), 0);
  std::vector<std::thread> hosts;
  for (size_t k = 0; k < std::size(jobs); ++k)
    hosts.emplace_back([&, k] {
      std::vector<int16_t> phase(w * h);
      std::vector<float> vertices(3 * w * h);
      for (int repeat = 0; repeat < 20; ++repeat) {
        tofkern_road_outputs o = tofkern::Road::no_outputs();
        o.phase = phase.data();
        o.vertices_float = vertices.data();
        roads[k]->process(frames[k].data(), frames[k].size(), o);
        if (std::memcmp(phase.data(), references[k]->phase.data(), phase.size() * sizeof(int16_t)) != 0 ||
            std::memcmp(vertices.data(), references[k]->vertices_float.data(), vertices.size() * sizeof(float)) != 0)
          ++mismatches[k];
      }
    });
  for (std::thread& t : hosts) t.join();
  for (size_t k = 0; k < std::size(jobs); ++k) EXPECT_EQ(mismatches[k], 0) << "road " << k;
}

// The road's own planes, handed from its band threads to the caller.
TEST(RoadConcurrency, ThreadedRoadOwnPlanesReachTheCaller) {
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_QUILL_32, TOFKERN_ROAD_SIMD, 40, 52);
  c.threads = 8;
  c.band_rows = 2;
  WholePlanes reference(c);
  const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), 3);
  reference.run(frame.data());
  tofkern::Road road(c);
  for (int repeat = 0; repeat < 5; ++repeat) {
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    road.process(frame.data(), frame.size(), o);
    EXPECT_EQ(std::memcmp(o.uv, reference.uv.data(), 2 * reference.n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(o.planar_vertices_int16, reference.planar_int16.data(), 3 * reference.n * sizeof(int16_t)),
              0);
  }
}

}  // namespace

// One road, two host threads: a call while another runs on the same road is
// refused as busy and touches nothing; the calls that run give the reference.
TEST(RoadConcurrency, ASecondCallOnTheSameRoadIsRefusedAsBusy) {
  const uint64_t w = 320, h = 240;
  tofkern_road_config c = test_config(TOFKERN_ROAD_LAYOUT_GENERIC, TOFKERN_ROAD_SIMD, w, h);
  c.threads = 1;
  WholePlanes reference(c);
  const std::vector<uint8_t> frame = random_frame(reference.frame_bytes(), 5);
  reference.run(frame.data());
  tofkern::Road road(c);
  std::atomic<bool> stop{false};
  int mismatches = 0;
  std::thread busy_host([&] {
    std::vector<int16_t> phase(w * h);
    // Keeps the road busy until the other thread has seen a refusal, or for
    // ten seconds at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      tofkern_road_outputs o = tofkern::Road::no_outputs();
      o.phase = phase.data();
      // This thread may meet the other's call too: only a call that ran counts.
      if (tofkern_road_process(road.get(), frame.data(), frame.size(), &o, nullptr, 0) == TOFKERN_ROAD_OK)
        mismatches += std::memcmp(phase.data(), reference.phase.data(), phase.size() * sizeof(int16_t)) != 0;
    }
  });
  int refused = 0;
  std::vector<int16_t> untouched(w * h, 12345);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (refused == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
    tofkern_road_outputs o = tofkern::Road::no_outputs();
    o.phase = untouched.data();
    char message[256];
    const int code = tofkern_road_process(road.get(), frame.data(), frame.size(), &o, message, sizeof message);
    if (code == TOFKERN_ROAD_BUSY) {
      ++refused;
      EXPECT_NE(std::string(message).find("another thread"), std::string::npos) << message;
      for (int16_t v : untouched) ASSERT_EQ(v, 12345);
    } else {
      ASSERT_EQ(code, TOFKERN_ROAD_OK) << message;
      ASSERT_EQ(std::memcmp(untouched.data(), reference.phase.data(), untouched.size() * sizeof(int16_t)), 0);
      std::fill(untouched.begin(), untouched.end(), int16_t{12345});
    }
  }
  stop = true;
  busy_host.join();
  EXPECT_GT(refused, 0);
  EXPECT_EQ(mismatches, 0);
}
