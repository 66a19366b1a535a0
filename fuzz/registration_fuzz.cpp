// Depth to UV under fuzzing: the simd forms give the scalar results bit for
// bit (on the pixels below the count), whatever the depths, directions,
// translation and camera hold; an invalid depth gives the invalid UV, and
// every other result is either inside [0, 1) or the invalid UV (NaN aside).
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

constexpr float kInvalid = -3.4028235e38f;

// Bit for bit, except that any NaN equals any NaN: with NaN in two operands
// of one step, which payload survives depends on the operand order.
bool same_uv(const float* a, const float* b, size_t count) {
  for (size_t k = 0; k < count; ++k)
    if (!(std::isnan(a[k]) && std::isnan(b[k])) && !same_bytes(&a[k], &b[k], sizeof(float))) return false;
  return true;
}

void check_uv(const float* uv, size_t n, const bool* invalid_depth) {
  for (size_t k = 0; k < n; ++k) {
    const float u = uv[2 * k], v = uv[2 * k + 1];
    if (invalid_depth[k]) FUZZ_CHECK(u == kInvalid && v == kInvalid);
    if (std::isnan(u) || std::isnan(v)) continue;
    FUZZ_CHECK((u == kInvalid && v == kInvalid) || (u >= 0 && u < 1 && v >= 0 && v < 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint64_t width = in.side(64, 640), height = in.side(20, 480);
  const size_t n = width * height;
  const bool arbitrary = in.u8() < 40;
  Exact<tofkern_extrinsics> extrinsics(1);
  Exact<tofkern_intrinsics> camera(1);
  float* e = &extrinsics[0].rotation[0];
  float* c = &camera[0].image_width;
  for (int k = 0; k < 12; ++k) e[k] = arbitrary ? in.any_float() : in.value(-0.1f, 0.1f);
  if (arbitrary) {
    for (int k = 0; k < 11; ++k) c[k] = in.any_float();
  } else {
    const float plausible[11] = {in.value(1, 1000),       in.value(1, 1000),      in.value(50, 800),
                                 in.value(50, 800),       in.value(0, 640),       in.value(0, 480),
                                 in.value(-0.5f, 0.5f),   in.value(-0.2f, 0.2f),  in.value(-0.1f, 0.1f),
                                 in.value(-0.01f, 0.01f), in.value(-0.01f, 0.01f)};
    std::memcpy(c, plausible, sizeof plausible);
  }

  const size_t blocks4 = whole(n, 4), blocks8 = whole(n, 8);
  // Depths and directions for the widest block; the scalar forms get exact copies.
  Exact<float> fdepth_v(blocks4, 4), dirs_v4(2 * n + blocks4, 4), dirs_v8(2 * n + blocks8);
  Exact<int16_t> idepth_v(blocks8, 2);
  if (arbitrary) {
    in.fill(fdepth_v.data(), blocks4);
    in.fill(dirs_v8.data(), dirs_v8.size());
  } else {
    in.fill_floats_hostile(fdepth_v.data(), blocks4, -4.0f, 8.0f);
    in.fill_floats_hostile(dirs_v8.data(), dirs_v8.size(), -1.0f, 1.0f);
  }
  in.fill(idepth_v.data(), blocks8);
  std::memcpy(dirs_v4.data(), dirs_v8.data(), dirs_v4.size() * 4);
  Exact<float> fdepth(n), dirs(3 * n, 4);
  Exact<int16_t> idepth(n, 2);
  std::memcpy(fdepth.data(), fdepth_v.data(), 4 * n);
  std::memcpy(dirs.data(), dirs_v8.data(), 12 * n);
  std::memcpy(idepth.data(), idepth_v.data(), 2 * n);

  Exact<float> fs(2 * n, 4), fv(2 * blocks4), is(2 * n), iv(2 * blocks8);
  tofkern_depth_float_to_uv_float_scalar(fdepth.data(), dirs.data(), fs.data(), extrinsics.data(), camera.data(), width,
                                         height);
  tofkern_depth_float_to_uv_float_simd(fdepth_v.data(), dirs_v4.data(), fv.data(), extrinsics.data(), camera.data(),
                                       width, height);
  tofkern_depth_int16_to_uv_float_scalar(idepth.data(), dirs.data(), is.data(), extrinsics.data(), camera.data(), width,
                                         height);
  tofkern_depth_int16_to_uv_float_simd(idepth_v.data(), dirs_v8.data(), iv.data(), extrinsics.data(), camera.data(),
                                       width, height);
  FUZZ_CHECK(same_uv(fs.data(), fv.data(), 2 * n));
  FUZZ_CHECK(same_uv(is.data(), iv.data(), 2 * n));

  bool* invalid_f = new bool[n + 1];
  bool* invalid_i = new bool[n + 1];
  for (size_t k = 0; k < n; ++k) {
    invalid_f[k] = fdepth[k] < 0;
    invalid_i[k] = static_cast<uint16_t>(idepth[k]) > 32000;
  }
  check_uv(fs.data(), n, invalid_f);
  check_uv(is.data(), n, invalid_i);
  delete[] invalid_f;
  delete[] invalid_i;
  return 0;
}
