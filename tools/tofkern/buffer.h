// Frame buffers for the library's block-wise calls: 16-byte aligned (the simd
// stages write with non-temporal stores) and padded past their last element,
// because a simd stage reads and writes whole blocks of 8 or 16 pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tofkern_cli {

template <typename T>
class Buffer {
 public:
  // Room for `count` elements plus `kPad` more; all of it zero-filled, so the
  // padding that a simd stage reads holds defined values.
  static constexpr size_t kPad = 64;

  Buffer() = default;
  explicit Buffer(size_t count) : count_(count) {
    const size_t bytes = ((count + kPad) * sizeof(T) + 63) / 64 * 64;
    data_ = static_cast<T*>(std::aligned_alloc(64, bytes));
    if (!data_) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_), 0, bytes);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept : count_(other.count_), data_(other.data_) {
    other.count_ = 0;
    other.data_ = nullptr;
  }
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      count_ = other.count_;
      data_ = other.data_;
      other.count_ = 0;
      other.data_ = nullptr;
    }
    return *this;
  }
  ~Buffer() { std::free(data_); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }

 private:
  size_t count_ = 0;
  T* data_ = nullptr;
};

}  // namespace tofkern_cli
