// The octant arctangent shared by both variants of I/Q to phase: a fixed
// polynomial in r = min/max, in phase counts, with five coefficients that are
// single-precision products of 32768 / 2pi and the polynomial's factors.
#pragma once

#include "common/encodings.h"

namespace tofkern::phase {

struct ArctangentCoefficients {
  float c0, c1, c2, c3, c4;
};

// Computed on first use; each variant keeps its own copy in a function-local
// static, whose initialisation is thread-safe.
inline ArctangentCoefficients make_arctangent_coefficients() {
  return {kCountsPerRadian * 1.0000705f, kCountsPerRadian * 0.33166116f, kCountsPerRadian * 0.18813714f,
          kCountsPerRadian * 0.097344235f, kCountsPerRadian * 0.026403261f};
}

}  // namespace tofkern::phase
