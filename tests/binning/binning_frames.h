// I/Q frames for the binning tests: seeded random planes at brightness levels
// chosen to make blocks pass, saturate or leave the int16 range, and frames
// built pixel by pixel from a rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <utility>

#include "planes.h"

namespace binning_test {

using tofkern_test::Plane;
using BinningFn = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, uint64_t, uint64_t, uint64_t);

struct IqFrame {
  size_t width, height;
  Plane<int16_t> i, q;
  // `offset` bytes past a 64-byte boundary: 0 aligned, 2 unaligned.
  IqFrame(size_t w, size_t h, size_t offset = 0) : width(w), height(h), i(w * h, offset), q(w * h, offset) {}
  size_t count() const { return width * height; }
  std::pair<int16_t, int16_t> at(size_t x, size_t y) const { return {i[y * width + x], q[y * width + x]}; }
  void set(size_t x, size_t y, int16_t vi, int16_t vq) {
    i[y * width + x] = vi;
    q[y * width + x] = vq;
  }
  void fill(const std::function<std::pair<int16_t, int16_t>(size_t x, size_t y)>& rule) {
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) {
        const auto [vi, vq] = rule(x, y);
        set(x, y, vi, vq);
      }
  }
};

// How bright a random frame is, relative to the factor it will be binned at.
enum class Brightness {
  kDim,      // |sample| < 32767 / factor, no 32767: no block is ever rejected
  kMixed,    // up to 1.5 x that, and 32767 at about one sample in 3000
  kAnyValue  // the whole int16 range with the edge values and codes mixed in
};

inline const char* name(Brightness b) {
  return b == Brightness::kDim ? "dim" : b == Brightness::kMixed ? "mixed" : "any";
}

inline void fill_random(IqFrame& frame, Brightness brightness, size_t factor, uint64_t seed) {
  if (brightness == Brightness::kAnyValue) {
    tofkern_test::fill_int16(frame.i.data(), frame.count(), seed);
    tofkern_test::fill_int16(frame.q.data(), frame.count(), seed + 1000003);
    return;
  }
  const int limit = 32767 / static_cast<int>(factor) - 1;
  const int range = brightness == Brightness::kDim ? limit : limit + limit / 2;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> value(-range, range);
  std::uniform_int_distribution<int> rare(0, 2999);
  for (size_t k = 0; k < frame.count(); ++k) {
    frame.i[k] = static_cast<int16_t>(value(rng));
    frame.q[k] = static_cast<int16_t>(value(rng));
    if (brightness == Brightness::kMixed && rare(rng) == 0) (rare(rng) & 1 ? frame.i : frame.q)[k] = 32767;
  }
}

// Output planes pre-filled with a marker that no case produces by chance.
struct Outputs {
  Plane<int16_t> i, q;
  explicit Outputs(size_t count, size_t offset = 0, int16_t marker = 0x5A5A) : i(count, offset), q(count, offset) {
    for (size_t k = 0; k < count; ++k) i[k] = q[k] = marker;
  }
  std::pair<int16_t, int16_t> at(const IqFrame& f, size_t x, size_t y) const {
    return {i[y * f.width + x], q[y * f.width + x]};
  }
};

inline bool same_planes(const Plane<int16_t>& a, const Plane<int16_t>& b, size_t count) {
  return std::memcmp(a.data(), b.data(), count * sizeof(int16_t)) == 0;
}

}  // namespace binning_test
