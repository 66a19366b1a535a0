// How deeply a text nests, found by a scan that builds nothing: the guard in
// front of parsers that recurse once per level (OpenCV's FileStorage readers
// do), so that a hostile file is refused with a line instead of overflowing
// the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace tofkern_cli {

// The deepest nesting of arrays and objects in JSON text, strings skipped
// (their escapes included). Exact for valid JSON; for invalid text it is
// what a parser reaches before it stops.
size_t json_nesting(std::string_view text);

// An upper bound on the levels OpenCV's FileStorage recurses through when it
// parses `text`, whichever of its formats it takes the text for (YAML, XML or
// JSON): never below the true depth, and close to it for the files OpenCV
// writes. A YAML line counts as many levels as its indentation and its ':'
// and '-' could open, and a closing bracket or tag counts only where no
// string, key, tag or comment can hold it.
size_t opencv_nesting(std::string_view text);

}  // namespace tofkern_cli
