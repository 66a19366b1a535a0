// An owned, 64-byte aligned array with room past its end: the simd stages
// read and write whole blocks, so every plane the road owns carries a tail
// of kTail spare bytes. Allocation failure throws std::bad_alloc, which the
// C functions turn into TOFKERN_ROAD_OUT_OF_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace tofkern_road_impl {

constexpr size_t kAlignment = 64;
constexpr size_t kTail = 128;

template <typename T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t count) : count_(count) {
    if (count > (SIZE_MAX - kTail - kAlignment) / sizeof(T)) throw std::bad_alloc();
    block_ = std::malloc(count * sizeof(T) + kTail + kAlignment);
    if (!block_) throw std::bad_alloc();
    const uintptr_t p = reinterpret_cast<uintptr_t>(block_);
    data_ = reinterpret_cast<T*>((p + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1));
  }
  AlignedBuffer(AlignedBuffer&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)),
        data_(std::exchange(o.data_, nullptr)),
        count_(std::exchange(o.count_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
    if (this != &o) {
      std::free(block_);
      block_ = std::exchange(o.block_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      count_ = std::exchange(o.count_, 0);
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { std::free(block_); }

  T* data() const { return data_; }
  size_t size() const { return count_; }
  bool empty() const { return data_ == nullptr; }

 private:
  void* block_ = nullptr;
  T* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace tofkern_road_impl
