// The one adapter between the wide bodies and the SSE4.1 ones: a wide body
// covers the blocks of 8 pixels of a call in three parts,
//   head   SSE4.1 blocks until the first output sits on a boundary of the wide
//          store (outputs are 16-byte aligned only), so that streaming stores
//          of 32 or 64 bytes are aligned;
//   steps  of `WidePixels` pixels, the wide body;
//   tail   the last blocks that do not fill a wide step, SSE4.1 again.
// The SSE4.1 body runs a range of whole blocks exactly as it runs them in a
// whole call, so head and tail are its own bytes; no part reads or writes past
// the count padded to a block of 8.
#pragma once

#include <cstdint>

#include "common/blocks.h"

namespace tofkern::x86 {

// `narrow(first, count)` runs the SSE4.1 body on pixels first .. first + count
// (count a multiple of 8); `wide(first)` one wide step. `out` is the output
// whose alignment the head establishes, `bytes_per_pixel` its element size. An
// output whose alignment no whole number of blocks can change (a float output
// 16 bytes past a 32-byte boundary) gets no head: the wide body then stores
// unaligned.
template <uint64_t WidePixels, typename Narrow, typename Wide>
inline void for_wide_steps(uint64_t count, const void* out, uint64_t bytes_per_pixel, Narrow&& narrow, Wide&& wide) {
  const uint64_t padded = whole_blocks(count, 8) * 8;
  const uint64_t wide_bytes = WidePixels * bytes_per_pixel;
  const uint64_t misalignment = reinterpret_cast<uintptr_t>(out) & (wide_bytes - 1);
  uint64_t head = misalignment == 0 ? 0 : (wide_bytes - misalignment) / bytes_per_pixel;
  if (head % 8 != 0 || (wide_bytes - misalignment) % bytes_per_pixel != 0) head = 0;
  if (head > padded) head = padded;
  if (head != 0) narrow(uint64_t{0}, head);
  uint64_t first = head;
  for (; first + WidePixels <= padded; first += WidePixels) wide(first);
  if (first < padded) narrow(first, padded - first);
}

}  // namespace tofkern::x86
