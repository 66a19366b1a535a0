#include "outputs.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "depth_rules.h"
#include "output.h"

namespace tofkern_cli {

void phase_codes(const int16_t* phase, uint64_t pixels, uint8_t* codes) {
  for (uint64_t k = 0; k < pixels; ++k) {
    const int16_t p = phase[k];
    // Non-negative phases are valid and four reserved negative values have their own codes. So
    // 1200 gives 0, -32766 gives 2, and both -1 and -32768 give 5.
    codes[k] = p >= 0 ? 0 : p == -32767 ? 1 : p == -32766 ? 2 : p == -32765 ? 3 : p == -32764 ? 4 : 5;
  }
}

void confidence_samples(const int16_t* confidence, uint64_t pixels, uint16_t* out) {
  // Clamping comes before the cast, since -1 cast directly would become 65535, the highest
  // confidence.
  for (uint64_t k = 0; k < pixels; ++k) out[k] = confidence[k] > 0 ? static_cast<uint16_t>(confidence[k]) : 0;
}

std::string frame_name(const char* stem, uint64_t frame, const char* extension) {
  char buffer[96];
  // Four digits is a minimum: frame 7 with stem "depth" and "npy" gives "depth_0007.npy", and
  // frame 12345 keeps all five digits. Names sort in frame order only up to 9999.
  std::snprintf(buffer, sizeof buffer, "%s_%04llu.%s", stem, static_cast<unsigned long long>(frame), extension);
  return buffer;
}

}  // namespace tofkern_cli

namespace tofkern_cli {

namespace {

void append(std::string& out, const void* data, size_t bytes) { out.append(static_cast<const char*>(data), bytes); }

// Only z decides; x and y are not checked.
bool valid_vertex(const float* v) { return valid_depth(v[2]); }

}  // namespace

void depth_metres(const float* vertices, uint64_t pixels, DepthKind kind, float* depth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t k = 0; k < pixels; ++k) {
    const float* v = vertices + 3 * k;
    if (!valid_vertex(v)) {
      depth[k] = nan;
    } else if (kind == DepthKind::axial) {
      depth[k] = v[2];
    } else {
      // The sum is formed in double and narrowed once at the end. A vertex (0.3, 0.4, 1.2) gives a
      // radial depth of 1.3, where the axial depth would be 1.2.
      const double x = v[0], y = v[1], z = v[2];
      depth[k] = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    }
  }
}

void axial_metres_of_z(const float* z, uint64_t pixels, float* depth) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t k = 0; k < pixels; ++k) depth[k] = valid_depth(z[k]) ? z[k] : nan;
}

void millimetres_of(const float* depth, uint64_t pixels, uint16_t* mm) {
  for (uint64_t k = 0; k < pixels; ++k) mm[k] = millimetres(depth[k]);
}

std::string encode_npy(const float* values, uint64_t width, uint64_t height) {
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(height) + ", " +
                       std::to_string(width) + "), }";
  // Magic, version, header length, then the header padded with spaces to a
  // multiple of 64 bytes and ended by a newline.
  const size_t total = 10 + header.size() + 1;
  // The 10 is 6 magic, 2 version and 2 length bytes. For 480 x 640 the text has 63 characters, so
  // total is 74, 54 spaces are added and the data starts at byte 128. The outer modulo avoids 64
  // extra spaces when the total already fits.
  header.append((64 - total % 64) % 64, ' ');
  header += '\n';
  // The explicit length keeps the final zero byte, which would otherwise end the literal early.
  std::string out = std::string("\x93NUMPY\x01\x00", 8);
  // The header length, low byte first, counts the padding and newline: 118 in the 480 x 640 case.
  out += static_cast<char>(header.size() & 0xFF);
  out += static_cast<char>(header.size() >> 8);
  out += header;
  out.reserve(out.size() + 4 * width * height);
  append(out, values, 4 * width * height);  // the machine is little-endian (x86-64)
  return out;
}

namespace {

// libtiff writes through these callbacks into a string.
struct TiffMemory {
  std::string bytes;
  // Current file position, moved by both writes and seeks; it may lie beyond the end of bytes.
  uint64_t at = 0;
};

tsize_t tiff_read(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t tiff_write(thandle_t handle, tdata_t data, tsize_t size) {
  TiffMemory* m = static_cast<TiffMemory*>(handle);
  // Writes may land inside existing data, as when libtiff goes back to fill in an offset. The
  // string grows only if the write passes its end, and any gap left by a seek is filled with
  // zeros.
  const uint64_t end = m->at + static_cast<uint64_t>(size);
  if (m->bytes.size() < end) m->bytes.resize(end);
  std::memcpy(&m->bytes[m->at], data, static_cast<size_t>(size));
  m->at = end;
  return size;
}
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  TiffMemory* m = static_cast<TiffMemory*>(handle);
  const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->bytes.size();
  m->at = base + offset;
  return m->at;
}
// Nothing to close: the string belongs to encode_float_tiff and outlives the TIFF handle.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }
// Zero tells libtiff that mapping is not available.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

void tiff_quiet(const char*, const char*, va_list) {}

}  // namespace

std::string encode_float_tiff(const float* values, uint64_t width, uint64_t height) {
  // Keeps libtiff from printing its own messages; failures are taken from return values instead.
  // These handlers are global to the process.
  TIFFSetErrorHandler(tiff_quiet);
  TIFFSetWarningHandler(tiff_quiet);
  TiffMemory memory;
  memory.bytes.reserve(4 * width * height + 4096);
  // "w8": BigTIFF only when the image needs it.
  const bool big = 4 * width * height > (uint64_t{1} << 31);
  TIFF* tiff = TIFFClientOpen("depth", big ? "w8" : "w", &memory, tiff_read, tiff_write, tiff_seek, tiff_close,
                              tiff_size, tiff_map, tiff_unmap);
  if (!tiff) throw ToolError("libtiff cannot start a depth image");
  // Strips of at most about 1 MiB, but at least one row. At width 640 a row takes 2560 bytes, so a
  // strip has 409 rows and a 480-row image gets strips of 409 and 71. The width must not be zero,
  // as it is a divisor here.
  const uint32_t rows_per_strip = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{1} << 20) / (4 * width)));
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  for (uint64_t row = 0; ok && row < height; row += rows_per_strip) {
    const uint64_t rows = std::min<uint64_t>(rows_per_strip, height - row);
    ok = TIFFWriteEncodedStrip(tiff, static_cast<uint32_t>(row / rows_per_strip),
                               const_cast<float*>(values + row * width), static_cast<tmsize_t>(4 * rows * width)) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tiff);
  // Closing comes before both exits: it releases the handle on failure, and on success lets
  // libtiff finish with memory before the string is moved out.
  TIFFClose(tiff);
  if (!ok) throw ToolError("libtiff cannot write a depth image");
  return std::move(memory.bytes);
}

namespace {

// x, y, z (NaN where invalid) and confidence of one point: 14 bytes, or 16
// with the confidence as float32.
void append_point(std::string& out, const float* v, uint16_t confidence, bool float_confidence) {
  float xyz[3] = {v[0], v[1], v[2]};
  if (!valid_vertex(v)) xyz[0] = xyz[1] = xyz[2] = std::numeric_limits<float>::quiet_NaN();
  append(out, xyz, sizeof xyz);
  if (float_confidence) {
    const float value = confidence;  // exact: at most 65535
    append(out, &value, 4);
  } else {
    append(out, &confidence, 2);
  }
}

}  // namespace

std::string encode_organised_ply(const float* vertices, const uint16_t* confidence, uint64_t width, uint64_t height) {
  const uint64_t n = width * height;
  std::string out =
      "ply\nformat binary_little_endian 1.0\ncomment tofkern organised point cloud, metres; "
      "invalid points are NaN\nobj_info width " +
      std::to_string(width) + "\nobj_info height " + std::to_string(height) + "\nelement vertex " + std::to_string(n) +
      "\nproperty float x\nproperty float y\nproperty float z\nproperty float confidence\nend_header\n";
  // A float confidence: the PLY readers of Open3D's tensor API skip 16-bit
  // properties.
  out.reserve(out.size() + 16 * n);
  for (uint64_t k = 0; k < n; ++k) append_point(out, vertices + 3 * k, confidence[k], true);
  return out;
}

std::string encode_organised_pcd(const float* vertices, const uint16_t* confidence, uint64_t width, uint64_t height) {
  const uint64_t n = width * height;
  std::string out =
      "# .PCD v0.7 - tofkern organised point cloud, metres; invalid points are NaN\nVERSION 0.7\n"
      "FIELDS x y z confidence\nSIZE 4 4 4 2\nTYPE F F F U\nCOUNT 1 1 1 1\nWIDTH " +
      std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
      std::to_string(n) + "\nDATA binary\n";
  out.reserve(out.size() + 14 * n);
  for (uint64_t k = 0; k < n; ++k) append_point(out, vertices + 3 * k, confidence[k], false);
  return out;
}

}  // namespace tofkern_cli
