// Steps that `demo` and `process` share: their printed summaries, the
// manifest's records of the camera and of each input file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera.h"
#include "road.h"

namespace tofkern_cli {

void print_times(std::FILE* log, const char* title, const std::vector<StageTime>& times);
void print_codes(std::FILE* log, const CodeCounts& counts);
void add_counts(CodeCounts& total, const CodeCounts& counts);

// The camera as the manifest records it (the camera file's JSON).
nlohmann::ordered_json camera_json(const Camera& camera);

// An input file as the manifest records it: its absolute path, size and
// SHA-256, read once in large pieces. A SIGINT or SIGTERM while it reads
// throws Stopped.
nlohmann::ordered_json input_record(const std::string& path);

}  // namespace tofkern_cli
