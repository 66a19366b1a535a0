// The road's scalar pass (scalar_pass.h): one loop over the band's pixels, the
// scalar rules of the core chained in the order the road runs its stages.
// Baseline code, like the core's scalar exports.
#include "fused/scalar_pass.h"

#include "correction/correction_rules.h"
#include "correction/parallax_rules.h"
#include "phase/phase_rules.h"
#include "pointcloud/depth_rules.h"
#include "pointcloud/vertex_rules.h"

namespace tofkern_road_impl::fused {

namespace {

// The vertices of a chunk's phases `p` (pixels first .. first + m) by the
// pixel rule `vertex` from the factors fx, fy, fz: interleaved and planar,
// each where its planes are given.
template <typename T, typename Rule>
void vertices(const int16_t* p, uint64_t first, uint64_t m, const T* fx, const T* fy, const T* fz, T* interleaved,
              T* const* planar, Rule vertex) {
  if (!interleaved && !planar[0]) return;
  for (uint64_t j = 0; j < m; ++j) {
    const uint64_t k = first + j;
    const auto v = vertex(p[j], fx[k], fy[k], fz[k]);
    if (interleaved) {
      interleaved[3 * k] = v.x;
      interleaved[3 * k + 1] = v.y;
      interleaved[3 * k + 2] = v.z;
    }
    if (planar[0]) {
      planar[0][k] = v.x;
      planar[1][k] = v.y;
      planar[2][k] = v.z;
    }
  }
}

}  // namespace

void scalar_pass(const ScalarBand& b) {
  using namespace tofkern;
  static const phase::ArctangentCoefficients coefficients = phase::make_arctangent_coefficients();
  const uint64_t n = b.count;
  const float* fx = b.vectors;
  const float* fy = b.vectors ? b.vectors + n : nullptr;
  const float* fz = b.vectors ? b.vectors + 2 * n : nullptr;
  const int16_t* gx = b.vectors16;
  const int16_t* gy = b.vectors16 ? b.vectors16 + n : nullptr;
  const int16_t* gz = b.vectors16 ? b.vectors16 + 2 * n : nullptr;
  // A chunk's phases stay in L1 between the rules. Each rule runs as a loop of
  // its own over the chunk: the loop of a pixel's whole chain (the arctangent's
  // division, sine and cosine, the parallax's square root and divisions, one
  // after the other) kept the core on one or two pixels at a time and took
  // 1.9 times the exports' stage-by-stage time.
  constexpr uint64_t kChunk = 256;
  int16_t chunk[kChunk];
  for (uint64_t first = 0; first < n; first += kChunk) {
    const uint64_t m = n - first < kChunk ? n - first : kChunk;
    int16_t* p = chunk;
    for (uint64_t j = 0; j < m; ++j) {
      const uint64_t k = first + j;
      const phase::PhaseSample sample = phase::phase_sample_of(b.i[k], b.q[k], b.threshold, coefficients);
      if (b.measured_phase) b.measured_phase[k] = sample.phase;
      if (b.confidence) b.confidence[k] = sample.confidence;
      p[j] = sample.phase;
    }
    if (b.cyclic_model)
      for (uint64_t j = 0; j < m; ++j) p[j] = correction::cyclic_model_corrected(p[j], b.cyclic_model);
    if (b.cyclic_table)
      for (uint64_t j = 0; j < m; ++j) p[j] = correction::cyclic_table_corrected(p[j], b.cyclic_table);
    if (b.offset)
      for (uint64_t j = 0; j < m; ++j) p[j] = correction::offset_corrected(p[j], b.phase_offset);
    if (b.gradient_map)
      for (uint64_t j = 0; j < m; ++j) p[j] = correction::gradient_corrected(p[j], b.gradient_map[first + j]);
    if (b.parallax)
      for (uint64_t j = 0; j < m; ++j) {
        const uint64_t k = first + j;
        p[j] = correction::parallax_corrected(p[j], fx[k], fy[k], fz[k], b.parallax);
      }
    if (b.phase)
      for (uint64_t j = 0; j < m; ++j) b.phase[first + j] = p[j];
    if (b.depth_float)
      for (uint64_t j = 0; j < m; ++j) b.depth_float[first + j] = pointcloud::depth_float_of(p[j], fz[first + j]);
    if (b.depth_int16)
      for (uint64_t j = 0; j < m; ++j) b.depth_int16[first + j] = pointcloud::depth_int16_of(p[j], gz[first + j]);
    vertices(p, first, m, fx, fy, fz, b.vertices_float, b.planar_float, pointcloud::float_vertex);
    vertices(p, first, m, gx, gy, gz, b.vertices_int16, b.planar_int16, pointcloud::int16_vertex);
  }
}

}  // namespace tofkern_road_impl::fused
