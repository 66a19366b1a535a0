// The text of HTTP/1.1 (contract in view_http_text.h).
#include "view_http_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tofkern_cli::http {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits to a number, saturating at the largest uint64_t; false
// unless `text` is one or more digits.
bool parse_digits(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  *value = v;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

}  // namespace

// Whether the comma-separated list `list` holds `token` (any case).
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (same_text(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// One round of percent-decoding; false on a broken escape.
bool percent_decode(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Internal Server Error";
  }
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string http_date(time_t t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  tm utc{};
  ::gmtime_r(&t, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7], utc.tm_mday,
                months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// A file's version as an entity tag: inode, size and modification time, so a
// file replaced or rewritten in place gets another tag.
std::string entity_tag(const struct stat& s) {
  char text[80];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(s.st_ino),
                static_cast<unsigned long long>(s.st_size),
                static_cast<unsigned long long>(s.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(s.st_mtim.tv_nsec));
  return text;
}

// Parses a request head (its lines without the empty line that ends it):
// 0, or the status that refuses it.
int parse_head(std::string_view text, Head* head) {
  size_t line_end = text.find('\n');
  std::string_view line = text.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t space1 = line.find(' '), space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
  if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != std::string_view::npos) return 400;
  head->method = line.substr(0, space1);
  head->target = line.substr(space1 + 1, space2 - space1 - 1);
  const std::string_view version = line.substr(space2 + 1);
  if (head->method.empty() || !std::all_of(head->method.begin(), head->method.end(), token_char) ||
      head->target.empty())
    return 400;
  if (version == "HTTP/1.1")
    head->minor_version = 1;
  else if (version == "HTTP/1.0")
    head->minor_version = 0;
  else
    return version.substr(0, 5) == "HTTP/" ? 505 : 400;

  while (line_end != std::string_view::npos) {
    const size_t start = line_end + 1;
    line_end = text.find('\n', start);
    line = text.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    // No folded lines, no space before the colon: a field means one thing.
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), token_char))
      return 400;
    const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (same_text(name, "host")) {
      head->host = value;
      ++head->host_fields;
    } else if (same_text(name, "range")) {
      head->range = value;
    } else if (same_text(name, "if-range")) {
      head->if_range = value;
    } else if (same_text(name, "connection")) {
      head->connection = value;
    } else if (same_text(name, "content-length")) {
      uint64_t length = 0;
      if (!parse_digits(value, &length)) return 400;
      head->body |= length > 0;
    } else if (same_text(name, "transfer-encoding")) {
      head->body = true;
    }
  }
  return 0;
}

// Where the head at the start of `in` ends: the offset of its empty line
// and the offset after it, or npos while it is incomplete.
std::pair<size_t, size_t> head_end(const std::string& in) {
  for (size_t at = in.find('\n'); at != std::string::npos; at = in.find('\n', at + 1)) {
    if (at + 1 < in.size() && in[at + 1] == '\n') return {at + 1, at + 2};
    if (at + 2 < in.size() && in[at + 1] == '\r' && in[at + 2] == '\n') return {at + 1, at + 3};
  }
  return {std::string::npos, std::string::npos};
}

Range parse_range(const std::string& field, uint64_t size) {
  const std::string_view text = trim(field);
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos || !same_text(trim(text.substr(0, equals)), "bytes")) return {};
  std::string_view ranges = text.substr(equals + 1);
  std::string_view range;
  int count = 0;
  while (true) {
    const size_t comma = ranges.find(',');
    const std::string_view one = trim(ranges.substr(0, comma));
    if (!one.empty()) {
      range = one;
      ++count;
    }
    if (comma == std::string_view::npos) break;
    ranges.remove_prefix(comma + 1);
  }
  // Several ranges would need a multipart reply: the whole file answers them.
  if (count > 1) return {};
  const Range refused{Range::unsatisfiable, 0, 0};
  const size_t dash = range.find('-');
  if (count == 0 || dash == std::string_view::npos) return refused;
  const std::string_view from = trim(range.substr(0, dash)), to = trim(range.substr(dash + 1));
  uint64_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!parse_digits(to, &last) || last == 0 || size == 0) return refused;
    return {Range::part, last >= size ? 0 : size - last, size - 1};
  }
  if (!parse_digits(from, &first) || first >= size) return refused;
  if (to.empty()) return {Range::part, first, size - 1};
  if (!parse_digits(to, &last) || last < first) return refused;
  return {Range::part, first, std::min(last, size - 1)};
}

}  // namespace tofkern_cli::http
