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
// The last block of the scratch table's size handed out, and whether it has
// come back.
std::atomic<void*> last_scratch_sized{nullptr};
std::atomic<bool> last_scratch_sized_freed{false};

void release(void* p) noexcept {
  if (p != nullptr && p == last_scratch_sized.load()) last_scratch_sized_freed = true;
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (size == kScratchBytes) ++scratch_sized_allocations;
  if (fail_allocations.load()) {
    refused_bytes = size;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) {
    if (size == kScratchBytes) last_scratch_sized = p, last_scratch_sized_freed = false;
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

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

// With memory available the same calls succeed, write the whole table and
// give the scratch table back before they return. All 24 coefficients 0 make
// the table of no correction: entry(p) = p for 0..32767, p + 32768 for
// -32761..-1, and p for the codes at or below -32762.
TEST(CyclicErrorTablesAllocation, SucceedsWhenMemoryIsAvailable) {
  std::vector<int16_t> expected(65536);
  for (int32_t p = -32768; p <= 32767; ++p)
    expected[p + 32768] = static_cast<int16_t>(p <= -32762 ? p : p < 0 ? p + 32768 : p);
  const std::vector<float> coefficients(24, 0.0f);
  for (auto fn : {tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar,
                  tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd}) {
    SCOPED_TRACE(fn == tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar ? "scalar" : "simd");
    std::vector<int16_t> lut(65536, 99);
    const size_t before = scratch_sized_allocations;
    fn(lut.data(), coefficients.data());
    for (int32_t p = -32768; p <= 32767; ++p) ASSERT_EQ(lut[p + 32768], expected[p + 32768]) << "the entry of " << p;
    // Seen only where the library allocates through this program's operator new.
    if (scratch_sized_allocations > before) EXPECT_TRUE(last_scratch_sized_freed.load()) << "the scratch table leaks";
  }
}
