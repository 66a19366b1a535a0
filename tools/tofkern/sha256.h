// SHA-256 of the files a run writes and reads, for the run manifest (what
// --resume trusts): the digest comes from nettle, the rounds are not ours.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <string>

namespace tofkern_cli {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t bytes);
  // The digest as 64 lower-case hexadecimal digits; the object starts over.
  std::string hex();

 private:
  sha256_ctx context_;
};

std::string sha256_hex(const void* data, size_t bytes);

}  // namespace tofkern_cli
