// Test planes: aligned or deliberately unaligned storage, filled with seeded
// random values mixed with the values every stage must treat specially.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace tofkern_test {

// `count` elements (plus room) starting `offset` bytes past a 64-byte boundary.
template <typename T>
class Plane {
 public:
  explicit Plane(size_t count, size_t offset = 0, size_t room = 64) : count_(count) {
    storage_.resize((count + room) * sizeof(T) + 64 + offset);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    const uintptr_t aligned = (base + 63) & ~uintptr_t{63};
    data_ = reinterpret_cast<T*>(aligned + offset);  // zero-filled by resize
  }
  // Movable (the storage moves with its pointer), not copyable.
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  Plane(Plane&&) noexcept = default;
  Plane& operator=(Plane&&) noexcept = default;
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

 private:
  size_t count_;
  std::vector<unsigned char> storage_;
  T* data_;
};

// Values every int16 plane should meet now and then: the I/Q sentinels, every
// invalid-pixel code and the limits of the type.
inline const std::vector<int16_t>& int16_edge_values() {
  static const std::vector<int16_t> values = {32767,  32765,  32766,  -32768, -32767, -32766, -32765, -32764,
                                              -32763, -32762, -32761, -1,     0,      1,      16384,  8192,
                                              24576,  -16384, 4096,   -4096,  32000,  32001,  32002,  32003};
  return values;
}

// Uniform random int16 values with an edge value at roughly one place in eight.
template <typename T>
void fill_int16(T* data, size_t count, uint64_t seed, int lo = -32768, int hi = 32767) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> value(lo, hi);
  std::uniform_int_distribution<int> pick(0, 7);
  const auto& edges = int16_edge_values();
  std::uniform_int_distribution<size_t> edge(0, edges.size() - 1);
  for (size_t k = 0; k < count; ++k) data[k] = static_cast<T>(pick(rng) == 0 ? edges[edge(rng)] : value(rng));
}

inline void fill_float(float* data, size_t count, uint64_t seed, float lo = -4.0f, float hi = 4.0f) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<float> value(lo, hi);
  for (size_t k = 0; k < count; ++k) data[k] = value(rng);
}

// The counts every block-wise kernel should be tried at.
inline const std::vector<size_t>& awkward_counts() {
  static const std::vector<size_t> counts = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 641, 1000, 640 * 480};
  return counts;
}

// A quiet NaN of its own for each k: odd k negative, even k positive, and a
// payload from k, so that where two NaNs meet the one kept can be told.
inline float nan_with_payload(uint32_t k) {
  const uint32_t bits = (k % 2 ? 0xFFC00000u : 0x7FC00000u) | (k * 2654435761u >> 11);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Bitwise equality for floats, so that NaNs and signed zeros compare too.
inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace tofkern_test
