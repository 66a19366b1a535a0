// Pictures of a frame: colour-mapped depth, confidence, 16-bit planes and a
// rendering of the point cloud from an oblique viewpoint, written as PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tofkern_cli {

struct Rgb {
  uint8_t r, g, b;
};

// A perceptually ordered rainbow from blue (0) through green to dark red
// (1); its near end is far from the black of invalid pixels.
Rgb colour_map(double t);

// An 8-bit RGB image.
struct Picture {
  uint64_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, row-major
};

// PNG encoders at zlib compression level 0..9: false when the stream
// refused a write (libpng's own messages are kept quiet).
constexpr int kDefaultPngCompression = 1;
bool write_png_rgb(std::FILE* out, const Picture& picture, int compression = kDefaultPngCompression);
bool write_png_gray8(std::FILE* out, const uint8_t* pixels, uint64_t width, uint64_t height,
                     int compression = kDefaultPngCompression);
bool write_png_gray16(std::FILE* out, const uint16_t* pixels, uint64_t width, uint64_t height,
                      int compression = kDefaultPngCompression);

// The same pictures made one row at a time, so that no plane of the whole
// picture is held: `fill(row, samples)` writes the `width` samples of a row.
// The bytes are those of the writers above on the assembled plane.
using RowSource = const uint8_t* (*)(const void* context, uint64_t row, uint8_t* buffer);
bool write_png_gray_rows(std::FILE* out, uint64_t width, uint64_t height, int bit_depth, RowSource rows,
                         const void* context, uint8_t* buffer, int compression);
template <typename Sample, typename Fill>
bool write_png_gray_rows(std::FILE* out, uint64_t width, uint64_t height, const Fill& fill,
                         int compression = kDefaultPngCompression) {
  static_assert(sizeof(Sample) == 1 || sizeof(Sample) == 2, "8- or 16-bit samples");
  std::vector<Sample> row(width);
  const RowSource rows = [](const void* context, uint64_t r, uint8_t* buffer) -> const uint8_t* {
    (*static_cast<const Fill*>(context))(r, reinterpret_cast<Sample*>(buffer));
    return buffer;
  };
  return write_png_gray_rows(out, width, height, 8 * static_cast<int>(sizeof(Sample)), rows, &fill,
                             reinterpret_cast<uint8_t*>(row.data()), compression);
}

// The depth range shown by the colour maps: the 1st and 99th percentile of
// the valid depths (positive z), metres.
void depth_span(const float* vertices, uint64_t pixels, float* near, float* far);

// Depth (z of each vertex) colour-mapped between near and far; invalid
// pixels black.
Picture depth_picture(const float* vertices, uint64_t width, uint64_t height, float near, float far);
// Confidence on a square-root scale, 0 black, 8192 or more white.
std::vector<uint8_t> confidence_picture(const int16_t* confidence, uint64_t pixels);
// The valid points seen from above and to the left of the camera, coloured
// by depth, nearest point in front.
Picture oblique_view(const float* vertices, uint64_t pixels, float near, float far);

}  // namespace tofkern_cli
