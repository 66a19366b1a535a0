// Filters of a float distance plane (metres, codes below zero): flying
// pixels at depth edges, and smoothing over the frames of one road.
#pragma once

#include <cstdint>

namespace tofkern_road_impl {

// Rows [row_begin, row_end) of `out`: a valid pixel of distance d whose
// distance differs by more than max(a, b d) from at least ceil(m k / 8) of
// its k neighbours inside the image becomes the flying-pixel code; neighbours
// holding a code never count as differing. Reads `distance` only, so rows can
// be filtered in any order; `out` must not be `distance`.
void mark_flying_pixels(const float* distance, float* out, uint64_t width, uint64_t height, uint64_t row_begin,
                        uint64_t row_end, float a, float b, uint32_t m);

// Pixels [begin, end) of `distance`, in place: s <- s + alpha (d - s), or s = d
// where the pixel restarts (not live, or (d - s)^2 w > (k noise)^2, i.e. more
// than k standard deviations noise / sqrt(w) apart). A code passes and clears
// `live`. `weight` is the unwrapping's weight sum, 0 for codes.
void smooth_over_time(float* distance, const float* weight, float* mean, uint8_t* live, uint64_t begin, uint64_t end,
                      float alpha, float k, float noise);

}  // namespace tofkern_road_impl
