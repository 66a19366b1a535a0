#include "images.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

#include "depth_rules.h"

namespace tofkern_cli {

namespace {

// libpng reports errors by longjmp: this function holds no object with a
// destructor, so jumping out of it is safe.
void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

// Compression 0..9 (zlib's levels); at 0..3 every row takes the Sub filter,
// which is much faster to choose than libpng's adaptive filtering and
// compresses smooth depth nearly as well.
// `little_endian`: 16-bit samples in the machine's order, which libpng
// swaps to the file's most significant byte first as it writes each row.
// Rows come from `rows` (into `buffer` where it makes them).
bool encode_rows(std::FILE* out, uint64_t width, uint64_t height, int bit_depth, int colour_type, int compression,
                 bool little_endian, RowSource rows, const void* context, uint8_t* buffer) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bit_depth, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, compression);
  if (compression <= 3) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  if (little_endian) png_set_swap(png);
  for (uint64_t row = 0; row < height; ++row) png_write_row(png, rows(context, row, buffer));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::ferror(out) == 0;
}

struct Plane {
  const uint8_t* bytes;
  uint64_t row_bytes;
};
const uint8_t* plane_row(const void* context, uint64_t row, uint8_t*) {
  const Plane* p = static_cast<const Plane*>(context);
  return p->bytes + row * p->row_bytes;
}

bool encode(std::FILE* out, const uint8_t* bytes, uint64_t width, uint64_t height, int bit_depth, int colour_type,
            uint64_t row_bytes, int compression, bool little_endian = false) {
  const Plane plane{bytes, row_bytes};
  return encode_rows(out, width, height, bit_depth, colour_type, compression, little_endian, plane_row, &plane,
                     nullptr);
}

}  // namespace

Rgb colour_map(double t) {
  // Polynomial fit of a rainbow map with monotonic lightness in each half.
  // The map starts at a clear blue, not at its near-black end, so that the
  // nearest pixels stand apart from invalid (black) ones.
  t = 0.08 + 0.92 * std::clamp(t, 0.0, 1.0);
  const double r = 0.13572138 +
                   t * (4.61539260 + t * (-42.66032258 + t * (132.13108234 + t * (-152.94239396 + t * 59.28637943))));
  const double g = 0.09140261 +
                   t * (2.19418839 + t * (4.84296658 + t * (-14.18503333 + t * (4.27729857 + t * 2.82956604))));
  const double b = 0.10667330 +
                   t * (12.64194608 + t * (-60.58204836 + t * (110.36276771 + t * (-89.90310912 + t * 27.34824973))));
  auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  return {byte(r), byte(g), byte(b)};
}

bool write_png_rgb(std::FILE* out, const Picture& p, int compression) {
  return encode(out, p.rgb.data(), p.width, p.height, 8, PNG_COLOR_TYPE_RGB, 3 * p.width, compression);
}

bool write_png_gray8(std::FILE* out, const uint8_t* pixels, uint64_t width, uint64_t height, int compression) {
  return encode(out, pixels, width, height, 8, PNG_COLOR_TYPE_GRAY, width, compression);
}

bool write_png_gray16(std::FILE* out, const uint16_t* pixels, uint64_t width, uint64_t height, int compression) {
  // x86-64 is little-endian; libpng writes most significant byte first.
  return encode(out, reinterpret_cast<const uint8_t*>(pixels), width, height, 16, PNG_COLOR_TYPE_GRAY, 2 * width,
                compression, true);
}

bool write_png_gray_rows(std::FILE* out, uint64_t width, uint64_t height, int bit_depth, RowSource rows,
                         const void* context, uint8_t* buffer, int compression) {
  // 16-bit samples in the machine's order, swapped by libpng as for write_png_gray16.
  return encode_rows(out, width, height, bit_depth, PNG_COLOR_TYPE_GRAY, compression, bit_depth == 16, rows, context,
                     buffer);
}

void depth_span(const float* vertices, uint64_t pixels, float* near, float* far) {
  std::vector<float> z;
  for (uint64_t k = 0; k < pixels; ++k)
    if (valid_depth(vertices[3 * k + 2])) z.push_back(vertices[3 * k + 2]);
  if (z.empty()) {
    *near = 0;
    *far = 1;
    return;
  }
  const size_t lo = z.size() / 100, hi = z.size() - 1 - z.size() / 100;
  std::nth_element(z.begin(), z.begin() + lo, z.end());
  *near = z[lo];
  std::nth_element(z.begin(), z.begin() + hi, z.end());
  *far = z[hi];
  if (!(*far > *near)) *far = *near + 1e-3f;
}

Picture depth_picture(const float* vertices, uint64_t width, uint64_t height, float near, float far) {
  Picture p{width, height, std::vector<uint8_t>(3 * width * height, 0)};
  for (uint64_t k = 0; k < width * height; ++k) {
    const float z = vertices[3 * k + 2];
    if (!valid_depth(z)) continue;
    const Rgb c = colour_map((z - near) / (far - near));
    p.rgb[3 * k] = c.r;
    p.rgb[3 * k + 1] = c.g;
    p.rgb[3 * k + 2] = c.b;
  }
  return p;
}

std::vector<uint8_t> confidence_picture(const int16_t* confidence, uint64_t pixels) {
  std::vector<uint8_t> grey(pixels);
  for (uint64_t k = 0; k < pixels; ++k) {
    const double c = std::clamp(static_cast<double>(confidence[k]), 0.0, 8192.0);
    grey[k] = static_cast<uint8_t>(std::lround(std::sqrt(c / 8192.0) * 255.0));
  }
  return grey;
}

Picture oblique_view(const float* vertices, uint64_t pixels, float near, float far) {
  const uint64_t width = 640, height = 480;
  Picture p{width, height, std::vector<uint8_t>(3 * width * height, 24)};
  std::vector<float> nearest(width * height, INFINITY);
  // Turn the cloud about a pivot in its middle: 35 degrees about the vertical
  // axis, then 25 degrees about the horizontal one, so that the view comes
  // from above and to the left.
  const double pivot_z = 0.5 * (near + far);
  const double yaw = 35.0 * 3.14159265358979 / 180, pitch = 25.0 * 3.14159265358979 / 180;
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  const double distance = pivot_z + 1.2 * (far - near) + 0.5;  // virtual camera behind the pivot
  const double focal = 1.0 * width;
  for (uint64_t k = 0; k < pixels; ++k) {
    const double z0 = vertices[3 * k + 2];
    if (!valid_depth(static_cast<float>(z0))) continue;
    const double x0 = vertices[3 * k], y0 = vertices[3 * k + 1], zc = z0 - pivot_z;
    const double x1 = cy * x0 + sy * zc, z1 = -sy * x0 + cy * zc;
    const double y2 = cp * y0 - sp * z1, z2 = sp * y0 + cp * z1 + distance;
    if (z2 <= 0.05) continue;
    const double u = focal * x1 / z2 + 0.5 * width, v = focal * y2 / z2 + 0.5 * height;
    const Rgb colour = colour_map((z0 - near) / (far - near));
    // Splat 2 x 2 pixels so that the surfaces close up.
    for (int dv = 0; dv < 2; ++dv)
      for (int du = 0; du < 2; ++du) {
        const long col = std::lround(std::floor(u)) + du, row = std::lround(std::floor(v)) + dv;
        if (col < 0 || row < 0 || col >= static_cast<long>(width) || row >= static_cast<long>(height)) continue;
        const size_t at = static_cast<size_t>(row) * width + static_cast<size_t>(col);
        if (z2 >= nearest[at]) continue;
        nearest[at] = static_cast<float>(z2);
        p.rgb[3 * at] = colour.r;
        p.rgb[3 * at + 1] = colour.g;
        p.rgb[3 * at + 2] = colour.b;
      }
  }
  return p;
}

}  // namespace tofkern_cli
