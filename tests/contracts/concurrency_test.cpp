// Every export on 8 threads at once: shared inputs, tables and records, each
// thread its own outputs (prefilled alike). Every thread must get what one
// call on one thread gets. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "export_rows.h"

using contracts::ExportRow;
using contracts::Invocation;

namespace {

// Everything a thread writes is indexed by its own t and sized by kThreads, so this number can
// change alone.
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 2;

// 64-byte aligned storage: every alignment a simd form asks for.
class Storage {
 public:
  // Rounding up to a multiple of 64 skips at most 63 bytes, so the 64 spare ones leave `bytes`
  // usable bytes after data_.
  explicit Storage(size_t bytes) : storage_(bytes + 64) {
    data_ = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(storage_.data()) + 63) & ~uintptr_t{63});
  }
  unsigned char* data() { return data_; }

 private:
  std::vector<unsigned char> storage_;
  // Points into storage_. A move keeps the heap block, so this stays valid when a vector of
  // Storage grows; a copy would still point into its source.
  unsigned char* data_;
};

// The parameter is an index into export_rows(), not the row itself.
class Concurrency : public ::testing::TestWithParam<size_t> {
 protected:
  const ExportRow& row() const { return contracts::export_rows()[GetParam()]; }
};

TEST_P(Concurrency, EightThreadsGetTheSingleThreadedResult) {
  const Invocation inv = row().make(row().concurrent);
  const size_t n = inv.buffers.size();

  // Inputs once, shared; outputs: a prefill, the reference, one set per thread.
  std::vector<Storage> shared, prefill, reference;
  std::vector<void*> ref_ptrs(n);
  for (size_t k = 0; k < n; ++k) {
    const size_t bytes = inv.buffers[k].bytes;
    shared.emplace_back(bytes);
    prefill.emplace_back(bytes);
    reference.emplace_back(bytes);
    // A different seed for each k keeps equally sized buffers from holding the same values.
    contracts::fill_buffer(inv.buffers[k], shared[k].data(), 500 + k);
    std::memcpy(prefill[k].data(), shared[k].data(), bytes);
    // The reference starts from the same bytes as each thread's outputs, so bytes the export
    // leaves unwritten compare equal too.
    std::memcpy(reference[k].data(), shared[k].data(), bytes);
    ref_ptrs[k] = inv.buffers[k].output ? reference[k].data() : shared[k].data();
  }
  // Runs before any thread exists, which makes it the single-threaded result.
  inv.call(ref_ptrs.data());

  std::vector<std::vector<Storage>> outputs(kThreads);
  std::vector<std::vector<void*>> ptrs(kThreads, std::vector<void*>(n));
  for (int t = 0; t < kThreads; ++t) {
    for (size_t k = 0; k < n; ++k) {
      outputs[t].emplace_back(inv.buffers[k].bytes);
      // Outputs get their own pointer just before each call; inputs keep this shared one.
      ptrs[t][k] = shared[k].data();
    }
  }
  // Slot c * n + k holds output k of call c: with n = 3, call 1 and output 2 land in slot 5. Slots
  // of inputs stay empty.
  std::vector<std::vector<std::vector<unsigned char>>> results(kThreads, std::vector<std::vector<unsigned char>>(
                                                                             kCallsPerThread * n));

  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run.
    pool.emplace_back([&, t] {
      // Threads spin until all eight have arrived, so that their calls overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int c = 0; c < kCallsPerThread; ++c) {
        for (size_t k = 0; k < n; ++k) {
          if (!inv.buffers[k].output) continue;
          // Restores the prefill, or the second call would start from the first one's results.
          std::memcpy(outputs[t][k].data(), prefill[k].data(), inv.buffers[k].bytes);
          ptrs[t][k] = outputs[t][k].data();
        }
        inv.call(ptrs[t].data());
        for (size_t k = 0; k < n; ++k)
          if (inv.buffers[k].output)
            results[t][c * n + k].assign(outputs[t][k].data(), outputs[t][k].data() + inv.buffers[k].bytes);
      }
    });
  }
  for (auto& th : pool) th.join();

  for (int t = 0; t < kThreads; ++t)
    for (int c = 0; c < kCallsPerThread; ++c)
      for (size_t k = 0; k < n; ++k) {
        if (!inv.buffers[k].output) continue;
        const std::vector<unsigned char>& got = results[t][c * n + k];
        // Stops the test on a wrong size, before memcmp could read past `got`.
        ASSERT_EQ(got.size(), inv.buffers[k].bytes);
        EXPECT_EQ(0, std::memcmp(got.data(), reference[k].data(), got.size()))
            << "thread " << t << " call " << c << " output " << k;
      }
  // The shared inputs are read only.
  for (size_t k = 0; k < n; ++k)
    if (!inv.buffers[k].output)
      EXPECT_EQ(0, std::memcmp(shared[k].data(), prefill[k].data(), inv.buffers[k].bytes)) << "input " << k;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, Concurrency, ::testing::Range<size_t>(0, contracts::export_rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // Row names are plain C identifiers, which gtest accepts as test names.
                           return contracts::export_rows()[info.param].name;
                         });

}  // namespace
