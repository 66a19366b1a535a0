#include "golden_digests.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "export_rows.h"
#include "tofkern.h"

#if defined(__x86_64__) || defined(_M_X64)
#  include <xmmintrin.h>
#endif

namespace golden {
namespace {

// 64-byte aligned storage: every alignment a simd form asks for.
class Storage {
 public:
  explicit Storage(size_t bytes) : storage_(new unsigned char[bytes + 64]) {
    data_ = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(storage_.get()) + 63) & ~uintptr_t{63});
  }
  unsigned char* data() { return data_; }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  unsigned char* data_;
};

// FNV-1a over the bytes. A float output that holds a NaN enters as one fixed
// pattern: the bits of a NaN the arithmetic creates are the processor's
// (sign set on x86-64, clear on Arm), and callers test for it with isnan.
struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const unsigned char* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      h ^= p[k];
      h *= 0x100000001b3ull;
    }
  }
  void floats(const unsigned char* p, size_t n) {
    for (size_t k = 0; k + 4 <= n; k += 4) {
      float f;
      std::memcpy(&f, p + k, 4);
      if (std::isnan(f)) {
        const uint32_t canonical = 0x7FC00000u;
        std::memcpy(&f, &canonical, 4);
      }
      bytes(reinterpret_cast<const unsigned char*>(&f), 4);
    }
    bytes(p + n / 4 * 4, n % 4);
  }
};

bool per_pixel(const contracts::ExportRow& row) {
  for (const contracts::Shape& s : row.touching)
    if (s.width != 0 || s.height != 0 || s.count == 0) return false;
  return !row.touching.empty();
}

uint64_t digest_of(const contracts::ExportRow& row, const contracts::Shape& shape) {
  const contracts::Invocation inv = row.make(shape);
  const size_t n = inv.buffers.size();
  std::vector<Storage> storage;
  std::vector<void*> pointers(n);
  for (size_t k = 0; k < n; ++k) {
    storage.emplace_back(inv.buffers[k].bytes);
    contracts::fill_buffer(inv.buffers[k], storage[k].data(), 7000 + 13 * k);
    pointers[k] = storage[k].data();
  }
  inv.call(pointers.data());
  Fnv fnv;
  for (size_t k = 0; k < n; ++k) {
    if (!inv.buffers[k].output) continue;
    if (inv.buffers[k].fill == contracts::Fill::Float) {
      fnv.floats(storage[k].data(), inv.buffers[k].bytes);
    } else {
      fnv.bytes(storage[k].data(), inv.buffers[k].bytes);
    }
  }
  return fnv.h;
}

// The forms whose scalar result goes through the C library's sine and cosine,
// over every phase value they can meet, so that the C libraries of two
// systems are compared on all of their inputs (the table generators already
// evaluate every entry in the rows).
uint64_t digest_of_int16(const std::vector<int16_t>& v) {
  Fnv fnv;
  fnv.bytes(reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(int16_t));
  return fnv.h;
}

void add_phase_sweeps(std::vector<Digest>& digests) {
  constexpr size_t n = 65536;
  std::vector<int16_t> phase(n), confidence(n), out_a(n), out_b(n);
  for (size_t k = 0; k < n; ++k) phase[k] = static_cast<int16_t>(static_cast<uint16_t>(k));
  const float coefficients[4] = {0.011f, -0.023f, 0.0047f, -0.0031f};
  tofkern_cyclic_error_correction_scalar(phase.data(), out_a.data(), coefficients, n);
  digests.push_back({"tofkern_cyclic_error_correction_scalar", "every int16 phase", digest_of_int16(out_a)});
  tofkern_cyclic_error_correction_simd(phase.data(), out_a.data(), coefficients, n);
  digests.push_back({"tofkern_cyclic_error_correction_simd", "every int16 phase", digest_of_int16(out_a)});
  for (int16_t c : {int16_t{32767}, int16_t{12345}, int16_t{1}}) {
    for (size_t k = 0; k < n; ++k) confidence[k] = c;
    tofkern_phase_and_confidence_to_i_and_q_scalar(phase.data(), confidence.data(), out_a.data(), out_b.data(), n);
    const std::string shape = "every int16 phase, confidence " + std::to_string(c);
    digests.push_back({"tofkern_phase_and_confidence_to_i_and_q_scalar", shape + ", I", digest_of_int16(out_a)});
    digests.push_back({"tofkern_phase_and_confidence_to_i_and_q_scalar", shape + ", Q", digest_of_int16(out_b)});
  }
}

}  // namespace

std::vector<Digest> compute_digests() {
  std::vector<Digest> digests;
  for (const contracts::ExportRow& row : contracts::export_rows()) {
    std::vector<contracts::Shape> shapes = row.touching;
    shapes.push_back(row.concurrent);
    if (per_pixel(row)) shapes.push_back(contracts::Shape{640 * 480});
    for (const contracts::Shape& s : shapes) digests.push_back({row.name, s.describe(), digest_of(row, s)});
  }
  add_phase_sweeps(digests);
  return digests;
}

Digest reciprocal_estimate_digest() {
  Digest d{"reciprocal estimate", "every float of [1, 2)", 0};
#if defined(__x86_64__) || defined(_M_X64)
  Fnv fnv;
  constexpr uint32_t one = 0x3F800000u, mantissas = 1u << 23;
  for (uint32_t m = 0; m < mantissas; m += 4) {
    alignas(16) uint32_t bits[4] = {one | m, one | (m + 1), one | (m + 2), one | (m + 3)};
    __m128 x;
    std::memcpy(&x, bits, sizeof bits);
    const __m128 e = _mm_rcp_ps(x);
    std::memcpy(bits, &e, sizeof bits);
    fnv.bytes(reinterpret_cast<const unsigned char*>(bits), sizeof bits);
  }
  d.value = fnv.h;
#endif
  return d;
}

bool estimate_dependent(const std::string& name) {
  return name == "tofkern_i_and_q_to_phase_and_confidence_simd" ||
         name == "tofkern_parallax_correction_with_float_vectors_simd" ||
         name == "tofkern_parallax_correction_with_int16_vectors_simd";
}

std::string format(const Digest& d) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.value));
  return d.name + "\t" + d.shape + "\t" + hex;
}

bool parse(const std::string& line, Digest& d) {
  const size_t a = line.find('\t');
  const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
  if (b == std::string::npos || line.size() - b - 1 != 16) return false;
  d.name = line.substr(0, a);
  d.shape = line.substr(a + 1, b - a - 1);
  d.value = std::stoull(line.substr(b + 1), nullptr, 16);
  return true;
}

}  // namespace golden
