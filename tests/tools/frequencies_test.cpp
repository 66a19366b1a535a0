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

namespace tofkern_cli {
namespace {

TEST(FrequencyDemo, UnwrapsTheFarWallAndLosesTheMixedPixels) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tofkern-frequencies-test";
  std::filesystem::remove_all(folder);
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
  std::filesystem::remove_all(folder);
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

TEST(FrequencyDemo, FrequencyListsAreChecked) {
  EXPECT_EQ(parse_frequencies("80,60"), (std::vector<double>{80e6, 60e6}));
  EXPECT_EQ(parse_frequencies("80,60,50.5"), (std::vector<double>{80e6, 60e6, 50.5e6}));
  for (const char* bad : {"80", "80,", "80,60,50,40", "80,x", "-80,60", "", "80,,60"})
    EXPECT_THROW(parse_frequencies(bad), ToolError) << bad;
}

}  // namespace
}  // namespace tofkern_cli
