// Every (I, Q) pair through both variants of the phase stage: identical
// confidences and codes, phases at most one count apart, and both phases less
// than 1.5 counts from the exact angle of (I, -Q). Rows of one I value are
// shared out over all cores.
//
//   phase_exhaustive [--stride N] [--threads T]
//
// --stride N checks every N-th I value only (all Q values of each).
//
// On x86-64 the simd export runs the body of the level the library chose
// (TOFKERN_SIMD caps it); its phases and confidences must then be the bytes of
// the SSE4.1 body, which runs next to it for every row.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tofkern.h"

#if TOFKERN_EXHAUSTIVE_LEVELS
#include "phase/phase_levels.h"
#include "common/simd_level.h"
#endif

namespace {

struct Tally {
  uint64_t pairs = 0, phases_apart = 0, failures = 0, level_differences = 0;
  double worst_scalar = 0, worst_simd = 0;
};

double exact_counts(int i, int q) {
  double a = std::atan2(-static_cast<double>(q), static_cast<double>(i));
  if (a < 0) a += 2 * M_PI;
  return a * (32768.0 / (2 * M_PI));
}

double circular_distance(double a, double b) {
  const double d = std::fabs(a - b);
  return d > 16384 ? 32768 - d : d;
}

void check_row(int i_value, int16_t* i, int16_t* q, int16_t* sp, int16_t* sc, int16_t* vp, int16_t* vc, int16_t* lp,
               int16_t* lc, Tally& t) {
  const size_t n = 65536;
  for (size_t k = 0; k < n; ++k) {
    i[k] = static_cast<int16_t>(i_value);
    q[k] = static_cast<int16_t>(static_cast<int>(k) - 32768);
  }
  tofkern_i_and_q_to_phase_and_confidence_scalar(i, q, sp, sc, 0, n);
  tofkern_i_and_q_to_phase_and_confidence_simd(i, q, vp, vc, 0, n);
#if TOFKERN_EXHAUSTIVE_LEVELS
  tofkern::phase::i_and_q_to_phase_and_confidence_sse41(i, q, lp, lc, 0, n);
  for (size_t k = 0; k < n; ++k) {
    if (lp[k] != vp[k] || lc[k] != vc[k]) {
      if (t.level_differences < 10)
        std::fprintf(stderr, "level differs from SSE4.1: I %d Q %d SSE4.1 (%d, %d) level (%d, %d)\n", i[k], q[k],
                     lp[k], lc[k], vp[k], vc[k]);
      ++t.level_differences;
    }
  }
#else
  (void)lp;
  (void)lc;
#endif
  for (size_t k = 0; k < n; ++k) {
    ++t.pairs;
    bool ok = sc[k] == vc[k];
    if (sp[k] < 0 || vp[k] < 0) {
      ok = ok && sp[k] == vp[k];
    } else {
      const int d = std::abs(sp[k] - vp[k]);
      ok = ok && (d <= 1 || d == 32767);
      t.phases_apart += d != 0;
      if (i[k] != 0 || q[k] != 0) {
        const double exact = exact_counts(i[k], q[k]);
        const double es = circular_distance(sp[k], exact), ev = circular_distance(vp[k], exact);
        if (es > t.worst_scalar) t.worst_scalar = es;
        if (ev > t.worst_simd) t.worst_simd = ev;
        ok = ok && es < 1.5 && ev < 1.5;
      }
    }
    if (!ok) {
      if (t.failures < 10)
        std::fprintf(stderr, "mismatch: I %d Q %d scalar (%d, %d) simd (%d, %d)\n", i[k], q[k], sp[k], sc[k], vp[k],
                     vc[k]);
      ++t.failures;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int stride = 1;
  unsigned threads = std::thread::hardware_concurrency();
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--stride" && a + 1 < argc) {
      stride = std::atoi(argv[++a]);
    } else if (arg == "--threads" && a + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++a]));
    } else {
      std::fprintf(stderr, "usage: %s [--stride N] [--threads T]\n", argv[0]);
      return 2;
    }
  }
  if (stride < 1) stride = 1;
  if (threads < 1) threads = 1;

  std::atomic<int> next_row{0};
  std::mutex merge;
  Tally total;
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < threads; ++w) {
    pool.emplace_back([&] {
      // 16-byte aligned rows for the simd outputs.
      std::vector<int16_t> storage(9 * 65536 + 64);
      int16_t* base = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
      int16_t* rows[8];
      for (int r = 0; r < 8; ++r) rows[r] = base + r * 65536;
      Tally t;
      for (;;) {
        const int row = next_row.fetch_add(1);
        const long long i_value = -32768LL + static_cast<long long>(row) * stride;
        if (i_value > 32767) break;
        check_row(static_cast<int>(i_value), rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[7], t);
      }
      std::lock_guard<std::mutex> lock(merge);
      total.pairs += t.pairs;
      total.phases_apart += t.phases_apart;
      total.failures += t.failures;
      total.level_differences += t.level_differences;
      if (t.worst_scalar > total.worst_scalar) total.worst_scalar = t.worst_scalar;
      if (t.worst_simd > total.worst_simd) total.worst_simd = t.worst_simd;
    });
  }
  for (auto& th : pool) th.join();

  std::printf("pairs checked: %llu (stride %d, %u threads)\n", static_cast<unsigned long long>(total.pairs), stride,
              threads);
  std::printf("simd phases one count from scalar: %llu\n", static_cast<unsigned long long>(total.phases_apart));
  std::printf("largest distance from the exact angle: scalar %.4f counts, simd %.4f counts\n", total.worst_scalar,
              total.worst_simd);
#if TOFKERN_EXHAUSTIVE_LEVELS
  std::printf("simd level: %s; pairs whose bytes differ from the SSE4.1 body: %llu\n",
              tofkern::x86::level_name(tofkern::x86::chosen_level()),
              static_cast<unsigned long long>(total.level_differences));
#endif
  std::printf("failures: %llu\n", static_cast<unsigned long long>(total.failures + total.level_differences));
  return total.failures == 0 && total.level_differences == 0 ? 0 : 1;
}
