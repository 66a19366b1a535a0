#include "nesting.h"

#include <algorithm>

namespace tofkern_cli {

size_t json_nesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

// OpenCV's YAML parser opens a level at a flow bracket, at a '-' that starts
// no number and at every ':' it meets in block context, and block levels
// nest only at growing indentation. So the levels open on a line are at most
// its indentation plus one, plus its ':' and '-', plus the flow brackets
// still open. A closing bracket lowers the count only where it cannot sit in
// a quoted string or key (no quote or ':' after it on its line: neither
// spans lines) nor in a comment or tag (no '#' or '!' before it).
size_t yaml_nesting(std::string_view text) {
  size_t flow = 0, deepest = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    size_t openers = 0;
    for (size_t j = 0; j < line.size(); ++j) {
      const char next = j + 1 < line.size() ? line[j + 1] : '\n';
      if (line[j] == ':' || (line[j] == '-' && !(next >= '0' && next <= '9') && next != '.')) ++openers;
    }
    const size_t last_guard = line.find_last_of(":\"'");
    const size_t first_comment_or_tag = line.find_first_of("#!");
    for (size_t j = 0; j < line.size(); ++j) {
      const char c = line[j];
      if (c == '[' || c == '{') {
        ++flow;
      } else if ((c == ']' || c == '}') && flow > 0 && (last_guard == std::string_view::npos || j > last_guard) &&
                 j < first_comment_or_tag) {
        --flow;
      }
      deepest = std::max(deepest, indent + 1 + openers + flow);
    }
    deepest = std::max(deepest, indent + 1 + openers + flow);
    start = end + 1;
  }
  return deepest;
}

// OpenCV's XML parser recurses once per opening tag. Quoted attribute values
// and comments hold no tag; quoted text cannot hold a '<'.
size_t xml_nesting(std::string_view text) {
  enum class In { content, tag, quoted, comment } in = In::content;
  char quote = 0;
  size_t depth = 0, deepest = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (in) {
      case In::content:
        if (text.compare(i, 4, "<!--") == 0) {
          in = In::comment;
          i += 3;
        } else if (c == '<') {
          const char next = i + 1 < text.size() ? text[i + 1] : 0;
          if (next == '/') {
            if (depth > 0) --depth;
          } else if (next != '?' && next != '!') {
            deepest = std::max(deepest, ++depth);
          }
          in = In::tag;
        }
        break;
      case In::tag:
        if (c == '"' || c == '\'') {
          quote = c;
          in = In::quoted;
        } else if (c == '>') {
          in = In::content;
        } else if (c == '<') {  // an error to OpenCV, or a directive's inner bracket: counted all the same
          deepest = std::max(deepest, ++depth);
        }
        break;
      case In::quoted:
        if (c == quote) in = In::tag;
        break;
      case In::comment:
        if (text.compare(i, 3, "-->") == 0) {
          in = In::content;
          i += 2;
        }
        break;
    }
  }
  return deepest;
}

}  // namespace

size_t opencv_nesting(std::string_view text) {
  return std::max({json_nesting(text), yaml_nesting(text), xml_nesting(text)});
}

}  // namespace tofkern_cli
