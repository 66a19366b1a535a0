// The tarn revisions 1.1 and 2.0 to I and Q as blocks of the block layer
// (common/block_loop.h), written once for every level's lane type `L`, and
// the exports' loop over them. Four separate quad planes of 16-bit words or
// three-byte samples (value word, low byte first, then a level byte).
// 1.1 words are sign-magnitude (bits 0-11, a magnitude of 4095 counts as 0;
// sign in bit 12); 2.0 words are 13-bit two's complement, and in the 16-bit
// form bits 13-15 carry the level in steps of 32. Every form but 1.1 16-bit
// marks a pixel saturated when a sample of any quad has |value| + P >
// saturation_limit, with P the low 16 bits of level x level_scale read as
// signed. I = s0 - s2, Q = s1 - s3, not doubled: |s| <= 4096, so the
// differences stay within +-8191.
#pragma once

#include <cstdint>

#include "common/block_loop.h"
#include "common/encodings.h"
#include "decode/decode_block.h"

namespace tofkern::decode {

// 1.1 sign-magnitude: a magnitude of 0x0FFF counts as 0, bit 12 negates.
template <class L>
inline typename L::I16 tarn_1_1_values(typename L::I16 word) {
  const auto all_ones_magnitude = L::splat(int16_t{0x0FFF});
  auto magnitude = L::bit_and(word, all_ones_magnitude);
  magnitude = L::clear_where(L::equal(magnitude, all_ones_magnitude), magnitude);
  return L::select(L::has_bit(word, L::splat(int16_t{0x1000})), L::sub(L::zero(), magnitude), magnitude);
}

// 2.0: bits 0-12 as a 13-bit two's-complement number.
template <class L>
inline typename L::I16 tarn_2_0_values(typename L::I16 word) {
  return L::template shift_right<3>(L::template shift_left<3>(word));
}

// 2.0 16-bit level: bits 13-15 moved to bits 5-7, i.e. 32 x (word >> 13).
template <class L>
inline typename L::I16 tarn_2_0_levels(typename L::I16 word) {
  return L::bit_and(L::template shift_right<8>(word), L::splat(int16_t{0xE0}));
}

template <class L>
struct ValuesAndLevels {
  typename L::I16 values, levels;
};

// |value| + P > saturation_limit. The sum is formed in 32 bits: |value| <=
// 4096 plus a P of up to 32767 would wrap in 16 bits and pass a saturated
// sample.
template <class L>
struct SaturationTest {
  typename L::I16 level_scale;
  typename L::I32 limit;
  SaturationTest(int16_t scale, int16_t saturation_limit)
      : level_scale(L::splat(scale)), limit(L::splat32(saturation_limit)) {}
  typename L::Mask operator()(const ValuesAndLevels<L>& s) const {
    return L::sum_greater(L::magnitude(s.values), L::mul_wrapping(s.levels, level_scale), limit);
  }
};

// The forms with a saturation test, in two steps: a pair of quads (0 and 2
// for I, 1 and 3 for Q) gives its difference and whether either sample is
// saturated; the masks of both pairs mark the pixel in both planes. Each pair
// is formed as soon as it is read, which keeps fewer registers live.
template <class L>
struct QuadPairLanes {
  typename L::I16 difference;
  typename L::Mask saturated;
};

template <class L>
inline QuadPairLanes<L> quad_pair_block(const ValuesAndLevels<L>& a, const ValuesAndLevels<L>& b,
                                        const SaturationTest<L>& saturated_lanes) {
  return {L::sub(a.values, b.values), L::either(saturated_lanes(a), saturated_lanes(b))};
}

template <class L>
inline IqLanes<L> tarn_revision_block(const QuadPairLanes<L>& i, const QuadPairLanes<L>& q) {
  const auto pixel_saturated = L::either(i.saturated, q.saturated);
  const auto saturated = L::splat(kIqSaturated);
  return {L::select(pixel_saturated, saturated, i.difference), L::select(pixel_saturated, saturated, q.difference)};
}

// Reads of kPixels samples from sample k of a plane, one type per form so
// that each form's loop is its own, with the read inlined.
template <class L>
struct ReadTarn20Words {
  ValuesAndLevels<L> operator()(const uint16_t* plane, uint64_t k) const {
    const auto word = L::load(plane + k);
    return {tarn_2_0_values<L>(word), tarn_2_0_levels<L>(word)};
  }
};
// The value word of a 24-bit form.
enum class ValueWord { tarn_1_1, tarn_2_0 };
template <class L, ValueWord W>
struct ReadTarn24Bits {
  ValuesAndLevels<L> operator()(const uint8_t* plane, uint64_t k) const {
    const typename L::ThreeByteSamples raw = L::load_three_byte_samples(plane + 3 * k);
    if constexpr (W == ValueWord::tarn_1_1) {
      return {tarn_1_1_values<L>(raw.words), raw.third_bytes};
    } else {
      return {tarn_2_0_values<L>(raw.words), raw.third_bytes};
    }
  }
};

// The loop of the forms with a saturation test. `read(plane, k)` reads one
// plane's samples; `narrow(planes, i, q, level_scale, saturation_limit, n)`,
// the next lower level's body, takes head and tail on a wide level, with the
// planes advanced by `units_per_sample` elements a pixel.
template <class L, Stores S = Stores::ordinary, typename Plane, typename Read, typename Narrow>
inline void tarn_revision_rows(const Plane* const* quad_planes, int16_t* i, int16_t* q, int16_t level_scale,
                               int16_t saturation_limit, uint64_t count, uint64_t units_per_sample, Read read,
                               Narrow narrow) {
  // Local copies: a vector store may alias the caller's array of planes.
  const Plane* const planes[4] = {quad_planes[0], quad_planes[1], quad_planes[2], quad_planes[3]};
  const SaturationTest<L> saturated_lanes(level_scale, saturation_limit);
  for_level_steps<L>(
      count, i, sizeof(int16_t),
      [&](uint64_t first, uint64_t n) {
        if constexpr (!L::kNarrowest) {
          const uint64_t at = first * units_per_sample;
          const Plane* const rest[4] = {planes[0] + at, planes[1] + at, planes[2] + at, planes[3] + at};
          narrow(rest, i + first, q + first, level_scale, saturation_limit, n);
        }
      },
      [&](uint64_t k) {
        const ValuesAndLevels<L> s0 = read(planes[0], k);
        const ValuesAndLevels<L> s2 = read(planes[2], k);
        const QuadPairLanes<L> i_pair = quad_pair_block<L>(s0, s2, saturated_lanes);
        const ValuesAndLevels<L> s1 = read(planes[1], k);
        const ValuesAndLevels<L> s3 = read(planes[3], k);
        const QuadPairLanes<L> q_pair = quad_pair_block<L>(s1, s3, saturated_lanes);
        const IqLanes<L> out = tarn_revision_block<L>(i_pair, q_pair);
        put<L, S>(i + k, out.i);
        put<L, S>(q + k, out.q);
      });
}

// 1.1 16-bit: no saturation test, every sample is valid. The narrowest
// levels only: the form has one body a processor.
template <class L, Stores S = Stores::streaming>
inline void tarn_1_1_16bits_rows(const uint16_t* const* quad_planes, int16_t* i, int16_t* q, uint64_t count) {
  static_assert(L::kNarrowest, "1.1 16-bit has no wide loop");
  const uint16_t* const planes[4] = {quad_planes[0], quad_planes[1], quad_planes[2], quad_planes[3]};
  // Counted in blocks, as the per-level bodies were: the stores then take one
  // index (the pixel-counted loop gave the stores pointers of their own and
  // measured 1-3% slower, within the noise but on the same side).
  const uint64_t blocks = whole_blocks(count, 8);
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t k = 8 * b;
    const auto s0 = tarn_1_1_values<L>(L::load(planes[0] + k));
    const auto s1 = tarn_1_1_values<L>(L::load(planes[1] + k));
    const auto s2 = tarn_1_1_values<L>(L::load(planes[2] + k));
    const auto s3 = tarn_1_1_values<L>(L::load(planes[3] + k));
    put<L, S>(i + k, L::sub(s0, s2));
    put<L, S>(q + k, L::sub(s1, s3));
  }
}

}  // namespace tofkern::decode
