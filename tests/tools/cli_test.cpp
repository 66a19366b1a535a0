// The tofkern program itself: demo and process end to end, and every kind of
// bad input giving one error line, a non-zero exit and no files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "road.h"
#include "tofkern.h"
#include "tool_files.h"
#include "tool_process.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro under AddressSanitizer, while Clang answers through __has_feature. The Clang
// test sits in a nested #if because a compiler without __has_feature could not parse the call
// within the #elif condition itself. Where neither applies the macro stays undefined, which a
// later #if reads as 0.
#  define TOOL_TEST_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define TOOL_TEST_ASAN 1
#  endif
#endif

namespace {

using tool_test::Outcome;
using tool_test::run_tool;

// One demo with --save-raw shared by the tests below.
class ToolCli : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The folder must exist before the run, which
  // writes into it. Nothing is asserted here: tests that use the demo's files begin by checking
  // its exit code, so a failed demo stops them with its own error text. The files are shared, so
  // tests may read them but must put their own output in a separate scratch folder.
  static void SetUpTestSuite() {
    scratch_ = new tool_test::ScratchFolder;
    demo_ = new Outcome(run_tool({"demo", "--save-raw", "-o", *scratch_ / "demo"}, *scratch_));
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete scratch_;
  }
  static std::string demo_file(const std::string& name) { return *scratch_ / ("demo/" + name); }

  // Static, because GoogleTest builds a new fixture object for each test while the demo run has to
  // outlive them all.
  static tool_test::ScratchFolder* scratch_;
  static Outcome* demo_;
};
tool_test::ScratchFolder* ToolCli::scratch_ = nullptr;
Outcome* ToolCli::demo_ = nullptr;

TEST_F(ToolCli, DemoPrintsItsSummaryAndWritesItsFiles) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  EXPECT_EQ(demo_->err, "");
  // Each label is looked up on its own, so neither the order of the lines nor the measured figures
  // beside them are pinned.
  for (const char* line : {"once per camera:", "projection estimate", "per frame (simd path):", "decode to I and Q",
                           "phase and confidence", "cyclic error correction", "parallax correction", "vertices",
                           "weak -32767:", "saturated -32766:", "with corrections      median",
                           "without corrections   median", "99th percentile"})
    EXPECT_NE(demo_->out.find(line), std::string::npos) << line;
  for (const char* name :
       {"depth.png", "depth_mm.png", "confidence.png", "points.ply", "points_view.png", "frame.raw", "camera.json"})
    EXPECT_TRUE(std::filesystem::is_regular_file(demo_file(name))) << name;
  // Eight bytes per pixel, four 16-bit samples, make 2457600 bytes for the frame. Later tests copy
  // and cut this file on the strength of that size.
  EXPECT_EQ(std::filesystem::file_size(demo_file("frame.raw")), 640u * 480u * 8u);
  // The command to try names the binary that ran, not whatever is on the PATH.
  EXPECT_NE(demo_->out.find(std::string("try: ") + TOFKERN_CLI_PATH + " process "), std::string::npos) << demo_->out;
  // The camera file holds the shortest numbers that read back exactly, and
  // whole numbers as integers.
  const std::string camera = tool_test::read_text(demo_file("camera.json"));
  // The comma is part of the search: a width written as 640.0 would not match.
  EXPECT_NE(camera.find("\"image_width\": 640,"), std::string::npos) << camera;
  EXPECT_NE(camera.find("0.004,"), std::string::npos) << camera;
  EXPECT_EQ(camera.find("0.004000000"), std::string::npos) << camera;
}

TEST_F(ToolCli, ProcessOnTheSavedFrameGivesTheDemoDepth) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  // Two copies of the frame: every frame of a file is processed alike.
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  tool_test::write_bytes(scratch / "two.raw", raw + raw);
  const Outcome o = run_tool({"process", scratch / "two.raw", "--camera", demo_file("camera.json"), "--layout",
                              "generic", "--width", "640", "--height", "480", "-o", scratch / "out", "--ply",
                              "--progress"},
                             scratch);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("2 generic frames of 640x480"), std::string::npos) << o.out;
  // Not a terminal: with --progress one line per 10 % of the frames.
  EXPECT_NE(o.err.find("50%: 1/2 frames, "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("100%: 2/2 frames, "), std::string::npos) << o.err;
  const tool_test::PngImage demo_depth = tool_test::read_png(demo_file("depth_mm.png"));
  ASSERT_TRUE(demo_depth.ok);
  for (const char* frame : {"0000", "0001"}) {
    const tool_test::PngImage depth = tool_test::read_png(scratch / ("out/depth_mm_" + std::string(frame) + ".png"));
    ASSERT_TRUE(depth.ok) << frame;
    EXPECT_EQ(depth.bit_depth, 16);
    EXPECT_TRUE(depth.samples == demo_depth.samples) << frame;
    const tool_test::PngImage confidence = tool_test::read_png(scratch /
                                                               ("out/confidence_" + std::string(frame) + ".png"));
    ASSERT_TRUE(confidence.ok) << frame;
    EXPECT_EQ(confidence.bit_depth, 16);
    // The organised cloud: one point per pixel in pixel order, NaN where the
    // depth is invalid, z in metres matching the depth image.
    const std::string ply = tool_test::read_text(scratch / ("out/points_" + std::string(frame) + ".ply"));
    const std::string end = "end_header\n";
    const size_t body = ply.find(end) + end.size();
    ASSERT_NE(ply.find("element vertex 307200\nproperty float x\nproperty float y\nproperty float z\n"
                       "property float confidence\nend_header\n"),
              std::string::npos);
    ASSERT_EQ(ply.size() - body, 307200u * 16);
    for (size_t k = 0; k < 307200; k += 97) {
      float z, c;
      std::memcpy(&z, ply.data() + body + 16 * k + 8, 4);
      std::memcpy(&c, ply.data() + body + 16 * k + 12, 4);
      EXPECT_EQ(c, static_cast<float>(confidence.samples[k])) << k;
      if (depth.samples[k] == 0)
        EXPECT_TRUE(std::isnan(z)) << k;
      else
        EXPECT_NEAR(z * 1000.0, depth.samples[k], 0.5001) << k;
    }
  }
}

// Frames from standard input give the files the same frames from a file give.
TEST_F(ToolCli, StandardInputGivesTheSameFrames) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  tool_test::write_bytes(scratch / "three.raw", raw + raw + raw);
  // No width, height or layout is given: the size then comes from the camera file, and the layout
  // is the default one.
  const Outcome from_file =
      run_tool({"process", scratch / "three.raw", "-c", demo_file("camera.json"), "-o", scratch / "file"}, scratch);
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  // The last argument names the file fed to the tool's standard input; the raw file argument
  // itself is just "-".
  const Outcome from_stdin = run_tool({"process", "-", "-c", demo_file("camera.json"), "-o", scratch / "stdin"},
                                      scratch, scratch / "three.raw");
  ASSERT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  // One output of each kind, each from a different frame, is compared byte for byte, so the
  // encoding must agree as well as the pixels.
  for (const char* name : {"depth_mm_0000.png", "confidence_0001.png", "codes_0002.png"})
    EXPECT_EQ(tool_test::read_text(scratch / ("stdin/" + std::string(name))),
              tool_test::read_text(scratch / ("file/" + std::string(name))))
        << name;
  const nlohmann::json a = nlohmann::json::parse(tool_test::read_text(scratch / "file/tofkern-run.json"));
  const nlohmann::json b = nlohmann::json::parse(tool_test::read_text(scratch / "stdin/tofkern-run.json"));
  // The count of 3 and the complete flag show that the run from the stream ended on a frame
  // boundary, unlike the cut stream below.
  EXPECT_EQ(b["frames_expected"], 3);
  EXPECT_EQ(b["complete"], true);
  EXPECT_EQ(b["frames"], a["frames"]);
  // The two records name their input differently, but the hash must match because the same bytes
  // were read.
  EXPECT_EQ(b["inputs"][0]["path"], "-");
  EXPECT_EQ(b["inputs"][0]["sha256"], a["inputs"][0]["sha256"]);

  // A stream that ends inside a frame keeps the whole frames before it.
  tool_test::write_bytes(scratch / "cut.raw", raw + raw.substr(0, 1000));
  // The input is one whole frame plus 1000 bytes. Frames count from 0, so the broken one is frame
  // 1. Unlike the bad inputs refused before any work, this failure exits with 1 and still leaves
  // the output of frame 0 behind.
  const Outcome cut = run_tool({"process", "-", "-c", demo_file("camera.json"), "-o", scratch / "cut"}, scratch,
                               scratch / "cut.raw");
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_NE(cut.err.find("standard input ended inside frame 1"), std::string::npos) << cut.err;
  EXPECT_EQ(tool_test::read_text(scratch / "cut/depth_mm_0000.png"),
            tool_test::read_text(scratch / "file/depth_mm_0000.png"));
}

// The same frame as an i8iq stream (I and Q in blocks of 8 pixels) takes
// another decoder but must give the same depth.
TEST_F(ToolCli, StreamLayoutOfTheSameFrameGivesTheSameDepth) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  const size_t n = 640 * 480;
  std::vector<uint16_t> quads(4 * n);
  // The copy fits only because the raw file holds 8 bytes per pixel: 4 * n samples of 2 bytes. A
  // larger file would write past the end of the vector.
  std::memcpy(quads.data(), raw.data(), raw.size());
  std::vector<int16_t> i(n), q(n), stream(2 * n);
  tofkern_quads_to_i_and_q_scalar(quads.data(), i.data(), q.data(), n);
  for (size_t k = 0; k < n; ++k) {
    stream[16 * (k / 8) + k % 8] = i[k];
    stream[16 * (k / 8) + k % 8 + 8] = q[k];
  }
  // The string takes a length in bytes, hence twice the number of 16-bit values: 1228800, half the
  // size of the generic frame.
  tool_test::write_bytes(scratch / "frame.i8iq",
                         std::string(reinterpret_cast<const char*>(stream.data()), stream.size() * 2));
  const Outcome o = run_tool({"process", scratch / "frame.i8iq", "-c", demo_file("camera.json"), "-l", "i8iq", "-W",
                              "640", "-H", "480", "-o", scratch / "out"},
                             scratch);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const tool_test::PngImage generic = tool_test::read_png(demo_file("depth_mm.png"));
  const tool_test::PngImage streamed = tool_test::read_png(scratch / "out/depth_mm_0000.png");
  ASSERT_TRUE(generic.ok && streamed.ok);
  // The samples must be identical, with no tolerance for the different decoder.
  EXPECT_TRUE(generic.samples == streamed.samples);
}

TEST_F(ToolCli, BinningInDemoAndProcessAgree) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  // This second demo run is compared with a frame saved by the first. Neither passes --seed, so
  // the test also needs the default scene to come out the same in every run.
  const Outcome demo = run_tool({"demo", "--binning", "-o", scratch / "demo"}, scratch);
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  const Outcome process = run_tool({"process", demo_file("frame.raw"), "-c", demo_file("camera.json"), "-W", "640",
                                    "-H", "480", "--binning", "-o", scratch / "out"},
                                   scratch);
  ASSERT_EQ(process.exit_code, 0) << process.err;
  const tool_test::PngImage binned = tool_test::read_png(scratch / "demo/depth_mm.png");
  const tool_test::PngImage processed = tool_test::read_png(scratch / "out/depth_mm_0000.png");
  ASSERT_TRUE(binned.ok && processed.ok);
  EXPECT_TRUE(binned.samples == processed.samples);
  const tool_test::PngImage plain = tool_test::read_png(demo_file("depth_mm.png"));
  // Without this check the test would also pass if both commands ignored --binning.
  EXPECT_FALSE(binned.samples == plain.samples);
}

TEST_F(ToolCli, EveryBadInputGivesOneErrorLineAndNoFiles) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  const std::string camera = demo_file("camera.json");
  // One byte short of a frame is the smallest cut, which a check that rounds the size would miss.
  tool_test::write_bytes(scratch / "truncated.raw", raw.substr(0, raw.size() - 1));
  tool_test::write_bytes(scratch / "empty.raw", "");
  tool_test::write_bytes(scratch / "frame.raw", raw);
  tool_test::write_bytes(scratch / "malformed.json", "{\"intrinsics\": {");
  const std::string camera_text = tool_test::read_text(camera);
  // Parses the demo camera afresh for each call, so an edit never carries over into the next file
  // and each one has just the fault its case is about. The ordered type keeps the keys in the
  // order of the original file.
  auto edited = [&](auto edit) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(camera_text);
    edit(doc);
    return doc.dump();
  };
  tool_test::write_bytes(scratch / "incomplete.json", edited([](auto& d) { d.erase("range"); }));
  tool_test::write_bytes(scratch / "typo.json", edited([](auto& d) {
                           d["cyclic_eror"] = d["cyclic_error"];
                           d.erase("cyclic_error");
                         }));
  tool_test::write_bytes(scratch / "typo_inside.json", edited([](auto& d) { d["intrinsics"]["image_widht"] = 640; }));
  tool_test::write_bytes(scratch / "far.json", edited([](auto& d) { d["range"] = 1e7; }));
  tool_test::write_bytes(scratch / "negative.json", edited([](auto& d) { d["confidence_threshold"] = -5; }));
  // The duplicate is spliced into the text, since a parsed object cannot hold a key twice.
  // substr(1) drops the opening brace, which the new prefix supplies.
  tool_test::write_bytes(scratch / "twice.json", "{\"range\": 7.5, " + camera_text.substr(1));
  // Trailing spaces leave the JSON valid, so the size alone can be the reason for refusal. The
  // padding is 1048576 bytes by itself, and the camera text puts the file over the limit.
  tool_test::write_bytes(scratch / "huge.json", camera_text + std::string(1 << 20, ' '));
  // Nothing ever opens this FIFO for writing, so a plain open for reading would block. The tool
  // has to look at the file type first.
  mkfifo((scratch / "fifo").c_str(), 0600);
  std::filesystem::create_directory(scratch / "folder");
  // A frame far larger than the address space the run below may use; the
  // raw file is sparse.
  tool_test::write_bytes(scratch / "big.json", edited([](auto& d) {
                           d["intrinsics"]["image_width"] = 4096;
                           d["intrinsics"]["image_height"] = 4096;
                         }));
  { std::ofstream big(scratch / "big.raw"); }
  // 4096 * 4096 * 8 is 128 MiB, exactly one frame for big.json. The size check therefore passes
  // and the run gets as far as its memory estimate.
  std::filesystem::resize_file(scratch / "big.raw", uint64_t{4096} * 4096 * 8);
  tool_test::write_bytes(scratch / "a-file", "x");
  // The demo camera with another image size.
  auto resized = [&](int width) {
    nlohmann::json doc = nlohmann::json::parse(tool_test::read_text(camera));
    doc["intrinsics"]["image_width"] = width;
    return doc.dump();
  };
  // At 636x480 a frame takes 2442240 bytes, so the demo's 2457600 leave 15360 over and are not a
  // whole number of frames.
  tool_test::write_bytes(scratch / "narrow.json", resized(636));
  // A 641-pixel frame does not fit the raw file either, so the message expected for this camera
  // shows that the binning check is reported ahead of the file size.
  tool_test::write_bytes(scratch / "odd.json", resized(641));
  const std::string out = scratch / "out";
  // Arguments for cases where only the raw file or an added option is at fault; the camera and the
  // size are right. Cases that need another camera or size spell out their arguments in full.
  auto process = [&](const std::string& file, std::vector<std::string> extra) {
    std::vector<std::string> args = {"process", file, "-c", camera, "-W", "640", "-H", "480", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    // A fragment to be found in the error line, not the whole line, so paths and surrounding
    // wording may vary.
    std::string message;
    // Rows that leave this out get 0, which means no limit.
    uint64_t address_space_mib = 0;  // a limit on the run's memory, when set
  } cases[] = {
      {"missing raw file", process(scratch / "nothing.raw", {}), "cannot open raw file"},
      {"truncated raw file", process(scratch / "truncated.raw", {}), "not a whole number of 640x480 generic frames"},
      {"empty raw file", process(scratch / "empty.raw", {}), "is empty"},
      {"wrongly sized frame",
       {"process", scratch / "frame.raw", "-c", scratch / "narrow.json", "-o", out},
       "not a whole number of 636x480 generic frames"},
      {"unknown layout", process(scratch / "frame.raw", {"--layout", "tarn-3.0"}), "unknown layout 'tarn-3.0'"},
      {"malformed JSON",
       {"process", scratch / "frame.raw", "-c", scratch / "malformed.json", "-W", "640", "-H", "480", "-o", out},
       "malformed JSON"},
      {"incomplete JSON",
       {"process", scratch / "frame.raw", "-c", scratch / "incomplete.json", "-W", "640", "-H", "480", "-o", out},
       "missing 'range'"},
      {"missing JSON",
       {"process", scratch / "frame.raw", "-c", scratch / "none.json", "-W", "640", "-H", "480", "-o", out},
       "cannot open camera description"},
      {"misspelt key",
       {"process", scratch / "frame.raw", "-c", scratch / "typo.json", "-o", out},
       "unknown key \"cyclic_eror\" \u2014 did you mean \"cyclic_error\"?"},
      {"misspelt inner key",
       {"process", scratch / "frame.raw", "-c", scratch / "typo_inside.json", "-o", out},
       "unknown key \"intrinsics.image_widht\" \u2014 did you mean \"intrinsics.image_width\"?"},
      {"duplicate key",
       {"process", scratch / "frame.raw", "-c", scratch / "twice.json", "-o", out},
       "key \"range\" is given twice"},
      {"range beyond physics",
       {"process", scratch / "frame.raw", "-c", scratch / "far.json", "-o", out},
       "'range' must lie in"},
      {"negative threshold",
       {"process", scratch / "frame.raw", "-c", scratch / "negative.json", "-o", out},
       "'confidence_threshold' must lie in 0..32767"},
      {"camera over 1 MiB",
       {"process", scratch / "frame.raw", "-c", scratch / "huge.json", "-o", out},
       "at most 1048576 are accepted"},
      {"camera is a FIFO", {"process", scratch / "frame.raw", "-c", scratch / "fifo", "-o", out}, "is a FIFO"},
      {"camera is a folder", {"process", scratch / "frame.raw", "-c", scratch / "folder", "-o", out}, "is a folder"},
      {"camera is a device",
       {"process", scratch / "frame.raw", "-c", "/dev/zero", "-o", out},
       "'/dev/zero' is a character device"},
      {"raw is a FIFO",
       {"process", scratch / "fifo", "-c", camera, "-o", out},
       "raw file '" + scratch / "fifo" + "' is a FIFO"},
      {"raw is a folder", {"process", scratch / "folder", "-c", camera, "-o", out}, "is a folder, not a regular file"},
      {"both from standard input", {"process", "-", "-c", "-", "-o", out}, "cannot both come from standard input"},
      {"resume from standard input",
       {"process", "-", "-c", camera, "-o", out, "--resume"},
       "--resume needs the raw file"},
      {"resume and overwrite",
       {"process", scratch / "frame.raw", "-c", camera, "-o", out, "--resume", "--overwrite"},
       "exclude each other"},
      {"unknown depth kind",
       {"process", scratch / "frame.raw", "-c", camera, "-o", out, "--depth", "slant"},
       "--depth"},
      {"compression level",
       {"process", scratch / "frame.raw", "-c", camera, "-o", out, "--png-compression", "10"},
       "--png-compression"},
      {"zero threads",
       {"process", scratch / "frame.raw", "-c", camera, "-o", out, "--threads", "0"},
       "--threads must be a positive integer"},
      {"more memory than allowed",
       {"process", scratch / "big.raw", "-c", scratch / "big.json", "-o", out},
       "run needs about",
       512},
      {"zero width",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "0", "-o", out},
       "width must be a positive integer"},
      {"negative width",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "-1", "-o", out},
       "width must be a positive integer"},
      {"width with a unit",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "640px", "-o", out},
       "width must be a positive integer"},
      {"huge height",
       {"process", scratch / "frame.raw", "-c", camera, "-H", "18446744073709551617", "-o", out},
       "height must be"},
      {"odd size with binning",
       {"process", scratch / "frame.raw", "-c", scratch / "odd.json", "--binning", "-o", out},
       "--binning needs an even width and height"},
      {"image size unlike the camera",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "320", "-H", "960", "-o", out},
       "does not match --width/--height 320x960"},
      {"output below a file",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "640", "-H", "480", "-o", scratch / "a-file/out"},
       "is not a folder"},
      {"demo output below a file", {"demo", "-o", scratch / "a-file/demo"}, "is not a folder"},
      {"negative seed", {"demo", "--seed", "-1", "-o", scratch / "demo"}, "--seed must be an integer"},
      {"no command", {}, "subcommand"},
  };
  // Taken after all the inputs above are in place; a file created later than this would look like
  // output left by the tool. All cases share the one snapshot, so a case that leaves something
  // behind makes the cases after it fail too, and the first failure is the one to look at.
  const std::vector<std::string> before = scratch.entries();
  for (const auto& c : cases) {
#if TOOL_TEST_ASAN
    // AddressSanitizer's shadow memory alone is larger than any limit on the
    // address space that would show the refusal.
    if (c.address_space_mib) continue;
#endif
    // A steady clock, so that a change of the system time during a run cannot upset the measured
    // duration.
    const auto started = std::chrono::steady_clock::now();
    // Standard input is /dev/null, so a case that reads it gets an immediate end of file. The
    // shift turns MiB into bytes: 512 becomes 536870912, and 0 stays 0.
    const Outcome o = run_tool(c.args, scratch, "/dev/null", c.address_space_mib << 20);
    // None of them waits for anything (a FIFO's writer, say).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
    EXPECT_NE(o.exit_code, 0) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the prefix.
    EXPECT_EQ(o.err.rfind("tofkern: error: ", 0), 0u) << c.what << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    // Exactly one newline: a usage text or a second message after the error would fail here.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
    // Covers the whole scratch folder and not just the output path, so an output folder created
    // before the refusal counts as a failure as well.
    EXPECT_EQ(scratch.entries(), before) << c.what;
  }
}

// One rule for the exit code: 2 for a command line that is wrong in itself
// (with the nearest known name for a mistyped word), 1 for a failure while
// running, whatever part of the tool finds it.
TEST_F(ToolCli, UsageErrorsExitWithTwoAndFailuresWithOne) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const std::string raw = demo_file("frame.raw"), camera = demo_file("camera.json"), out = scratch / "out";
  tool_test::write_bytes(scratch / "malformed.json", "{");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {"mistyped command", {"procss", raw}, 2, "unknown command 'procss'; did you mean 'process'?"},
      {"unknown command", {"xyzzy"}, 2, "unknown command 'xyzzy'"},
      {"mistyped option of the tool", {"--verison"}, 2, "unknown option '--verison'; did you mean '--version'?"},
      {"mistyped option",
       {"process", raw, "-c", camera, "--overwirte", "-o", out},
       2,
       "unknown option '--overwirte' of 'tofkern process'; did you mean '--overwrite'?"},
      {"mistyped option with a value",
       {"process", raw, "-c", camera, "--layuot=generic", "-o", out},
       2,
       "did you mean '--layout'?"},
      {"mistyped demo option", {"demo", "--sed", "3", "-o", out}, 2, "did you mean '--seed'?"},
      {"missing camera", {"process", raw, "-o", out}, 2, "--camera is required"},
      {"unknown layout", {"process", raw, "-c", camera, "-l", "tarn-3.0", "-o", out}, 2, "unknown layout 'tarn-3.0'"},
      {"mistyped layout",
       {"process", raw, "-c", camera, "-l", "genric", "-o", out},
       2,
       "unknown layout 'genric'; did you mean 'generic'?"},
      {"resume and overwrite",
       {"process", raw, "-c", camera, "-o", out, "--resume", "--overwrite"},
       2,
       "exclude each other"},
      {"both from standard input", {"process", "-", "-c", "-", "-o", out}, 2, "cannot both come from standard input"},
      {"binning of phase",
       {"process", raw, "-c", camera, "-l", "i8cp", "--binning", "-o", out},
       2,
       "--binning needs I"},
      {"width of letters", {"process", raw, "-c", camera, "-W", "wide", "-o", out}, 2, "width must be a positive"},
      {"negative seed", {"demo", "--seed", "-1", "-o", out}, 2, "--seed must be an integer"},
      {"one frequency", {"demo", "--frequencies", "80", "-o", out}, 2, "give 2 or 3 frequencies"},
      {"missing raw file", {"process", scratch / "none.raw", "-c", camera, "-o", out}, 1, "cannot open raw file"},
      {"malformed camera", {"process", raw, "-c", scratch / "malformed.json", "-o", out}, 1, "malformed JSON"},
      {"width unlike the camera",
       {"process", raw, "-c", camera, "-W", "1", "-o", out},
       1,
       "intrinsics image size 640x480 does not match --width 1\n"},
      {"height unlike the camera",
       {"process", raw, "-c", camera, "-H", "2", "-o", out},
       1,
       "intrinsics image size 640x480 does not match --height 2\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_tool(c.args, scratch);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.what << ": " << o.err;
    EXPECT_EQ(o.err.rfind("tofkern: error: ", 0), 0u) << c.what << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

// demo takes -q like process: nothing on standard output, the same files.
TEST_F(ToolCli, QuietDemoPrintsNothing) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const Outcome o = run_tool({"demo", "-q", "--save-raw", "-o", scratch / "demo"}, scratch);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  for (const char* name : {"depth_mm.png", "points.ply", "frame.raw", "tofkern-run.json"})
    EXPECT_EQ(tool_test::read_text(scratch / ("demo/" + std::string(name))), tool_test::read_text(demo_file(name)))
        << name;
}

TEST_F(ToolCli, VersionIsTheHeaders) {
  tool_test::ScratchFolder scratch;
  const Outcome o = run_tool({"--version"}, scratch);
  EXPECT_EQ(o.exit_code, 0);
  // The header's macros are compiled into this test while the number printed comes from the tool,
  // so a binary built against another header shows up. The comparison is exact: nothing but the
  // number and a newline may be printed.
  EXPECT_EQ(o.out, std::to_string(TOFKERN_VERSION_MAJOR) + "." + std::to_string(TOFKERN_VERSION_MINOR) + "." +
                       std::to_string(TOFKERN_VERSION_PATCH) + "\n");
}

TEST_F(ToolCli, HelpExplainsEveryOption) {
  tool_test::ScratchFolder scratch;
  const Outcome top = run_tool({"--help"}, scratch);
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_NE(top.out.find("demo"), std::string::npos);
  EXPECT_NE(top.out.find("process"), std::string::npos);
  const Outcome process = run_tool({"process", "--help"}, scratch);
  EXPECT_EQ(process.exit_code, 0);
  for (const char* option : {"--camera",
                             "--layout",
                             "--width",
                             "--height",
                             "--output",
                             "--binning",
                             "--ply",
                             "--pcd",
                             "--npy",
                             "--tiff",
                             "--preview",
                             "--depth",
                             "--calibration",
                             "--threads",
                             "--resume",
                             "--overwrite",
                             "--png-compression",
                             "--quiet",
                             "--verbose",
                             "--progress",
                             "light_position",
                             "cyclic_error",
                             "gradient_coefficients",
                             "confidence_threshold"})
    EXPECT_NE(process.out.find(option), std::string::npos) << option;
  for (const std::string& layout : tofkern_cli::layout_names())
    EXPECT_NE(process.out.find(layout), std::string::npos) << layout;
  // Its summary, the text before the usage line, names every output.
  const std::string summary = process.out.substr(0, process.out.find("Usage:"));
  for (const char* output : {"depth PNG", "confidence PNG", "code", "PLY", "PCD", ".npy", "TIFF", "--preview",
                             "camera.json", "Open3D", "ROS", "tofkern-run.json"})
    EXPECT_NE(summary.find(output), std::string::npos) << output;
  const Outcome demo = run_tool({"demo", "--help"}, scratch);
  EXPECT_EQ(demo.exit_code, 0);
  for (const char* option : {"--output", "--binning", "--save-raw", "--seed", "--quiet"})
    EXPECT_NE(demo.out.find(option), std::string::npos) << option;
  // Whole numbers show as INT.
  for (const auto& [help, option] : {std::pair{&process.out, "--width"},
                                     {&process.out, "--height"},
                                     {&process.out, "--threads"},
                                     {&process.out, "--png-compression"},
                                     {&demo.out, "--seed"},
                                     {&demo.out, "--frames"}}) {
    const size_t at = help->find(std::string(option) + " ");
    ASSERT_NE(at, std::string::npos) << option;
    EXPECT_EQ(help->compare(at + std::strlen(option) + 1, 3, "INT"), 0) << help->substr(at, 40);
  }
}

}  // namespace
