// The table geometry of the phase-to-I/Q table is derived on the first call of
// the generator or of the table conversion. Threads making those first calls
// at once, on their own outputs, all get the result of a later
// single-threaded call.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "planes.h"
#include "tofkern.h"

using namespace tofkern_test;

TEST(PhaseToIqFirstUse, ConcurrentFirstCallsGiveTheSingleThreadedResult) {
  const size_t n = 640 * 480, table_size = 32768;
  const int per_kind = 4, threads = 3 * per_kind;
  Plane<int16_t> phase(n), conf(n);
  fill_int16(phase.data(), n, 31);
  fill_int16(conf.data(), n, 32, 0, 32767);
  // The conversion's result on a given table is what is compared, so the
  // table it reads need not come from the generator (whose first call would
  // settle the geometry before the race).
  std::vector<float> table(table_size);
  for (size_t p = 0; p < table_size; ++p) table[p] = static_cast<float>(std::cos(p * 2 * M_PI / 32768.0));

  std::vector<std::vector<float>> tables(threads, std::vector<float>(table_size));
  std::vector<Plane<int16_t>> i, q;
  for (int t = 0; t < threads; ++t) {
    i.emplace_back(n);
    q.emplace_back(n);
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      switch (t % 3) {
        case 0:
          tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(tables[t].data());
          break;
        case 1:
          tofkern_phase_and_confidence_to_i_and_q_lut(phase.data(), conf.data(), table.data(), i[t].data(), q[t].data(),
                                                      n);
          break;
        default:
          tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), conf.data(), i[t].data(), q[t].data(), n);
      }
    });
  }
  for (auto& th : pool) th.join();

  std::vector<float> expected_table(table_size);
  tofkern_generate_phase_and_confidence_to_i_and_q_lut_scalar(expected_table.data());
  Plane<int16_t> lut_i(n), lut_q(n), scalar_i(n), scalar_q(n);
  tofkern_phase_and_confidence_to_i_and_q_lut(phase.data(), conf.data(), table.data(), lut_i.data(), lut_q.data(), n);
  tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), conf.data(), scalar_i.data(), scalar_q.data(), n);
  for (int t = 0; t < threads; ++t) {
    if (t % 3 == 0) {
      EXPECT_EQ(0, std::memcmp(expected_table.data(), tables[t].data(), table_size * sizeof(float))) << "thread " << t;
      continue;
    }
    const Plane<int16_t>& ei = t % 3 == 1 ? lut_i : scalar_i;
    const Plane<int16_t>& eq = t % 3 == 1 ? lut_q : scalar_q;
    EXPECT_EQ(0, std::memcmp(ei.data(), i[t].data(), n * 2)) << "thread " << t;
    EXPECT_EQ(0, std::memcmp(eq.data(), q[t].data(), n * 2)) << "thread " << t;
  }
}
