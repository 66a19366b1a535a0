// The arctangent coefficients are built on the first call. Many threads making
// that first call at once, on their own outputs, all get the result of a
// later single-threaded call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

TEST(PhaseFirstUse, ConcurrentFirstCallsGiveTheSingleThreadedResult) {
  const size_t n = 640 * 480;
  const int threads = 8;
  Plane<int16_t> i(n), q(n);
  fill_int16(i.data(), n, 21, -9000, 9000);
  fill_int16(q.data(), n, 22, -9000, 9000);

  std::vector<Plane<int16_t>> phase, conf;
  for (int t = 0; t < 2 * threads; ++t) {
    phase.emplace_back(n);
    conf.emplace_back(n);
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 2 * threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 2 * threads) {
      }
      // Half the threads start the scalar variant, half the simd one.
      (t % 2 ? tofkern_i_and_q_to_phase_and_confidence_simd
             : tofkern_i_and_q_to_phase_and_confidence_scalar)(i.data(), q.data(), phase[t].data(), conf[t].data(), 40,
                                                               n);
    });
  }
  for (auto& th : pool) th.join();

  for (int simd = 0; simd < 2; ++simd) {
    Plane<int16_t> ep(n), ec(n);
    (simd ? tofkern_i_and_q_to_phase_and_confidence_simd
          : tofkern_i_and_q_to_phase_and_confidence_scalar)(i.data(), q.data(), ep.data(), ec.data(), 40, n);
    for (int t = simd; t < 2 * threads; t += 2) {
      EXPECT_EQ(0, std::memcmp(ep.data(), phase[t].data(), n * 2)) << "thread " << t;
      EXPECT_EQ(0, std::memcmp(ec.data(), conf[t].data(), n * 2)) << "thread " << t;
    }
  }
}
