// The HTTP/1.1 server under `tofkern view`: read-only (GET and HEAD), one
// thread, non-blocking sockets under poll().
//
// What it holds per client is bounded whatever the client does: a request
// head of at most kMaxHeadBytes that must arrive within kHeadSeconds of the
// connection becoming idle, a reply that must make progress every
// kStallSeconds, and a file sent in pieces of kPieceBytes read as the socket
// takes them (single byte ranges served as 206, unsatisfiable ones as 416).
// A slow or silent client therefore holds one socket, never the server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tofkern_cli::http {

constexpr int kHeadSeconds = 5;
constexpr int kStallSeconds = 30;
constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr size_t kPieceBytes = 64 * 1024;
constexpr size_t kMaxConnections = 256;

// An open file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Request {
  std::string method;  // GET or HEAD
  std::string path;    // percent-decoded once, without the query
  std::string host;    // the Host field, empty when the request has none
};

// A handler's answer: a short text, or an open regular file that the server
// streams (with its ranges) and closes.
struct Reply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  Fd file;
  std::vector<std::pair<std::string, std::string>> headers;
};

using Handler = std::function<Reply(const Request&)>;

class Server {
 public:
  // Listens on `address` (numeric, or "localhost") port `port`, 0 for any
  // free one. The port is this server's alone: no socket option lets
  // another program share it. Throws ToolError saying why in one line (a
  // port in use, one that needs privileges, an address not of this machine).
  Server(const std::string& address, int port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  // Fields of every reply, the server's own refusals included.
  void add_header(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }

  // Answers requests through `handler` until `stop_at`, calling `tick`
  // between rounds (at least twice a second).
  void serve(const Handler& handler, std::chrono::steady_clock::time_point stop_at, const std::function<void()>& tick);

 private:
  struct Connection;
  void accept_all(std::vector<Connection>& connections);
  void answer(Connection& c, const Handler& handler);
  void queue_reply(Connection& c, const std::string& method, const std::string& range, const std::string& if_range,
                   Reply reply, bool close_after);

  Fd listener_;
  int port_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace tofkern_cli::http
