// `tofkern view` under load: clients that send their request slowly, files
// far larger than memory should hold, and the byte ranges browsers ask for.
// The server runs as its own process on a demo run folder that also lists a
// sparse 1 GiB file; all traffic is on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "view_test_support.h"

namespace {

using namespace tofkern_view_test;

constexpr uint64_t kBigBytes = uint64_t{1} << 30;
constexpr uint64_t kMiddle = kBigBytes / 2;

// The demo run, and big.bin: 1 GiB of holes with a few words written where
// the range cases look.
class ViewStream : public DemoRun {
 protected:
  static void SetUpTestSuite() {
    DemoRun::SetUpTestSuite();
    if (HasFatalFailure()) return;
    const int fd = ::open((dir() / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBigBytes)), 0);
    for (const auto& [at, word] :
         {std::pair<uint64_t, std::string>{0, "FIRST"}, {kMiddle, "MIDDLE"}, {kBigBytes - 4, "LAST"}})
      ASSERT_EQ(::pwrite(fd, word.data(), word.size(), static_cast<off_t>(at)), static_cast<ssize_t>(word.size()));
    ::close(fd);
    nlohmann::json manifest = nlohmann::json::parse(slurp(dir() / "tofkern-run.json"));
    manifest["files"].push_back({{"role", "extra"}, {"path", "big.bin"}});
    spill(dir() / "tofkern-run.json", manifest.dump());
  }
};

// Thirty clients that send a header line every 200 ms and never end their
// request head: a normal request is answered meanwhile (within the 3 s the
// client waits), and each slow client is cut off once the time for a
// request head has passed.
TEST_F(ViewStream, SlowClientsDelayNobodyAndAreCutOff) {
  Server server({dir().string(), "--port", "0", "--quit-after", "60"});
  ASSERT_SERVING(server);
  constexpr int kSlow = 30;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = connect_to("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET / HTTP/1.1\r\n" + host));
    slow.push_back(fd);
  }
  const Clock::time_point start = Clock::now();
  std::atomic<int> cut_off{0};
  std::thread dribbler([&] {
    std::vector<bool> open(slow.size(), true);
    while (cut_off < kSlow && milliseconds_since(start) < 15000) {
      for (size_t i = 0; i < slow.size(); ++i) {
        if (!open[i]) continue;
        pollfd p{slow[i], POLLIN, 0};
        // Something to read (a 408, the end of the stream) or a refused
        // line: the server has cut this client off.
        if (::poll(&p, 1, 0) > 0 || !send_all(slow[i], "X-Slow: 1\r\n")) {
          open[i] = false;
          ++cut_off;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Reply normal = exchange("127.0.0.1", server.port(),
                                "GET /run/tofkern-run.json HTTP/1.1\r\n" + host.substr(0, host.size() - 2), 3000);
  EXPECT_EQ(normal.status, 200) << "a normal request waited behind the slow clients";
  EXPECT_TRUE(normal.body == slurp(dir() / "tofkern-run.json")) << normal.body.size() << " bytes of the manifest";
  dribbler.join();
  EXPECT_EQ(cut_off, kSlow) << "slow clients still connected after " << milliseconds_since(start) << " ms";
  for (int fd : slow) ::close(fd);
}

// Resident memory at its peak, from /proc.
uint64_t peak_resident_bytes(pid_t pid) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Four clients fetch the 1 GiB file at once and read the first 16 MiB of it
// each: the server's peak resident memory stays below an eighth of the file,
// where a server that holds a whole file for a reply needs four of them.
TEST_F(ViewStream, ParallelDownloadsOfALargeFileKeepMemoryBounded) {
  Server server({dir().string(), "--port", "0", "--quit-after", "60"});
  ASSERT_SERVING(server);
  constexpr int kClients = 4;
  constexpr size_t kRead = size_t{16} << 20;
  const std::string head = "GET /run/big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = connect_to("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, head));
    clients.push_back(fd);
  }
  std::vector<std::string> received(kClients);
  std::vector<size_t> got(kClients, 0);
  const Clock::time_point start = Clock::now();
  std::vector<char> buffer(1 << 16);
  for (bool reading = true; reading && milliseconds_since(start) < 30000;) {
    reading = false;
    for (int i = 0; i < kClients; ++i) {
      if (got[i] >= kRead) continue;
      reading = true;
      pollfd p{clients[i], POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::recv(clients[i], buffer.data(), std::min(buffer.size(), kRead - got[i]), 0);
      if (n <= 0) {
        got[i] = kRead;  // closed: what came is checked below
        continue;
      }
      if (received[i].size() < 4096) received[i].append(buffer.data(), static_cast<size_t>(n));
      got[i] += static_cast<size_t>(n);
    }
  }
  const uint64_t peak = peak_resident_bytes(server.pid());
  for (int i = 0; i < kClients; ++i) {
    const Reply start_of_reply = parse_reply(received[i]);
    EXPECT_EQ(start_of_reply.status, 200) << received[i].substr(0, 200);
    EXPECT_EQ(start_of_reply.field("content-length"), std::to_string(kBigBytes));
    EXPECT_EQ(start_of_reply.body.substr(0, 5), "FIRST");
    ::close(clients[i]);
  }
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kBigBytes / 8) << "peak resident memory " << (peak >> 20) << " MiB";
}

// Single byte ranges as browsers and media elements ask for them (206 with
// exactly those bytes), ranges that cannot be met (416 with the size), and
// what is served whole (another unit, several ranges, a changed file).
TEST_F(ViewStream, AnswersByteRanges) {
  Server server({dir().string(), "--port", "0", "--quit-after", "60"});
  ASSERT_SERVING(server);
  const std::string png = slurp(dir() / "depth_mm.png");
  const uint64_t size = png.size();
  const std::string n = std::to_string(size);
  struct Case {
    std::string range;
    int status;
    uint64_t first, last;  // of a 206
  };
  const Case cases[] = {
      {"bytes=0-9", 206, 0, 9},
      {"bytes=7-7", 206, 7, 7},
      {"bytes=10-", 206, 10, size - 1},
      {"bytes=-5", 206, size - 5, size - 1},
      {"bytes=3-" + std::to_string(size + 100), 206, 3, size - 1},  // the end clamped
      {"bytes=-" + std::to_string(size + 100), 206, 0, size - 1},
      {"bytes=0-99999999999999999999999", 206, 0, size - 1},
      {"Bytes=2-4", 206, 2, 4},
      {"bytes=" + n + "-", 416, 0, 0},
      {"bytes=" + n + "-" + std::to_string(size + 5), 416, 0, 0},
      {"bytes=99999999999999999999999-", 416, 0, 0},
      {"bytes=9-5", 416, 0, 0},
      {"bytes=-0", 416, 0, 0},
      {"bytes=abc", 416, 0, 0},
      {"bytes=1-2-3", 416, 0, 0},
      {"bytes=", 416, 0, 0},
      {"items=0-9", 200, 0, size - 1},
      {"bytes=0-1,4-5", 200, 0, size - 1},
  };
  for (const Case& c : cases) {
    const Reply r = get(server.port(), "/run/depth_mm.png", "Range: " + c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.status == 206) {
      EXPECT_TRUE(r.body == png.substr(c.first, c.last - c.first + 1)) << c.range << ": " << r.body.size() << " bytes";
      EXPECT_EQ(r.field("content-range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + n)
          << c.range;
    } else if (c.status == 416) {
      EXPECT_EQ(r.field("content-range"), "bytes */" + n) << c.range;
    } else {
      EXPECT_TRUE(r.body == png) << c.range << ": " << r.body.size() << " bytes";
    }
  }

  // A whole file says it takes ranges; HEAD gives a range's head alone.
  const Reply whole = get(server.port(), "/run/depth_mm.png");
  EXPECT_EQ(whole.field("accept-ranges"), "bytes");
  const Reply head = get(server.port(), "/run/depth_mm.png", "Range: bytes=0-9", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.field("content-length"), "10");
  EXPECT_EQ(head.body, "");

  // If-Range: the range of the file still as it was, the whole file once it changed.
  ASSERT_FALSE(whole.field("etag").empty());
  EXPECT_EQ(get(server.port(), "/run/depth_mm.png", "Range: bytes=0-9\r\nIf-Range: " + whole.field("etag")).status,
            206);
  const Reply changed = get(server.port(), "/run/depth_mm.png", "Range: bytes=0-9\r\nIf-Range: \"earlier\"");
  EXPECT_EQ(changed.status, 200);
  EXPECT_TRUE(changed.body == png) << changed.body.size() << " bytes";

  // Ranges of the large file, far inside it.
  struct Word {
    uint64_t at;
    std::string word;
  };
  for (const Word& w : {Word{0, "FIRST"}, Word{kMiddle, "MIDDLE"}, Word{kBigBytes - 4, "LAST"}}) {
    const std::string range = std::to_string(w.at) + "-" + std::to_string(w.at + w.word.size() - 1);
    const Reply r = get(server.port(), "/run/big.bin", "Range: bytes=" + range);
    EXPECT_EQ(r.status, 206) << range;
    EXPECT_EQ(r.body, w.word) << range;
    EXPECT_EQ(r.field("content-range"), "bytes " + range + "/" + std::to_string(kBigBytes));
  }
  EXPECT_EQ(get(server.port(), "/run/big.bin", "Range: bytes=-4").body, "LAST");
}

}  // namespace
