// The arithmetic of depth to UV as blocks of the block layer
// (common/block_loop.h), written once for every level's lane type `L`: the
// target camera broadcast to the lanes, and the projection of the pixels of
// one float register, the same single-precision operations as the scalar
// form (an exact division, no reciprocal estimate). A pixel whose depth is
// invalid or whose (u, v) falls outside [0, 1) gets -FLT_MAX in both; the
// comparisons are ordered, so a NaN lane stays valid and keeps its NaN. The
// loops around it, which store the (u, v) pairs and hand the blocks holding a
// NaN to the SSE4.1 loops, are in uv_rows.h.
#pragma once

#include <cfloat>
#include <cstdint>

#include "tofkern.h"

namespace tofkern::registration {

template <class L>
struct UvTarget {
  typename L::F32 tx, ty, tz;
  typename L::F32 fx, fy, cx, cy, k1, k2, k3, p1, p2;
  typename L::F32 inv_width, inv_height;
};

template <class L>
inline UvTarget<L> uv_target(const tofkern_extrinsics* ex, const tofkern_intrinsics* in) {
  return {L::splat(ex->translation[0]),
          L::splat(ex->translation[1]),
          L::splat(ex->translation[2]),
          L::splat(in->fx),
          L::splat(in->fy),
          L::splat(in->cx),
          L::splat(in->cy),
          L::splat(in->k1),
          L::splat(in->k2),
          L::splat(in->k3),
          L::splat(in->p1),
          L::splat(in->p2),
          L::splat(1.0f / in->image_width),
          L::splat(1.0f / in->image_height)};
}

template <class L>
struct UvLanes {
  typename L::F32 u, v;
};

// Depth d along the direction (dx, dy, dz); `depth_invalid` marks the lanes
// whose depth is a code or negative.
template <class L>
inline UvLanes<L> uv_project(const UvTarget<L>& t, typename L::F32 d, typename L::F32 dx, typename L::F32 dy,
                             typename L::F32 dz, typename L::FMask depth_invalid) {
  const auto w = L::div(L::splat(1.0f), L::add(L::mul(d, dz), t.tz));
  const auto x = L::mul(L::add(L::mul(d, dx), t.tx), w);
  const auto y = L::mul(L::add(L::mul(d, dy), t.ty), w);
  const auto xx = L::mul(x, x);
  const auto yy = L::mul(y, y);
  const auto r2 = L::add(yy, xx);
  auto radial = L::add(L::mul(r2, t.k3), t.k2);
  radial = L::add(L::mul(radial, r2), t.k1);
  radial = L::add(L::mul(radial, r2), L::splat(1.0f));
  const auto two_xy = L::mul(L::add(x, x), y);
  const auto xd = L::add(L::add(L::mul(radial, x), L::mul(two_xy, t.p1)), L::mul(L::add(L::add(xx, xx), r2), t.p2));
  const auto yd = L::add(L::add(L::mul(radial, y), L::mul(two_xy, t.p2)), L::mul(L::add(L::add(yy, yy), r2), t.p1));
  const auto u = L::mul(L::add(L::mul(xd, t.fx), t.cx), t.inv_width);
  const auto v = L::mul(L::add(L::mul(yd, t.fy), t.cy), t.inv_height);
  const auto zero = L::splat(0.0f);
  const auto one = L::splat(1.0f);
  const auto outside = L::either(L::either(L::less(u, zero), L::less(v, zero)),
                                 L::either(L::at_least(u, one), L::at_least(v, one)));
  const auto invalid = L::either(depth_invalid, outside);
  const auto invalid_uv = L::splat(-FLT_MAX);
  return {L::select(invalid, invalid_uv, u), L::select(invalid, invalid_uv, v)};
}

}  // namespace tofkern::registration
