// The readers of `tofkern process` under fuzzing. One input in two is a
// camera description: it is either accepted as a usable camera (whole image
// size, positive focal lengths and range, finite numbers) that reads back
// unchanged from its own JSON, or rejected with a ToolError that names the
// source. The others are a raw file with a frame size, a layout and options:
// the whole process command runs on them, and must either finish or stop with
// a ToolError; no other exception, crash or sanitizer report. After each run
// the output folder is checked: a failed run leaves it exactly as it was (or
// absent when it was), a successful one leaves no temporary file and only
// complete files (PNG images that decode, PLY files as long as their header
// says, JSON that parses), named in the run's manifest when there is one. A
// second run into the same folder is refused without --overwrite (and leaves
// it as it was) and replaces the first run's files with it.
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera.h"
#include "commands.h"
#include "fuzz_support.h"
#include "output.h"
#include "road.h"

using namespace tofkern_fuzz;
using tofkern_cli::Camera;
using tofkern_cli::ToolError;

namespace {

// A folder of this run's own for the raw file, the camera and the outputs,
// removed when the run ends.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/tofkern-cli-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    dir_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

const std::string& scratch() {
  static const Scratch folder;
  return folder.dir();
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

void check_usable(const Camera& c) {
  for (float v : c.intrinsics) FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(c.width() >= 1 && c.width() <= 65536 && c.height() >= 1 && c.height() <= 65536);
  FUZZ_CHECK(c.intrinsics[0] == static_cast<float>(c.width()) && c.intrinsics[1] == static_cast<float>(c.height()));
  FUZZ_CHECK(c.intrinsics[2] > 0 && c.intrinsics[3] > 0 && c.range > 0 && std::isfinite(c.range));
  if (c.has_light) FUZZ_CHECK(c.pixel_size > 0 && std::isfinite(c.pixel_size));
}

bool same_camera(const Camera& a, const Camera& b) {
  return std::memcmp(a.intrinsics.data(), b.intrinsics.data(), sizeof a.intrinsics) == 0 && a.range == b.range &&
         a.has_light == b.has_light &&
         (!a.has_light || (a.light_position == b.light_position && a.pixel_size == b.pixel_size)) &&
         a.has_cyclic == b.has_cyclic &&
         (!a.has_cyclic || (a.cyclic == b.cyclic && a.cyclic_indirect == b.cyclic_indirect)) &&
         a.has_gradient == b.has_gradient && (!a.has_gradient || a.gradient == b.gradient) &&
         a.confidence_threshold == b.confidence_threshold && a.level_scale == b.level_scale &&
         a.saturation_limit == b.saturation_limit;
}

void camera_description(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Camera camera;
  try {
    camera = tofkern_cli::camera_from_json(text, "fuzz.json");
  } catch (const ToolError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(starts_with(what, "fuzz.json: ") && what.size() > 11);
    return;
  }
  check_usable(camera);
  // An accepted integer field holds the very number the text gives.
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    const auto same = [](const nlohmann::json& v, int16_t field) { return v.get<double>() == field; };
    if (doc.contains("confidence_threshold"))
      FUZZ_CHECK(same(doc["confidence_threshold"], camera.confidence_threshold));
    if (doc.contains("saturation")) {
      const nlohmann::json& sat = doc["saturation"];
      if (sat.contains("level_scale")) FUZZ_CHECK(same(sat["level_scale"], camera.level_scale));
      if (sat.contains("limit")) FUZZ_CHECK(same(sat["limit"], camera.saturation_limit));
    }
  } catch (const nlohmann::json::exception&) {
    FUZZ_CHECK(false);  // the reader accepted what the parser refuses
  }
  const Camera again = tofkern_cli::camera_from_json(tofkern_cli::camera_to_json(camera), "again.json");
  FUZZ_CHECK(same_camera(camera, again));
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream text;
  text << f.rdbuf();
  return text.str();
}

// Every entry of a folder, name to content ("/" for a sub-folder); none for
// a missing folder.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& dir, bool& exists) {
  Snapshot s;
  std::error_code ec;
  exists = std::filesystem::is_directory(dir, ec);
  if (!exists) return s;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    s[name] = entry.is_directory() ? std::string("/") : read_bytes(entry.path().string());
  }
  return s;
}

bool png_complete(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok && image.warning_or_error == 0;
}

// A PLY file: its header, then exactly the vertices it announces (binary:
// their bytes; ASCII: their lines).
bool ply_complete(const std::string& text) {
  const size_t end = text.find("end_header\n");
  if (text.compare(0, 4, "ply\n") != 0 || end == std::string::npos) return false;
  std::istringstream header(text.substr(0, end));
  std::string line, format;
  uint64_t elements = 0, stride = 0;
  bool vertex = false;
  const std::map<std::string, uint64_t> sizes = {{"char", 1},   {"uchar", 1},   {"int8", 1},   {"uint8", 1},
                                                 {"short", 2},  {"ushort", 2},  {"int16", 2},  {"uint16", 2},
                                                 {"int", 4},    {"uint", 4},    {"float", 4},  {"int32", 4},
                                                 {"uint32", 4}, {"float32", 4}, {"double", 8}, {"float64", 8}};
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string key, a, b;
    words >> key >> a >> b;
    if (key == "format") format = a;
    if (key == "element") {
      if (elements != 0 && b != "0") return false;  // one element with data
      vertex = true;
      elements = std::stoull(b);
    }
    if (key == "property" && vertex) {
      if (!sizes.count(a)) return false;
      stride += sizes.at(a);
    }
  }
  const std::string body = text.substr(end + 11);
  if (format == "binary_little_endian" || format == "binary_big_endian") return body.size() == elements * stride;
  if (format == "ascii") {
    uint64_t lines = 0;
    for (char ch : body) lines += ch == '\n';
    return lines == elements && (body.empty() || body.back() == '\n');
  }
  return false;
}

void strings_of(const nlohmann::json& j, std::set<std::string>& out) {
  if (j.is_string()) out.insert(j.get<std::string>());
  if (j.is_array() || j.is_object())
    for (const auto& v : j) strings_of(v, out);
}

bool has_suffix(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What a successful run leaves: the entries that were there before, and new
// complete files under final names.
void check_after_success(const std::string& dir, const Snapshot& before) {
  bool exists = false;
  const Snapshot after = snapshot(dir, exists);
  FUZZ_CHECK(exists);
  std::set<std::string> fresh;
  for (const auto& [name, content] : after) {
    FUZZ_CHECK(!starts_with(name, ".tofkern-partial"));
    if (before.count(name) && (before.at(name) == content || name[0] == '.')) continue;
    FUZZ_CHECK(name[0] != '.');  // a temporary file left behind
    FUZZ_CHECK(content != "/");
    fresh.insert(name);
    const std::string path = dir + "/" + name;
    if (has_suffix(name, ".png")) FUZZ_CHECK(png_complete(path));
    if (has_suffix(name, ".ply")) FUZZ_CHECK(ply_complete(content));
    if (has_suffix(name, ".json")) FUZZ_CHECK(nlohmann::json::accept(content));
  }
  for (const auto& [name, content] : before)
    if (name[0] != '.' && !fresh.count(name)) FUZZ_CHECK(after.count(name) && after.at(name) == content);
  FUZZ_CHECK(!fresh.empty() || before.count("tofkern-run.json"));  // files, or the earlier run's again
  const auto manifest = after.find("tofkern-run.json");
  if (manifest == after.end() || !fresh.count("tofkern-run.json")) return;
  // The manifest names every file of the run, and every file it names is there.
  std::set<std::string> named;
  strings_of(nlohmann::json::parse(manifest->second), named);
  for (const std::string& name : fresh)
    if (name != "tofkern-run.json") FUZZ_CHECK(named.count(name) || named.count(dir + "/" + name));
  for (const std::string& name : named) {
    if (name.find('/') != std::string::npos || name.find('.') == std::string::npos) continue;
    for (const char* ext : {".png", ".ply", ".raw", ".json", ".csv", ".tiff", ".bin"})
      if (has_suffix(name, ext)) FUZZ_CHECK(after.count(name));
  }
}

void process(Input& in, const uint8_t* raw, size_t raw_size) {
  const auto& layouts = tofkern_cli::layout_names();
  const size_t pick = in.u8() % (layouts.size() + 1);
  tofkern_cli::ProcessOptions options;
  options.layout = pick < layouts.size() ? layouts[pick] : "no-such-layout";
  options.width = in.upto(12);
  options.height = in.upto(12);
  options.binning = in.flag();
  options.ply = in.flag();
  const uint8_t files = in.u8();
  const uint64_t camera_width = (files & 1) ? options.width : in.upto(12);
  const uint64_t camera_height = (files & 1) ? options.height : in.upto(12);

  const std::string dir = scratch();
  options.raw = dir + ((files & 2) ? "/missing.raw" : "/frame.raw");
  options.camera = dir + ((files & 4) ? "/missing.json" : "/camera.json");
  options.output = dir + "/out";
  write_bytes(dir + "/frame.raw", raw, raw_size);
  const std::string camera =
      "{\"intrinsics\": {\"image_width\": " + std::to_string(camera_width) +
      ", \"image_height\": " + std::to_string(camera_height) +
      ", \"fx\": 9.5, \"fy\": 9.0, \"cx\": 4.5, \"cy\": 3.5, \"k1\": -0.1},"
      " \"range\": 5.0, \"light_position\": [0.02, 0.0, 0.0], \"pixel_size\": 1e-5,"
      " \"cyclic_error\": {\"model\": \"indirect\", \"coefficients\": [0.01, 0, 0, 0.02, 0, 0, 0, 0, 0, 0, 0, 0,"
      " 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}, \"confidence_threshold\": 20}";
  write_bytes(dir + "/camera.json", reinterpret_cast<const uint8_t*>(camera.data()), camera.size());

  // The output folder: missing, or holding files of an earlier run and of
  // the user's that a run must keep (or, for its own names, replace whole).
  std::error_code ignored;
  std::filesystem::remove_all(options.output, ignored);
  if (files & 8) {
    std::filesystem::create_directory(options.output);
    write_bytes(options.output + "/notes.txt", raw, std::min<size_t>(raw_size, 16));
    if (files & 16) write_bytes(options.output + "/depth_mm.png", raw, std::min<size_t>(raw_size, 40));
  }
  options.threads = 1;
  options.verbosity = 0;

  // One run, or (bit 6) a second run into the folder the first one left:
  // without --overwrite it must refuse and leave the first run's files, with
  // it (bit 7) replace them.
  const int runs = (files & 64) ? 2 : 1;
  for (int run = 0; run < runs; ++run) {
    options.overwrite = run == 1 && (files & 128) != 0;
    bool existed = false;
    const Snapshot before = snapshot(options.output, existed);
    static std::FILE* log = std::fopen("/dev/null", "w");
    bool failed = false;
    try {
      tofkern_cli::run_process(options, log);
    } catch (const ToolError& e) {
      FUZZ_CHECK(std::string(e.what()).size() > 0);
      failed = true;
    }
    if (failed) {
      bool exists = false;
      const Snapshot after = snapshot(options.output, exists);
      FUZZ_CHECK(exists == existed);
      FUZZ_CHECK(after == before);
      break;
    }
    check_after_success(options.output, before);
  }
  std::filesystem::remove_all(options.output, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] < 128) {
    camera_description(data + 1, size - 1);
    return 0;
  }
  // The parameters take the first 8 bytes; the rest is the raw file, at most
  // a few frames of these small sizes.
  Input in(data + 1, size - 1);
  const size_t head = std::min<size_t>(size - 1, 8);
  const size_t raw_size = std::min<size_t>(size - 1 - head, 3000);
  process(in, data + 1 + head, raw_size);
  return 0;
}
