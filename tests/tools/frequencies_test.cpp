// The demo of several frequencies against its ground truth: one frequency
// folds the far wall back, two unwrap it, the flying-pixel filter removes the
// mixed pixels of the binned depth edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "frequencies.h"
#include "output.h"
#include "camera.h"
#include "tool_files.h"

namespace tofkern_cli {
namespace {

using tool_test::PngImage;
using tool_test::read_png;

TEST(FrequencyDemo, UnwrapsTheFarWallAndLosesTheMixedPixels) {
  const tool_test::ScratchFolder scratch;  // its own folder: test runs may go on side by side
  const std::filesystem::path folder = scratch.path();
  DemoOptions options;
  options.output = folder.string();
  options.frames = 2;
  std::FILE* log = std::tmpfile();
  const FrequencyDemoResult r = run_frequency_demo(options, {80e6, 60e6}, log);
  std::fclose(log);
  // A run folder like the single-frequency demo's, listed in its manifest.
  std::ifstream manifest(folder / "tofkern-run.json");
  const nlohmann::json m = nlohmann::json::parse(manifest);
  EXPECT_EQ(m["command"], "demo");
  EXPECT_EQ(m["options"]["frequencies"], nlohmann::json::array({80e6, 60e6}));
  ASSERT_EQ(m["frames"].size(), 1u);
  for (const auto& file : m["frames"][0]["files"])
    EXPECT_EQ(std::filesystem::file_size(folder / file["path"].get<std::string>()), file["bytes"].get<uint64_t>());
  const double n = static_cast<double>(r.plain.pixels);
  EXPECT_NEAR(r.unambiguous_m, 7.4948, 1e-3);
  // Most of the room lies beyond 1.87 m: one frequency alone gets it wrong.
  EXPECT_GT(r.single.wrong / n, 0.5);
  // Unwrapped: wrong only where a binned block mixes two surfaces (the
  // sphere's outline, about 0.05 % of the frame), none once they are marked.
  EXPECT_LT(r.plain.wrong / n, 0.002);
  EXPECT_LT(r.flying.wrong / n, 0.0001);
  EXPECT_GT(r.flying.valid / n, 0.99);
  // Raw samples with noise of 1.5 counts: about half a millimetre.
  EXPECT_LT(r.plain.median_mm, 1.0);
  EXPECT_LT(r.plain.p99_mm, 10.0);
  EXPECT_LE(r.smoothed.p99_mm, r.flying.p99_mm);
}

TEST(FrequencyDemo, ProcessReadsItsRecordingOfSeveralFrequencies) {
  // The demo's recording (two raw frames, a camera naming 80 and 60 MHz)
  // through `process`: its depth is the unwrapped depth of the demo's room.
  const tool_test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.path();
  DemoOptions demo;
  demo.output = (folder / "demo").string();
  demo.frames = 1;
  demo.save_raw = true;
  std::FILE* log = std::tmpfile();
  run_frequency_demo(demo, {80e6, 60e6}, log);
  const Camera camera = read_camera((folder / "demo" / "camera.json").string());
  EXPECT_EQ(camera.frequencies, (std::vector<double>{80e6, 60e6}));
  ProcessOptions process;
  process.raw = (folder / "demo" / "frame.raw").string();
  process.camera = (folder / "demo" / "camera.json").string();
  process.output = (folder / "process").string();
  process.binning = true;
  process.verbosity = 0;
  run_process(process, log);
  std::fclose(log);
  const PngImage depth = read_png((folder / "process" / "depth_mm_0000.png").string());
  const PngImage demo_depth = read_png((folder / "demo" / "depth_mm.png").string());
  ASSERT_EQ(depth.samples.size(), demo_depth.samples.size());
  // The demo smooths and marks flying pixels; the plain unwrapping differs
  // from it only there and by the noise.
  size_t far = 0, close = 0, both = 0;
  for (size_t i = 0; i < depth.samples.size(); ++i) {
    if (depth.samples[i] == 0 || demo_depth.samples[i] == 0) continue;
    ++both;
    far += depth.samples[i] > 5000;
    close += std::abs(int(depth.samples[i]) - int(demo_depth.samples[i])) <= 20;
  }
  EXPECT_GT(both, depth.samples.size() * 98 / 100);
  EXPECT_GT(far, both / 3);  // the back wall, beyond both frequencies' turns
  EXPECT_GT(close, both * 999 / 1000);
}

TEST(FrequencyDemo, CameraFilesNameTheirFrequencies) {
  const std::string lens = R"("intrinsics": {"image_width": 64, "image_height": 48, "fx": 50, "fy": 50, "cx": 32, "cy": 24})";
  EXPECT_EQ(camera_from_json("{" + lens + R"(, "frequencies": [80, 60.5]})", "c").frequencies,
            (std::vector<double>{80e6, 60.5e6}));
  for (const char* bad : {R"(, "frequencies": [80])", R"(, "frequencies": [80, 60, 50, 40])",
                          R"(, "frequencies": [80, -60])", R"(, "frequencies": [80, "60"])",
                          R"(, "frequencies": [80, 60], "range": 7.5)"})
    EXPECT_THROW(camera_from_json("{" + lens + bad + "}", "c"), ToolError) << bad;
  // Written out and read back.
  Camera c = camera_from_json("{" + lens + R"(, "frequencies": [80, 60]})", "c");
  EXPECT_EQ(camera_from_json(camera_to_json(c), "c").frequencies, c.frequencies);
}

TEST(FrequencyDemo, FrequencyListsAreChecked) {
  EXPECT_EQ(parse_frequencies("80,60"), (std::vector<double>{80e6, 60e6}));
  EXPECT_EQ(parse_frequencies("80,60,50.5"), (std::vector<double>{80e6, 60e6, 50.5e6}));
  for (const char* bad : {"80", "80,", "80,60,50,40", "80,x", "-80,60", "", "80,,60"})
    EXPECT_THROW(parse_frequencies(bad), ToolError) << bad;
}

}  // namespace
}  // namespace tofkern_cli
