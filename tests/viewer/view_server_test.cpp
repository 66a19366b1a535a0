// `tofkern view` as an HTTP server: what it serves and what it refuses, how
// it starts and what it refuses to start with. The server runs as its own
// process on a demo run folder; the requests come on loopback, one
// connection each (cpp-httplib's client, or raw HTTP where the bytes matter).
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "view_test_support.h"

namespace {

using namespace tofkern_view_test;

constexpr const char* kMarker = "secret-outside-the-run-7f3a";

struct ClientReply {
  int status = 0;
  std::string body;
};

ClientReply request(int port, const std::string& method, const std::string& path, const std::string& host = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);  // the path goes out byte for byte
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  if (!host.empty()) req.set_header("Host", host);
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    req.body = "written";
    req.set_header("Content-Type", "text/plain");
  }
  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  ClientReply reply;
  if (client.send(req, res, error)) {
    reply.status = res.status;
    reply.body = res.body;
  }
  return reply;
}

// A demo run with a few traps added: a secret file beside the folder, a
// symbolic link inside that leads to it, one that stays inside, a file that
// the manifest does not list, and a folder. The manifest lists the links,
// the folder and two names that are not plain file names.
class ViewServer : public DemoRun {
 protected:
  static void SetUpTestSuite() {
    DemoRun::SetUpTestSuite();
    if (HasFatalFailure()) return;
    const fs::path run = dir();
    spill(*root_ / "secret.txt", kMarker);
    fs::create_symlink("../secret.txt", run / "link_out");
    fs::create_symlink("/etc/hostname", run / "link_absolute");
    fs::create_symlink("depth_mm.png", run / "link_in");
    spill(run / "unlisted.txt", kMarker);
    fs::create_directory(run / "subdir");
    spill(run / "subdir" / "inner.txt", kMarker);

    nlohmann::json manifest = nlohmann::json::parse(slurp(run / "tofkern-run.json"));
    for (const char* name : {"link_out", "link_absolute", "link_in", "subdir", "../secret.txt", "/etc/hostname",
                             "subdir/inner.txt", "missing.png"})
      manifest["files"].push_back({{"role", "extra"}, {"path", name}});
    spill(run / "tofkern-run.json", manifest.dump());
  }
};

TEST_F(ViewServer, ServesThePageAndTheListedFilesOnly) {
  const fs::path dir = ViewServer::dir();
  const std::string before = slurp(dir / "depth_mm.png");
  Server server({dir.string(), "--port", "0", "--quit-after", "120"});
  ASSERT_SERVING(server);

  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/", 200},
      {"GET", "/viewer.js", 200},
      {"GET", "/three.module.js", 200},
      {"GET", "/run/tofkern-run.json", 200},
      {"GET", "/run/depth_mm.png", 200},
      {"HEAD", "/run/depth_mm.png", 200},
      {"GET", "/run/link_in", 200},  // a link that stays inside the folder
      // outside the folder, plainly and encoded
      {"GET", "/run/../secret.txt", 404},
      {"GET", "/run/%2e%2e/secret.txt", 404},
      {"GET", "/run/%2e%2e%2fsecret.txt", 404},
      {"GET", "/run/..%2Fsecret.txt", 404},
      {"GET", "/run/..%5csecret.txt", 404},
      {"GET", "/run/%252e%252e%252fsecret.txt", 404},
      {"GET", "/%2e%2e/secret.txt", 404},
      {"GET", "/../../../../etc/hostname", 404},
      {"GET", "/etc/hostname", 404},
      {"GET", "//etc/hostname", 404},
      {"GET", "/run//etc/hostname", 404},
      {"GET", "/run/%2Fetc%2Fhostname", 404},
      {"GET", "/run/link_out", 403},  // listed, but its target is outside
      {"GET", "/run/link_absolute", 403},
      {"GET", "/run/unlisted.txt", 404},  // inside, not in the manifest
      {"GET", "/run/subdir", 403},        // a directory
      {"GET", "/run/subdir/inner.txt", 404},
      {"GET", "/run/subdir%2Finner.txt", 404},
      {"GET", "/run/missing.png", 404},
      {"GET", "/run/", 404},  // no listing, of the run or of the page
      {"GET", "/run", 404},
      {"GET", "/viewer.js/", 404},
      {"GET", "/node_modules/three/package.json", 404},
      {"POST", "/run/depth_mm.png", 405},
      {"PUT", "/run/written.txt", 405},
      {"PUT", "/run/depth_mm.png", 405},
      {"DELETE", "/run/depth_mm.png", 405},
      {"PATCH", "/run/depth_mm.png", 405},
      {"OPTIONS", "/", 405},
      {"TRACE", "/", 405},
  };
  for (const Case& c : cases) {
    const ClientReply r = request(server.port(), c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body.find(kMarker), std::string::npos) << c.method << " " << c.path;
  }
  EXPECT_TRUE(request(server.port(), "GET", "/run/depth_mm.png").body == before);
  EXPECT_EQ(request(server.port(), "HEAD", "/run/depth_mm.png").body, "");
  EXPECT_TRUE(request(server.port(), "GET", "/run/link_in").body == before);
  // A page elsewhere whose name now resolves to 127.0.0.1 sends its own Host.
  EXPECT_EQ(request(server.port(), "GET", "/run/depth_mm.png", "attacker.example").status, 403);
  EXPECT_EQ(request(server.port(), "GET", "/", "localhost:" + std::to_string(server.port())).status, 200);

  // Nothing was written or removed.
  EXPECT_TRUE(slurp(dir / "depth_mm.png") == before);
  EXPECT_FALSE(fs::exists(dir / "written.txt"));
  EXPECT_EQ(slurp(*root_ / "secret.txt"), kMarker);
}

// The listening socket is bound to 127.0.0.1 when no --bind is given.
TEST_F(ViewServer, ListensOnLoopbackByDefault) {
  Server server({dir().string(), "--port", "0", "--quit-after", "60"});
  ASSERT_SERVING(server);
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", server.port());
  std::istringstream table(slurp("/proc/net/tcp") + slurp("/proc/net/tcp6"));
  std::vector<std::string> listeners;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    if (st == "0A" && local.size() > 5 && local.substr(local.size() - 4) == port_hex) listeners.push_back(local);
  }
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0], std::string("0100007F:") + port_hex);
}

TEST_F(ViewServer, RefusesAFolderWithoutManifest) {
  const fs::path plain = *root_ / "plain";
  fs::create_directories(plain);
  spill(plain / "depth_mm.png", "x");
  Server server({plain.string(), "--port", "0"});
  EXPECT_NE(server.first_line().find("tofkern-run.json"), std::string::npos) << server.first_line();
  EXPECT_EQ(server.wait(), 1);
}

// ---- starting: the port, the hosts, the options ----------------------------
class ViewStart : public DemoRun {};

// Whether another program can listen on `address` port `port`, asking the
// system to share a port in use (the options that let two listeners share one).
bool can_listen_beside(const std::string& address, int port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  const bool listening = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd, 4) == 0;
  ::close(fd);
  return listening;
}

// A port that a server (or any program) listens on is an error for a second
// server, whichever of the two addresses is the wildcard; and nobody can
// share it by asking the system to.
TEST_F(ViewStart, RefusesAPortInUse) {
  struct Case {
    const char* first;
    const char* second;
  };
  for (const Case c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"0.0.0.0", "127.0.0.1"}, Case{"127.0.0.1", "0.0.0.0"}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    Server first({dir().string(), "--port", "0", "--bind", c.first, "--quit-after", "60"});
    ASSERT_SERVING(first);
    Server second({dir().string(), "--port", std::to_string(first.port()), "--bind", c.second, "--quit-after", "60"});
    EXPECT_EQ(second.wait(5), 1);
    EXPECT_NE(second.output().find("is in use"), std::string::npos) << second.output();
    EXPECT_FALSE(can_listen_beside(c.second, first.port()));
    EXPECT_FALSE(can_listen_beside(c.first, first.port()));
    EXPECT_EQ(get(first.port(), "/run/tofkern-run.json").status, 200);
  }

  // A port another program holds.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&where), size), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&where), &size), 0);
  const std::string port = std::to_string(ntohs(where.sin_port));
  Server server({dir().string(), "--port", port, "--quit-after", "60"});
  EXPECT_EQ(server.wait(5), 1);
  EXPECT_NE(server.output().find("port " + port + " is in use"), std::string::npos) << server.output();
  ::close(other);
}

// Whether this machine can listen on IPv6 loopback (a container may have no IPv6).
bool ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 where{};
  where.sin6_family = AF_INET6;
  where.sin6_addr = in6addr_loopback;
  const bool can = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  if (fd >= 0) ::close(fd);
  return can;
}

// A page elsewhere whose name now resolves to this machine (DNS rebinding)
// sends its own name as Host. On every bind address the server answers only
// a Host naming this machine (its names and addresses) or a name
// --allow-host adds, with the server's port.
TEST_F(ViewStart, AnswersOnlyTheHostsOfThisMachineOnEveryBindAddress) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  struct Bind {
    const char* bind;
    const char* connect;
  };
  std::vector<Bind> binds = {{"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "127.0.0.1"}};
  if (ipv6_loopback())
    binds.insert(binds.end(), {{"::1", "::1"}, {"::", "::1"}});
  else
    std::printf("no IPv6 loopback here: IPv4 binds only\n");
  for (const Bind& b : binds) {
    SCOPED_TRACE(std::string("--bind ") + b.bind);
    Server server(
        {dir().string(), "--port", "0", "--bind", b.bind, "--allow-host", "viewer.example", "--quit-after", "60"});
    ASSERT_SERVING(server);
    const std::string port = ":" + std::to_string(server.port());
    struct Case {
      std::string host;  // "" sends no Host at all
      int status;
    };
    const Case cases[] = {
        {"127.0.0.1" + port, 200},
        {"localhost" + port, 200},
        {"LocalHost" + port, 200},
        {"localhost." + port, 200},
        {"[::1]" + port, 200},
        {name + port, 200},
        {"viewer.example" + port, 200},
        {"evil.example" + port, 403},
        {"evil.example", 403},
        {"sub.viewer.example" + port, 403},
        {"viewer.example.evil" + port, 403},
        {"127.0.0.1.evil.example" + port, 403},
        {"127.0.0.1", 403},  // port 80
        {"127.0.0.1:1", 403},
        {"127.0.0.1" + port + port, 403},
        {"[::1]", 403},
        {"", 400},
    };
    for (const Case& c : cases) {
      std::string head = "GET /run/tofkern-run.json HTTP/1.1";
      if (!c.host.empty()) head += "\r\nHost: " + c.host;
      EXPECT_EQ(exchange(b.connect, server.port(), head).status, c.status) << "Host: " << c.host;
    }
  }
}

// Option values that cannot mean what they say are usage errors, in one
// line, before anything is served.
TEST_F(ViewStart, RefusesOptionValuesOutOfRange) {
  struct Case {
    std::vector<std::string> options;
    const char* says;
  };
  const Case cases[] = {
      {{"--quit-after", "-1"}, "--quit-after"},
      {{"--quit-after", "nan"}, "--quit-after"},
      {{"--quit-after", "inf"}, "--quit-after"},
      {{"--quit-after", "1e308"}, "--quit-after"},
      {{"--quit-after", "2s"}, "--quit-after"},
      {{"--port", "99999", "--quit-after", "30"}, "out of range"},
      {{"--port", "65536", "--quit-after", "30"}, "out of range"},
      {{"--port", "-1", "--quit-after", "30"}, "out of range"},
      {{"--allow-host", "evil example", "--quit-after", "30"}, "--allow-host"},
      {{"--allow-host", "", "--quit-after", "30"}, "--allow-host"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir().string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Server server(args);
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    EXPECT_EQ(server.wait(5), 2) << shown;
    const std::string& said = server.output();
    EXPECT_NE(said.find(c.says), std::string::npos) << shown << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << shown << ": " << said;
    EXPECT_EQ(said.find("taken"), std::string::npos) << shown << ": " << said;
  }
}

// --open starts the desktop's opener with its output silenced; without a
// desktop it says so in one line and starts nothing. The opener here is a
// stand-in that talks and fails.
TEST_F(ViewStart, OpenSaysInOneLineWhatBecameOfTheBrowser) {
  const fs::path bin = *root_ / "bin";
  fs::create_directories(bin);
  const fs::path ran = *root_ / "opener-ran";
  spill(bin / "xdg-open",
        "#!/bin/sh\necho opener-noise; echo opener-noise >&2; echo \"$1\" > '" + ran.string() + "'; exit 3\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
  struct Case {
    Environment environment;
    bool opener_runs;
    const char* says;
  };
  const Case cases[] = {
      {{path, "DISPLAY", "WAYLAND_DISPLAY"}, false, "no desktop"},
      {{path, "DISPLAY=:99", "WAYLAND_DISPLAY"}, true, "xdg-open"},
      {{path, "DISPLAY", "WAYLAND_DISPLAY=wayland-9"}, true, "xdg-open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment[1] + " " + c.environment[2]);
    fs::remove(ran);
    Server server({dir().string(), "--port", "0", "--open", "--quit-after", "1"}, c.environment);
    ASSERT_SERVING(server);
    EXPECT_EQ(server.wait(10), 0);
    const std::string& said = server.output();
    EXPECT_EQ(said.find("opener-noise"), std::string::npos) << said;
    EXPECT_EQ(fs::exists(ran), c.opener_runs) << said;
    if (c.opener_runs) EXPECT_EQ(slurp(ran), "http://127.0.0.1:" + std::to_string(server.port()) + "/\n");
    // The address, and one line about the browser.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

}  // namespace
