// The indirect generators' one failure: the scratch table cannot be
// allocated. The global allocation functions are replaced here (hence a test
// program of its own) so that an armed allocation throws; the call must let
// std::bad_alloc out without writing a single entry of `lut`, which sits on
// read-only pages to prove it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "guard_buffer.h"
#include "tofkern.h"

namespace {
std::atomic<bool> fail_allocations{false};
std::atomic<size_t> refused_bytes{0};
std::atomic<size_t> scratch_sized_allocations{0};
constexpr size_t kScratchBytes = 65536 * sizeof(int16_t);
}  // namespace

void* operator new(std::size_t size) {
  if (size == kScratchBytes) ++scratch_sized_allocations;
  if (fail_allocations.load()) {
    refused_bytes = size;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using tofkern_test::GuardBuffer;

TEST(CyclicErrorTablesAllocation, FailureLeavesTheTableUntouched) {
  std::vector<float> coefficients(24, 0.01f);
  {
    // A library with its own copy of the C++ runtime (statically linked, as a
    // Windows DLL may be) allocates past this program's replacement.
    std::vector<int16_t> lut(65536);
    const size_t before = scratch_sized_allocations;
    tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(lut.data(), coefficients.data());
    if (scratch_sized_allocations == before)
      GTEST_SKIP() << "the library's allocations do not reach this program's operator new";
  }
  for (auto fn : {tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar,
                  tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd}) {
    GuardBuffer<int16_t> lut(65536);
    for (size_t k = 0; k < 65536; ++k) lut[k] = static_cast<int16_t>(k * 7 + 3);
    std::vector<int16_t> before(lut.begin(), lut.end());
    lut.protect_read_only();
    refused_bytes = 0;
    bool threw = false;
    fail_allocations = true;
    try {
      fn(lut.data(), coefficients.data());
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    fail_allocations = false;
    EXPECT_TRUE(threw);
    EXPECT_EQ(refused_bytes.load(), kScratchBytes) << "the scratch table is the allocation refused";
    EXPECT_EQ(0, std::memcmp(before.data(), lut.data(), 65536 * sizeof(int16_t)));
  }
}

// With memory available the same calls succeed and free what they took.
TEST(CyclicErrorTablesAllocation, SucceedsWhenMemoryIsAvailable) {
  std::vector<float> coefficients(24, 0.0f);
  std::vector<int16_t> lut(65536, 99);
  tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar(lut.data(), coefficients.data());
  EXPECT_EQ(lut[32768 + 1234], 1234);
  std::fill(lut.begin(), lut.end(), 99);
  tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd(lut.data(), coefficients.data());
  EXPECT_EQ(lut[32768 + 1234], 1234);
}
