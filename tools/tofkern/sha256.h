// SHA-256 of the files a run writes and reads, for the run manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tofkern_cli {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t bytes);
  // The digest as 64 lower-case hexadecimal digits; the object is spent.
  std::string hex();

 private:
  void block(const uint8_t* p);
  uint32_t state_[8];
  uint8_t pending_[64];
  size_t pending_bytes_ = 0;
  uint64_t total_bytes_ = 0;
};

std::string sha256_hex(const void* data, size_t bytes);

// Whether whole blocks go through the processor's SHA instructions where it
// has them (the default), or always through the portable rounds; for tests
// of both.
void sha256_use_processor_instructions(bool use);

}  // namespace tofkern_cli
