// Phase offset: wrapping at both ends of the turn, negative values untouched,
// simd against scalar bit for bit, in place, and the buffer contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"
#include "tofkern.h"
#include "twins.h"

using namespace tofkern_test;

namespace {

using OffsetFn = void (*)(const int16_t*, int16_t*, int16_t, uint64_t);

// For a phase of 0 or more, corrected is phase plus offset modulo 32768, one full turn; a negative
// phase must come back as it went in, whatever the offset.
struct Case {
  int16_t phase, offset, corrected;
};

// 20000 + 20000 = 40000 passes the end of the turn and gives 40000 - 32768 = 7232; 100 - 32668 =
// -32568 falls below zero and gives -32568 + 32768 = 200.
const Case kCases[] = {
    {0, -1, 32767},        {1, 32767, 0},       {32767, 1, 0},        {12345, 0, 12345},       {0, 0, 0},
    {32767, 32767, 32766}, {100, -32768, 100},  {100, -32668, 200},   {20000, 20000, 7232},    {5, -6, 32767},
    {-1, 100, -1},         {-32768, 1, -32768}, {-32767, -1, -32767}, {-32766, 32767, -32766}, {-32765, -32768, -32765},
    {-32764, 5, -32764},
};

const struct {
  const char* name;
  OffsetFn fn;
} kVariants[] = {{"scalar", tofkern_add_phase_offset_scalar}, {"simd", tofkern_add_phase_offset_simd}};

}  // namespace

TEST(PhaseOffset, CasesInBothVariants) {
  for (const auto& v : kVariants) {
    for (const Case& c : kCases) {
      // Eight elements although count is 1, because the simd form works on a whole block.
      Plane<int16_t> phase(8), out(8);
      phase[0] = c.phase;
      v.fn(phase.data(), out.data(), c.offset, 1);
      EXPECT_EQ(out[0], c.corrected) << v.name << " phase " << c.phase << " offset " << c.offset;
    }
  }
}

// An offset o and o - 32768 act alike on every phase, and offset 0 is the
// identity on every value.
TEST(PhaseOffset, OffsetsModuloOneTurnAgree) {
  const size_t n = 65536;
  Plane<int16_t> all(n), a(n), b(n);
  // The cast brings k - 32768 into -32768..32767, so the plane holds each int16 value once,
  // negative ones included.
  for (size_t k = 0; k < n; ++k) all[k] = static_cast<int16_t>(k - 32768);
  tofkern_add_phase_offset_scalar(all.data(), a.data(), 0, n);
  EXPECT_EQ(0, std::memcmp(all.data(), a.data(), n * sizeof(int16_t)));
  for (int offset : {1, 77, 16384, 32767}) {
    tofkern_add_phase_offset_simd(all.data(), a.data(), static_cast<int16_t>(offset), n);
    // The shifted offset still fits int16: 1 becomes -32767 and 32767 becomes -1.
    tofkern_add_phase_offset_simd(all.data(), b.data(), static_cast<int16_t>(offset - 32768), n);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), n * sizeof(int16_t))) << offset;
  }
}

TEST(PhaseOffset, SimdMatchesScalarOnRandomPlanes) {
  EXPECT_EQ(0, twins_largest_difference([](const TwinCase& c) {
              const size_t room = c.room();
              Plane<int16_t> phase(room, c.offset), scalar(room), simd(room);
              fill_int16(phase.data(), room, c.count + 17);
              // The cast keeps the low 16 bits of the product, so offsets of both signs occur:
              // count 1 gives 31153, count 2 gives -3230.
              const int16_t o = static_cast<int16_t>(c.count * 2654435761u);
              // The scalar form runs over the whole room but the simd form gets only count, so the
              // comparison also covers the lanes past count in the last block.
              tofkern_add_phase_offset_scalar(phase.data(), scalar.data(), o, room);
              tofkern_add_phase_offset_simd(phase.data(), simd.data(), o, c.count);
              return max_diff(scalar.data(), simd.data(), room);
            }));
}

TEST(PhaseOffset, InPlaceGivesTheOutOfPlaceResult) {
  // 245 elements: thirty full blocks and a last one of five.
  const size_t n = 8 * 30 + 5;
  Plane<int16_t> phase(padded(n));
  fill_int16(phase.data(), padded(n), 3);
  for (const auto& v : kVariants) {
    Plane<int16_t> expected(padded(n)), inplace(padded(n));
    // A fresh copy for each variant, since the in-place call overwrites its input.
    std::memcpy(inplace.data(), phase.data(), padded(n) * sizeof(int16_t));
    v.fn(phase.data(), expected.data(), -1234, n);
    v.fn(inplace.data(), inplace.data(), -1234, n);
    EXPECT_EQ(0, std::memcmp(expected.data(), inplace.data(), n * sizeof(int16_t))) << v.name;
  }
}
