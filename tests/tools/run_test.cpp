// The run folder: frames kept as they finish, the run manifest, signals in
// the middle of a run or a demo, one run per folder and one at a time, and
// an earlier run kept until its replacement is whole.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "sha256.h"
#include "tool_files.h"
#include "tool_process.h"

namespace {

using tool_test::Outcome;
using tool_test::run_tool;
using tool_test::ScratchFolder;

TEST(ToolSha256, KnownDigests) {
  const struct {
    std::string message, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the padding just fits, spills, or takes a whole block
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tofkern_cli::sha256_hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
    // The same bytes in uneven pieces.
    tofkern_cli::Sha256 pieces;
    for (size_t at = 0, step = 1; at < c.message.size(); at += step, step = step * 3 % 97 + 1)
      pieces.update(c.message.data() + at, std::min(step, c.message.size() - at));
    EXPECT_EQ(pieces.hex(), c.digest) << c.message.size();
  }
}

// One demo frame with its camera, and a raw file of several copies of it.
class ToolRun : public ::testing::Test {
 protected:
  static constexpr int kFrames = 12;
  static void SetUpTestSuite() {
    scratch_ = new ScratchFolder;
    const Outcome demo = run_tool({"demo", "--save-raw", "-o", *scratch_ / "demo"}, *scratch_);
    ASSERT_EQ(demo.exit_code, 0) << demo.err;
    const std::string frame = tool_test::read_text(*scratch_ / "demo/frame.raw");
    std::string raw;
    for (int k = 0; k < kFrames; ++k) raw += frame;
    tool_test::write_bytes(*scratch_ / "many.raw", raw);
    const Outcome reference = run_tool(process_args(*scratch_ / "reference"), *scratch_);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
  }
  static void TearDownTestSuite() { delete scratch_; }

  // The run of the raw file into `out` with the outputs of `extra`.
  static std::vector<std::string> run_args(const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"process", *scratch_ / "many.raw", "-c", *scratch_ / "demo/camera.json", "-o", out,
                                     "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The runs most tests compare: PNGs and a PLY per frame.
  static std::vector<std::string> process_args(const std::string& out, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--ply");
    return run_args(out, extra);
  }

  // Every file of a folder with its contents.
  static std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      files[e.path().filename().string()] = tool_test::read_text(e.path().string());
    return files;
  }
  // The same without the hidden files (temporary files, a lock).
  static std::map<std::string, std::string> visible(const std::string& folder) {
    auto files = contents(folder);
    for (auto it = files.begin(); it != files.end();) it = it->first[0] == '.' ? files.erase(it) : std::next(it);
    return files;
  }
  static bool has_temporary(const std::string& folder) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().rfind(".tofkern-partial-", 0) == 0) return true;
    return false;
  }

  static ScratchFolder* scratch_;
};
ScratchFolder* ToolRun::scratch_ = nullptr;

// The manifest lists every file of the run with its size and digest, and
// nothing else is in the folder.
TEST_F(ToolRun, ManifestListsEveryFileWithItsDigest) {
  for (const std::string folder : {*scratch_ / "reference", *scratch_ / "demo"}) {
    const auto files = contents(folder);
    ASSERT_TRUE(files.count("tofkern-run.json")) << folder;
    const nlohmann::json m = nlohmann::json::parse(files.at("tofkern-run.json"));
    EXPECT_EQ(m["format"], "tofkern-run");
    EXPECT_EQ(m["format_version"], 1);
    EXPECT_EQ(m["complete"], true);
    EXPECT_EQ(m["width"], 640);
    EXPECT_EQ(m["height"], 480);
    EXPECT_EQ(m["frames_done"], m["frames_expected"]);
    EXPECT_EQ(m["frames"].size(), m["frames_done"].get<size_t>());
    EXPECT_TRUE(m["camera"].contains("intrinsics"));
    EXPECT_TRUE(m["options"].contains("binning"));
    std::map<std::string, int> roles;
    size_t listed = 1;  // the manifest itself
    auto check = [&](const nlohmann::json& f) {
      const std::string path = f["path"];
      ASSERT_TRUE(files.count(path)) << path;
      EXPECT_EQ(f["bytes"], files.at(path).size()) << path;
      EXPECT_EQ(f["sha256"], tofkern_cli::sha256_hex(files.at(path).data(), files.at(path).size())) << path;
      ++roles[f["role"]];
      ++listed;
    };
    for (const auto& f : m["files"]) check(f);
    for (size_t k = 0; k < m["frames"].size(); ++k) {
      EXPECT_EQ(m["frames"][k]["index"], k);
      for (const auto& f : m["frames"][k]["files"]) check(f);
    }
    EXPECT_EQ(listed, files.size()) << folder;
    for (const char* role : {"depth_mm", "confidence", "codes", "points_ply"})
      EXPECT_EQ(roles[role], m["frames"].size()) << folder << " " << role;
    if (m["command"] == "demo") {
      EXPECT_EQ(roles["raw"], 1);
      EXPECT_EQ(roles["camera"], 1);
    } else {
      EXPECT_EQ(m["command"], "process");
      EXPECT_EQ(m["frames_expected"], kFrames);
      ASSERT_EQ(m["inputs"].size(), 2u);
      const std::string raw = tool_test::read_text(*scratch_ / "many.raw");
      EXPECT_EQ(m["inputs"][0]["bytes"], raw.size());
      EXPECT_EQ(m["inputs"][0]["sha256"], tofkern_cli::sha256_hex(raw.data(), raw.size()));
    }
  }
}

// SIGINT, SIGTERM and SIGKILL in the middle of a run: the files under final
// names are those of an uninterrupted run, and --resume completes the same
// set. Each signal goes once a chosen frame is on disk (so it lands between
// frames whatever the machine's speed and load), the last two while the tool
// is still starting.
TEST_F(ToolRun, InterruptedRunsKeepWholeFramesAndResumeIdentically) {
  const auto reference = contents(*scratch_ / "reference");
  std::mt19937 random(7);
  const struct {
    int sig;
    bool after_a_frame;
  } cases[] = {{SIGINT, true},  {SIGTERM, true}, {SIGKILL, true}, {SIGINT, true},
               {SIGTERM, true}, {SIGKILL, true}, {SIGINT, false}, {SIGKILL, false}};
  int stopped_midway = 0, stopped_by_tool = 0;
  for (const auto& c : cases) {
    const int sig = c.sig;
    ScratchFolder scratch;
    const std::string out = scratch / "out";
    // Two workers: each reads its next frame as it starts one, so a signal
    // finds at most two frames in flight (with a worker per core on a large
    // machine every frame of this short input is read before the first ends).
    const pid_t pid = tool_test::spawn_tool(process_args(out, {"--threads", "2"}), scratch / ".stdout",
                                            scratch / ".stderr");
    if (c.after_a_frame) {
      char name[32];
      std::snprintf(name, sizeof name, "/depth_mm_%04d.png",
                    std::uniform_int_distribution<int>(0, kFrames - 4)(random));
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!std::filesystem::exists(out + name) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    }
    kill(pid, sig);
    const Outcome o = tool_test::wait_tool(pid, scratch / ".stdout", scratch / ".stderr");
    if (o.exit_code == 0 || o.signal == sig) {
      // finished before the signal came, or the signal came before the tool
      // could take it (while it was still starting)
    } else {
      EXPECT_EQ(o.exit_code, 128 + sig) << o.err;
      stopped_by_tool += o.exit_code == 128 + sig;
      EXPECT_TRUE(o.err.find("rerun with --resume") != std::string::npos ||
                  o.err == "tofkern: stopped before the first frame\n")
          << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    if (!std::filesystem::exists(out)) continue;  // killed before the folder was made
    const auto partial = contents(out);
    bool midway = false;
    for (const auto& [name, bytes] : partial) {
      if (name.rfind(".tofkern-partial-", 0) == 0 || name == ".tofkern-lock") {
        EXPECT_EQ(sig, SIGKILL) << name;  // only a killed run leaves temporary files and its lock
        continue;
      }
      if (name == "tofkern-run.json") {
        midway = nlohmann::json::parse(bytes)["complete"] == false;
        continue;
      }
      ASSERT_TRUE(reference.count(name)) << name;
      EXPECT_TRUE(bytes == reference.at(name)) << name;
    }
    stopped_midway += midway;
    const Outcome resumed = run_tool(process_args(out, {"--resume"}), scratch);
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_FALSE(has_temporary(out));
    EXPECT_TRUE(contents(out) == reference) << "signal " << sig;
  }
  EXPECT_GT(stopped_midway, 0);   // at least one signal landed in the middle of the run
  EXPECT_GT(stopped_by_tool, 0);  // and SIGINT or SIGTERM stopped it with 130 or 143
}

// Without a point cloud a run keeps the depth along the axis alone, not the
// vertices: its files are those of a run that writes the clouds too.
TEST_F(ToolRun, DepthAloneGivesTheFilesOfARunWithVertices) {
  ScratchFolder scratch;
  auto run = [&](const std::string& out, const std::vector<std::string>& extra) {
    const Outcome o = run_tool(run_args(out, extra), scratch);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return contents(out);
  };
  for (const std::vector<std::string>& outputs : {std::vector<std::string>{}, {"--npy", "--tiff"}}) {
    std::vector<std::string> with_clouds = outputs;
    with_clouds.insert(with_clouds.end(), {"--ply", "--pcd"});
    const auto alone = run(scratch / ("alone" + std::to_string(outputs.size())), outputs);
    const auto clouds = run(scratch / ("clouds" + std::to_string(outputs.size())), with_clouds);
    size_t compared = 0;
    for (const auto& [name, bytes] : alone) {
      if (name == "tofkern-run.json") continue;  // it names the options
      ASSERT_TRUE(clouds.count(name)) << name;
      EXPECT_TRUE(bytes == clouds.at(name)) << name;
      ++compared;
    }
    EXPECT_EQ(compared, 3 + kFrames * (3 + outputs.size()));  // the camera files, then each frame's
  }
}

TEST_F(ToolRun, TemporaryFilesOfAKilledRunGoWithTheNextRun) {
  ScratchFolder scratch;
  const std::string out = scratch / "out";
  std::filesystem::create_directory(out);
  tool_test::write_bytes(out + "/.tofkern-partial-depth_mm_0003.png", "half a file");
  const Outcome o = run_tool(process_args(out), scratch);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(contents(out) == contents(*scratch_ / "reference"));
}

// A folder holding another run is refused unless --resume or --overwrite.
TEST_F(ToolRun, OneRunPerFolder) {
  ScratchFolder scratch;
  const std::string out = scratch / "out";
  ASSERT_EQ(run_tool(process_args(out), scratch).exit_code, 0);
  const auto before = contents(out);
  tool_test::write_bytes(scratch / "one.raw", tool_test::read_text(*scratch_ / "demo/frame.raw"));
  const std::vector<std::string> one = {"process", scratch / "one.raw", "-c", *scratch_ / "demo/camera.json", "-o", out,
                                        "-q"};
  const Outcome refused = run_tool(one, scratch);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("--resume"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--overwrite"), std::string::npos) << refused.err;
  EXPECT_TRUE(contents(out) == before);

  // --resume with another input is refused too.
  std::vector<std::string> resume_other = one;
  resume_other.push_back("--resume");
  const Outcome other = run_tool(resume_other, scratch);
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("differs from the earlier run"), std::string::npos) << other.err;
  EXPECT_TRUE(contents(out) == before);

  // --resume of a finished run changes nothing.
  ASSERT_EQ(run_tool(process_args(out, {"--resume"}), scratch).exit_code, 0);
  EXPECT_TRUE(contents(out) == before);

  // --overwrite leaves the new run's files only.
  std::vector<std::string> overwrite = one;
  overwrite.push_back("--overwrite");
  ASSERT_EQ(run_tool(overwrite, scratch).exit_code, 0);
  const auto after = contents(out);
  EXPECT_EQ(after.size(), 7u);  // depth, confidence, codes, the three camera files and the manifest
  EXPECT_TRUE(after.count("depth_mm_0000.png") && !after.count("depth_mm_0001.png") && !after.count("points_0000.ply"));

  // --overwrite never removes an input: here the demo's own frame and camera.
  ScratchFolder copy;
  std::filesystem::copy(*scratch_ / "demo", copy / "demo");
  const auto demo_before = contents(copy / "demo");
  const Outcome onto_input = run_tool({"process", copy / "demo/frame.raw", "-c", copy / "demo/camera.json", "-o",
                                       copy / "demo", "--overwrite"},
                                      copy);
  EXPECT_EQ(onto_input.exit_code, 1);
  EXPECT_NE(onto_input.err.find("--overwrite would remove the input"), std::string::npos) << onto_input.err;
  EXPECT_TRUE(contents(copy / "demo") == demo_before);

  // Results without a manifest (an older tool's) count as another run.
  ScratchFolder old;
  std::filesystem::create_directory(old / "out");
  tool_test::write_bytes(old / "out/depth_mm_0000.png", "old");
  std::vector<std::string> into_old = one;
  into_old[5] = old / "out";
  EXPECT_EQ(run_tool(into_old, old).exit_code, 1);
  EXPECT_EQ(tool_test::read_text(old / "out/depth_mm_0000.png"), "old");
}

// A demo over an earlier demo, stopped or killed at any moment: the earlier
// demo's files stay until the new demo is whole. SIGINT and SIGTERM leave the
// one demo or the other; SIGKILL may leave some files of each, but never an
// earlier file missing before the new demo is complete. The next demo
// always ends whole.
TEST_F(ToolRun, DemoOverAnEarlierDemoKeepsItUntilTheNewOneIsWhole) {
  ScratchFolder scratch;
  const auto earlier = visible(*scratch_ / "demo");  // seed 1, with the raw frame and camera
  const std::vector<std::string> demo = {"demo", "--seed", "9", "-o", scratch / "d"};
  std::vector<std::string> into_reference = demo;
  into_reference.back() = scratch / "reference";
  ASSERT_EQ(run_tool(into_reference, scratch).exit_code, 0);
  const auto replacement = visible(scratch / "reference");
  ASSERT_NE(earlier, replacement);
  int stopped_midway = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGKILL})
    for (const int delay_ms : {20, 120}) {
      std::filesystem::remove_all(scratch / "d");
      std::filesystem::copy(*scratch_ / "demo", scratch / "d");
      const pid_t pid = tool_test::spawn_tool(demo, scratch / ".stdout", scratch / ".stderr");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      kill(pid, sig);
      const Outcome o = tool_test::wait_tool(pid, scratch / ".stdout", scratch / ".stderr");
      const std::string what = "signal " + std::to_string(sig) + " after " + std::to_string(delay_ms) + " ms";
      const auto after = visible(scratch / "d");
      if (o.exit_code != 0) {
        ++stopped_midway;
        if (sig != SIGKILL) {
          EXPECT_TRUE(o.exit_code == 128 + sig || o.signal == sig) << what << ": " << o.err;
          EXPECT_TRUE(after == earlier) << what;
        }
      }
      if (after != replacement) {
        for (const auto& [name, bytes] : earlier) {
          ASSERT_TRUE(after.count(name)) << what << ": " << name << " is gone";
          EXPECT_TRUE(after.at(name) == bytes || (replacement.count(name) && after.at(name) == replacement.at(name)))
              << what << ": " << name;
        }
      }
      if (o.exit_code == 0) {
        EXPECT_TRUE(contents(scratch / "d") == replacement) << what;
        continue;
      }
      ASSERT_EQ(run_tool(demo, scratch).exit_code, 0) << what;
      EXPECT_TRUE(contents(scratch / "d") == replacement) << what;
    }
  EXPECT_GT(stopped_midway, 0);
}

// --overwrite settles everything that can refuse the run before the earlier
// run loses a file: a raw file whose name is not UTF-8 runs (its name kept
// byte for byte in the manifest), and an input that gives no frame leaves
// the earlier run as it was.
TEST_F(ToolRun, OverwriteKeepsTheEarlierRunUntilTheNewOneCanStart) {
  ScratchFolder scratch;
  const std::string out = scratch / "out";
  ASSERT_EQ(run_tool(process_args(out), scratch).exit_code, 0);
  const auto earlier = contents(out);
  const std::string frame = tool_test::read_text(*scratch_ / "demo/frame.raw");
  const std::string odd_name = scratch / "frame-\xff\xfe-\xc3(.raw";
  tool_test::write_bytes(odd_name, frame);
  tool_test::write_bytes(scratch / "empty", "");
  tool_test::write_bytes(scratch / "half", frame.substr(0, frame.size() / 2));
  const std::string camera = *scratch_ / "demo/camera.json";
  const struct {
    const char* what;
    std::string raw, input;
    int exit_code;
    std::string message;
  } cases[] = {
      {"raw name not UTF-8", odd_name, "/dev/null", 0, ""},
      {"empty standard input", "-", scratch / "empty", 1, "standard input held no frame"},
      {"standard input ending inside the first frame", "-", scratch / "half", 1, "ended inside frame 0"},
  };
  for (const auto& c : cases) {
    if (contents(out) != earlier) {
      std::filesystem::remove_all(out);
      std::filesystem::create_directory(out);
      for (const auto& [name, bytes] : earlier) tool_test::write_bytes(out + "/" + name, bytes);
    }
    const Outcome o = run_tool({"process", c.raw, "-c", camera, "-o", out, "-q", "--overwrite"}, scratch, c.input);
    EXPECT_EQ(o.exit_code, c.exit_code) << c.what << ": " << o.err;
    if (c.exit_code != 0) {
      EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << ": " << o.err;
      EXPECT_TRUE(contents(out) == earlier) << c.what;
      continue;
    }
    // The new run's files alone: one frame's three PNGs, the camera files.
    const auto after = contents(out);
    EXPECT_EQ(after.size(), 7u) << c.what;
    const nlohmann::json m = nlohmann::json::parse(after.at("tofkern-run.json"));
    EXPECT_FALSE(m.contains("superseded")) << c.what;
    const std::string hex = m["inputs"][0].value("path_hex", "");
    std::string name;
    for (size_t k = 0; k + 1 < hex.size(); k += 2) name += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    EXPECT_EQ(name, std::filesystem::canonical(c.raw).string()) << c.what;
    EXPECT_NE(m["inputs"][0]["path"].get<std::string>().find("frame-\xef\xbf\xbd\xef\xbf\xbd-\xef\xbf\xbd(.raw"),
              std::string::npos)
        << m["inputs"][0]["path"];
  }
}

// An overwrite stopped in the middle: the earlier run's files it has not
// replaced yet are all there, listed as superseded in the manifest, and the
// run that completes it (--resume) removes them.
TEST_F(ToolRun, AnOverwriteStoppedMidwayKeepsTheEarlierFilesItHasNotReplaced) {
  ScratchFolder scratch;
  const std::string out = scratch / "out";
  ASSERT_EQ(run_tool(process_args(out), scratch).exit_code, 0);  // with point clouds
  const auto earlier = contents(out);
  const std::vector<std::string> npy = run_args(out, {"--npy", "--threads", "1"});
  ASSERT_EQ(run_tool(run_args(scratch / "npy", {"--npy"}), scratch).exit_code, 0);
  const auto replacement = contents(scratch / "npy");

  std::vector<std::string> overwrite = npy;
  overwrite.push_back("--overwrite");
  const pid_t pid = tool_test::spawn_tool(overwrite, scratch / ".stdout", scratch / ".stderr");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(out + "/depth_0002.npy") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGINT);
  const Outcome stopped = tool_test::wait_tool(pid, scratch / ".stdout", scratch / ".stderr");
  ASSERT_EQ(stopped.exit_code, 128 + SIGINT) << stopped.err;
  const auto midway = visible(out);
  const nlohmann::json m = nlohmann::json::parse(midway.at("tofkern-run.json"));
  ASSERT_EQ(m["complete"], false);
  std::set<std::string> superseded;
  for (const auto& name : m.value("superseded", nlohmann::json::array())) superseded.insert(name.get<std::string>());
  for (const auto& [name, bytes] : earlier) {
    if (name == "tofkern-run.json") continue;
    ASSERT_TRUE(midway.count(name)) << name << " is gone";
    // A file of both runs is the new one once replaced (here the same bytes).
    EXPECT_TRUE(midway.at(name) == bytes || (replacement.count(name) && midway.at(name) == replacement.at(name)))
        << name;
  }
  for (const std::string& name : superseded) EXPECT_TRUE(earlier.count(name) && midway.count(name)) << name;
  for (int f = 0; f < kFrames; ++f) {  // every point cloud, none of which the new run writes
    char name[32];
    std::snprintf(name, sizeof name, "points_%04d.ply", f);
    EXPECT_TRUE(superseded.count(name)) << name;
  }
  std::vector<std::string> resume = npy;
  resume.push_back("--resume");
  const Outcome resumed = run_tool(resume, scratch);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_TRUE(contents(out) == replacement);
}

// One run at a time writes a folder. A run holding it (here one reading its
// frames from a pipe the test feeds slowly) makes every other run into the
// folder fail at once with a line naming its process, and ends as if alone;
// of runs started together one writes the folder. A lock whose process is
// gone stands in no one's way.
TEST_F(ToolRun, OneRunAtATimeWritesAFolder) {
  ScratchFolder scratch;
  const std::string out = scratch / "out", pipe = scratch / "frames";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::vector<std::string> from_pipe = process_args(out);
  from_pipe[1] = "-";
  const pid_t holder = tool_test::spawn_tool(from_pipe, scratch / ".holder-out", scratch / ".holder-err", pipe);
  std::FILE* feed = std::fopen(pipe.c_str(), "wb");
  ASSERT_NE(feed, nullptr);
  const std::string frame = tool_test::read_text(*scratch_ / "demo/frame.raw");
  ASSERT_EQ(std::fwrite(frame.data(), 1, frame.size(), feed), frame.size());
  std::fflush(feed);
  auto wait_for = [&](const std::string& name, int seconds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!std::filesystem::exists(out + "/" + name) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::filesystem::exists(out + "/" + name);
  };
  ASSERT_TRUE(wait_for("tofkern-run.json", 60));
  const std::string in_use = "is in use by another tofkern run (process " + std::to_string(holder) + ")";
  const struct {
    const char* what;
    std::vector<std::string> args;
  } others[] = {
      {"fresh run", process_args(out)},
      {"resume", process_args(out, {"--resume"})},
      {"overwrite", process_args(out, {"--overwrite"})},
      {"demo", {"demo", "-o", out, "--overwrite"}},
  };
  for (const auto& other : others) {
    const Outcome o = run_tool(other.args, scratch);
    EXPECT_EQ(o.exit_code, 1) << other.what;
    EXPECT_EQ(o.err.rfind("tofkern: error: output folder '" + out + "' ", 0), 0u) << other.what << ": " << o.err;
    EXPECT_NE(o.err.find(in_use), std::string::npos) << other.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << other.what << ": " << o.err;
  }
  // The first frame is done while the run waits for the second.
  EXPECT_TRUE(wait_for("depth_mm_0000.png", 20));
  for (int k = 1; k < kFrames; ++k) ASSERT_EQ(std::fwrite(frame.data(), 1, frame.size(), feed), frame.size());
  std::fclose(feed);
  const Outcome held = tool_test::wait_tool(holder, scratch / ".holder-out", scratch / ".holder-err");
  ASSERT_EQ(held.exit_code, 0) << held.err;
  auto reference = contents(*scratch_ / "reference"), written = contents(out);
  reference.erase("tofkern-run.json");  // it names the input
  written.erase("tofkern-run.json");
  EXPECT_TRUE(written == reference);

  // Four fresh runs at once: one writes, the others are refused, whether the
  // winner is still running or done.
  const std::string together = scratch / "together";
  std::vector<pid_t> runs;
  for (int k = 0; k < 4; ++k)
    runs.push_back(tool_test::spawn_tool(process_args(together), scratch / (".out" + std::to_string(k)),
                                         scratch / (".err" + std::to_string(k))));
  int succeeded = 0;
  for (int k = 0; k < 4; ++k) {
    const Outcome o = tool_test::wait_tool(runs[k], scratch / (".out" + std::to_string(k)),
                                           scratch / (".err" + std::to_string(k)));
    succeeded += o.exit_code == 0;
    if (o.exit_code == 0) continue;
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_TRUE(o.err.find("is in use by another tofkern run (process ") != std::string::npos ||
                o.err.find("holds another run's results") != std::string::npos)
        << o.err;
  }
  EXPECT_EQ(succeeded, 1);
  EXPECT_TRUE(contents(together) == contents(*scratch_ / "reference"));

  // A lock left by a process that is gone.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string stale = scratch / "stale";
  std::filesystem::create_directory(stale);
  tool_test::write_bytes(stale + "/.tofkern-lock", std::to_string(gone) + "\n");
  const Outcome after_stale = run_tool(process_args(stale), scratch);
  EXPECT_EQ(after_stale.exit_code, 0) << after_stale.err;
  EXPECT_TRUE(contents(stale) == contents(*scratch_ / "reference"));
}

// Standard input without a frame: one line, and the folder as it was (absent
// or empty), so that the next run into it goes ahead.
TEST_F(ToolRun, EmptyStandardInputLeavesNoRunBehind) {
  for (const bool folder_exists : {false, true}) {
    ScratchFolder scratch;
    const std::string out = scratch / "out";
    if (folder_exists) std::filesystem::create_directory(out);
    std::vector<std::string> from_stdin = process_args(out);
    from_stdin[1] = "-";
    const Outcome o = run_tool(from_stdin, scratch, "/dev/null");
    EXPECT_EQ(o.exit_code, 1) << folder_exists;
    EXPECT_EQ(o.err, "tofkern: error: standard input held no frame\n") << folder_exists;
    EXPECT_EQ(std::filesystem::exists(out), folder_exists);
    if (folder_exists) EXPECT_TRUE(std::filesystem::is_empty(out));
    const Outcome next = run_tool(process_args(out), scratch);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(contents(out) == contents(*scratch_ / "reference")) << folder_exists;
  }
}

// A small tmpfs of the test's own (the test runs as root in CI); skipped
// where mounting is refused.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& where, const char* size) : path_(where) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool remount(unsigned long flags, const char* data) {
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | flags, data) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A disk that fills up in the middle of a run: one line naming the file and
// the cause, the finished frames stay, and --resume completes the run once
// there is room.
TEST_F(ToolRun, FullDiskKeepsTheFinishedFramesAndNamesTheFile) {
  ScratchFolder scratch;
  SmallDisk disk(scratch / "disk", "size=12m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the full-disk test did not run";
  const std::string out = scratch / "disk/out";
  // One frame at a time, so that the disk fills up after the first frames
  // (frames staged in parallel could fill it before any is done).
  const Outcome full = run_tool(process_args(out, {"--threads", "1"}), scratch);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err.rfind("tofkern: error: cannot write '" + out + "/", 0), 0u) << full.err;
  EXPECT_NE(full.err.find("': No space left on device\n"), std::string::npos) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_FALSE(has_temporary(out));
  const auto reference = contents(*scratch_ / "reference");
  const auto partial = contents(out);
  const nlohmann::json manifest = nlohmann::json::parse(partial.at("tofkern-run.json"));
  EXPECT_EQ(manifest["complete"], false);
  EXPECT_GT(manifest["frames_done"], 0);
  EXPECT_LT(manifest["frames_done"], kFrames);
  for (const auto& [name, bytes] : partial)
    if (name != "tofkern-run.json") EXPECT_TRUE(reference.count(name) && bytes == reference.at(name)) << name;

  ASSERT_TRUE(disk.remount(0, "size=128m"));
  const Outcome resumed = run_tool(process_args(out, {"--resume"}), scratch);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_TRUE(contents(out) == reference);
}

TEST_F(ToolRun, ReadOnlyDiskIsOneLineAndChangesNothing) {
  ScratchFolder scratch;
  SmallDisk disk(scratch / "disk", "size=64m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the read-only test did not run";
  const std::string out = scratch / "disk/out";
  ASSERT_EQ(run_tool(process_args(out), scratch).exit_code, 0);
  const auto before = contents(out);
  ASSERT_TRUE(disk.remount(MS_RDONLY, nullptr));
  const struct {
    std::string what, folder;
    std::vector<std::string> extra;
  } cases[] = {
      {"new folder", scratch / "disk/other", {}},
      {"overwrite", out, {"--overwrite"}},
      {"resume", out, {"--resume"}},
  };
  for (const auto& c : cases) {
    const Outcome o = run_tool(process_args(c.folder, c.extra), scratch);
    EXPECT_EQ(o.exit_code, 1) << c.what;
    EXPECT_NE(o.err.find("Read-only file system"), std::string::npos) << c.what << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.what << ": " << o.err;
  }
  EXPECT_TRUE(contents(out) == before);
  EXPECT_FALSE(std::filesystem::exists(scratch / "disk/other"));
}

}  // namespace
