// The text of HTTP/1.1 as `tofkern view` reads and writes it: request heads,
// byte ranges, percent-encoded paths, dates and entity tags. Plain functions
// on strings, no sockets.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace tofkern_cli::http {

// What a request head says that the server acts on.
struct Head {
  std::string method, target, host, range, if_range, connection;
  int minor_version = 1;  // HTTP/1.x
  int host_fields = 0;
  bool body = false;  // a Content-Length above 0, or a Transfer-Encoding
};

// Parses a request head (its lines without the empty line that ends it):
// 0, or the status that refuses it (400, 505).
int parse_head(std::string_view text, Head* head);

// Where the head at the start of `in` ends: the offset of its empty line
// and the offset after it, or npos while it is incomplete.
std::pair<size_t, size_t> head_end(const std::string& in);

// Whether the comma-separated list `list` holds `token` (any case).
bool has_token(std::string_view list, std::string_view token);

// One round of percent-decoding; false on a broken escape.
bool percent_decode(std::string_view text, std::string* out);

// The answer to a Range field for a file of `size` bytes: a single range is
// a part (its end clamped to the file), a range that cannot be met or
// cannot be read is unsatisfiable, another unit or several ranges (which
// would need a multipart reply) leave the file whole.
struct Range {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  uint64_t first = 0, last = 0;  // of a part, inclusive
};
Range parse_range(const std::string& field, uint64_t size);

// The reason phrase of a status.
const char* reason(int status);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string http_date(time_t t);

// A file's version as an entity tag: inode, size and modification time, so a
// file replaced or rewritten in place gets another tag.
std::string entity_tag(const struct stat& s);

}  // namespace tofkern_cli::http
