// File names in the run manifest. A name is bytes; JSON holds UTF-8 text.
// The manifest records a name as itself when it is UTF-8; otherwise "path"
// shows it with U+FFFD for each byte that is not part of a UTF-8 sequence,
// and "path_hex" holds every byte of it, so that no name is lost or refused.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tofkern_cli {

void put_path(nlohmann::ordered_json& record, const std::string& name);

}  // namespace tofkern_cli
