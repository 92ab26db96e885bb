/*
 * Serves registered functions by name to clients on the loopback interface, with one accepting
 * thread and one thread per connection. start() loads the key, binds the port and runs AcceptLoop;
 * each accepted socket goes to Serve, which exchanges hellos, checks the tag of every request and
 * passes it to Dispatch. Services and limits are copied into Impl at start, so both must be set
 * before it. The services themselves are only pointed to and must outlive the server. stop() ends
 * the acceptor first and the connections after it.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <json/json.h>
#include <algorithm>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "LogTools.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

namespace rpc {

namespace {

using wire::Clock;

// A client must say hello this soon after connecting.
constexpr auto kHelloTimeout = std::chrono::seconds(10);
// An answer that the caller does not take within this time is dropped.
constexpr auto kAnswerTimeout = std::chrono::seconds(300);

void LogRpc(const std::string& text) { LogTools::WriteWrenkitLog(text, LogTools::LOG_ERROR, RPC_CALL_LOG); }

// A failure travels as an ordinary answer text, one compact JSON line with code -1 and the
// message, so the connection stays usable.
std::string FailureAnswer(const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = -1;
  v["msg"] = msg;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v) + "\n";
}

}  // namespace

// Keeps the low 16 bits, because program ports may lie above 65535: 80000 becomes 80000 - 65536 =
// 14464, while 40000 stays as it is. 65536 becomes 0, which start() refuses.
uint16_t TcpPort(int port) { return static_cast<uint16_t>(static_cast<unsigned>(port) & 0xFFFFu); }

rpc_init::rpc_init() = default;
rpc_init::~rpc_init() = default;

bool rpc_service::regFunction(const std::string& name, rpc_function fn) {
  if (name.empty() || !fn) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A second registration under the same name replaces the first. Since find() takes the same lock
  // and returns a copy, this may happen while the server runs, and a handler is called without the
  // lock.
  functions_[name] = std::move(fn);
  return true;
}

rpc_function rpc_service::find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = functions_.find(name);
  return it == functions_.end() ? rpc_function() : it->second;
}

// The state of one run, from start() to stop(). A non-null impl_ is what marks the server as
// started.
struct rpc_server::Impl {
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  wire::Key key{};
  server_limits limits;
  std::vector<rpc_service*> services;
  int listen_fd = -1;
  // A pipe that wakes the acceptor: stop() writes a byte to wake[1] while AcceptLoop polls
  // wake[0].
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mu;
  // Guarded by mu. Each Conn has its own allocation, so the pointer its thread holds stays valid
  // while the list changes.
  std::list<std::unique_ptr<Conn>> conns;

  // Also cleans up when start() throws halfway; the -1 marks keep a descriptor from being closed
  // twice.
  ~Impl() { CloseFds(); }

  void CloseFds() {
    if (listen_fd >= 0) ::close(listen_fd);
    for (int& fd : wake)
      if (fd >= 0) ::close(fd);
    listen_fd = wake[0] = wake[1] = -1;
  }

  rpc_function Find(const std::string& name) const {
    // Services are asked in the order they were bound, so the first one that knows the name wins.
    for (rpc_service* s : services)
      if (auto fn = s->find(name)) return fn;
    return {};
  }

  // Joins connections whose thread has finished; the number still open.
  size_t Reap() {
    // Finished connections are moved out under the lock and joined outside it. The descriptor is
    // closed only after the join, so its number cannot be reused while the thread still works with
    // it.
    std::list<std::unique_ptr<Conn>> finished;
    {
      std::lock_guard<std::mutex> lock(mu);
      for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->done.load()) {
          finished.push_back(std::move(*it));
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : finished) {
      if (c->thread.joinable()) c->thread.join();
      ::close(c->fd);
    }
    std::lock_guard<std::mutex> lock(mu);
    return conns.size();
  }

  void AcceptLoop() {
    size_t open = 0;
    while (!stopping.load()) {
      // At the limit the listening socket is not watched: callers wait in
      // the listen queue until a connection ends (checked every 50 ms).
      const bool full = open >= limits.max_connections;
      pollfd fds[2] = {{wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
      // When full, only the first entry, the wake pipe, is polled. Otherwise the one-second limit
      // makes sure finished connections are reaped even if nobody calls.
      int rc = ::poll(fds, full ? 1 : 2, full ? 50 : 1000);
      open = Reap();
      if (rc < 0 && errno != EINTR) break;
      if (stopping.load() || fds[0].revents) break;
      if (full || rc <= 0 || !(fds[1].revents & POLLIN)) continue;
      if (open >= limits.max_connections) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        // Out of descriptors, the caller stays in the listen queue and poll would report it again
        // at once; the pause keeps the loop from spinning.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      Conn* raw = conn.get();
      std::lock_guard<std::mutex> lock(mu);
      try {
        raw->thread = std::thread([this, raw] {
          // Nothing may leave a connection's thread (that would end the
          // process): a failure there ends this connection only.
          try {
            Serve(raw->fd);
          } catch (const std::exception& e) {
            LogRpc(std::string("rpc: connection ended: ") + e.what());
          } catch (...) {
            LogRpc("rpc: connection ended");
          }
          // The peer sees the end at once; the descriptor is closed when the
          // thread is joined.
          ::shutdown(raw->fd, SHUT_RDWR);
          // Set as the thread's last step, so that the join in Reap has next to nothing to wait
          // for.
          raw->done.store(true);
        });
      } catch (const std::exception& e) {
        // Conn does not close its descriptor itself, so it is closed here; the Conn is freed with
        // its unique_ptr.
        LogRpc(std::string("rpc: cannot start a connection thread: ") + e.what());
        ::close(fd);
        continue;
      }
      conns.push_back(std::move(conn));
      ++open;
    }
  }

  // Waits until `fd` has something to read; false when it stayed silent
  // for `timeout` (or the server stops meanwhile).
  bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    // Waits in slices of at most a second to notice a stop: 2500 ms become polls of about 1000,
    // 1000 and 500. An interrupted poll goes on with the time left. A hang-up also counts as
    // readable, and the following read then finds the end.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (stopping.load()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (rc < 0 && errno != EINTR) return false;
      if (rc > 0) return true;
    }
  }

  void Serve(int fd) {
    std::string hello;
    wire::Nonce nc{}, ns{};
    // The shorter of the two limits counts: an idle limit of 5 s gives 5 s, one of 60 s gives 10
    // s. Once bytes arrive, RecvExact gets a deadline of its own.
    const std::chrono::milliseconds hello_wait =
        std::min<std::chrono::milliseconds>(limits.idle_timeout, kHelloTimeout);
    if (!WaitReadable(fd, hello_wait) ||
        !wire::RecvExact(fd, wire::kClientHelloBytes, hello, Clock::now() + kHelloTimeout) ||
        !wire::ParseClientHello(hello, nc)) {
      if (!stopping.load()) LogRpc("rpc: connection refused: no valid hello");
      return;
    }
    if (!wire::RandomNonce(ns) ||
        !wire::SendAll(fd, wire::ServerHello(key, nc, ns), Clock::now() + kHelloTimeout))
      return;

    // The tag covers both nonces and seq, so a request is accepted only on its own connection and
    // at its own place in the sequence. The client has to count from 0 in step. The next frame is
    // read only after the answer was sent, so calls on one connection never overlap.
    for (uint64_t seq = 0; !stopping.load(); ++seq) {
      std::string payload;
      if (!WaitReadable(fd, limits.idle_timeout)) {
        if (!stopping.load()) LogRpc("rpc: idle connection closed");
        return;
      }
      if (!wire::RecvFrame(fd, payload, Clock::now() + kFrameTimeout)) return;
      wire::Tag tag{};
      std::string name, body;
      // A wrong tag ends the connection after a refusal with an empty body; the handler is never
      // reached.
      if (!wire::ParseRequest(payload, tag, name, body) ||
          !wire::TagsEqual(tag, wire::RequestTag(key, nc, ns, seq, name, body))) {
        LogRpc("rpc: request frame refused: missing or wrong secret (function \"" + name + "\")");
        wire::SendAll(fd, wire::ResponseFrame(wire::kStatusRefused, ""), Clock::now() + kHelloTimeout);
        return;
      }
      std::string answer = Dispatch(name, body);
      if (!wire::SendAll(fd, wire::ResponseFrame(wire::kStatusAnswer, answer), Clock::now() + kAnswerTimeout))
        return;
    }
  }

  std::string Dispatch(const std::string& name, const std::string& body) {
    rpc_function fn = Find(name);
    if (!fn) {
      LogRpc("rpc: function not found: " + name);
      return FailureAnswer("function not found: " + name);
    }
    rpc_request req(body);
    rpc_response resp;
    // What a handler throws becomes a failure answer here, so it costs the caller one call and not
    // the connection.
    try {
      fn(req, resp);
    } catch (const std::exception& e) {
      LogRpc("rpc: handler of \"" + name + "\" failed: " + e.what());
      return FailureAnswer(e.what());
    } catch (...) {
      LogRpc("rpc: handler of \"" + name + "\" failed");
      return FailureAnswer("unknown exception");
    }
    return resp.getContent();
  }
};

rpc_server::rpc_server(const std::string& host, int port) : host_(host), port_(port) {}

rpc_server::~rpc_server() { stop(); }

void rpc_server::bindService(rpc_service& service, const std::string& /*name*/) {
  if (impl_) throw std::logic_error("rpc: bindService after start");
  services_.push_back(&service);
}

void rpc_server::setLimits(const server_limits& limits) {
  if (impl_) throw std::logic_error("rpc: setLimits after start");
  limits_ = limits;
  // With a limit of 0 AcceptLoop would count as full forever and accept nobody.
  if (limits_.max_connections == 0) limits_.max_connections = 1;
}

void rpc_server::start() {
  if (impl_) throw std::logic_error("rpc: server already started");
  uint16_t tcp = TcpPort(port_);
  if (tcp == 0) throw std::runtime_error("rpc: port " + std::to_string(port_) + " maps to TCP port 0");
  if (host_ != "127.0.0.1")
    LogRpc("rpc: serving on 127.0.0.1 instead of \"" + host_ + "\" (loopback only)");
  auto key = wire::LoadKey();
  if (!key) throw std::runtime_error("rpc: the per-user secret rpc.key is not available");

  // Built in a local first: if a later step throws, its destructor closes the descriptors and
  // impl_ stays null, so start() can be tried again.
  auto impl = std::make_unique<Impl>();
  impl->key = *key;
  impl->limits = limits_;
  impl->services = services_;
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) throw std::runtime_error(std::string("rpc: socket: ") + std::strerror(errno));
  // Lets a new server take the port while connections of an old one linger in
  // TIME_WAIT; a port with a live listener still fails to bind.
  int one = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(tcp);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, SOMAXCONN) != 0) {
    // Saved before the message is put together, since later calls may change errno.
    std::string err = std::strerror(errno);
    throw std::runtime_error("rpc: cannot bind 127.0.0.1:" + std::to_string(tcp) + " (port " +
                             std::to_string(port_) + "): " + err);
  }
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) throw std::runtime_error("rpc: pipe failed");
  // The address stays the same when the unique_ptr moves into impl_, so the acceptor may keep it.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->AcceptLoop(); });
  impl_ = std::move(impl);
  tcp_port_ = tcp;
  running_.store(true);
}

void rpc_server::stop() {
  if (!impl_) return;
  Impl& im = *impl_;
  // Set before the wake byte, so the acceptor finds the flag when it wakes. stop() must not be
  // called from a handler, because it joins that handler's thread.
  im.stopping.store(true);
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(im.wake[1], &c, 1);
  if (im.acceptor.joinable()) im.acceptor.join();
  // The port is free from here on.
  ::close(im.listen_fd);
  im.listen_fd = -1;
  std::list<std::unique_ptr<Impl::Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(im.mu);
    // With the acceptor joined no connection can be added any more, so this takes them all.
    conns.swap(im.conns);
  }
  // All sockets are shut down before the first join, so threads waiting on them end side by side.
  // A handler that is still running is waited for.
  for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : conns) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
  impl_.reset();
  running_.store(false);
}

}  // namespace rpc
