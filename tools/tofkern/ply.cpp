/*
 * Writes vertices stored as x, y, z triples as a coloured binary point cloud, in two passes over
 * the same array. The first pass counts the points to keep, because the header states their number
 * before the data starts. The second packs those points into a buffer and writes it out in pieces.
 */
#include "ply.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "images.h"

namespace tofkern_cli {

namespace {

void put_float(std::vector<uint8_t>& out, float value) {
  uint32_t bits;
  // Copies the bit pattern, then emits the low byte first, so the file is little-endian whatever
  // the host's byte order.
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
}

}  // namespace

bool write_ply(std::FILE* out, const float* vertices, uint64_t pixels, float near, float far, uint64_t* count_out) {
  uint64_t count = 0;
  for (uint64_t k = 0; k < pixels; ++k)
    if (vertices[3 * k + 2] > 0 && std::isfinite(vertices[3 * k + 2])) ++count;
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment tofkern point cloud, metres\n"
      "element vertex " +
      std::to_string(count) +
      "\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) return false;
  std::vector<uint8_t> chunk;
  chunk.reserve(15 * 4096);
  for (uint64_t k = 0; k < pixels; ++k) {
    const float z = vertices[3 * k + 2];
    // Must stay the same test as in the counting pass, or the header's vertex count would disagree
    // with the data. NaN fails the comparison and infinity fails isfinite.
    if (!(z > 0 && std::isfinite(z))) continue;
    put_float(chunk, vertices[3 * k]);
    put_float(chunk, vertices[3 * k + 1]);
    put_float(chunk, z);
    // Scales depth so that near gives 0 and far gives 1: with near 1 and far 5, a z of 2 gives
    // 0.25.
    const Rgb c = colour_map((z - near) / (far - near));
    chunk.push_back(c.r);
    chunk.push_back(c.g);
    chunk.push_back(c.b);
    // A point takes 15 bytes, three floats and three colour bytes. Flushing at 60000 bytes stays
    // under the 61440 reserved, so the buffer does not grow.
    if (chunk.size() >= 15 * 4000) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return false;
      chunk.clear();
    }
  }
  if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return false;
  *count_out = count;
  return true;
}

}  // namespace tofkern_cli
