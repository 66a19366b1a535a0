// The tofkern program itself: demo and process end to end, and every kind of
// bad input giving one error line, a non-zero exit and no files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "road.h"
#include "tofkern.h"
#include "tool_files.h"

namespace {

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs the tool with `args` (no shell), capturing its output.
Outcome run_tool(const std::vector<std::string>& args, const tool_test::ScratchFolder& scratch) {
  const std::string out_path = scratch / ".stdout", err_path = scratch / ".stderr";
  std::vector<std::string> all = {TOFKERN_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = tool_test::read_text(out_path);
  o.err = tool_test::read_text(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return o;
}

// One demo with --save-raw shared by the tests below.
class ToolCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new tool_test::ScratchFolder;
    demo_ = new Outcome(run_tool({"demo", "--save-raw", "-o", *scratch_ / "demo"}, *scratch_));
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete scratch_;
  }
  static std::string demo_file(const std::string& name) { return *scratch_ / ("demo/" + name); }

  static tool_test::ScratchFolder* scratch_;
  static Outcome* demo_;
};
tool_test::ScratchFolder* ToolCli::scratch_ = nullptr;
Outcome* ToolCli::demo_ = nullptr;

TEST_F(ToolCli, DemoPrintsItsSummaryAndWritesItsFiles) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  EXPECT_EQ(demo_->err, "");
  for (const char* line : {"once per camera:", "projection estimate", "per frame (simd path):", "decode to I and Q",
                           "phase and confidence", "cyclic error correction", "parallax correction", "vertices",
                           "weak -32767:", "saturated -32766:", "with corrections      median",
                           "without corrections   median", "99th percentile"})
    EXPECT_NE(demo_->out.find(line), std::string::npos) << line;
  for (const char* name :
       {"depth.png", "depth_mm.png", "confidence.png", "points.ply", "points_view.png", "frame.raw", "camera.json"})
    EXPECT_TRUE(std::filesystem::is_regular_file(demo_file(name))) << name;
  EXPECT_EQ(std::filesystem::file_size(demo_file("frame.raw")), 640u * 480u * 8u);
}

TEST_F(ToolCli, ProcessOnTheSavedFrameGivesTheDemoDepth) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  // Two copies of the frame: every frame of a file is processed alike.
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  tool_test::write_bytes(scratch / "two.raw", raw + raw);
  const Outcome o = run_tool({"process", scratch / "two.raw", "--camera", demo_file("camera.json"), "--layout",
                              "generic", "--width", "640", "--height", "480", "-o", scratch / "out", "--ply"},
                             scratch);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("2 generic frames of 640x480"), std::string::npos) << o.out;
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
    const tool_test::PlyFile ply = tool_test::read_ply(scratch / ("out/points_" + std::string(frame) + ".ply"));
    ASSERT_TRUE(ply.ok) << frame;
    size_t valid = 0;
    for (uint16_t d : depth.samples) valid += d != 0;
    EXPECT_EQ(ply.vertices, valid);
  }
}

// The same frame as an i8iq stream (I and Q in blocks of 8 pixels) takes
// another decoder but must give the same depth.
TEST_F(ToolCli, StreamLayoutOfTheSameFrameGivesTheSameDepth) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  const size_t n = 640 * 480;
  std::vector<uint16_t> quads(4 * n);
  std::memcpy(quads.data(), raw.data(), raw.size());
  std::vector<int16_t> i(n), q(n), stream(2 * n);
  tofkern_quads_to_i_and_q_scalar(quads.data(), i.data(), q.data(), n);
  for (size_t k = 0; k < n; ++k) {
    stream[16 * (k / 8) + k % 8] = i[k];
    stream[16 * (k / 8) + k % 8 + 8] = q[k];
  }
  tool_test::write_bytes(scratch / "frame.i8iq",
                         std::string(reinterpret_cast<const char*>(stream.data()), stream.size() * 2));
  const Outcome o = run_tool({"process", scratch / "frame.i8iq", "-c", demo_file("camera.json"), "-l", "i8iq", "-W",
                              "640", "-H", "480", "-o", scratch / "out"},
                             scratch);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  const tool_test::PngImage generic = tool_test::read_png(demo_file("depth_mm.png"));
  const tool_test::PngImage streamed = tool_test::read_png(scratch / "out/depth_mm_0000.png");
  ASSERT_TRUE(generic.ok && streamed.ok);
  EXPECT_TRUE(generic.samples == streamed.samples);
}

TEST_F(ToolCli, BinningInDemoAndProcessAgree) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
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
  EXPECT_FALSE(binned.samples == plain.samples);
}

TEST_F(ToolCli, EveryBadInputGivesOneErrorLineAndNoFiles) {
  ASSERT_EQ(demo_->exit_code, 0) << demo_->err;
  tool_test::ScratchFolder scratch;
  const std::string raw = tool_test::read_text(demo_file("frame.raw"));
  const std::string camera = demo_file("camera.json");
  tool_test::write_bytes(scratch / "truncated.raw", raw.substr(0, raw.size() - 1));
  tool_test::write_bytes(scratch / "empty.raw", "");
  tool_test::write_bytes(scratch / "frame.raw", raw);
  tool_test::write_bytes(scratch / "malformed.json", "{\"intrinsics\": {");
  tool_test::write_bytes(scratch / "incomplete.json",
                         tool_test::read_text(camera).replace(tool_test::read_text(camera).find("\"range\""), 7,
                                                              "\"rang\""));
  tool_test::write_bytes(scratch / "a-file", "x");
  const std::string out = scratch / "out";
  auto process = [&](const std::string& file, std::vector<std::string> extra) {
    std::vector<std::string> args = {"process", file, "-c", camera, "-W", "640", "-H", "480", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"missing raw file", process(scratch / "nothing.raw", {}), "cannot open raw file"},
      {"truncated raw file", process(scratch / "truncated.raw", {}), "not a whole number of 640x480 generic frames"},
      {"empty raw file", process(scratch / "empty.raw", {}), "is empty"},
      {"wrongly sized frame",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "636", "-H", "480", "-o", out},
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
      {"zero width",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "0", "-H", "480", "-o", out},
       "--width and --height must be at least 1"},
      {"odd size with binning",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "641", "-H", "480", "--binning", "-o", out},
       "--binning needs an even width and height"},
      {"image size unlike the camera",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "320", "-H", "960", "-o", out},
       "does not match --width/--height 320x960"},
      {"output below a file",
       {"process", scratch / "frame.raw", "-c", camera, "-W", "640", "-H", "480", "-o", scratch / "a-file/out"},
       "is not a folder"},
      {"demo output below a file", {"demo", "-o", scratch / "a-file/demo"}, "is not a folder"},
      {"no command", {}, "subcommand"},
  };
  const std::vector<std::string> before = scratch.entries();
  for (const auto& c : cases) {
    const Outcome o = run_tool(c.args, scratch);
    EXPECT_NE(o.exit_code, 0) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(o.err.rfind("tofkern: error: ", 0), 0u) << c.what << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
    EXPECT_EQ(scratch.entries(), before) << c.what;
  }
}

TEST_F(ToolCli, HelpExplainsEveryOption) {
  tool_test::ScratchFolder scratch;
  const Outcome top = run_tool({"--help"}, scratch);
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_NE(top.out.find("demo"), std::string::npos);
  EXPECT_NE(top.out.find("process"), std::string::npos);
  const Outcome process = run_tool({"process", "--help"}, scratch);
  EXPECT_EQ(process.exit_code, 0);
  for (const char* option : {"--camera", "--layout", "--width", "--height", "--output", "--binning", "--ply",
                             "light_position", "cyclic_error", "gradient_coefficients", "confidence_threshold"})
    EXPECT_NE(process.out.find(option), std::string::npos) << option;
  for (const std::string& layout : tofkern_cli::layout_names())
    EXPECT_NE(process.out.find(layout), std::string::npos) << layout;
  const Outcome demo = run_tool({"demo", "--help"}, scratch);
  EXPECT_EQ(demo.exit_code, 0);
  for (const char* option : {"--output", "--binning", "--save-raw", "--seed"})
    EXPECT_NE(demo.out.find(option), std::string::npos) << option;
}

}  // namespace
