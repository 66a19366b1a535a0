// The configuration: defaults, the raw layouts and the checks. Every
// impossible field is an error that names it; nothing is quietly replaced.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "road_internal.h"

namespace tofkern_road_impl {

namespace {

// Indexed directly by the layout constant, so the rows must stay in the order of the
// TOFKERN_ROAD_LAYOUT values. A sample size of 0 marks the two stream layouts, which are sized by
// blocks of eight pixels instead of by sample; the flag is true for the layouts whose planes the
// band decoder reads through quad_planes.
const LayoutInfo kLayouts[TOFKERN_ROAD_LAYOUTS] = {
    {"generic", 2, false},    {"tarn", 3, false},       {"proto1", 2, false},     {"tarn-1.1-16", 2, true},
    {"tarn-1.1-24", 3, true}, {"tarn-2.0-16", 2, true}, {"tarn-2.0-24", 3, true}, {"quill-16", 2, true},
    {"quill-32", 4, true},    {"i8iq", 0, false},       {"i8cp", 0, false},
};

// Rows bigger than this, or frames of more pixels, are no camera's.
constexpr uint64_t kMaxSide = 1u << 20;

// Nine significant digits tell any two different floats apart, so a message about a mismatch never
// shows the same text for both values.
std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

bool finite(float v) { return std::isfinite(v); }

// Euclid's algorithm; a zero b returns a. For 648 and 16 the pairs run (648, 16), (16, 8), (8, 0),
// giving 8.
uint64_t gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Keeps the first failure only: once ok is false, further calls leave the error as it is. fail
// returns false, so a check can return it directly or join it to a condition with ||.
struct Checker {
  RoadError* error;
  bool ok = true;
  bool fail(const std::string& message) {
    if (ok) *error = {TOFKERN_ROAD_INVALID_CONFIG, message};
    ok = false;
    return false;
  }
  bool finite_field(const char* name, float v) {
    return finite(v) || fail(std::string(name) + ": " + number(v) + " is not a finite number");
  }
  bool focal(const char* name, float v) {
    if (!finite_field(name, v)) return false;
    return v != 0.0f || fail(std::string(name) + ": a focal length of 0 has no rays");
  }
  bool flag(const char* name, uint32_t v) {
    return v <= 1 || fail(std::string(name) + ": " + std::to_string(v) + " (0 or 1)");
  }
  // Returns nothing and goes through all the fields even after a failure, so the caller must test
  // ok afterwards.
  void camera(const char* prefix, const tofkern_intrinsics& k) {
    const std::string p = prefix;
    // Walks the struct as an array of floats from image_width on. This needs the eleven members to
    // be consecutive floats declared in the order of the names below; reordering either one would
    // blame the wrong field.
    const float* f = &k.image_width;
    static const char* const names[11] = {"image_width", "image_height", "fx", "fy", "cx", "cy",
                                          "k1",          "k2",           "k3", "p1", "p2"};
    for (int j = 0; j < 11; ++j) {
      const std::string name = p + "." + names[j];
      if (j == 2 || j == 3)
        focal(name.c_str(), f[j]);
      else
        finite_field(name.c_str(), f[j]);
    }
  }
};

}  // namespace

// Does no range check: the layout must already have passed check_config, or the read leaves the
// table.
const LayoutInfo& layout_info(uint32_t layout) { return kLayouts[layout]; }

// Four planes of samples, or for the streams 32 bytes per started block of eight pixels: 10 pixels
// take (10 + 7) / 8 = 2 blocks, 64 bytes.
uint64_t frame_bytes(uint32_t layout, uint64_t pixels) {
  const LayoutInfo& l = kLayouts[layout];
  return l.sample_bytes ? 4ull * l.sample_bytes * pixels : (pixels + 7) / 8 * 32;
}

uint64_t default_band_rows(const tofkern_road_config& c, uint64_t granularity) {
  // About 8192 pixels a band for frames up to half a megapixel: its planes
  // (raw slices, I and Q, phases, confidence, its share of the tables and the
  // outputs, some 60 bytes a pixel) then fit in a 512 KiB second-level cache.
  // Larger frames take a 64th of the frame, up to 65536 pixels (at most 128
  // KiB a 16-bit plane): each band restarts the processor's prefetch of every
  // plane the passes read (raw samples, vector field), and at 4 MP on one
  // thread the whole road took 10.4-11.2 ms in bands of 8192 pixels against
  // 9.2 ms in bands of 65536; 64 bands still share out over the cores.
  const uint64_t pixels = c.width * c.height;
  uint64_t target_pixels = pixels / 64;
  if (target_pixels < 8192) target_pixels = 8192;
  if (target_pixels > 65536) target_pixels = 65536;
  uint64_t rows = target_pixels / c.width / granularity * granularity;
  if (rows < granularity) rows = granularity;
  return rows;
}

// Stops at the first bad field and writes checked and granularity only on success, so a failed
// call leaves both untouched. Later checks rely on earlier ones, so their order matters.
bool check_config(const tofkern_road_config* given, tofkern_road_config* checked, uint64_t* granularity,
                  RoadError* error) {
  Checker check{error};
  if (!given) {
    *error = {TOFKERN_ROAD_INVALID_ARGUMENT, "config: NULL"};
    return false;
  }
  // Must come before the copy: a caller's struct of another size would be read past its end or
  // with its fields shifted.
  if (given->size != sizeof(tofkern_road_config))
    return check.fail("size: " + std::to_string(given->size) + " bytes, this library's configuration holds " +
                      std::to_string(sizeof(tofkern_road_config)) + " (fill it with tofkern_road_config_init)");
  tofkern_road_config c;
  // From here on only the copy is read, so the values handed back are the very ones that were
  // checked.
  std::memcpy(&c, given, sizeof c);

  if (c.layout >= TOFKERN_ROAD_LAYOUTS)
    return check.fail("layout: " + std::to_string(c.layout) + " is no known layout (0.." +
                      std::to_string(TOFKERN_ROAD_LAYOUTS - 1) + ")");
  // A nonzero width is needed by the divisions by width later on, and the upper bound keeps width
  // times height within 2^40.
  if (c.width == 0 || c.width > kMaxSide)
    return check.fail("width: " + std::to_string(c.width) + " (1.." + std::to_string(kMaxSide) + ")");
  if (c.height == 0 || c.height > kMaxSide)
    return check.fail("height: " + std::to_string(c.height) + " (1.." + std::to_string(kMaxSide) + ")");
  if (c.variant > TOFKERN_ROAD_SCALAR)
    return check.fail("variant: " + std::to_string(c.variant) + " (TOFKERN_ROAD_SIMD or TOFKERN_ROAD_SCALAR)");
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  if (c.variant == TOFKERN_ROAD_SIMD && !__builtin_cpu_supports("sse4.1"))
    return check.fail("variant: the simd stages need SSE4.1, which this processor lacks");
#endif
  const uint32_t known_outputs = 0x7FF;
  if (c.outputs == 0) return check.fail("outputs: none asked for");
  if (c.outputs & ~known_outputs)
    return check.fail("outputs: unknown bits " + std::to_string(c.outputs & ~known_outputs));
  const bool stream_phase = c.layout == TOFKERN_ROAD_LAYOUT_I8CP;
  if (stream_phase && (c.outputs & TOFKERN_ROAD_OUT_IQ))
    return check.fail("outputs: an i8cp stream holds phase and confidence, no I and Q");
  if (c.threads > 1024)
    return check.fail("threads: " + std::to_string(c.threads) + " (0 for one per core, at most 1024)");

  check.camera("intrinsics", c.intrinsics);
  if (!check.ok) return false;
  // Exact comparison is fine here: whole numbers up to 2^20 convert to float without rounding.
  if (c.intrinsics.image_width != static_cast<float>(c.width) ||
      c.intrinsics.image_height != static_cast<float>(c.height))
    return check.fail("intrinsics.image_width, intrinsics.image_height: " + number(c.intrinsics.image_width) + "x" +
                      number(c.intrinsics.image_height) + " differ from width x height " + std::to_string(c.width) +
                      "x" + std::to_string(c.height));
  if (c.lens > TOFKERN_ROAD_LENS_FISHEYE_FORWARD)
    return check.fail("lens: " + std::to_string(c.lens) + " is no known lens model");
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too; infinity needs the second test.
  if (!(c.range > 0.0f) || !finite(c.range)) return check.fail("range: " + number(c.range) + " (a positive distance)");

  const uint32_t f = c.binning;
  if (f != 1 && f != 2 && f != 4 && f != 8 && f != 16)
    return check.fail("binning: " + std::to_string(f) + " (1 for none, or 2, 4, 8, 16)");
  if (f > 1 && stream_phase) return check.fail("binning: an i8cp stream holds no I and Q to bin");
  // The factor is known to be nonzero by now, so the remainder is defined. Whole blocks must fill
  // each row: width 648 passes with factor 8 but not with 16, which leaves 8 columns over.
  if (c.width % f != 0)
    return check.fail("binning: width " + std::to_string(c.width) + " is not a multiple of " + std::to_string(f));
  if (c.height % f != 0)
    return check.fail("binning: height " + std::to_string(c.height) + " is not a multiple of " + std::to_string(f));

  if (c.cyclic_model > TOFKERN_ROAD_CYCLIC_INDIRECT_12)
    return check.fail("cyclic_model: " + std::to_string(c.cyclic_model) + " is no known model");
  const int cyclic_used = c.cyclic_model == TOFKERN_ROAD_CYCLIC_NONE ? 0
                          : c.cyclic_model == TOFKERN_ROAD_CYCLIC_4_TERMS
                              ? TOFKERN_CYCLIC_ERROR_4_TERMS
                              : TOFKERN_CYCLIC_ERROR_12_HARMONICS_COEFFICIENTS;
  // Only the coefficients the chosen model uses are checked; the rest may hold anything.
  for (int j = 0; j < cyclic_used; ++j)
    if (!check.finite_field(("cyclic_coefficients[" + std::to_string(j) + "]").c_str(), c.cyclic_coefficients[j]))
      return false;
  if (!check.flag("gradient", c.gradient)) return false;
  if (c.gradient)
    for (int j = 0; j < TOFKERN_GRADIENT_COEFFICIENTS; ++j)
      if (!check.finite_field(("gradient_coefficients[" + std::to_string(j) + "]").c_str(), c.gradient_coefficients[j]))
        return false;
  if (!check.flag("parallax", c.parallax)) return false;
  if (c.parallax) {
    if (!check.finite_field("light_position.x", c.light_position.x) ||
        !check.finite_field("light_position.y", c.light_position.y) ||
        !check.finite_field("light_position.z", c.light_position.z))
      return false;
    if (!(c.pixel_size > 0.0f) || !finite(c.pixel_size))
      return check.fail("pixel_size: " + number(c.pixel_size) +
                        " (a positive pitch, needed by the parallax correction)");
  }
  if (c.outputs & TOFKERN_ROAD_OUT_UV) {
    check.camera("uv_intrinsics", c.uv_intrinsics);
    if (!check.ok) return false;
    // camera has already refused NaN and infinity, so only the sign is left to test.
    if (!(c.uv_intrinsics.image_width > 0.0f) || !(c.uv_intrinsics.image_height > 0.0f))
      return check.fail(
          "uv_intrinsics.image_width, uv_intrinsics.image_height: the second camera's image size must be positive");
    for (int j = 0; j < 9; ++j)
      if (!check.finite_field(("uv_extrinsics.rotation[" + std::to_string(j) + "]").c_str(),
                              c.uv_extrinsics.rotation[j]))
        return false;
    for (int j = 0; j < 3; ++j)
      if (!check.finite_field(("uv_extrinsics.translation[" + std::to_string(j) + "]").c_str(),
                              c.uv_extrinsics.translation[j]))
        return false;
  }

  // Every band but the last: a multiple of 16 pixels and of the binning factor in rows.
  uint64_t g = kBandPixelMultiple / gcd(c.width, kBandPixelMultiple);
  // Least common multiple of both demands. At width 648 the first gives 16 / 8 = 2 rows (1296
  // pixels, 81 blocks of 16); with binning 4 this becomes 2 * 4 / 2 = 4 rows.
  g = g * f / gcd(g, f);
  // Zero passes as "not chosen"; any other height must be a multiple of g, or bands would split a
  // binning block.
  if (c.band_rows != 0 && c.band_rows % g != 0)
    return check.fail("band_rows: " + std::to_string(c.band_rows) + " is not a multiple of " + std::to_string(g) +
                      " (rows of 16-pixel blocks and of the binning factor at width " + std::to_string(c.width) + ")");
  // The checked copy does not carry the caller's projection; code that needs it must take it from
  // the given configuration.
  c.projection = nullptr;
  *checked = c;
  *granularity = g;
  return true;
}

}  // namespace tofkern_road_impl
