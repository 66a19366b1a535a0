// The readers of user files (camera descriptions, OpenCV calibration files)
// against hostile input: nesting that would overflow a recursive parser's
// stack, files too large or not files at all, numbers beyond the float range.
// Each is refused with one line naming the file and the fault; the files
// OpenCV writes still pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "calibration.h"
#include "camera.h"
#include "nesting.h"
#include "output.h"
#include "tool_files.h"
#include "tool_process.h"

namespace {

using tofkern_cli::ToolError;
using tool_test::ScratchFolder;

std::string repeat(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t k = 0; k < count; ++k) out += piece;
  return out;
}

// The message of the ToolError `read` throws, or "" when it throws none.
std::string refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

const char kLens[] =
    R"("intrinsics": {"image_width": 640, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240})";

enum class Reader { calibration, camera };

// 50,000 levels overflow OpenCV's recursive parsers on an 8 MiB stack; the
// JSON cases go to 100,000. Some hide their closing brackets where a naive
// count would take them: in strings, keys, tags and comments.
TEST(Readers, DeepNestingIsRefusedBeforeAnyParser) {
  const size_t deep = 50000;
  const struct {
    const char* what;
    Reader reader;
    std::string text;
  } cases[] = {
      {"YAML flow sequences", Reader::calibration,
       "%YAML:1.0\n---\nx: " + repeat("[", deep) + repeat("]", deep) + "\n"},
      {"YAML flow maps", Reader::calibration,
       "%YAML:1.0\n---\nx: " + repeat("{a: ", deep) + "1" + repeat("}", deep) + "\n"},
      {"YAML block sequences on one line", Reader::calibration, "%YAML:1.0\n---\nx: " + repeat("- ", deep) + "1\n"},
      {"YAML block maps on one line", Reader::calibration, "%YAML:1.0\n---\n" + repeat("a:", deep) + " 1\n"},
      {"YAML block maps by indentation", Reader::calibration,
       [] {
         std::string text = "%YAML:1.0\n---\n";
         for (size_t k = 0; k < 300; ++k) text += std::string(k, ' ') + "a:\n";
         return text + std::string(300, ' ') + "b: 1\n";
       }()},
      {"YAML closers in quoted strings", Reader::calibration,
       "%YAML:1.0\n---\nx: " + repeat("[ \"]]\", ", deep) + "1" + repeat("]", deep) + "\n"},
      {"YAML closers in flow keys", Reader::calibration,
       "%YAML:1.0\n---\nx: " + repeat("{a]: ", deep) + "1" + repeat("}", deep) + "\n"},
      {"YAML closers in tags", Reader::calibration, "%YAML:1.0\n---\nx: " + repeat("[ !!a] ", deep) + "1\n"},
      {"YAML closers in comments", Reader::calibration, "%YAML:1.0\n---\nx:\n" + repeat(" [ # ]]\n", deep)},
      {"XML elements", Reader::calibration,
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + repeat("<a>", deep) + repeat("</a>", deep) +
           "\n</opencv_storage>\n"},
      {"XML closers in attributes", Reader::calibration,
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + repeat("<a t=\"</a>\">", deep) + "\n</opencv_storage>\n"},
      {"XML closers in comments", Reader::calibration,
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + repeat("<a><!-- </a> -->", deep) + "\n</opencv_storage>\n"},
      {"OpenCV JSON", Reader::calibration, "{\"a\": " + repeat("[", 2 * deep) + repeat("]", 2 * deep) + "}"},
      {"camera JSON arrays", Reader::camera,
       "{" + std::string(kLens) + ", \"range\": " + repeat("[", 2 * deep) + repeat("]", 2 * deep) + "}"},
      {"camera JSON objects", Reader::camera,
       "{" + std::string(kLens) + ", \"range\": " + repeat("{\"a\": ", 2 * deep) + "1" + repeat("}", 2 * deep) + "}"},
      {"camera JSON closers in strings", Reader::camera,
       "{\"range\": " + repeat("[\"]\\\"]\", ", 2 * deep) + "1" + repeat("]", 2 * deep) + "}"},
  };
  ScratchFolder scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = scratch / "nested";
    tool_test::write_bytes(path, c.text);
    ASSERT_LE(c.text.size(), size_t{1} << 20) << "the case must pass the size bound to reach the depth bound";
    const std::string message = refusal([&] {
      if (c.reader == Reader::calibration) tofkern_cli::read_opencv_calibration(path);
      if (c.reader == Reader::camera) tofkern_cli::read_camera(path);
    });
    EXPECT_EQ(message.rfind(path + ": nested more than ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// The bound must not refuse what OpenCV itself writes: a calibration with a
// long sequence of per-view matrices, negative numbers and comments, in all
// three formats.
TEST(Readers, FilesOpenCvWritesPassTheDepthBound) {
  ScratchFolder scratch;
  for (const char* name : {"calibration.yml", "calibration.xml", "calibration.json"}) {
    SCOPED_TRACE(name);
    const std::string path = scratch / name;
    {
      cv::FileStorage fs(path, cv::FileStorage::WRITE);
      fs << "image_width" << 640 << "image_height" << 480;
      fs << "camera_matrix" << (cv::Mat_<double>(3, 3) << 500.5, 0, 319.5, 0, 501.25, 239.5, 0, 0, 1);
      fs << "distortion_coefficients" << (cv::Mat_<double>(1, 5) << -0.125, 0.0625, -1e-3, 2e-4, -3e-5);
      fs.writeComment("per-view extrinsics, as OpenCV's calibration sample writes them");
      fs << "views"
         << "[";
      for (int k = 0; k < 400; ++k) fs << (cv::Mat_<double>(2, 3) << -k, -0.5, k * 1e-3, -1e-9, 2, -3);
      fs << "]";
    }
    const std::string text = tool_test::read_text(path);
    EXPECT_LT(tofkern_cli::opencv_nesting(text), 64u);
    const std::array<float, 11> intrinsics = tofkern_cli::read_opencv_calibration(path);
    EXPECT_EQ(intrinsics[2], 500.5f);
    EXPECT_EQ(intrinsics[6], -0.125f);
    EXPECT_EQ(intrinsics[8], -3e-5f);  // k3, the fifth of OpenCV's order
  }
}

TEST(Readers, NestingOfJsonIsExact) {
  EXPECT_EQ(tofkern_cli::json_nesting(""), 0u);
  EXPECT_EQ(tofkern_cli::json_nesting("{\"a\": [1, {\"b\": []}]}"), 4u);
  EXPECT_EQ(tofkern_cli::json_nesting("[\"[[[\\\"[[\", [\"]]]]\"]]"), 2u);
}

// Size is bounded before anything is read: devices, FIFOs and files beyond
// 1 MiB (a sparse one of 4 GiB here) are refused by name.
TEST(Readers, FilesTooLargeOrNotFilesAreRefused) {
  ScratchFolder scratch;
  const std::string huge = scratch / "huge";
  tool_test::write_bytes(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{4} << 30), 0);
  const std::string fifo = scratch / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/dev/zero", "is a character device, not a regular file"},
      {fifo, "is a FIFO, not a regular file"},
      {huge, "has 4294967296 bytes; at most 1048576 are accepted"},
      {scratch.path(), "is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(refusal([&] { tofkern_cli::read_camera(c.path); }).find(c.message), std::string::npos);
    EXPECT_NE(refusal([&] { tofkern_cli::read_opencv_calibration(c.path); }).find(c.message), std::string::npos);
  }
}

// A number a double holds but a float does not is out of its field's range,
// and the message says which range, not that the number is not finite.
TEST(Readers, NumbersBeyondTheFloatRangeNameTheRangeAllowed) {
  const std::string lens = kLens;
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {"{" + lens + ", \"range\": 1e308}", "'range' must lie in 0..1e+05 metres"},
      {"{" + lens + ", \"range\": -1e308}", "'range' must be positive"},
      {R"({"intrinsics": {"image_width": 640, "image_height": 480, "fx": 1e300, "fy": 500, "cx": 320, "cy": 240},
           "range": 5})",
       "'intrinsics.fx' must lie in 0..1e+06 pixels"},
      {R"({"intrinsics": {"image_width": 1e300, "image_height": 480, "fx": 500, "fy": 500, "cx": 320, "cy": 240},
           "range": 5})",
       "'intrinsics.image_width' must be a whole number of pixels, 1..65536"},
      {"{" + lens + ", \"range\": 5, \"light_position\": [0, -1e300, 0], \"pixel_size\": 1e-5}",
       "'light_position[1]' must lie in -10..10 metres"},
      {"{" + lens + ", \"range\": 5, \"light_position\": [0, 0, 0], \"pixel_size\": 1e300}",
       "'pixel_size' must lie in 0..0.01 metres"},
      {"{" + lens + ", \"range\": 5, \"gradient_coefficients\": [" + repeat("0, ", 20) + "1e39]}",
       "'gradient_coefficients[20]' must lie in -1000..1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(refusal([&] { tofkern_cli::camera_from_json(c.json, "cam.json"); }), "cam.json: " + c.message);
  }
}

TEST(Readers, CalibrationNumbersBeyondTheFloatRangeNameTheRangeAllowed) {
  ScratchFolder scratch;
  const std::string path = scratch / "calibration.yml";
  {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "image_width" << 640 << "image_height" << 480;
    fs << "camera_matrix" << (cv::Mat_<double>(3, 3) << 1e300, 0, 320, 0, 500, 240, 0, 0, 1);
    fs << "distortion_coefficients" << cv::Mat::zeros(1, 5, CV_64F);
  }
  const std::array<float, 11> intrinsics = tofkern_cli::read_opencv_calibration(path);
  const std::string json = "{\"range\": 5}";
  EXPECT_EQ(refusal([&] { tofkern_cli::camera_from_json(json, "cam.json", &intrinsics); }),
            "cam.json: 'intrinsics.fx' must lie in 0..1e+06 pixels");
}

// The tool itself on every file it reads: a hostile calibration file, camera
// description or earlier run's manifest ends the run with one line, exit
// status 1, never a signal nor a wait.
TEST(Readers, TheToolRefusesHostileFilesInOneLine) {
  ScratchFolder scratch;
  const std::string raw = scratch / "frame.raw", camera = scratch / "camera.json";
  tool_test::write_bytes(raw, std::string(16 * 8 * 8, '\0'));
  tool_test::write_bytes(camera, R"({"intrinsics": {"image_width": 16, "image_height": 8, "fx": 20, "fy": 20, "cx": 8,
                                    "cy": 4}, "range": 7.5})");
  const size_t deep = 50000;
  const struct {
    const char* name;
    std::string contents;
  } files[] = {
      {"deep.yml", "%YAML:1.0\n---\nx: " + repeat("[", deep) + repeat("]", deep) + "\n"},
      {"deep.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + repeat("<a>", deep) + repeat("</a>", deep) +
                       "\n</opencv_storage>\n"},
      {"deep.json", "{\"a\": " + repeat("[", 2 * deep) + repeat("]", 2 * deep) + "}"},
  };
  for (const auto& f : files) tool_test::write_bytes(scratch / f.name, f.contents);
  const std::string resumed = scratch / "resumed";
  std::filesystem::create_directory(resumed);
  tool_test::write_bytes(resumed + "/tofkern-run.json", R"({"format": "tofkern-run", "command": "process", "files": )" +
                                                            repeat("[", 20 * deep) + repeat("]", 20 * deep) + "}");
  const std::string fifo_run = scratch / "fifo_run";
  std::filesystem::create_directory(fifo_run);
  ASSERT_EQ(::mkfifo((fifo_run + "/tofkern-run.json").c_str(), 0600), 0);  // would block a reader
  const std::string out = scratch / "out";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"process", raw, "-c", camera, "--calibration", scratch / "deep.yml", "-o", out},
       scratch / "deep.yml: nested more than 256 levels deep"},
      {{"process", raw, "-c", camera, "--calibration", scratch / "deep.xml", "-o", out},
       scratch / "deep.xml: nested more than 256 levels deep"},
      {{"process", raw, "-c", camera, "--calibration", scratch / "deep.json", "-o", out},
       scratch / "deep.json: nested more than 256 levels deep"},
      {{"process", raw, "-c", scratch / "deep.json", "-o", out},
       scratch / "deep.json: nested more than 64 levels deep"},
      {{"process", raw, "-c", camera, "--calibration", "/dev/zero", "-o", out}, "is a character device"},
      {{"process", raw, "-c", camera, "-o", resumed, "--resume"}, "holds an unreadable tofkern-run.json"},
      {{"process", raw, "-c", camera, "-o", fifo_run, "--resume"}, "holds an unreadable tofkern-run.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 3]);
    const std::string out_path = scratch / ".stdout", err_path = scratch / ".stderr";
    const tool_test::Outcome o = tool_test::wait_tool(tool_test::spawn_tool(c.args, out_path, err_path), out_path,
                                                      err_path, 20);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
