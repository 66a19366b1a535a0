// One row per exported name: the buffers a call of it may touch at a given
// size (their extents and alignments from the export's row in
// support/export_contracts.h), how they are filled, and the call itself. The
// touch and concurrency tests run every row; a new export needs a row here and
// one in the contract table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace contracts {

enum class Fill {
  Int16,   // random int16 mixed with sentinels, codes and limits
  Bytes,   // random bytes, a zero now and then
  Float,   // uniform floats in [lo, hi]
  Camera,  // a plausible camera record: 11 floats, image size, focal lengths, centre, distortion
};

// One buffer of the call: exactly the bytes its contract lets the call touch
// (one buffer a plane for an export that takes an array of plane pointers).
struct Buffer {
  size_t bytes;
  bool output;
  Fill fill;
  float lo = -4.0f;
  float hi = 4.0f;
  // Start alignment the call needs. A length that is not a multiple of it
  // leaves the few bytes up to the next multiple accessible after the buffer.
  size_t align = 1;
};

// The size of a call: `count` for per-pixel exports; `width`, `height` and
// `factor` for image exports.
struct Shape {
  uint64_t count = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t factor = 0;
  std::string describe() const;
};

struct Invocation {
  std::vector<Buffer> buffers;
  // p[k] is the start of buffer k.
  std::function<void(void* const* p)> call;
};

struct ExportRow {
  std::string name;
  std::function<Invocation(const Shape&)> make;
  std::vector<Shape> touching;         // sizes that end inside a block, or other awkward sizes
  std::vector<Shape> writing_nothing;  // count 0, an empty image, a rejected factor
  Shape concurrent;                    // the size the concurrency test runs
};

const std::vector<ExportRow>& export_rows();

// Fills `bytes` bytes at `data` as `buffer.fill` says, from `seed`.
void fill_buffer(const Buffer& buffer, void* data, uint64_t seed);

}  // namespace contracts
