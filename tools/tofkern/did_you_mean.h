// The nearest known name to one the user mistyped, for the tool's messages.
#pragma once

#include <string>
#include <vector>

namespace tofkern_cli {

// The nearest of `names` to `typed`, within a third of its length in edits
// (at least 2); "" when none is that near.
std::string nearest_name(const std::string& typed, const std::vector<std::string>& names);

// "; did you mean 'name'?" with the nearest name, "" when none is near.
std::string did_you_mean(const std::string& typed, const std::vector<std::string>& names);

}  // namespace tofkern_cli
