// Advanced SIMD parallax correction: eight pixels a block as two groups of
// four lanes, the arithmetic of parallax_block.h. Arm's estimate is not x86's
// (its lane type refines it once more), so a result can differ from the x86
// simd one, and from the scalar one by one count, as the x86 body may. Codes
// get their input back.
#include "common/lanes_neon.h"
#include "common/level_neon.h"
#include "correction/correction.h"
#include "correction/parallax_block.h"

namespace tofkern::correction {
namespace {

using namespace neon;

using L = level::Neon;

inline void load_eight(const float* plane, float32x4_t& low, float32x4_t& high) {
  low = vld1q_f32(plane);
  high = vld1q_f32(plane + 4);
}
inline void load_eight(const int16_t* plane, float32x4_t& low, float32x4_t& high) {
  const int16x8_t v = vld1q_s16(plane);
  low = vcvtq_f32_s32(vmovl_s16(vget_low_s16(v)));
  high = vcvtq_f32_s32(vmovl_high_s16(v));
}

template <typename Vector>
inline void correct_block(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y,
                          const Vector* z, const ParallaxRecord<L>& d) {
  const int16x8_t p = vld1q_s16(phase);
  float32x4_t x_low, x_high, y_low, y_high, z_low, z_high;
  load_eight(x, x_low, x_high);
  load_eight(y, y_low, y_high);
  load_eight(z, z_low, z_high);
  const int32x4_t low = parallax_intersect<L>(vmovl_s16(vget_low_s16(p)), x_low, y_low, z_low, d);
  const int32x4_t high = parallax_intersect<L>(vmovl_high_s16(p), x_high, y_high, z_high, d);
  const int16x8_t corrected = pack_saturate_signed(low, high);
  vst1q_s16(corrected_phase, select(vcltzq_s16(p), p, corrected));
}

// A pair of blocks, or a lone last one.
struct Blocks {
  template <typename Vector>
  void operator()(const int16_t* phase, int16_t* corrected_phase, const Vector* x, const Vector* y, const Vector* z,
                  const ParallaxRecord<L>& d, bool two) const {
    correct_block(phase, corrected_phase, x, y, z, d);
    if (two) correct_block(phase + 8, corrected_phase + 8, x + 8, y + 8, z + 8, d);
  }
};

}  // namespace

void parallax_correction_with_float_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const float* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

void parallax_correction_with_int16_vectors_simd(const int16_t* phase, int16_t* corrected_phase,
                                                 const float* parallax_data, const int16_t* vectors, uint64_t count) {
  parallax_rows<L>(phase, corrected_phase, parallax_data, vectors, count, Blocks{});
}

}  // namespace tofkern::correction
