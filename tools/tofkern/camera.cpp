#include "camera.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "did_you_mean.h"
#include "nesting.h"
#include "output.h"

namespace tofkern_cli {

namespace {

using nlohmann::json;

// The order is that of Camera::intrinsics: name k belongs to slot k. camera_from_json checks by
// index range (0-1 size, 2-3 focal lengths, 4-5 principal point, 6-10 distortion), so a reordering
// here would put those checks on the wrong values.
const char* const kIntrinsicNames[11] = {"image_width", "image_height", "fx", "fy", "cx", "cy",
                                         "k1",          "k2",           "k3", "p1", "p2"};

const std::vector<std::string> kTopKeys = {"intrinsics",           "range",        "light_position",
                                           "pixel_size",           "cyclic_error", "gradient_coefficients", "phase_offset",
                                           "confidence_threshold", "saturation",   "frequencies"};
// Copied from kIntrinsicNames so that the accepted keys and the slots cannot drift apart.
const std::vector<std::string> kIntrinsicKeys(kIntrinsicNames, kIntrinsicNames + 11);
const std::vector<std::string> kCyclicKeys = {"model", "coefficients"};
const std::vector<std::string> kSaturationKeys = {"level_scale", "limit"};

class Reader {
 public:
  explicit Reader(const std::string& origin) : origin_(origin) {}

  // Never returns, and the checks below depend on that: member, for one, dereferences its iterator
  // right after the call without an else.
  [[noreturn]] void fail(const std::string& what) const { throw ToolError(origin_ + ": " + what); }

  // The result refers into `object` and is valid only as long as that object stays alive and
  // unchanged.
  const json& member(const json& object, const std::string& key, const std::string& path) const {
    const auto it = object.find(key);
    if (it == object.end()) fail("missing '" + path + "'");
    return *it;
  }

  // A finite number beyond the float range comes back as an infinity of its
  // sign: every field's own bounds then refuse it, naming the range allowed.
  float number(const json& value, const std::string& path) const {
    if (!value.is_number()) fail("'" + path + "' must be a number");
    const double v = value.get<double>();
    if (!std::isfinite(v)) fail("'" + path + "' is not a finite number");
    if (std::fabs(v) > std::numeric_limits<float>::max())
      return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
  }

  // Accepts only numbers the parser stored as integers, so 5.0 is refused although its value is
  // whole.
  int16_t int16(const json& value, const std::string& path) const {
    if (!value.is_number_integer()) fail("'" + path + "' must be an integer");
    // Unsigned values above the signed 64-bit range would wrap in get<int64_t>.
    const bool too_large = value.is_number_unsigned() && value.get<uint64_t>() > 32767;
    // 32768 only stands for "out of range" and makes the next line fail. Without it,
    // 18446744073709551615 would turn into -1 and be accepted.
    const int64_t v = too_large ? 32768 : value.get<int64_t>();
    if (v < -32768 || v > 32767) fail("'" + path + "' must lie in -32768..32767");
    return static_cast<int16_t>(v);
  }

  // Every key of `object` must be one of `known`; a near miss names the key
  // it probably means.
  void known_keys(const json& object, const std::vector<std::string>& known, const std::string& prefix) const {
    for (const auto& item : object.items()) {
      const std::string& key = item.key();
      if (std::find(known.begin(), known.end(), key) != known.end()) continue;
      const std::string best = nearest_name(key, known);
      const std::string shown = prefix.empty() ? key : prefix + "." + key;
      if (!best.empty())
        fail("unknown key \"" + shown + "\" \u2014 did you mean \"" + (prefix.empty() ? best : prefix + "." + best) +
             "\"?");
      fail("unknown key \"" + shown + "\"");
    }
  }

  float ranged(const json& value, const std::string& path, double low, double high, const char* unit) const {
    const float v = number(value, path);
    if (!(v >= low && v <= high)) {
      char text[160];
      std::snprintf(text, sizeof text, "'%s' must lie in %g..%g%s%s", path.c_str(), low, high, *unit ? " " : "", unit);
      fail(text);
    }
    return v;
  }

  // The length must be exactly N; nothing is padded or cut. Elements are reported by index, for
  // example 'light_position[1]'.
  template <size_t N>
  std::array<float, N> numbers(const json& value, const std::string& path) const {
    if (!value.is_array() || value.size() != N)
      fail("'" + path + "' must be an array of " + std::to_string(N) + " numbers");
    std::array<float, N> out{};
    for (size_t k = 0; k < N; ++k) out[k] = number(value[k], path + "[" + std::to_string(k) + "]");
    return out;
  }

 private:
  std::string origin_;
};

}  // namespace

Camera camera_from_json(const std::string& text, const std::string& origin, const std::array<float, 11>* given) {
  const Reader r(origin);
  // Whatever the parser's own limits, nothing a camera holds nests deeper
  // than three levels: deep text is refused before any parsing.
  if (json_nesting(text) > kMaxCameraDepth)
    r.fail("nested more than " + std::to_string(kMaxCameraDepth) + " levels deep; not a camera description");
  json doc;
  // Keys seen in each object being parsed, innermost last: a key given twice
  // is an error (the parser itself would keep the last silently).
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == json::parse_event_t::key && !open_objects.empty() && duplicate.empty() &&
        !open_objects.back().insert(parsed.get<std::string>()).second)
      duplicate = parsed.get<std::string>();
    return true;
  };
  try {
    doc = json::parse(text, watch);
  } catch (const json::exception& e) {  // syntax errors, and numbers beyond a double
    r.fail(std::string("malformed JSON: ") + e.what());
  }
  if (!duplicate.empty()) r.fail("key \"" + duplicate + "\" is given twice");
  return camera_from_document(std::move(doc), origin, given);
}

Camera camera_from_document(json doc, const std::string& origin, const std::array<float, 11>* given) {
  const Reader r(origin);
  if (!doc.is_object()) r.fail("the camera description must be a JSON object");
  r.known_keys(doc, kTopKeys, "");

  Camera c;
  if (given) {
    // Checked as if the description held them.
    json replaced = json::object();
    for (size_t k = 0; k < 11; ++k) replaced[kIntrinsicNames[k]] = (*given)[k];
    if (doc.contains("intrinsics") && !doc["intrinsics"].is_object()) r.fail("'intrinsics' must be an object");
    if (doc.contains("intrinsics")) r.known_keys(doc["intrinsics"], kIntrinsicKeys, "intrinsics");
    doc["intrinsics"] = replaced;
  }
  const json& intrinsics = r.member(doc, "intrinsics", "intrinsics");
  if (!intrinsics.is_object()) r.fail("'intrinsics' must be an object");
  r.known_keys(intrinsics, kIntrinsicKeys, "intrinsics");
  for (size_t k = 0; k < 11; ++k) {
    const std::string path = std::string("intrinsics.") + kIntrinsicNames[k];
    // Distortion coefficients default to 0; the size, focal lengths and
    // principal point are required.
    if (k >= 6 && !intrinsics.contains(kIntrinsicNames[k])) continue;
    c.intrinsics[k] = r.number(r.member(intrinsics, kIntrinsicNames[k], path), path);
  }
  for (size_t k = 0; k < 2; ++k) {
    const float v = c.intrinsics[k];
    if (v < 1 || v > 65536 || v != std::floor(v))
      r.fail(std::string("'intrinsics.") + kIntrinsicNames[k] + "' must be a whole number of pixels, 1..65536");
  }
  if (!(c.intrinsics[2] > 0) || !(c.intrinsics[3] > 0)) r.fail("'intrinsics.fx' and 'intrinsics.fy' must be positive");
  // Physical bounds, wide enough for any real lens: focal lengths up to a
  // million pixels, the principal point within ten image sizes of the image,
  // distortion coefficients of magnitude 1000 at most.
  for (size_t k = 2; k < 4; ++k)
    if (c.intrinsics[k] > 1e6f)
      r.fail(std::string("'intrinsics.") + kIntrinsicNames[k] + "' must lie in 0..1e+06 pixels");
  for (size_t k = 4; k < 6; ++k) {
    const double side = c.intrinsics[k - 4];
    if (!(std::fabs(c.intrinsics[k] - 0.5 * side) <= 10 * side))
      r.fail(std::string("'intrinsics.") + kIntrinsicNames[k] + "' lies more than ten image sizes off the image");
  }
  for (size_t k = 6; k < 11; ++k)
    if (!(std::fabs(c.intrinsics[k]) <= 1000))
      r.fail(std::string("'intrinsics.") + kIntrinsicNames[k] + "' must lie in -1000..1000");

  if (doc.contains("frequencies")) {
    // Two or three modulation frequencies, MHz, in the order of the raw
    // frames: each has its own range of one turn, c / 2f.
    const json& list = doc["frequencies"];
    if (!list.is_array() || list.size() < 2 || list.size() > 3)
      r.fail("'frequencies' must list 2 or 3 modulation frequencies in MHz, e.g. [80, 60]");
    for (size_t k = 0; k < list.size(); ++k) {
      const std::string path = "frequencies[" + std::to_string(k) + "]";
      if (!list[k].is_number()) r.fail("'" + path + "' must be a number");
      const double mhz = list[k].get<double>();
      if (!(mhz > 0 && mhz <= 1000)) r.fail("'" + path + "' must lie in 0..1000 MHz");
      c.frequencies.push_back(std::round(mhz * 1e6));
    }
    if (doc.contains("range"))
      r.fail("'range' is not used with 'frequencies': each frequency's range of one turn is c / 2f");
    c.range = static_cast<float>(299792458.0 / (2 * c.frequencies[0]));
  } else {
    c.range = r.number(r.member(doc, "range", "range"), "range");
    if (!(c.range > 0)) r.fail("'range' must be positive");
    if (c.range > 1e5f) r.fail("'range' must lie in 0..1e+05 metres");
  }

  if (doc.contains("light_position")) {
    c.has_light = true;
    c.light_position = r.numbers<3>(doc["light_position"], "light_position");
    for (size_t k = 0; k < 3; ++k)
      if (!(std::fabs(c.light_position[k]) <= 10))
        r.fail("'light_position[" + std::to_string(k) + "]' must lie in -10..10 metres");
    c.pixel_size = r.number(r.member(doc, "pixel_size", "pixel_size"), "pixel_size");
    if (!(c.pixel_size > 0)) r.fail("'pixel_size' must be positive");
  } else if (doc.contains("pixel_size")) {
    c.pixel_size = r.number(doc["pixel_size"], "pixel_size");
  }
  if (!(c.pixel_size >= 0 && c.pixel_size <= 1e-2f)) r.fail("'pixel_size' must lie in 0..0.01 metres");

  if (doc.contains("cyclic_error")) {
    const json& cyclic = doc["cyclic_error"];
    if (!cyclic.is_object()) r.fail("'cyclic_error' must be an object");
    r.known_keys(cyclic, kCyclicKeys, "cyclic_error");
    c.has_cyclic = true;
    const json& model = cyclic.contains("model") ? cyclic["model"] : json("indirect");
    if (model == "indirect") {
      c.cyclic_indirect = true;
    } else if (model == "direct") {
      c.cyclic_indirect = false;
    } else if (model == "4-terms") {
      c.cyclic_four_terms = true;
      c.cyclic_indirect = false;
    } else {
      r.fail("'cyclic_error.model' must be \"indirect\", \"direct\" or \"4-terms\"");
    }
    const json& coefficients = r.member(cyclic, "coefficients", "cyclic_error.coefficients");
    if (c.cyclic_four_terms) {
      const std::array<float, 4> four = r.numbers<4>(coefficients, "cyclic_error.coefficients");
      std::copy(four.begin(), four.end(), c.cyclic.begin());
    } else {
      c.cyclic = r.numbers<24>(coefficients, "cyclic_error.coefficients");
    }
    // Radians of phase: an error beyond a whole turn is no calibration.
    for (size_t k = 0; k < 24; ++k)
      if (!(std::fabs(c.cyclic[k]) <= 6.2831855f))
        r.fail("'cyclic_error.coefficients[" + std::to_string(k) + "]' must lie in -6.28319..6.28319 radians");
  }
  if (doc.contains("phase_offset")) {
    c.phase_offset = r.ranged(doc["phase_offset"], "phase_offset", -3.1415927, 3.1415927, "radians");
  }
  if (doc.contains("gradient_coefficients")) {
    c.has_gradient = true;
    c.gradient = r.numbers<21>(doc["gradient_coefficients"], "gradient_coefficients");
    for (size_t k = 0; k < 21; ++k)
      if (!(std::fabs(c.gradient[k]) <= 1000))
        r.fail("'gradient_coefficients[" + std::to_string(k) + "]' must lie in -1000..1000");
  }
  if (doc.contains("confidence_threshold")) {
    c.confidence_threshold = r.int16(doc["confidence_threshold"], "confidence_threshold");
    // Confidence is never negative: a negative threshold would keep every phase
    // and reads as a mistake.
    if (c.confidence_threshold < 0) r.fail("'confidence_threshold' must lie in 0..32767");
  }
  if (doc.contains("saturation")) {
    const json& sat = doc["saturation"];
    if (!sat.is_object()) r.fail("'saturation' must be an object");
    r.known_keys(sat, kSaturationKeys, "saturation");
    if (sat.contains("level_scale")) c.level_scale = r.int16(sat["level_scale"], "saturation.level_scale");
    if (sat.contains("limit")) c.saturation_limit = r.int16(sat["limit"], "saturation.limit");
  }
  return c;
}

// Kind and size are checked before the file is opened, and the size again while reading, because
// standard input announces no size and a file can grow after the check.
std::string read_bounded_file(const std::string& path, const char* what, size_t limit) {
  const bool standard_input = path == "-";
  const std::string shown = standard_input ? std::string("standard input") : "'" + path + "'";
  // Descriptor 0 serves as standard input. It belongs to the process, so each close below is
  // skipped for it.
  int fd = 0;
  if (!standard_input) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
      throw ToolError(std::string("cannot open ") + what + " '" + path + "': " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
      throw ToolError(std::string(what) + " '" + path + "' is " + file_kind(info.st_mode) + ", not a regular file");
    if (static_cast<uint64_t>(info.st_size) > limit)
      throw ToolError(std::string(what) + " '" + path + "' has " + std::to_string(info.st_size) + " bytes; at most " +
                      std::to_string(limit) + " are accepted");
    // O_NONBLOCK: should the file turn into a FIFO after the check, opening
    // it does not wait for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ToolError(std::string("cannot open ") + what + " '" + path + "': " + std::strerror(errno));
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The message is taken before close, which may change errno.
      const std::string why = std::strerror(errno);
      if (!standard_input) ::close(fd);
      throw ToolError(std::string("cannot read ") + what + " " + shown + ": " + why);
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    // Exactly `limit` bytes are accepted. The text can pass the limit by at most one chunk of
    // 65536 bytes before it is refused.
    if (text.size() > limit) {
      if (!standard_input) ::close(fd);
      throw ToolError(std::string(what) + " " + shown + " is larger than " + std::to_string(limit) + " bytes");
    }
  }
  if (!standard_input) ::close(fd);
  return text;
}

// Expects the st_mode field as stat fills it, since the macros look at its file type bits.
const char* file_kind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Camera read_camera(const std::string& path, const std::array<float, 11>* intrinsics) {
  return camera_from_json(read_bounded_file(path, "camera description", kMaxCameraBytes),
                          path == "-" ? "standard input" : path, intrinsics);
}

namespace {

// The shortest decimal that reads back as the same float; whole numbers as
// integers.
json shortest(float v) {
  // The bound keeps the cast within the range of int64_t, and 640 is written without a fraction.
  // Negative zero is left to the decimal path, because an integer would lose its sign.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15f && !(v == 0 && std::signbit(v)))
    return static_cast<int64_t>(v);
  char text[64];
  // Widening the float 0.1 directly would print 0.10000000149011612. Its shortest text "0.1", read
  // again as a double, prints as 0.1. to_chars writes no terminating zero, so the string is built
  // from both ends.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

}  // namespace

std::string camera_to_json(const Camera& c) {
  json doc;
  json intrinsics = json::object();
  for (size_t k = 0; k < 11; ++k) intrinsics[kIntrinsicNames[k]] = shortest(c.intrinsics[k]);
  doc["intrinsics"] = intrinsics;
  if (c.frequencies.empty()) {
    doc["range"] = shortest(c.range);
  } else {
    json mhz = json::array();
    for (double f : c.frequencies)
      mhz.push_back(f / 1e6 == std::floor(f / 1e6) ? json(static_cast<int64_t>(f / 1e6)) : json(f / 1e6));
    doc["frequencies"] = mhz;
  }
  if (c.has_light) {
    doc["light_position"] = {shortest(c.light_position[0]), shortest(c.light_position[1]),
                             shortest(c.light_position[2])};
    doc["pixel_size"] = shortest(c.pixel_size);
  }
  if (c.has_cyclic) {
    json coefficients = json::array();
    for (size_t k = 0; k < (c.cyclic_four_terms ? 4 : 24); ++k) coefficients.push_back(shortest(c.cyclic[k]));
    const char* model = c.cyclic_four_terms ? "4-terms" : c.cyclic_indirect ? "indirect" : "direct";
    doc["cyclic_error"] = {{"model", model}, {"coefficients", coefficients}};
  }
  if (c.phase_offset != 0) doc["phase_offset"] = shortest(c.phase_offset);
  if (c.has_gradient) {
    json coefficients = json::array();
    for (float v : c.gradient) coefficients.push_back(shortest(v));
    doc["gradient_coefficients"] = coefficients;
  }
  doc["confidence_threshold"] = c.confidence_threshold;
  doc["saturation"] = {{"level_scale", c.level_scale}, {"limit", c.saturation_limit}};
  return doc.dump(2) + "\n";
}

}  // namespace tofkern_cli
