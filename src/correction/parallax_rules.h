// One pixel of the parallax correction, the scalar rule: the pixel's ray
// (along its vector v) met with the spheroid of its measured path, twice the
// distance to the meeting point in counts. The record is the generator's (16
// floats). Codes and the other negative values pass; so does a phase whose
// path is shorter than the baseline. The scalar exports are loops over it;
// the road's scalar pass calls it pixel by pixel.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/conversions.h"
#include "common/encodings.h"

namespace tofkern::correction {

inline int16_t parallax_corrected(int16_t p, float vx, float vy, float vz, const float* d) {
  if (p < 0) return p;
  const float q = static_cast<float>(static_cast<int32_t>(p) * p) * 0.25f;
  if (d[0] > q) return p;  // the path is shorter than the baseline: no spheroid
  const float ia = 1.0f / q;
  const float ib = 1.0f / (q - d[0]);
  const float m_xy = ib * d[7] + ia * d[1];
  const float m_xz = ib * d[8] + ia * d[2];
  const float m_yz = ib * d[9] + ia * d[3];
  const float m_xx = ib * d[10] + ia * d[4];
  const float m_yy = ib * d[11] + ia * d[5];
  const float m_zz = ib * d[12] + ia * d[6];
  const float hx = d[13], hy = d[14], hz = d[15];
  const float mv_x = m_xx * vx + m_xy * vy + m_xz * vz;
  const float mv_y = m_xy * vx + m_yy * vy + m_yz * vz;
  const float mv_z = m_xz * vx + m_yz * vy + m_zz * vz;
  const float mh_x = m_xx * hx + m_xy * hy + m_xz * hz;
  const float mh_y = m_xy * hx + m_yy * hy + m_yz * hz;
  const float mh_z = m_xz * hx + m_yz * hy + m_zz * hz;
  const float a = vx * mv_x + vy * mv_y + vz * mv_z;
  const float e = hx * mv_x + hy * mv_y + hz * mv_z;
  const float g = hx * mh_x + hy * mh_y + hz * mh_z;
  const float b = -2.0f * e;
  const float r = (std::sqrt(b * b - (g - 1.0f) * (4.0f * a)) - b) / a;
  // NaN or out of range converts to the most negative integer and writes 0.
  return static_cast<int16_t>(truncate_to_int32(r) & kPhaseMask);
}

}  // namespace tofkern::correction
