// The x86-64 levels of the _simd routines, written once per routine.
//
// Each subsystem's `<subsystem>_levels.h` holds one list,
// TOFKERN_<SUBSYSTEM>_LEVEL_ROUTINES(X), that calls X(name, top, params, args)
// once for every _simd routine with bodies per level:
//   name    the routine's internal name without `_simd`;
//   top     the highest level with a body of its own: SSE41, AVX2 or AVX512
//           (a level above it runs the body below, as x86::pick says);
//   params  the parenthesised parameter list, as in the export;
//   args    the parenthesised argument list that forwards those parameters.
// The list expands twice:
//   TOFKERN_DECLARE_LEVEL_BODIES   one declaration per level body
//                                  (name_sse41, name_avx2, name_avx512),
//                                  in the levels header that the bodies, the
//                                  levels test and benchmark include;
//   TOFKERN_DEFINE_LEVEL_DISPATCH  the _simd function itself, which picks its
//                                  body once at first use (the dispatcher
//                                  source, compiled for the baseline).
// A routine's signature is then written in its export, its subsystem's
// declaration list and this one row, and a body added at a new level is one
// word of the row.
#pragma once

// TOFKERN_DEFINE_LEVEL_DISPATCH expands to a call of x86::pick: the dispatcher
// source includes common/simd_level.h; the level bodies need not.

#define TOFKERN_DECLARE_LEVEL_BODIES(name, top, params, args) TOFKERN_LEVEL_BODIES_##top(name, params)
#define TOFKERN_LEVEL_BODIES_SSE41(name, params) void name##_sse41 params;
#define TOFKERN_LEVEL_BODIES_AVX2(name, params) \
  TOFKERN_LEVEL_BODIES_SSE41(name, params)      \
  void name##_avx2 params;
#define TOFKERN_LEVEL_BODIES_AVX512(name, params) \
  TOFKERN_LEVEL_BODIES_AVX2(name, params)         \
  void name##_avx512 params;

#define TOFKERN_LEVEL_POINTERS_SSE41(name) &name##_sse41, nullptr, nullptr
#define TOFKERN_LEVEL_POINTERS_AVX2(name) &name##_sse41, &name##_avx2, nullptr
#define TOFKERN_LEVEL_POINTERS_AVX512(name) &name##_sse41, &name##_avx2, &name##_avx512

// The body pointer is a function-local static: chosen once, thread-safely.
#define TOFKERN_DEFINE_LEVEL_DISPATCH(name, top, params, args)                               \
  void name##_simd params {                                                                  \
    using Body = void(*) params;                                                             \
    static const Body body = ::tofkern::x86::pick<Body>(TOFKERN_LEVEL_POINTERS_##top(name)); \
    body args;                                                                               \
  }
