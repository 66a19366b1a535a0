// Lens geometry under fuzzing: the projection estimates on plausible and on
// arbitrary camera records (NaN and infinite fields included) must end and
// write exactly their pairs; without distortion the pinhole estimate is the
// normalised pixel position itself. Vector fields and rotation mapping on any
// projection: the with-offset field with offset 0 is the int16 field, the
// identity rotation gives (x, y, 1).
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "tofkern.h"

using namespace tofkern_fuzz;

namespace {

tofkern_intrinsics camera(Input& in, bool arbitrary, bool undistorted) {
  tofkern_intrinsics c;
  if (arbitrary) {
    float* f = &c.image_width;
    for (int k = 0; k < 11; ++k) f[k] = in.any_float();
  } else {
    c = {64,
         48,
         in.float_in(-200, 400),
         in.float_in(-200, 400),
         in.float_in(-40, 80),
         in.float_in(-40, 80),
         in.float_in(-1, 1),
         in.float_in(-1, 1),
         in.float_in(-1, 1),
         in.float_in(-0.1f, 0.1f),
         in.float_in(-0.1f, 0.1f)};
  }
  if (undistorted) c.k1 = c.k2 = c.k3 = c.p1 = c.p2 = 0.0f;
  return c;
}

void projections(Input& in) {
  const uint64_t width = in.upto(12), height = in.upto(12);
  const uint8_t mode = in.u8();
  const tofkern_intrinsics c = camera(in, (mode & 3) == 3, (mode & 4) != 0);
  using Fn = void (*)(float*, const tofkern_intrinsics*, uint64_t, uint64_t);
  const Fn fns[3] = {tofkern_radial_to_cartesian_projection_estimate_scalar,
                     tofkern_radial_to_cartesian_projection_estimate_fisheye_scalar,
                     tofkern_radial_to_cartesian_projection_fisheye_scalar};
  Exact<tofkern_intrinsics> record(1);
  record[0] = c;
  for (int e = 0; e < 3; ++e) {
    Exact<float> projection(2 * width * height, 4 * (e & 1));
    fns[e](projection.data(), record.data(), width, height);
    if (e == 0 && (mode & 4) && (mode & 3) != 3) {
      for (uint64_t r = 0; r < height; ++r)
        for (uint64_t col = 0; col < width; ++col) {
          const double a = (static_cast<double>(col) - c.cx) / c.fx, b = (static_cast<double>(r) - c.cy) / c.fy;
          const float* pair = &projection[2 * (r * width + col)];
          FUZZ_CHECK((std::isnan(a) && std::isnan(pair[0])) || pair[0] == static_cast<float>(a));
          FUZZ_CHECK((std::isnan(b) && std::isnan(pair[1])) || pair[1] == static_cast<float>(b));
        }
    }
  }
}

void fields(Input& in) {
  const size_t n = in.upto(1100);
  const float range = in.flag() ? in.any_float() : in.float_in(0.0f, 60.0f);
  const int16_t z_offset = in.i16();
  Exact<float> projection(2 * n, 4);
  if (in.flag()) {
    in.fill(projection.data(), 2 * n);  // any bit pattern
  } else {
    in.fill_floats(projection.data(), 2 * n, -3.0f, 3.0f);
  }
  Exact<float> fvec(3 * n);
  Exact<int16_t> ivec(3 * n, 2), zero(3 * n), offset(3 * n, 4);
  tofkern_radial_to_cartesian_vector_field_float_scalar(projection.data(), fvec.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_scalar(projection.data(), ivec.data(), range, n);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), zero.data(), range, n, 0);
  tofkern_radial_to_cartesian_vector_field_int16_with_offset_scalar(projection.data(), offset.data(), range, n,
                                                                    z_offset);
  FUZZ_CHECK(same_bytes(ivec.data(), zero.data(), 6 * n));
  FUZZ_CHECK(same_bytes(ivec.data(), offset.data(), 4 * n));  // X and Y carry no offset

  Exact<float> rotation(9), directions(3 * n, 4), identity_directions(3 * n);
  for (size_t k = 0; k < 9; ++k) rotation[k] = in.float_in(-2, 2);
  tofkern_rotation_mapping_scalar(projection.data(), directions.data(), rotation.data(), n);
  Exact<float> identity(9);
  const float eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(identity.data(), eye, sizeof eye);
  tofkern_rotation_mapping_scalar(projection.data(), identity_directions.data(), identity.data(), n);
  for (size_t k = 0; k < n; ++k) {
    const float x = projection[2 * k], y = projection[2 * k + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    FUZZ_CHECK(identity_directions[k] == x && identity_directions[n + k] == y &&
               identity_directions[2 * n + k] == 1.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.flag()) {
    projections(in);
  } else {
    fields(in);
  }
  return 0;
}
