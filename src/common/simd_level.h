// The x86-64 levels of the _simd exports: SSE4.1 everywhere, AVX2 and AVX-512
// bodies where the processor has them and the operating system saves their
// registers. The level is chosen once, at first use, thread-safely:
//   TOFKERN_SIMD=sse4.1|avx2|avx512   caps the level (unset or empty: no cap;
//                                     any other value: sse4.1)
//   TOFKERN_SIMD_REPORT=1             prints the choice to standard error once
// Every level gives the bytes of the SSE4.1 body, padding lanes included.
#pragma once

namespace tofkern::x86 {

enum class Level { sse41 = 0, avx2 = 1, avx512 = 2 };

// What the processor and the operating system support, read once.
Level supported_level();
// The level the _simd exports run: the supported one, capped by TOFKERN_SIMD.
Level chosen_level();
// "sse4.1", "avx2", "avx512".
const char* level_name(Level level);
// A TOFKERN_SIMD value as a cap: unset or empty caps nothing, an unknown
// value caps at SSE4.1.
Level cap_from_setting(const char* setting);

// The body of the chosen level; a level without a body of its own (nullptr)
// takes the next lower one. Called from a function-local static of each
// export's dispatcher.
template <typename Body>
Body pick(Body sse41, Body avx2, Body avx512) {
  const Level level = chosen_level();
  if (level == Level::avx512 && avx512 != nullptr) return avx512;
  if (level >= Level::avx2 && avx2 != nullptr) return avx2;
  return sse41;
}

}  // namespace tofkern::x86
