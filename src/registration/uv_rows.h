// The loops of depth to UV, written once for every level's lane type `L`
// around the projection of uv_block.h: a step loads one float register of
// pixels (4, 8 or 16) from the depth and the three direction planes, projects
// them and streams their (u, v) pairs side by side (the level's
// `stream_pairs`). Float depth comes in blocks of 4 pixels, int16 depth in
// blocks of 8; where a register holds more than a block, a last step takes the
// blocks left, its loads and stores masked to them, so nothing past the padded
// count is read or written.
//
// Where two NaNs meet in one operation the processor keeps the first operand's,
// and which operand comes first is the compiler's choice. So the SSE4.1 loops
// are compiled once (uv_sse41.cpp, never inlined) and the SSE4.1 exports run
// them; a wide level hands them every step holding a NaN depth or direction,
// and the whole call when a record value is NaN, so a NaN carries the same
// bits at every level. A NaN the arithmetic creates from finite values or
// infinities is the default NaN everywhere, so only NaN inputs need this.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "common/blocks.h"
#include "registration/uv_block.h"
#include "tofkern.h"

namespace tofkern::registration {

// True when a value the pixels' arithmetic takes from the records is NaN
// (compiled once, in the SSE4.1 object; the wide levels ask it).
bool uv_records_hold_nan(const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics);

// A loop over `blocks` blocks of pixels on separate planes: each level's
// instance of uv_blocks, and the SSE4.1 loops the wide levels fall back on.
template <class Sample>
using UvLoop = void (*)(const Sample* depth, const float* xs, const float* ys, const float* zs, float* uv,
                        const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics, uint64_t blocks);

template <class L>
struct UvDepth {
  typename L::F32 metres;
  typename L::FMask invalid;
};

// The depth sources. `step` gives the float registers of one step from p: one
// register of pixels, or at the narrowest level, where a register holds four,
// a block of 8 int16 depths from one load in two; `first`, at a wide level,
// the first n pixels of a register (the other lanes 0).

// Float depth in metres: negative is invalid; a NaN stays valid and keeps its
// NaN.
struct FloatDepth {
  using Sample = float;
  static constexpr uint64_t kBlock = 4;
  template <class L>
  static UvDepth<L> of(typename L::F32 d) {
    return {d, L::less(d, L::splat(0.0f))};
  }
  template <class L>
  static std::array<UvDepth<L>, 1> step(const float* p) {
    return {of<L>(L::load(p))};
  }
  template <class L>
  static UvDepth<L> first(const float* p, uint64_t n) {
    return of<L>(L::load_first(p, n));
  }
};

// Int16 depth in millimetres: values as signed, validity as unsigned (above
// 32000 is a depth code or negative).
struct Int16Depth {
  using Sample = int16_t;
  static constexpr uint64_t kBlock = 8;
  template <class L>
  static UvDepth<L> of(typename L::I32 as_signed, typename L::I32 as_unsigned) {
    return {L::mul(L::to_float(as_signed), L::splat(0.001f)), L::greater32(as_unsigned, L::splat32(32000))};
  }
  template <class L>
  static auto step(const int16_t* p) {
    if constexpr (L::kNarrowest) {  // spread_*_u16 keep the pixels' order here
      const auto samples = L::load(p);
      return std::array<UvDepth<L>, 2>{of<L>(L::widen_first_half(samples), L::spread_low_u16(samples)),
                                       of<L>(L::widen_second_half(samples), L::spread_high_u16(samples))};
    } else {
      const auto samples = L::widen_samples(p);
      return std::array<UvDepth<L>, 1>{of<L>(samples.as_signed, samples.as_unsigned)};
    }
  }
  template <class L>
  static UvDepth<L> first(const int16_t* p, uint64_t n) {
    const auto samples = L::widen_first_samples(p, n);
    return of<L>(samples.as_signed, samples.as_unsigned);
  }
};

// A level's loop: `Depth` is FloatDepth or Int16Depth; `kNarrow` the SSE4.1
// loop of the same depth for a wide level, nullptr at the narrowest.
template <class L, class Depth, UvLoop<typename Depth::Sample> kNarrow>
void uv_blocks(const typename Depth::Sample* depth, const float* xs, const float* ys, const float* zs, float* uv,
               const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics, uint64_t blocks) {
  constexpr uint64_t kFloats = L::kPixels / 2;  // the pixels of one float register
  if constexpr (!L::kNarrowest) {
    if (uv_records_hold_nan(extrinsics, intrinsics))
      return kNarrow(depth, xs, ys, zs, uv, extrinsics, intrinsics, blocks);
  }
  const UvTarget<L> t = uv_target<L>(extrinsics, intrinsics);
  const uint64_t padded = blocks * Depth::kBlock;
  // The pixels k .. k + n to the SSE4.1 loop.
  const auto narrow = [&](uint64_t k, uint64_t n) {
    if constexpr (!L::kNarrowest)
      kNarrow(depth + k, xs + k, ys + k, zs + k, uv + 2 * k, extrinsics, intrinsics, n / Depth::kBlock);
  };
  using Step = decltype(Depth::template step<L>(depth));
  constexpr uint64_t kStep = kFloats * std::tuple_size_v<Step>;
  uint64_t k = 0;
  for (; k + kStep <= padded; k += kStep) {
    const Step depths = Depth::template step<L>(depth + k);
    for (uint64_t r = 0; r < depths.size(); ++r) {
      const uint64_t j = k + r * kFloats;
      const UvDepth<L>& d = depths[r];
      const auto dx = L::load(xs + j), dy = L::load(ys + j), dz = L::load(zs + j);
      if constexpr (!L::kNarrowest) {  // one register a step
        if (L::any_nan(d.metres, dx, dy, dz)) {
          narrow(j, kFloats);
          continue;
        }
      }
      const UvLanes<L> p = uv_project<L>(t, d.metres, dx, dy, dz, d.invalid);
      L::stream_pairs(uv + 2 * j, p.u, p.v);
    }
  }
  if constexpr (kStep > Depth::kBlock) {
    static_assert(!L::kNarrowest, "the narrowest level steps by whole blocks");
    if (k == padded) return;
    const uint64_t n = padded - k;  // whole blocks, fewer than a step
    const UvDepth<L> d = Depth::template first<L>(depth + k, n);
    const auto dx = L::load_first(xs + k, n), dy = L::load_first(ys + k, n), dz = L::load_first(zs + k, n);
    if (L::any_nan(d.metres, dx, dy, dz)) return narrow(k, n);
    const UvLanes<L> p = uv_project<L>(t, d.metres, dx, dy, dz, d.invalid);
    L::stream_first_pairs(uv + 2 * k, p.u, p.v, n);
  }
}

// An export's call: the X, Y and Z planes of the directions lie `count`
// apart, the pixels run in whole blocks; `loop` is the level's loop (a
// template over L like the rest, so each level's object keeps its own).
template <class L, class Depth>
inline void uv_rows(const typename Depth::Sample* depth, const float* directions, float* uv,
                    const tofkern_extrinsics* extrinsics, const tofkern_intrinsics* intrinsics, uint64_t width,
                    uint64_t height, UvLoop<typename Depth::Sample> loop) {
  const uint64_t count = width * height;  // only the pixel count matters
  loop(depth, directions, directions + count, directions + 2 * count, uv, extrinsics, intrinsics,
       whole_blocks(count, Depth::kBlock));
}

}  // namespace tofkern::registration
