#include "manifest_path.h"

#include <cstddef>

namespace tofkern_cli {

namespace {

// The length of the UTF-8 sequence at `p` (of `left` bytes), 0 when it is
// not one: no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t utf8_sequence(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  return length;
}

}  // namespace

void put_path(nlohmann::ordered_json& record, const std::string& name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::string shown;
  bool lossless = true;
  for (size_t at = 0; at < name.size();) {
    const size_t length = utf8_sequence(bytes + at, name.size() - at);
    if (length == 0) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      lossless = false;
      ++at;
    } else {
      shown.append(name, at, length);
      at += length;
    }
  }
  record["path"] = shown;
  if (lossless) return;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : name) (hex += digits[c >> 4]) += digits[c & 15];
  record["path_hex"] = hex;
}

}  // namespace tofkern_cli
