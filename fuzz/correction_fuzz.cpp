// Phase corrections under fuzzing. Whatever the input: the codes pass as
// each correction says and every other result is a phase in 0..32767; the
// offset and gradient forms agree bit for bit, the cyclic and parallax forms
// within one count (on the inputs their results are stated for); generated
// cyclic tables map -32768..-32762 to themselves and the rest into 0..32767.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

bool is_phase(int16_t v) { return v >= 0; }

// Phases with the codes and their neighbours mixed in.
void fill_phases(Input& in, int16_t* p, size_t n) {
  in.fill(p, n);
  for (size_t k = 0; k < n; ++k)
    if ((p[k] & 0x0700) == 0x0700) p[k] = static_cast<int16_t>(-32768 + (static_cast<uint16_t>(p[k]) % 8));
}

void offset_and_gradient(Input& in, size_t n) {
  const size_t blocks = whole(n, 8);
  Exact<int16_t> phase(blocks, 2), map(blocks, 4);
  fill_phases(in, phase.data(), blocks);
  in.fill(map.data(), blocks);
  const int16_t offset = in.i16();
  Exact<int16_t> s(n, 2), v(blocks);
  tofkern_add_phase_offset_scalar(phase.data(), s.data(), offset, n);
  tofkern_add_phase_offset_simd(phase.data(), v.data(), offset, n);
  FUZZ_CHECK(same_bytes(s.data(), v.data(), 2 * n));
  for (size_t k = 0; k < n; ++k) FUZZ_CHECK(phase[k] < 0 ? s[k] == phase[k] : s[k] == ((phase[k] + offset) & 0x7FFF));

  Exact<int16_t> gs(n), gv(blocks);
  tofkern_gradient_distortion_correction_scalar(phase.data(), map.data(), gs.data(), n);
  tofkern_gradient_distortion_correction_simd(phase.data(), map.data(), gv.data(), n);
  FUZZ_CHECK(same_bytes(gs.data(), gv.data(), 2 * n));
  for (size_t k = 0; k < n; ++k) FUZZ_CHECK(phase[k] <= -32762 ? gs[k] == phase[k] : is_phase(gs[k]));
}

void cyclic_model(Input& in, size_t n) {
  const size_t blocks = whole(n, 8);
  Exact<int16_t> phase(blocks, 2);
  fill_phases(in, phase.data(), blocks);
  Exact<float> coefficients(4);
  for (size_t k = 0; k < 4; ++k) coefficients[k] = in.value(-0.5f, 0.5f);
  const bool plausible = !in.wild();
  Exact<int16_t> s(n, 2), v(blocks);
  tofkern_cyclic_error_correction_scalar(phase.data(), s.data(), coefficients.data(), n);
  tofkern_cyclic_error_correction_simd(phase.data(), v.data(), coefficients.data(), n);
  for (size_t k = 0; k < n; ++k) {
    if (phase[k] <= -32763) {
      FUZZ_CHECK(s[k] == phase[k] && v[k] == phase[k]);
    } else if (phase[k] == -32762) {
      FUZZ_CHECK(s[k] == phase[k] && is_phase(v[k]));  // the simd form corrects it
    } else {
      FUZZ_CHECK(is_phase(s[k]) && is_phase(v[k]));
      if (plausible) FUZZ_CHECK(phase_distance(s[k], v[k]) <= 1);
    }
  }
}

void cyclic_tables(Input& in, size_t n) {
  Exact<float> coefficients(24);
  const float scale = in.flag() ? 0.05f : 2.0f;  // gentle series, and ones that fold the table back
  for (size_t k = 0; k < 24; ++k) coefficients[k] = in.value(-scale, scale);
  using Generator = void (*)(int16_t*, const float*);
  const Generator generators[4] = {tofkern_generate_direct_cyclic_error_12_harmonics_lut_scalar,
                                   tofkern_generate_direct_cyclic_error_12_harmonics_lut_simd,
                                   tofkern_generate_indirect_cyclic_error_12_harmonics_lut_scalar,
                                   tofkern_generate_indirect_cyclic_error_12_harmonics_lut_simd};
  const int which = in.u8() % 4;
  Exact<int16_t> lut(65536, 2);
  in.fill(lut.data(), 65536);  // the indirect tables keep unreached entries, then mask them
  generators[which](lut.data(), coefficients.data());
  for (int p = -32768; p < 32768; ++p) {
    const int16_t entry = lut[static_cast<size_t>(p + 32768)];
    FUZZ_CHECK(p <= -32762 ? entry == p : is_phase(entry));
  }
  Exact<int16_t> phase(n, 2), corrected(n);
  fill_phases(in, phase.data(), n);
  tofkern_cyclic_error_correction_lut(phase.data(), corrected.data(), lut.data(), n);
  for (size_t k = 0; k < n; ++k) FUZZ_CHECK(corrected[k] == lut[static_cast<size_t>(phase[k] + 32768)]);
}

void gradient_map(Input& in) {
  const uint64_t width = in.side(48, 320), height = in.side(48, 240);
  Exact<float> coefficients(21);
  for (size_t k = 0; k < 21; ++k) coefficients[k] = in.value(-0.2f, 0.2f);
  Exact<int16_t> map(width * height, 2);
  in.fill(map.data(), map.size());
  tofkern_gradient_distortion_correction_map_scalar(coefficients.data(), map.data(), width, height);
  // A grid of one column or one row has no scale: every entry is 0.
  if (width == 1 || height == 1)
    for (size_t k = 0; k < map.size(); ++k) FUZZ_CHECK(map[k] == 0);
}

void parallax(Input& in, size_t n) {
  // A plausible set-up, so that the two forms' results are within one count.
  // Now and then a hostile value in any field.
  const tofkern_light_position light = {in.value(-0.05f, 0.05f), in.value(-0.05f, 0.05f), in.value(-0.02f, 0.02f)};
  const tofkern_intrinsics camera = {in.value(320, 320),
                                     in.value(240, 240),
                                     in.value(150, 600),
                                     in.value(150, 600),
                                     in.value(140, 180),
                                     in.value(100, 140),
                                     0,
                                     0,
                                     0,
                                     0,
                                     0};
  const float pixel_size = in.value(2e-6f, 2e-5f), range = in.value(1.0f, 20.0f);
  const bool raw_record = in.u8() == 0xFF;  // now and then any floats at all
  const bool plausible = !raw_record && !in.wild();

  const size_t blocks = whole(n, 8);
  Exact<float> projection(2 * blocks), fvec(2 * n + blocks, 4), record(16), irecord(16);
  Exact<int16_t> ivec(2 * n + blocks, 2), phase(blocks, 2);
  in.fill_floats_hostile(projection.data(), projection.size(), -1.0f, 1.0f);
  fill_phases(in, phase.data(), blocks);
  // Fields for the whole blocks: their last plane holds `blocks` elements.
  std::vector<float> fv(3 * blocks);
  std::vector<int16_t> iv(3 * blocks);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), fv.data(), range, blocks);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), iv.data(), range, blocks);
  for (size_t c = 0; c < 3; ++c) {
    const size_t len = c < 2 ? n : blocks;  // planes n apart in the buffer of `count`
    if (len == 0) continue;
    std::memcpy(fvec.data() + c * n, fv.data() + c * blocks, len * 4);
    std::memcpy(ivec.data() + c * n, iv.data() + c * blocks, len * 2);
  }
  if (raw_record) {
    for (size_t k = 0; k < 16; ++k) record[k] = irecord[k] = in.any_float();
  } else {
    tofkern_generate_parallax_data_for_float_vectors_scalar(record.data(), light, &camera.image_width, pixel_size,
                                                            range);
    tofkern_generate_parallax_data_for_int16_vectors_scalar(irecord.data(), light, &camera.image_width, pixel_size,
                                                            range);
  }
  Exact<int16_t> fs(n, 2), fsimd(blocks), is(n), isimd(blocks);
  tofkern_parallax_correction_with_float_vectors_scalar(phase.data(), fs.data(), record.data(), fvec.data(), n);
  tofkern_parallax_correction_with_float_vectors_simd(phase.data(), fsimd.data(), record.data(), fvec.data(), n);
  tofkern_parallax_correction_with_int16_vectors_scalar(phase.data(), is.data(), irecord.data(), ivec.data(), n);
  tofkern_parallax_correction_with_int16_vectors_simd(phase.data(), isimd.data(), irecord.data(), ivec.data(), n);
  for (size_t k = 0; k < n; ++k) {
    if (phase[k] < 0) {
      FUZZ_CHECK(fs[k] == phase[k] && fsimd[k] == phase[k] && is[k] == phase[k] && isimd[k] == phase[k]);
      continue;
    }
    FUZZ_CHECK(is_phase(fs[k]) && is_phase(fsimd[k]) && is_phase(is[k]) && is_phase(isimd[k]));
    if (plausible) {
      FUZZ_CHECK(phase_distance(fs[k], fsimd[k]) <= 1);
      FUZZ_CHECK(phase_distance(is[k], isimd[k]) <= 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.u8();
  const size_t n = in.count(1100, 65536);
  switch (mode % 32) {
    case 0:  // the table generators are slow: one input in 32
      cyclic_tables(in, n);
      break;
    case 1:
      gradient_map(in);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      parallax(in, n);
      break;
    default:
      offset_and_gradient(in, n);
      cyclic_model(in, n);
      break;
  }
  return 0;
}
