// What every fuzz target shares: a reader that turns the input bytes into
// sizes, parameters and plane contents, heap buffers of exactly the size a
// call may touch (AddressSanitizer flags the first byte past them; an empty
// buffer is a pointer into a page with no access at all), and a check that
// stops the run with a message.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tofkern_fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(cond)                                          \
  do {                                                            \
    if (!(cond)) ::tofkern_fuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// Parameters come from the front of the input; plane contents from the rest,
// repeated as often as the planes need (an empty rest gives zeros).
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  // Any float, NaN and infinities included.
  float any_float() {
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // A float in [lo, hi] in 65536 steps.
  float float_in(float lo, float hi) { return lo + (hi - lo) * (static_cast<float>(u16()) / 65535.0f); }
  // 0..max.
  uint64_t upto(uint64_t max) { return max == 0 ? 0 : u16() % (max + 1); }

  // A count: mostly 0..small as upto(small) gives it; one input in eight a
  // frame-sized count above `small` up to `large`, whose last block of 16 is
  // never whole, so that the tail of every block width (4, 8, 16) runs.
  uint64_t count(uint64_t small, uint64_t large) {
    const uint16_t v = u16();
    if (v < kLargeFrom || large <= small + 16) return small == 0 ? 0 : v % (small + 1);
    const uint64_t blocks = (small / 16 + 1) + u16() % ((large - small) / 16);
    return 16 * blocks + 1 + (v - kLargeFrom) % 15;
  }
  // One side of an image: as count(), with the large sides never a multiple
  // of 4 (so a row ends inside a block) and up to `large`.
  uint64_t side(uint64_t small, uint64_t large) {
    const uint16_t v = u16();
    if (v < kLargeFrom || large <= small + 4) return small == 0 ? 0 : v % (small + 1);
    const uint64_t s = small + 1 + u16() % (large - small);
    return s % 4 == 0 ? s - 1 : s;
  }

  // A float parameter: mostly in [lo, hi] as float_in() gives it; one input
  // in eight a hostile value (NaN, infinities, denormals, -0, huge, tiny) or
  // any bit pattern at all. The selector byte 0 means "in range".
  float value(float lo, float hi) {
    const uint8_t mode = u8();
    if (mode < 224) return float_in(lo, hi);
    wild_ = true;
    if (mode < 224 + kHostileCount) return hostile(mode - 224);
    return any_float();
  }
  // Whether value() has given anything outside its range so far.
  bool wild() const { return wild_; }
  // Now and then, hostile values spread over a plane of `n` floats.
  void sprinkle(float* dst, size_t n) {
    const uint8_t mode = u8();
    if (mode < 192 || n == 0) return;
    const size_t stride = 1 + (mode & 31);
    for (size_t k = u8() % stride, j = mode; k < n; k += stride, ++j) dst[k] = hostile(j % kHostileCount);
  }

  static constexpr int kHostileCount = 24;
  static float hostile(int k) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float table[kHostileCount] = {std::numeric_limits<float>::quiet_NaN(),
                                            -std::numeric_limits<float>::quiet_NaN(),
                                            inf,
                                            -inf,
                                            std::numeric_limits<float>::denorm_min(),
                                            -std::numeric_limits<float>::denorm_min(),
                                            1e-40f,
                                            -1e-40f,  // denormals
                                            std::numeric_limits<float>::min(),
                                            -std::numeric_limits<float>::min(),  // smallest normal
                                            0.0f,
                                            -0.0f,
                                            std::numeric_limits<float>::max(),
                                            -std::numeric_limits<float>::max(),
                                            1e30f,
                                            -1e30f,
                                            1e-30f,
                                            -1e-30f,
                                            65536.0f,
                                            -32768.0f,
                                            1e10f,
                                            1.0f,
                                            -1.0f,
                                            std::numeric_limits<float>::epsilon()};
    return table[k % kHostileCount];
  }
  bool flag() { return (u8() & 1) != 0; }

  // Fills `n` elements from the rest of the input, bytes in order, cycling.
  template <typename T>
  void fill(T* dst, size_t n) {
    const size_t bytes = n * sizeof(T);
    unsigned char* out = reinterpret_cast<unsigned char*>(dst);
    const size_t rest = size_ - pos_;
    if (rest == 0) {
      std::memset(out, 0, bytes);
      return;
    }
    for (size_t k = 0; k < bytes; ++k) out[k] = data_[pos_ + (fill_pos_++ % rest)];
  }
  // Floats in [lo, hi] from the rest of the input, now and then with hostile
  // values spread over them (sprinkle()).
  void fill_floats_hostile(float* dst, size_t n, float lo, float hi) {
    fill_floats(dst, n, lo, hi);
    sprinkle(dst, n);
  }
  // Floats in [lo, hi] from the rest of the input (two bytes each).
  void fill_floats(float* dst, size_t n, float lo, float hi) {
    const size_t rest = size_ - pos_;
    for (size_t k = 0; k < n; ++k) {
      uint16_t v = 0;
      if (rest) {
        v = static_cast<uint16_t>(data_[pos_ + (fill_pos_++ % rest)]);
        v = static_cast<uint16_t>(v | (data_[pos_ + (fill_pos_++ % rest)] << 8));
      }
      dst[k] = lo + (hi - lo) * (static_cast<float>(v) / 65535.0f);
    }
  }

 private:
  static constexpr uint16_t kLargeFrom = 0xE000;
  bool wild_ = false;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t fill_pos_ = 0;
};

// A page that can be neither read nor written: the buffer of zero elements
// points into it, so that any touch of an empty buffer faults.
inline unsigned char* no_access_page() {
  static unsigned char* const page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return static_cast<unsigned char*>(p);
  }();
  return page;
}

// A heap buffer of exactly `n` elements: its last byte is the last one of the
// allocation, so AddressSanitizer reports a touch one byte past it. `offset`
// moves the start that many bytes past a 64-byte boundary (0 for the 16-byte
// alignment that streaming stores need). With `n` 0 there is no allocation:
// the start is `offset` bytes into the page without access.
template <typename T>
class Exact {
 public:
  explicit Exact(size_t n, size_t offset = 0) : n_(n) {
    if (n == 0) {
      base_ = nullptr;
      data_ = reinterpret_cast<T*>(no_access_page() + offset);
      return;
    }
    void* p = nullptr;
    if (posix_memalign(&p, 64, n * sizeof(T) + offset) != 0) std::abort();
    base_ = static_cast<unsigned char*>(p);
    data_ = reinterpret_cast<T*>(base_ + offset);
    std::memset(base_, 0xA5, n * sizeof(T) + offset);
  }
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  ~Exact() { std::free(base_); }
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return n_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }

 private:
  size_t n_;
  unsigned char* base_;
  T* data_;
};

// Elements a call in blocks of `block` touches for `count` pixels.
inline size_t whole(size_t count, size_t block) { return count == 0 ? 0 : ((count - 1) / block + 1) * block; }

// Distance of two phases around the turn.
inline int phase_distance(int a, int b) {
  const int d = std::abs(a - b) & 0x7FFF;
  return d > 16384 ? 32768 - d : d;
}

inline bool same_bytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

}  // namespace tofkern_fuzz
