// Buffers that end right before an inaccessible page, to prove that a call
// touches nothing past the elements its contract allows: one element more,
// read or written, faults. A second inaccessible page sits before the start.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tofkern_test {

template <typename T>
class GuardBuffer {
 public:
  // `count` elements whose last byte is the last accessible one. The start is
  // aligned as far as count * sizeof(T) allows (page ends are page-aligned), so
  // a count that is a whole number of 16-byte blocks gives an aligned start.
  explicit GuardBuffer(size_t count) : count_(count) {
    const size_t page = page_size();
    const size_t bytes = count * sizeof(T);
    const size_t data_pages = bytes == 0 ? 1 : (bytes + page - 1) / page;
    mapping_size_ = (data_pages + 2) * page;
#if defined(_WIN32)
    // Reserved and committed inaccessible, then the data pages opened up.
    void* m = VirtualAlloc(nullptr, mapping_size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (m == nullptr) throw std::runtime_error("VirtualAlloc failed");
    mapping_ = static_cast<unsigned char*>(m);
    DWORD previous = 0;
    if (!VirtualProtect(mapping_ + page, data_pages * page, PAGE_READWRITE, &previous))
      throw std::runtime_error("VirtualProtect failed");
#else
    void* m = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    mapping_ = static_cast<unsigned char*>(m);
    if (mprotect(mapping_ + page, data_pages * page, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect failed");
#endif
    unsigned char* end = mapping_ + page + data_pages * page;
    data_ = reinterpret_cast<T*>(end - bytes);
    room_end_ = end;
    std::memset(mapping_ + page, 0xA5, data_pages * page);
  }
  GuardBuffer(const GuardBuffer&) = delete;
  GuardBuffer& operator=(const GuardBuffer&) = delete;
#if defined(_WIN32)
  ~GuardBuffer() { VirtualFree(mapping_, 0, MEM_RELEASE); }
#else
  ~GuardBuffer() { munmap(mapping_, mapping_size_); }
#endif

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t k) { return data_[k]; }
  const T& operator[](size_t k) const { return data_[k]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }

  // Makes the accessible pages read-only: a write anywhere faults.
#if defined(_WIN32)
  void protect_read_only() {
    DWORD previous = 0;
    VirtualProtect(page_start(), room_end_ - page_start(), PAGE_READONLY, &previous);
  }
#else
  void protect_read_only() { mprotect(page_start(), room_end_ - page_start(), PROT_READ); }
#endif

 private:
  static size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  }
  unsigned char* page_start() {
    const uintptr_t page = static_cast<uintptr_t>(page_size());
    return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(data_) & ~(page - 1));
  }

  size_t count_;
  size_t mapping_size_ = 0;
  unsigned char* mapping_ = nullptr;
  unsigned char* room_end_ = nullptr;
  T* data_ = nullptr;
};

// Elements a _simd call with blocks of `block` may touch for `count` pixels.
inline size_t padded(size_t count, size_t block = 8) { return count == 0 ? 0 : ((count - 1) / block + 1) * block; }

}  // namespace tofkern_test
