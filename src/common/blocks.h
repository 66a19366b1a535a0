// The block contract of the _simd kernels: ((count - 1) / n) + 1 whole blocks,
// no scalar tail, and nothing at all for a count of 0.
#pragma once

#include <cstdint>

namespace tofkern {

constexpr uint64_t whole_blocks(uint64_t count, uint64_t block) { return count == 0 ? 0 : (count - 1) / block + 1; }

}  // namespace tofkern
