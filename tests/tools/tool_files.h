// Reading back what the tool writes: PNG through libpng, PLY headers, and
// scratch folders for each test.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tool_test {

// Lets tests check image and point-cloud output by decoding it into plain structs, and gives them
// scratch space to work in. The two readers report failure through `ok`, which turns true only
// after the whole decode succeeds, so a test checks it before trusting other fields. The text
// helpers carry no such flag.
struct PngImage {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, channels = 0;
  std::vector<uint16_t> samples;  // channels per pixel, row-major
};

// Holds no object with a destructor between setjmp and the libpng calls.
inline bool decode_png(std::FILE* in, PngImage* image, std::vector<uint8_t>* bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero value, so this one branch frees the
  // structs for every later failure. The handlers passed above are null, which leaves that default
  // jump in place.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, in);
  png_read_info(png, info);
  image->width = png_get_image_width(png, info);
  image->height = png_get_image_height(png, info);
  image->bit_depth = png_get_bit_depth(png, info);
  image->colour_type = png_get_color_type(png, info);
  image->channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // The buffer belongs to the caller, so a jump out of a later row read still leaves it to be
  // freed normally.
  bytes->resize(row_bytes * image->height);
  for (uint32_t row = 0; row < image->height; ++row) png_read_row(png, bytes->data() + row * row_bytes, nullptr);
  // Reads on to the end of the PNG, so a file cut off after its last row fails too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

inline PngImage read_png(const std::string& path) {
  PngImage image;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return image;
  std::vector<uint8_t> bytes;
  image.ok = decode_png(in, &image, &bytes);
  std::fclose(in);
  // Width, height and the other header fields may already be set here, but `samples` is still
  // empty.
  if (!image.ok) return image;
  const size_t count = static_cast<size_t>(image.width) * image.height * image.channels;
  image.samples.resize(count);
  // PNG stores 16-bit samples high byte first: bytes 0x01, 0x2C become 300. Other depths are taken
  // as one byte per sample.
  for (size_t k = 0; k < count; ++k)
    image.samples[k] = image.bit_depth == 16 ? static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]) : bytes[k];
  return image;
}

struct PlyFile {
  bool ok = false;
  std::string header;
  uint64_t vertices = 0;
  std::vector<float> xyz;  // 3 per vertex
};

// Reads a binary little-endian PLY of float x, y, z and uchar red, green, blue.
inline PlyFile read_ply(const std::string& path) {
  PlyFile ply;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    ply.header += line + "\n";
    if (line.rfind("element vertex ", 0) == 0) ply.vertices = std::stoull(line.substr(15));
    if (line == "end_header") break;
  }
  // Also catches a file that could not be opened or that ends before its header does.
  if (line != "end_header") return ply;
  const std::string expected_header =
      "ply\nformat binary_little_endian 1.0\ncomment tofkern point cloud, metres\n"
      "element vertex " +
      std::to_string(ply.vertices) +
      "\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  // The count is the only part of the header that may vary; a different property order, type or
  // comment leaves `ok` false.
  if (ply.header != expected_header) return ply;
  std::vector<unsigned char> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A vertex takes 15 bytes, three 4-byte floats and three colour bytes, so both missing and
  // trailing data are rejected.
  if (body.size() != ply.vertices * 15) return ply;
  ply.xyz.resize(3 * ply.vertices);
  for (uint64_t v = 0; v < ply.vertices; ++v)
    for (int c = 0; c < 3; ++c) {
      // For v = 2, c = 1 the offset is 30 + 4 = 34, the y of the third vertex. Colours are
      // skipped.
      const unsigned char* b = body.data() + 15 * v + 4 * c;
      // Assembling the value by shifts keeps it independent of the host's byte order: 00 00 80 3F
      // gives 0x3F800000, which is 1.0f.
      const uint32_t bits = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
      std::memcpy(&ply.xyz[3 * v + c], &bits, 4);
    }
  ply.ok = true;
  return ply;
}

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tofkern-tool-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    path_ = buffer.data();
  }
  ~ScratchFolder() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Every entry below the folder, hidden temporary files included.
  std::vector<std::string> entries() const {
    // Names are relative to the folder and come in no particular order, so sort them before
    // comparing with a list.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      names.push_back(e.path().lexically_relative(path_).string());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened yields an empty string, the same as an empty file.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces existing contents. The temporary stream closes at the end of the statement, so the
// bytes are handed over before the function returns.
inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tool_test
