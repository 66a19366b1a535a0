// Phase to depth and point clouds under fuzzing: simd and scalar agree bit
// for bit (the simd forms also on the rest of their last block), every float
// pattern included; the three codes become the depth codes and invalid
// vertices (0, 0, code); the with-offset form with offset 0 is the int16 form.
#include <cstdint>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

bool depth_coded(int16_t p) { return p == -32767 || p == -32766 || p == -32765; }

void depth(Input& in, size_t n) {
  const size_t blocks = whole(n, 8);
  Exact<int16_t> phase(blocks, 2), iscale(blocks, 2);
  Exact<float> fscale(blocks, 4);
  in.fill(phase.data(), blocks);
  in.fill(iscale.data(), blocks);
  in.fill(fscale.data(), blocks);  // any bit pattern: NaNs, infinities, denormals
  // The scalar forms over the whole blocks are what the simd forms must write.
  Exact<float> fs(blocks, 4), fv(blocks);
  Exact<int16_t> is(blocks, 2), iv(blocks);
  tofkern_phase_to_depth_float_scalar(phase.data(), fscale.data(), fs.data(), blocks);
  tofkern_phase_to_depth_float_simd(phase.data(), fscale.data(), fv.data(), n);
  tofkern_phase_to_depth_int16_scalar(phase.data(), iscale.data(), is.data(), blocks);
  tofkern_phase_to_depth_int16_simd(phase.data(), iscale.data(), iv.data(), n);
  FUZZ_CHECK(same_bytes(fs.data(), fv.data(), 4 * blocks));
  FUZZ_CHECK(same_bytes(is.data(), iv.data(), 2 * blocks));
  for (size_t k = 0; k < n; ++k) {
    if (!depth_coded(phase[k])) continue;
    FUZZ_CHECK(fs[k] == static_cast<float>(-32768 - phase[k]));
    FUZZ_CHECK(is[k] == 32001 + (phase[k] + 32767));
  }
}

void vertices(Input& in, size_t n) {
  const size_t blocks = whole(n, 8);
  // The simd forms read whole blocks of phases and of the Z plane.
  Exact<int16_t> phase_v(blocks), ivec_v(2 * n + blocks, 2);
  Exact<float> fvec_v(2 * n + blocks, 4);
  in.fill(phase_v.data(), blocks);
  in.fill(ivec_v.data(), ivec_v.size());
  in.fill(fvec_v.data(), fvec_v.size());
  Exact<int16_t> phase(n, 2), ivec(3 * n);
  Exact<float> fvec(3 * n, 4);
  std::memcpy(phase.data(), phase_v.data(), 2 * n);
  std::memcpy(ivec.data(), ivec_v.data(), 6 * n);
  std::memcpy(fvec.data(), fvec_v.data(), 12 * n);

  Exact<float> fs(3 * n, 4), fv(3 * blocks, 4);  // float simd: no alignment
  Exact<int16_t> is(3 * n, 2), iv(3 * blocks);
  tofkern_phase_to_vertices_float_scalar(phase.data(), fvec.data(), fs.data(), n);
  tofkern_phase_to_vertices_float_simd(phase_v.data(), fvec_v.data(), fv.data(), n);
  tofkern_phase_to_vertices_int16_scalar(phase.data(), ivec.data(), is.data(), n);
  tofkern_phase_to_vertices_int16_simd(phase_v.data(), ivec_v.data(), iv.data(), n);
  FUZZ_CHECK(same_bytes(fs.data(), fv.data(), 12 * n));
  FUZZ_CHECK(same_bytes(is.data(), iv.data(), 6 * n));

  // Planar: every form touches exactly its planes, whatever the count.
  Exact<float> ps(3 * n, 4), pv(3 * n);
  Exact<int16_t> qs(3 * n, 2), qv(3 * n), qo(3 * n, 2), qz(3 * n);
  tofkern_phase_to_planar_vertices_float_scalar(phase.data(), fvec.data(), ps.data(), n);
  tofkern_phase_to_planar_vertices_float_simd(phase.data(), fvec.data(), pv.data(), n);
  tofkern_phase_to_planar_vertices_int16_scalar(phase.data(), ivec.data(), qs.data(), n);
  tofkern_phase_to_planar_vertices_int16_simd(phase.data(), ivec.data(), qv.data(), n);
  tofkern_phase_to_planar_vertices_int16_with_offset_scalar(phase.data(), ivec.data(), qz.data(), n, 0);
  const int16_t z_offset = in.i16();
  tofkern_phase_to_planar_vertices_int16_with_offset_scalar(phase.data(), ivec.data(), qo.data(), n, z_offset);
  FUZZ_CHECK(same_bytes(ps.data(), pv.data(), 12 * n));
  FUZZ_CHECK(same_bytes(qs.data(), qv.data(), 6 * n));
  FUZZ_CHECK(same_bytes(qs.data(), qz.data(), 6 * n));

  for (size_t k = 0; k < n; ++k) {
    // Planar and interleaved carry the same coordinates.
    for (size_t c = 0; c < 3; ++c) {
      FUZZ_CHECK(same_bytes(&ps[c * n + k], &fs[3 * k + c], 4));
      FUZZ_CHECK(qs[c * n + k] == is[3 * k + c]);
    }
    if (!depth_coded(phase[k])) continue;
    const float fcode = static_cast<float>(-32768 - phase[k]);
    const int16_t icode = static_cast<int16_t>(32001 + (phase[k] + 32767));
    FUZZ_CHECK(fs[3 * k] == 0.0f && fs[3 * k + 1] == 0.0f && fs[3 * k + 2] == fcode);
    FUZZ_CHECK(is[3 * k] == 0 && is[3 * k + 1] == 0 && is[3 * k + 2] == icode);
    // The offset form writes the codes as they are, with no offset.
    FUZZ_CHECK(qo[k] == 0 && qo[n + k] == 0 && qo[2 * n + k] == icode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const size_t n = in.count(1100, 65536);
  depth(in, n);
  vertices(in, n);
  return 0;
}
