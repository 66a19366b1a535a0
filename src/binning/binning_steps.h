// The steps of the simd binning kernels written once for the four-lane
// levels (SSE4.1, Advanced SIMD): the block sums of a step, the rows it
// stores, the chunks of factor 16 and the columns past the last step. Each
// level's lanes header (binning_lanes_sse41.h, binning_lanes_neon.h) includes
// it inside its namespace after its own operations, which it calls by name:
// Row (eight samples), Sums (four 32-bit sums), Flags (eight 16-bit flags),
// load8, store8, zero_sums, no_flags, add_sums, either_flag, column_pair_sums
// and saturated_samples. No include guard: one level a translation unit.

// The block sums of one step: I and Q column-pair sums over the step's rows,
// and the OR of their saturation flags.
struct StepSums {
  Sums i = zero_sums();
  Sums q = zero_sums();
  Flags saturated = no_flags();

  void add_row(Row row_i, Row row_q) {
    i = add_sums(i, column_pair_sums(row_i));
    q = add_sums(q, column_pair_sums(row_q));
    saturated = either_flag(saturated, either_flag(saturated_samples(row_i), saturated_samples(row_q)));
  }
};

// The sums of `rows` rows of eight samples starting at index `at`.
inline StepSums step_sums(const int16_t* i, const int16_t* q, uint64_t width, uint64_t at, uint64_t rows) {
  StepSums sums;
  for (uint64_t r = 0; r < rows; ++r) sums.add_row(load8(i + at + r * width), load8(q + at + r * width));
  return sums;
}

// One row vector per plane stored into `rows` rows starting at index `at`.
inline void store_rows(int16_t* binned_i, int16_t* binned_q, uint64_t width, uint64_t at, uint64_t rows, Row row_i,
                       Row row_q) {
  for (uint64_t r = 0; r < rows; ++r) {
    store8(binned_i + at + r * width, row_i);
    store8(binned_q + at + r * width, row_q);
  }
}

// Factor 16 takes the blocks of a block row in chunks, row by row across the
// chunk: sixteen rows of four planes at once are more streams than the
// hardware prefetches well. Every block of a chunk is still read in full
// before any of it is written. A lane sums 64 samples at most, far inside
// 32 bits.
constexpr uint64_t kBlocksPerChunk = 32;

// Runs one factor-16 pass: for every chunk, sums its blocks, asks
// `block_rows(sums, top_left, row_i, row_q)` for each block's row vectors (the
// block's top-left pixel at index `top_left`), then stores them to both halves
// of the block's sixteen rows.
template <typename BlockRows>
void for_each_16x16_chunk(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                          uint64_t height, BlockRows block_rows) {
  for (uint64_t y = 0; y < height; y += 16) {
    for (uint64_t x0 = 0; x0 < width; x0 += 16 * kBlocksPerChunk) {
      const uint64_t top_left = y * width + x0;
      const uint64_t blocks = std::min<uint64_t>(kBlocksPerChunk, (width - x0) / 16);
      StepSums sums[kBlocksPerChunk];
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = top_left + r * width;
        for (uint64_t b = 0; b < blocks; ++b) {
          const uint64_t at = row + b * 16;
          sums[b].add_row(load8(i + at), load8(q + at));
          sums[b].add_row(load8(i + at + 8), load8(q + at + 8));
        }
      }
      Row rows_i[kBlocksPerChunk], rows_q[kBlocksPerChunk];
      for (uint64_t b = 0; b < blocks; ++b) block_rows(sums[b], top_left + b * 16, rows_i[b], rows_q[b]);
      for (uint64_t r = 0; r < 16; ++r) {
        const uint64_t row = top_left + r * width;
        for (uint64_t b = 0; b < blocks; ++b) {
          const uint64_t at = row + b * 16;
          store8(binned_i + at, rows_i[b]);
          store8(binned_q + at, rows_q[b]);
          store8(binned_i + at + 8, rows_i[b]);
          store8(binned_q + at + 8, rows_q[b]);
        }
      }
    }
  }
}

// A block rule of binning.h (plain, or avoiding saturation) for one block.
using BlockRule = void (*)(const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q, uint64_t width,
                           uint64_t top_left, uint64_t side, unsigned shift);

// Columns past the last whole step of eight (factors 2 and 4 only) take the
// scalar block rule, block by block.
inline void finish_row(BlockRule rule, const int16_t* i, const int16_t* q, int16_t* binned_i, int16_t* binned_q,
                       uint64_t width, uint64_t row_start, uint64_t side, unsigned shift) {
  for (uint64_t x = width / 8 * 8; x < width; x += side)
    rule(i, q, binned_i, binned_q, width, row_start + x, side, shift);
}
