#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LogTools.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

namespace rpc {

namespace {

using wire::Clock;

// Idle connections kept per client; more are opened while calls overlap and
// closed again afterwards.
constexpr size_t kMaxIdle = 8;
// Requests up to this size are sent in one piece.
constexpr size_t kOneSendBytes = 64 * 1024;

void LogRpc(const std::string& text) { LogTools::WriteWrenkitLog(text, LogTools::LOG_ERROR, RPC_CALL_LOG); }

struct Connection {
  int fd = -1;
  wire::Key key{};
  wire::Nonce nc{}, ns{};
  uint64_t seq = 0;
  Clock::time_point idle_since{};

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }

  // An idle connection that the server closed (or that holds stray bytes)
  // cannot carry another call.
  bool StillUsable() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
};

}  // namespace

struct rpc_client::Impl {
  std::string host;
  int port = 0;
  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;

  std::unique_ptr<Connection> Take() {
    std::lock_guard<std::mutex> lock(mu);
    while (!idle.empty()) {
      std::unique_ptr<Connection> c = std::move(idle.back());
      idle.pop_back();
      if (Clock::now() - c->idle_since < kClientIdleReuse && c->StillUsable()) return c;
    }
    return nullptr;
  }

  void Give(std::unique_ptr<Connection> c) {
    c->idle_since = Clock::now();
    std::lock_guard<std::mutex> lock(mu);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(c));
  }

  // What a step that gave up means: the time-out ran out, or the peer is
  // not (or no longer) there.
  static call_failure Lost(Clock::time_point deadline) {
    return Clock::now() >= deadline ? call_failure::timed_out : call_failure::absent;
  }

  call_failure Open(Clock::time_point deadline, std::unique_ptr<Connection>& out) {
    auto key = wire::LoadKey();
    if (!key) return call_failure::refused;
    auto c = std::make_unique<Connection>();
    c->key = *key;
    c->fd = wire::ConnectLoopback(TcpPort(port), deadline);
    if (c->fd < 0) return Lost(deadline);
    std::string hello;
    if (!wire::RandomNonce(c->nc)) return call_failure::refused;
    if (!wire::SendAll(c->fd, wire::ClientHello(c->nc), deadline) ||
        !wire::RecvExact(c->fd, wire::kServerHelloBytes, hello, deadline))
      return Lost(deadline);
    if (!wire::CheckServerHello(c->key, c->nc, hello, c->ns)) {
      LogRpc("rpc: the server on port " + std::to_string(port) + " does not hold this user's secret; not calling it");
      return call_failure::refused;
    }
    out = std::move(c);
    return call_failure::none;
  }

  call_failure Call(const std::string& func, const std::string& body, std::string& answer, Clock::time_point deadline) {
    std::unique_ptr<Connection> c = Take();
    if (!c) {
      const call_failure opened = Open(deadline, c);
      if (opened != call_failure::none) return opened;
    }
    if (func.empty() || func.size() > wire::kMaxNameBytes || body.size() > kMaxFrameBytes) {
      LogRpc("rpc: request for \"" + func.substr(0, 64) + "\" cannot be sent (empty or too long name, or " +
             std::to_string(body.size()) + " bytes)");
      return call_failure::refused;
    }
    bool answered_early = false;
    if (body.size() <= kOneSendBytes) {
      // A small request goes out in one piece, as a rule in one send: the
      // connection is idle (nothing to read, see Take), so the server has
      // nothing to answer before it has the head.
      const std::string frame = wire::RequestFrame(c->key, c->nc, c->ns, c->seq, func, body);
      const ssize_t n = ::send(c->fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
      if (sent < frame.size() &&
          !wire::SendRequest(c->fd, std::string_view(frame).substr(sent), deadline, answered_early))
        return Lost(deadline);
    } else {
      // Head, body and body tag one after the other, the body straight from
      // the caller's text: a server that refuses the head answers before the
      // body is sent (or its tag computed).
      const auto length = static_cast<uint32_t>(body.size());
      const std::string head =
          wire::RequestHead(wire::HeadTag(c->key, c->nc, c->ns, c->seq, func, length), func, length);
      if (!wire::SendRequest(c->fd, head, deadline, answered_early)) return Lost(deadline);
      if (!answered_early && !wire::SendRequest(c->fd, body, deadline, answered_early)) return Lost(deadline);
      if (!answered_early) {
        const wire::Tag tag = wire::BodyTag(c->key, c->nc, c->ns, c->seq, body);
        if (!wire::SendRequest(c->fd, std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()), deadline,
                               answered_early))
          return Lost(deadline);
      }
    }
    // The connection is dropped on every failure: a late answer must not
    // reach the next call.
    std::string payload;
    bool trailing = false;
    if (!wire::RecvAnswerFrame(c->fd, payload, deadline, trailing)) return Lost(deadline);
    if (payload.empty()) return call_failure::malformed;
    const auto status = static_cast<uint8_t>(payload[0]);
    if (status == wire::kStatusRefused) {
      LogRpc("rpc: the server on port " + std::to_string(port) + " refused the call of \"" + func + "\"");
      return call_failure::refused;
    }
    if (status != wire::kStatusAnswer && status != wire::kStatusAnswerThenClose) {
      LogRpc("rpc: the server on port " + std::to_string(port) + " answered the call of \"" + func +
             "\" with an unknown status");
      return call_failure::malformed;
    }
    answer.assign(payload, 1, std::string::npos);
    // A server that did not read the whole request closes the connection.
    if (status == wire::kStatusAnswer && !answered_early && !trailing) {
      ++c->seq;
      Give(std::move(c));
    }
    return call_failure::none;
  }
};

rpc_client::rpc_client(const std::string& host, int port) : impl_(std::make_unique<Impl>()) {
  impl_->host = host;
  impl_->port = port;
  if (host != "127.0.0.1" && host != "localhost")
    LogRpc("rpc: calling 127.0.0.1 instead of \"" + host + "\" (loopback only)");
}

rpc_client::~rpc_client() = default;

bool rpc_client::invoke(const std::string& func, const rpc_request& req, rpc_response& resp, int timeout,
                        call_failure* why) noexcept {
  call_failure failure = call_failure::absent;
  try {
    resp.setContent("");
    std::string answer;
    failure = impl_->Call(func, req.getContent(), answer, wire::DeadlineIn(timeout));
    if (failure == call_failure::none) resp.setContent(answer);
  } catch (...) {
    // Out of memory or a thread failure: the call failed, nothing escapes.
    try {
      resp.setContent("");
    } catch (...) {
    }
    failure = call_failure::absent;
  }
  if (why) *why = failure;
  return failure == call_failure::none;
}

}  // namespace rpc
