// Scalar/simd twins on one table of planes: every count a block-wise kernel
// must survive (awkward_counts(): 0, 1, block edges, a 640x480 frame) at input
// offsets that leave a plane aligned and not, and the largest difference the
// pair shows over the whole table. A test asserts it is 0 or at most the
// pair's named bound below.
//
// The compare function gets one case, builds its planes (of padded(count)
// elements, so the simd padding lanes are compared with the scalar twin run
// over the padded count), runs both twins and returns the largest difference
// it saw: max_diff() for samples, max_turn_diff() for phases, max_bits_diff()
// for floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "guard_buffer.h"
#include "planes.h"

namespace tofkern_test {

// The differences some twins are allowed; every other pair agrees bit for bit.
// i_and_q_to_phase_and_confidence_simd: the phase within 1 count of the scalar
// twin, across the wrap (32767 against 0) included; codes and confidence
// exact.
constexpr int64_t kPhaseSimdBound = 1;
// cyclic_error_correction_simd: within 1 count (rounding to even against the
// scalar twin's halves away from zero), except at -32762, which the simd form
// corrects and the scalar form passes as a code.
constexpr int64_t kCyclicErrorSimdBound = 1;
// parallax_correction_with_*_vectors_simd: within 1 count (a refined
// reciprocal in place of the division).
constexpr int64_t kParallaxSimdBound = 1;
// generate_{direct,indirect}_cyclic_error_12_harmonics_lut_simd: phasor
// recurrences in place of the library's sine and cosine; entries within 1
// count (direct) and 2 counts (indirect, through the inversion) of the scalar
// tables, and fewer than 1024 of them differing.
constexpr int64_t kCyclicTableDirectPhasorBound = 1;
constexpr int64_t kCyclicTableIndirectPhasorBound = 2;
// phase_and_confidence_to_i_and_q_lut against the scalar form: within 1 unit
// of I and Q (a table of normalised cosines in place of the library's cosine).
constexpr int64_t kPhaseToIqLutBound = 1;

struct TwinCase {
  size_t count;   // elements of the call
  size_t offset;  // bytes past a 64-byte boundary where the inputs start (whole elements)
  uint64_t seed;  // for the planes of this case
  size_t room(size_t block = 8) const { return padded(count, block); }
};

// Runs `compare` over every awkward count at every offset and returns the
// largest difference it reported.
template <typename Compare>
int64_t twins_largest_difference(Compare compare, std::initializer_list<size_t> offsets = {0, 2, 6}) {
  int64_t largest = 0;
  uint64_t seed = 1;
  for (size_t count : awkward_counts())
    for (size_t offset : offsets)
      largest = std::max(largest, static_cast<int64_t>(compare(TwinCase{count, offset, seed++})));
  return largest;
}

// The same over a table of any other cases (image shapes, factors, forms).
template <typename Case, typename Compare>
int64_t twins_largest_difference_over(const std::vector<Case>& cases, Compare compare) {
  int64_t largest = 0;
  for (const Case& c : cases) largest = std::max(largest, static_cast<int64_t>(compare(c)));
  return largest;
}

// Largest |a[k] - b[k]| over n elements.
template <typename T>
int64_t max_diff(const T* a, const T* b, size_t n) {
  int64_t largest = 0;
  for (size_t k = 0; k < n; ++k)
    largest = std::max(largest, std::abs(static_cast<int64_t>(a[k]) - static_cast<int64_t>(b[k])));
  return largest;
}

// Difference of two phases modulo one turn, in -16384..16383.
inline int turn_difference(int a, int b) { return ((a - b) % 32768 + 32768 + 16384) % 32768 - 16384; }
// The same for phases in fractional counts: the distance, 0..16384.
inline double circular_distance(double a, double b) {
  const double d = std::fabs(a - b);
  return d > 16384 ? 32768 - d : d;
}

// Phases: the distance across the wrap of one turn (32768 counts); a code
// (negative) that differs from the other side counts as a whole half turn.
inline int64_t max_turn_diff(const int16_t* a, const int16_t* b, size_t n) {
  int64_t largest = 0;
  for (size_t k = 0; k < n; ++k) {
    if (a[k] == b[k]) continue;
    if (a[k] < 0 || b[k] < 0) return 16384;
    const int64_t d = ((a[k] - b[k]) % 32768 + 32768) % 32768;
    largest = std::max(largest, std::min(d, 32768 - d));
  }
  return largest;
}

// Floats: 0 when every bit agrees (NaNs and signed zeros included), else the
// largest distance in units in the last place.
inline int64_t max_bits_diff(const float* a, const float* b, size_t n) {
  int64_t largest = 0;
  for (size_t k = 0; k < n; ++k) {
    int32_t x, y;
    std::memcpy(&x, &a[k], 4);
    std::memcpy(&y, &b[k], 4);
    if (x == y) continue;
    // Order the bit patterns as the numbers they stand for.
    const int64_t ox = x < 0 ? INT32_MIN - static_cast<int64_t>(x) : x;
    const int64_t oy = y < 0 ? INT32_MIN - static_cast<int64_t>(y) : y;
    largest = std::max<int64_t>(largest, std::max<int64_t>(std::abs(ox - oy), 1));
  }
  return largest;
}

}  // namespace tofkern_test
