// CPUID and XGETBV: baseline x86-64 code, like every dispatcher.
#include "common/simd_level.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#  include <immintrin.h>
#  include <intrin.h>
#else
#  include <cpuid.h>
#endif

namespace tofkern::x86 {
namespace {

struct Registers {
  uint32_t eax, ebx, ecx, edx;
};

Registers cpuid(uint32_t leaf, uint32_t subleaf) {
  Registers r{0, 0, 0, 0};
#if defined(_MSC_VER) && !defined(__clang__)
  int out[4];
  __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<uint32_t>(out[0]), static_cast<uint32_t>(out[1]), static_cast<uint32_t>(out[2]),
       static_cast<uint32_t>(out[3])};
#else
  // The leaf's top bit picks the basic or extended range, whose highest leaf is asked for first.
  // If the highest basic leaf is 4, the query for leaf 7 is skipped and r stays zero, so AVX2 and
  // AVX-512 read as absent.
  if (__get_cpuid_max(leaf & 0x80000000u, nullptr) >= leaf) __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The register state the operating system saves on a context switch (XCR0).
// Only called once CPUID reports OSXSAVE. Written as bytes, so that the file
// needs no -mxsave.
uint64_t saved_state() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  uint32_t low = 0, high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
#endif
}

Level detect() {
  const Registers leaf1 = cpuid(1, 0);
  const bool sse41 = (leaf1.ecx >> 19) & 1;
  const bool osxsave = (leaf1.ecx >> 27) & 1;
  const bool avx = (leaf1.ecx >> 28) & 1;
  // Has to return before saved_state(): XGETBV raises an invalid-opcode fault where OSXSAVE is
  // clear.
  if (!sse41 || !osxsave || !avx) return Level::sse41;
  const uint64_t xcr0 = saved_state();
  // An XCR0 of 0x7 masks to 0x6 in both tests, so ymm_saved is true and zmm_saved false, and the
  // result is at most AVX2 whatever leaf 7 reports.
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;    // XMM and upper YMM halves
  const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;  // and opmask, upper ZMM, ZMM16-31
  const Registers leaf7 = cpuid(7, 0);
  const bool avx2 = (leaf7.ebx >> 5) & 1;
  const bool avx512f = (leaf7.ebx >> 16) & 1;
  const bool avx512dq = (leaf7.ebx >> 17) & 1;
  const bool avx512bw = (leaf7.ebx >> 30) & 1;
  const bool avx512vl = (leaf7.ebx >> 31) & 1;
  if (!ymm_saved || !avx2) return Level::sse41;
  // Reached only with AVX2 usable, so avx512 implies avx2; pick() relies on this when it falls
  // back from a null AVX-512 body.
  if (zmm_saved && avx512f && avx512dq && avx512bw && avx512vl) return Level::avx512;
  return Level::avx2;
}

Level choose() {
  const Level supported = supported_level();
  const char* setting = std::getenv("TOFKERN_SIMD");
  const Level cap = cap_from_setting(setting);
  // The lower of the two by enum value: cap avx512 (2) with supported avx2 (1) gives avx2. The
  // setting can lower the level but not raise it.
  const Level level = cap < supported ? cap : supported;
  const char* report = std::getenv("TOFKERN_SIMD_REPORT");
  if (report != nullptr && report[0] != '\0' && std::strcmp(report, "0") != 0) {
    std::fprintf(stderr, "tofkern: simd level %s (processor and system: %s, TOFKERN_SIMD=%s)\n", level_name(level),
                 level_name(supported), setting != nullptr ? setting : "(unset)");
  }
  return level;
}

}  // namespace

Level supported_level() {
  static const Level level = detect();
  return level;
}

Level chosen_level() {
  // The static runs choose() once, so changes to either environment variable after the first call
  // have no effect.
  static const Level level = choose();
  return level;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::avx512:
      return "avx512";
    case Level::avx2:
      return "avx2";
    default:
      return "sse4.1";
  }
}

// The match is exact and case-sensitive: "AVX2" ends at the last return, the same one "sse4.1"
// takes.
Level cap_from_setting(const char* setting) {
  if (setting == nullptr || setting[0] == '\0') return Level::avx512;
  if (std::strcmp(setting, "avx512") == 0) return Level::avx512;
  if (std::strcmp(setting, "avx2") == 0) return Level::avx2;
  return Level::sse41;
}

}  // namespace tofkern::x86
