// The per-pixel depth rules every output of the tool shares: which depths
// are shown, and depth in millimetres for the 16-bit planes.
#pragma once

#include <cmath>
#include <cstdint>

namespace tofkern_cli {

// A depth (metres along the optical axis) that is a point: positive and
// finite. Codes are negative, a failed projection NaN.
inline bool valid_depth(float z) { return z > 0 && std::isfinite(z); }

// Millimetres of a depth in metres, rounded to nearest: 0 where it is not
// positive (codes, NaN), 65535 at most (infinity included).
inline uint16_t millimetres(float metres) {
  if (!(metres > 0)) return 0;
  const double mm = std::nearbyint(static_cast<double>(metres) * 1000.0);
  return mm > 65535 ? uint16_t{65535} : static_cast<uint16_t>(mm);
}

}  // namespace tofkern_cli
