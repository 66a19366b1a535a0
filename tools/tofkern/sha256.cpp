#include "sha256.h"

#include <algorithm>
#include <cstdint>

namespace tofkern_cli {

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::update(const void* data, size_t bytes) {
  // nettle takes a size_t, but pieces of at most 1 GiB keep any reader of
  // its interface from meeting a length it was not written for.
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const size_t piece = std::min<size_t>(bytes, size_t{1} << 30);
    sha256_update(&context_, piece, p);
    p += piece;
    bytes -= piece;
  }
}

std::string Sha256::hex() {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);  // resets the context
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : digest) (text += digits[b >> 4]) += digits[b & 15];
  return text;
}

std::string sha256_hex(const void* data, size_t bytes) {
  Sha256 sha;
  sha.update(data, bytes);
  return sha.hex();
}

}  // namespace tofkern_cli
