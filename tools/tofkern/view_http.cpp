// The HTTP/1.1 server under `tofkern view` (contract in view_http.h).
//
// Each connection is a small state machine: waiting for a request head,
// writing a reply, or lingering after a reply that closes the connection
// (reading and dropping what the client still sends, so that closing does
// not reset the connection before the client has read the reply). Requests
// with a body are answered and the connection closed: the body is never
// read as a request of its own.
#include "view_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "output.h"
#include "view_http_text.h"

namespace tofkern_cli::http {

using Clock = std::chrono::steady_clock;

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

struct Server::Connection {
  enum class State { head, reply, linger };
  Fd socket;
  State state = State::head;
  std::string in;   // received, not yet parsed
  std::string out;  // to send, from out_at on
  size_t out_at = 0;
  Fd file;  // bytes [file_at, file_end) of it follow `out`
  uint64_t file_at = 0, file_end = 0;
  bool close_after = false;
  Clock::time_point deadline;
};

Server::Server(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked_up != 0)
    throw ToolError("cannot listen on '" + address + "': not an address of this machine (" + ::gai_strerror(looked_up) +
                    ")");
  const std::string where = address + " port " + std::to_string(port);
  listener_ = Fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int bound = -1, error = 0;
  if (listener_) {
    // SO_REUSEADDR lets a restarted server bind while its last connections
    // sit in TIME_WAIT; on Linux it never lets a second socket listen on a
    // port that one listens on. SO_REUSEPORT, which would, is never set.
    const int yes = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    bound = ::bind(listener_.get(), found->ai_addr, found->ai_addrlen);
    if (bound == 0) bound = ::listen(listener_.get(), 128);
  }
  error = errno;
  ::freeaddrinfo(found);
  if (!listener_ || bound != 0) {
    if (error == EADDRINUSE)
      throw ToolError(where + " is in use by another program: choose another --port, or --port 0 for any free one");
    if (error == EACCES)
      throw ToolError("not allowed to listen on " + where +
                      " (a port below 1024 needs privileges): choose another "
                      "--port, or --port 0 for any free one");
    if (error == EADDRNOTAVAIL) throw ToolError("cannot listen on " + address + ": not an address of this machine");
    throw ToolError("cannot listen on " + where + ": " + std::strerror(error));
  }
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&local), &size);
  port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

Server::~Server() = default;

void Server::accept_all(std::vector<Connection>& connections) {
  while (connections.size() < kMaxConnections) {
    Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waiting, or out of descriptors until a connection closes
    }
    const int yes = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connections.emplace_back();
    connections.back().socket = std::move(socket);
    connections.back().deadline = Clock::now() + std::chrono::seconds(kHeadSeconds);
  }
}

void Server::queue_reply(Connection& c, const std::string& method, const std::string& range,
                         const std::string& if_range, Reply reply, bool close_after) {
  std::vector<std::pair<std::string, std::string>> fields = std::move(reply.headers);
  uint64_t first = 0, length = reply.body.size();
  struct stat s {};
  if (reply.file && ::fstat(reply.file.get(), &s) == 0) {
    const uint64_t size = static_cast<uint64_t>(s.st_size);
    const std::string tag = entity_tag(s);
    fields.emplace_back("Accept-Ranges", "bytes");
    fields.emplace_back("ETag", tag);
    fields.emplace_back("Last-Modified", http_date(s.st_mtim.tv_sec));
    Range wanted;
    // If-Range names the version the client holds part of: another version
    // is sent whole.
    if (reply.status == 200 && !range.empty() && (if_range.empty() || if_range == tag))
      wanted = parse_range(range, size);
    length = size;
    if (wanted.kind == Range::part) {
      reply.status = 206;
      first = wanted.first;
      length = wanted.last - wanted.first + 1;
      fields.emplace_back("Content-Range", "bytes " + std::to_string(wanted.first) + "-" + std::to_string(wanted.last) +
                                               "/" + std::to_string(size));
    } else if (wanted.kind == Range::unsatisfiable) {
      reply.status = 416;
      reply.file = Fd();
      reply.content_type = "text/plain; charset=utf-8";
      reply.body = "range not satisfiable\n";
      length = reply.body.size();
      fields.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    }
  } else if (reply.file) {
    reply = Reply{500, "text/plain; charset=utf-8", "cannot read the file\n", Fd(), {}};
    length = reply.body.size();
  }

  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
  head += "Content-Type: " + reply.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const auto& [name, value] : headers_) head += name + ": " + value + "\r\n";
  for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
  head += close_after ? "Connection: close\r\n" : "Keep-Alive: timeout=" + std::to_string(kHeadSeconds) + "\r\n";
  head += "\r\n";

  c.out = std::move(head);
  c.out_at = 0;
  c.file = Fd();
  c.file_at = c.file_end = 0;
  if (method != "HEAD") {
    if (reply.file) {
      c.file = std::move(reply.file);
      c.file_at = first;
      c.file_end = first + length;
    } else {
      c.out += reply.body;
    }
  }
  c.close_after = close_after;
  c.state = Connection::State::reply;
  c.deadline = Clock::now() + std::chrono::seconds(kStallSeconds);
}

// Answers the head at the start of `c.in` once it is complete.
void Server::answer(Connection& c, const Handler& handler) {
  const auto refuse = [&](int status, const char* text) {
    queue_reply(c, "GET", "", "", Reply{status, "text/plain; charset=utf-8", text, Fd(), {}}, true);
  };
  // Empty lines before a request line are ignored.
  const size_t start = c.in.find_first_not_of("\r\n");
  c.in.erase(0, std::min(start, c.in.size()));
  const auto [end, next] = head_end(c.in);
  if (end == std::string::npos || end > kMaxHeadBytes) {
    if (c.in.size() > kMaxHeadBytes) refuse(431, "request head too large\n");
    return;
  }
  Head head;
  const int refusal = parse_head(std::string_view(c.in).substr(0, end), &head);
  c.in.erase(0, next);
  if (refusal != 0) return refuse(refusal, "bad request\n");
  if (head.method != "GET" && head.method != "HEAD") {
    Reply reply{405, "text/plain; charset=utf-8", "method not allowed\n", Fd(), {{"Allow", "GET, HEAD"}}};
    return queue_reply(c, "GET", "", "", std::move(reply), true);
  }
  if (head.host_fields != 1) return refuse(400, "a request names one Host\n");
  Request request{head.method, {}, head.host};
  const std::string_view target = std::string_view(head.target).substr(0, head.target.find_first_of("?#"));
  if (target.empty() || target[0] != '/' || !percent_decode(target, &request.path)) return refuse(400, "bad request\n");

  Reply reply;
  try {
    reply = handler(request);
  } catch (const std::exception&) {
    reply = Reply{500, "text/plain; charset=utf-8", "internal error\n", Fd(), {}};
  }
  const bool keep_alive = head.minor_version == 1 && !has_token(head.connection, "close") && !head.body;
  queue_reply(c, head.method, head.range, head.if_range, std::move(reply), !keep_alive);
}

void Server::serve(const Handler& handler, Clock::time_point stop_at, const std::function<void()>& tick) {
  std::vector<Connection> connections;
  std::vector<pollfd> polls;
  std::vector<char> scratch(kPieceBytes);
  Clock::time_point accept_after{};
  while (true) {
    if (tick) tick();
    Clock::time_point now = Clock::now();
    if (now >= stop_at) return;

    for (Connection& c : connections)
      if (now >= c.deadline) {
        if (c.state == Connection::State::head && !c.in.empty())
          queue_reply(c, "GET", "", "", Reply{408, "text/plain; charset=utf-8", "request head too slow\n", Fd(), {}},
                      true);
        else
          c.socket = Fd();  // an idle connection, a stalled reply, a linger done
      }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection& c) { return !c.socket; }),
                      connections.end());

    Clock::time_point wake = std::min(stop_at, now + std::chrono::milliseconds(500));
    polls.clear();
    const bool accepting = connections.size() < kMaxConnections && now >= accept_after;
    if (accepting) polls.push_back({listener_.get(), POLLIN, 0});
    for (const Connection& c : connections) {
      polls.push_back({c.socket.get(), static_cast<short>(c.state == Connection::State::reply ? POLLOUT : POLLIN), 0});
      wake = std::min(wake, c.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 0)));
    if (ready < 0 && errno != EINTR) throw ToolError(std::string("the server stopped: ") + std::strerror(errno));
    if (ready <= 0) continue;
    now = Clock::now();

    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short events = polls[i + (accepting ? 1 : 0)].revents;
      if (events == 0) continue;
      if (c.state != Connection::State::reply) {
        const ssize_t got = ::recv(c.socket.get(), scratch.data(), scratch.size(), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          c.socket = Fd();
          continue;
        }
        if (got < 0) continue;
        if (c.state == Connection::State::linger) continue;  // dropped
        c.in.append(scratch.data(), static_cast<size_t>(got));
        answer(c, handler);
        continue;
      }
      if (!(events & POLLOUT)) {  // an error or hang-up, nothing to write to
        c.socket = Fd();
        continue;
      }
      // A few pieces per round, so one fast reader does not hold up the rest.
      for (int piece = 0; piece < 4 && c.socket; ++piece) {
        if (c.out.size() - c.out_at < kPieceBytes && c.file_at < c.file_end) {
          c.out.erase(0, c.out_at);
          c.out_at = 0;
          const size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, c.file_end - c.file_at));
          const size_t kept = c.out.size();
          c.out.resize(kept + want);
          const ssize_t read = ::pread(c.file.get(), &c.out[kept], want, static_cast<off_t>(c.file_at));
          if (read <= 0) {  // the file shrank: the promised length cannot be sent
            c.socket = Fd();
            break;
          }
          c.out.resize(kept + static_cast<size_t>(read));
          c.file_at += static_cast<uint64_t>(read);
        }
        if (c.out_at == c.out.size()) break;
        const ssize_t sent = ::send(c.socket.get(), c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno != EAGAIN && errno != EINTR) c.socket = Fd();
          break;
        }
        c.out_at += static_cast<size_t>(sent);
        c.deadline = now + std::chrono::seconds(kStallSeconds);
      }
      if (!c.socket || c.out_at < c.out.size() || c.file_at < c.file_end) continue;
      // The reply is out.
      c.out.clear();
      c.out.shrink_to_fit();
      c.out_at = 0;
      c.file = Fd();
      if (c.close_after) {
        ::shutdown(c.socket.get(), SHUT_WR);
        c.in.clear();
        c.state = Connection::State::linger;
        c.deadline = now + std::chrono::seconds(1);
      } else {
        c.state = Connection::State::head;
        c.deadline = now + std::chrono::seconds(kHeadSeconds);
        answer(c, handler);  // a request that came behind the last one
      }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection& c) { return !c.socket; }),
                      connections.end());
    if (accepting && (polls[0].revents & POLLIN)) {
      const size_t before = connections.size();
      accept_all(connections);
      // Out of descriptors: wait a little instead of polling a ready listener in a loop.
      if (connections.size() == before && (errno == EMFILE || errno == ENFILE))
        accept_after = now + std::chrono::milliseconds(100);
    }
  }
}

}  // namespace tofkern_cli::http
