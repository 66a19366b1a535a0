// The tool's road of one frame against the synthetic ground truth, and the
// files and camera descriptions it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "camera.h"
#include "commands.h"
#include "images.h"
#include "output.h"
#include "road.h"
#include "scene.h"
#include "tool_files.h"

namespace {

using namespace tofkern_cli;

struct RoadRun {
  SyntheticFrame frame;
  Buffer<float> corrected, uncorrected;
  CodeCounts codes;
};

RoadRun run_road(double noise, bool binning) {
  SceneSettings settings;
  settings.noise = noise;
  RoadRun r{render_demo_frame(settings), {}, {}, {}};
  const Road road(r.frame.camera, r.frame.width, r.frame.height, binning, 0, Layout::generic,
                  /*measured_phase=*/true);
  FramePlanes planes = road.make_planes();
  std::vector<StageTime> times;
  road.run(reinterpret_cast<const uint8_t*>(r.frame.quads.data()), Layout::generic, planes, &times);
  const uint64_t n = road.pixels();
  r.corrected = std::move(planes.vertices);
  r.uncorrected = Buffer<float>(3 * n);
  road.vertices_of(planes.measured_phase.data(), r.uncorrected.data());
  r.codes = count_codes(planes.phase.data(), n);
  return r;
}

// Without noise, what remains after the corrections is rounding: raw samples
// are whole counts (a spread of 0.29 counts, 0.35 mm of depth at the back
// wall's amplitude near 740 and up to 14 mm at the weakest accepted pixels,
// |I| + |Q| of 160), and a phase count is 0.23 mm. So the median pixel stays
// within 1 mm and the 99th percentile within 5 mm. The cyclic error alone
// (third harmonic 0.017 rad and the rest) is worth 10 mm on the median pixel
// and the 3.6 cm light offset up to 18 mm more: uncorrected depth is far off.
TEST(ToolRoad, NoiseFreeFrameMeetsTheGroundTruthAfterCorrection) {
  const RoadRun r = run_road(0.0, false);
  const uint64_t n = r.frame.width * r.frame.height;
  const ErrorStats with = depth_error(r.corrected.data(), r.frame.true_z.data(), r.uncorrected.data(), n);
  const ErrorStats without = depth_error(r.uncorrected.data(), r.frame.true_z.data(), r.corrected.data(), n);
  EXPECT_GT(with.pixels, n * 95 / 100);
  EXPECT_LT(with.median, 1.0);
  EXPECT_LT(with.p99, 5.0);
  EXPECT_GT(without.median, 5.0);
  EXPECT_GT(without.median, 10 * with.median);
}

// Each raw sample carries noise of 1.5 counts: I and Q get 2 sqrt(2) x 1.5
// against a vector length of 4 A, a phase noise of 1.06 / A rad, that is
// 1.27 / A m of depth. The back wall (A near 740) gives 1.7 mm, so the median
// pixel stays below 2.5 mm; the 99th percentile is ruled by the weak, grazing
// floor pixels and stays below 20 mm. Without corrections the median is at
// least three times worse.
TEST(ToolRoad, DemoErrorWithCorrectionsIsBoundedAndBetterThanWithout) {
  tool_test::ScratchFolder folder;
  DemoOptions options;
  options.output = folder / "demo";
  std::FILE* log = std::tmpfile();
  const DemoResult result = run_demo(options, log);
  std::fclose(log);
  EXPECT_LT(result.corrected.median, 2.5);
  EXPECT_LT(result.corrected.p99, 20.0);
  EXPECT_GT(result.uncorrected.median, 3 * result.corrected.median);
  EXPECT_GT(result.uncorrected.p99, result.corrected.p99);
  // The dark patch is weak, the marker saturates, nothing else is invalid.
  EXPECT_GT(result.codes.weak, 1000u);
  EXPECT_GT(result.codes.saturated, 100u);
  EXPECT_EQ(result.codes.stream_invalid + result.codes.sentinel + result.codes.other, 0u);
  EXPECT_EQ(result.points, result.codes.valid);
}

// 2x2 binning halves the noise of flat surfaces; only the block edges (each
// block takes one phase for four rays) and the sphere's curvature add error.
TEST(ToolRoad, BinnedFrameStaysCloseToTheGroundTruth) {
  const RoadRun r = run_road(1.5, true);
  const uint64_t n = r.frame.width * r.frame.height;
  const ErrorStats with = depth_error(r.corrected.data(), r.frame.true_z.data(), r.uncorrected.data(), n);
  const ErrorStats without = depth_error(r.uncorrected.data(), r.frame.true_z.data(), r.corrected.data(), n);
  EXPECT_LT(with.median, 2.5);
  EXPECT_GT(without.median, 3 * with.median);
  // Blocks are whole: the four pixels of every 2x2 block share their phase code.
  EXPECT_EQ(r.codes.saturated % 4, 0u);
}

TEST(ToolFiles, DemoFilesParseBackAndMatchTheGroundTruth) {
  tool_test::ScratchFolder folder;
  DemoOptions options;
  options.output = folder / "out";
  std::FILE* log = std::tmpfile();
  const DemoResult result = run_demo(options, log);
  std::fclose(log);
  const SyntheticFrame truth = render_demo_frame(SceneSettings{});

  // 16-bit depth in millimetres, most significant byte first: a swapped byte
  // order or a wrong unit is far off the truth.
  const tool_test::PngImage depth = tool_test::read_png(options.output + "/depth_mm.png");
  ASSERT_TRUE(depth.ok);
  EXPECT_EQ(depth.width, 640u);
  EXPECT_EQ(depth.height, 480u);
  EXPECT_EQ(depth.bit_depth, 16);
  EXPECT_EQ(depth.colour_type, PNG_COLOR_TYPE_GRAY);
  std::vector<double> errors;
  uint64_t nonzero = 0;
  for (size_t k = 0; k < depth.samples.size(); ++k) {
    if (depth.samples[k] == 0) continue;
    ++nonzero;
    errors.push_back(std::fabs(depth.samples[k] - truth.true_z[k] * 1000.0));
  }
  std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
  EXPECT_LT(errors[errors.size() / 2], 3.0);
  EXPECT_EQ(nonzero, result.points);

  const tool_test::PngImage colour = tool_test::read_png(options.output + "/depth.png");
  ASSERT_TRUE(colour.ok);
  EXPECT_EQ(colour.colour_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(colour.width * colour.height, 640u * 480u);
  // Invalid pixels are black, valid ones are not.
  for (size_t k = 0; k < depth.samples.size(); k += 97) {
    const bool black = colour.samples[3 * k] == 0 && colour.samples[3 * k + 1] == 0 && colour.samples[3 * k + 2] == 0;
    EXPECT_EQ(black, depth.samples[k] == 0) << "pixel " << k;
  }

  const tool_test::PngImage confidence = tool_test::read_png(options.output + "/confidence.png");
  ASSERT_TRUE(confidence.ok);
  EXPECT_EQ(confidence.colour_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(confidence.bit_depth, 8);

  // The rendering shows the cloud: a good part of it differs from the background.
  const tool_test::PngImage view = tool_test::read_png(options.output + "/points_view.png");
  ASSERT_TRUE(view.ok);
  size_t drawn = 0;
  for (size_t k = 0; k < view.samples.size(); k += 3) drawn += view.samples[k] != 24 || view.samples[k + 2] != 24;
  EXPECT_GT(drawn, view.samples.size() / 3 / 4);

  // The PLY holds exactly the valid points, with the depths of the PNG.
  const tool_test::PlyFile ply = tool_test::read_ply(options.output + "/points.ply");
  ASSERT_TRUE(ply.ok) << ply.header;
  EXPECT_EQ(ply.vertices, result.points);
  size_t v = 0;
  for (size_t k = 0; k < depth.samples.size() && v < ply.vertices; ++k) {
    if (depth.samples[k] == 0) continue;
    EXPECT_NEAR(ply.xyz[3 * v + 2] * 1000.0, depth.samples[k], 0.5001) << "point " << v;
    ++v;
  }
  EXPECT_EQ(v, ply.vertices);
}

TEST(ToolCamera, JsonRoundTripKeepsEveryFloatExactly) {
  Camera c = demo_camera();
  c.has_gradient = true;
  for (size_t k = 0; k < c.gradient.size(); ++k) c.gradient[k] = 1.0f / static_cast<float>(k + 3);
  c.cyclic_indirect = false;
  c.level_scale = 16;
  c.saturation_limit = 4095;
  const Camera back = camera_from_json(camera_to_json(c), "camera.json");
  EXPECT_EQ(std::memcmp(back.intrinsics.data(), c.intrinsics.data(), sizeof c.intrinsics), 0);
  EXPECT_EQ(std::memcmp(back.light_position.data(), c.light_position.data(), sizeof c.light_position), 0);
  EXPECT_EQ(std::memcmp(back.cyclic.data(), c.cyclic.data(), sizeof c.cyclic), 0);
  EXPECT_EQ(std::memcmp(back.gradient.data(), c.gradient.data(), sizeof c.gradient), 0);
  EXPECT_EQ(back.range, c.range);
  EXPECT_EQ(back.pixel_size, c.pixel_size);
  EXPECT_TRUE(back.has_light && back.has_cyclic && back.has_gradient);
  EXPECT_FALSE(back.cyclic_indirect);
  EXPECT_EQ(back.confidence_threshold, c.confidence_threshold);
  EXPECT_EQ(back.level_scale, 16);
  EXPECT_EQ(back.saturation_limit, 4095);
}

TEST(ToolCamera, BadDescriptionsNameTheirProblem) {
  const std::string intrinsics =
      R"("intrinsics": {"image_width": 64, "image_height": 48, "fx": 50, "fy": 50, "cx": 32, "cy": 24})";
  std::string zeros24 = "[0";
  for (int k = 1; k < 24; ++k) zeros24 += ", 0";
  zeros24 += "]";
  const struct {
    std::string json, message;
  } cases[] = {
      {"{" + intrinsics + ", \"range\": 7.5", "malformed JSON"},
      {"[1, 2]", "must be a JSON object"},
      {R"({"range": 7.5})", "missing 'intrinsics'"},
      {"{" + intrinsics + "}", "missing 'range'"},
      {"{" + intrinsics + R"(, "range": "far"})", "'range' must be a number"},
      {"{" + intrinsics + R"(, "range": -1})", "'range' must be positive"},
      {R"({"intrinsics": {"image_width": 64, "image_height": 48, "fx": 50, "cx": 32, "cy": 24}, "range": 7.5})",
       "missing 'intrinsics.fy'"},
      {R"({"intrinsics": {"image_width": 0, "image_height": 48, "fx": 50, "fy": 50, "cx": 32, "cy": 24}, "range": 7.5})",
       "intrinsics.image_width"},
      {"{" + intrinsics + R"(, "range": 7.5, "light_position": [0.03, 0]})", "'light_position' must be an array of 3"},
      {"{" + intrinsics + R"(, "range": 7.5, "light_position": [0.03, 0, 0]})", "missing 'pixel_size'"},
      {"{" + intrinsics + R"(, "range": 7.5, "cyclic_error": {"coefficients": [1, 2, 3]}})",
       "'cyclic_error.coefficients' must be an array of 24"},
      {"{" + intrinsics + R"(, "range": 7.5, "cyclic_error": {"model": "sideways", "coefficients": )" + zeros24 + "}}",
       "'cyclic_error.model' must be"},
      {"{" + intrinsics + R"(, "range": 7.5, "confidence_threshold": 40000})", "'confidence_threshold' must lie in"},
      // beyond what a double or a signed 64-bit integer holds
      {"{" + intrinsics + R"(, "range": 1e999})", "malformed JSON"},
      {"{" + intrinsics + R"(, "range": 7.5, "confidence_threshold": 18446744073709551615})",
       "'confidence_threshold' must lie in"},
  };
  for (const auto& c : cases) {
    try {
      camera_from_json(c.json, "cam.json");
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find("cam.json: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ToolOutput, StagedFilesAppearOnlyOnCommitAndAnAbandonedFrameLeavesNothing) {
  tool_test::ScratchFolder folder;
  {
    RunFolder out;
    out.open(folder / "a/b", "test", Earlier::refuse, {});
    out.stage("one", "one.txt", "one");
    EXPECT_FALSE(std::filesystem::exists(folder / "a/b/one.txt"));
    out.commit_frame(0);
    EXPECT_EQ(tool_test::read_text(folder / "a/b/one.txt"), "one");
    out.stage("two", "two.txt", "two");
    out.abandon();
    // Dropped with a file staged: only the committed frame and the manifest stay.
    out.stage("three", "three.txt", "three");
  }
  const std::vector<std::string> expected = {"a", "a/b", "a/b/one.txt", "a/b/tofkern-run.json"};
  std::vector<std::string> entries = folder.entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);
}

// Pictures made row by row carry the bytes of the whole plane's picture:
// 8- and 16-bit samples (the 16-bit ones swapped as they are written), widths
// of one pixel, odd and whole frames, every filter choice of the levels.
TEST(ToolFiles, RowByRowPngsAreTheBytesOfTheWholePlane) {
  auto written = [](auto write) {
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(write(f));
    std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
  };
  for (const auto& [width, height] : {std::pair<uint64_t, uint64_t>{1, 1}, {7, 3}, {640, 480}}) {
    std::vector<uint16_t> wide(width * height);
    std::vector<uint8_t> narrow(width * height);
    for (uint64_t k = 0; k < wide.size(); ++k) {
      wide[k] = static_cast<uint16_t>(k * 2654435761u >> 7);
      narrow[k] = static_cast<uint8_t>(k % 7 == 0 ? k : k / 640);
    }
    for (int level : {0, 1, 6, 9}) {
      const std::string whole16 = written(
          [&](std::FILE* f) { return write_png_gray16(f, wide.data(), width, height, level); });
      const std::string rows16 = written([&](std::FILE* f) {
        return write_png_gray_rows<uint16_t>(
            f, width, height, [&](uint64_t r, uint16_t* row) { std::copy_n(wide.data() + r * width, width, row); },
            level);
      });
      EXPECT_TRUE(whole16 == rows16) << width << "x" << height << " level " << level;
      const std::string whole8 = written(
          [&](std::FILE* f) { return write_png_gray8(f, narrow.data(), width, height, level); });
      const std::string rows8 = written([&](std::FILE* f) {
        return write_png_gray_rows<uint8_t>(
            f, width, height, [&](uint64_t r, uint8_t* row) { std::copy_n(narrow.data() + r * width, width, row); },
            level);
      });
      EXPECT_TRUE(whole8 == rows8) << width << "x" << height << " level " << level;
      EXPECT_GT(whole16.size(), 8u);
    }
  }
}

}  // namespace
