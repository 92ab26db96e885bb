#include <arpa/inet.h>
#include <fcntl.h>
#include <json/json.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "LogTools.h"
#include "RpcEnvelope.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

namespace rpc {

namespace {

using wire::Clock;
using namespace std::chrono_literals;

// An answer that the caller does not take within this time is dropped.
constexpr auto kAnswerTimeout = 300s;
// The rest of a request head once it started, on a connection that proved
// the secret before.
constexpr auto kHeadTimeout = 10s;
// How long a request may wait for room among the bodies held at once (the
// server's turn, not the peer's).
constexpr auto kRoomTimeout = 300s;
// After answering a request it did not read, the server drops what the peer
// still sends for at most this long before it closes, so that the answer is
// not lost to a connection reset.
constexpr auto kDrainTime = 2s;
// The pause after a failed wait for connections, before the next one.
constexpr auto kWaitFailedPause = 100ms;
// accept() failed for want of descriptors and nobody could be dropped.
constexpr auto kAcceptPause = 100ms;
// Connections accepted in one go before the others get their turn.
constexpr int kAcceptBatch = 256;
// While callers wait for a place, how often the event thread looks again for
// a connection that has owed its request long enough to be closed (a
// connection starting to owe does not wake it).
constexpr auto kRoomCheckEvery = 100ms;
// Bodies of at least this size go back to the system when their call ends.
constexpr size_t kTrimAfterBytes = 1024 * 1024;
// Log lines of one kind per second before the rest are only counted.
constexpr int kLinesPerSecond = 20;
// On a connection that proved the secret, what one read between requests
// may take of the next request (head, body and all): at most this much is
// read before its head is checked.
constexpr size_t kReadAheadBytes = 4096;

void LogRpc(const std::string& text) { LogTools::WriteWrenkitLog(text, LogTools::LOG_ERROR, RPC_CALL_LOG); }

// A name a peer sent, as a log line may show it: printable ASCII, the rest
// escaped, at most 64 bytes.
std::string Shown(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size() && i < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (name.size() > 64) out += "...";
  return out;
}

std::string FailureAnswer(int code, const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["msg"] = msg;
  return rpc_envelope::WriteLine(v);
}

// Held connections must not run the process out of descriptors: the soft
// limit goes up to the hard one, once per process.
void RaiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
      LogRpc(std::string("rpc: cannot raise the open file limit: ") + std::strerror(errno));
  });
}

size_t OpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

// Lines that peers can cause at any rate: up to kLinesPerSecond a second go
// to the log, the others are counted and reported once the second is over.
class LogThrottle {
 public:
  // `left_out` is told of the first line left out in a second, so that the
  // event thread wakes to report the count when the second is over.
  explicit LogThrottle(std::function<void()> left_out) : on_left_out_(std::move(left_out)) {}
  void Log(const std::string& line) {
    bool first_left_out = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Roll();
      if (lines_ < kLinesPerSecond) {
        ++lines_;
        LogRpc(line);
      } else {
        first_left_out = left_out_++ == 0;
      }
    }
    if (first_left_out) on_left_out_();
  }
  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    Roll();
  }
  // When the count of left-out lines is due in the log; none when nothing
  // was left out.
  std::optional<Clock::time_point> NextReport() {
    std::lock_guard<std::mutex> lock(mu_);
    if (left_out_ == 0) return std::nullopt;
    return window_ + 1s;
  }

 private:
  void Roll() {
    auto now = Clock::now();
    if (now - window_ < 1s) return;
    if (left_out_ > 0) LogRpc("rpc: " + std::to_string(left_out_) + " more lines like the above were left out");
    window_ = now;
    lines_ = 0;
    left_out_ = 0;
  }
  std::function<void()> on_left_out_;
  std::mutex mu_;
  Clock::time_point window_{};
  int lines_ = 0;
  size_t left_out_ = 0;
};

// The bytes of request bodies held at once, across connections.
class BodyBudget {
 public:
  void SetTotal(size_t total) { total_ = total; }
  // Waits for room for `n` bytes; false at the deadline or when stopping.
  bool Acquire(size_t n, Clock::time_point deadline, const std::atomic<bool>& stopping) {
    std::unique_lock<std::mutex> lock(mu_);
    while (used_ + n > total_) {
      if (stopping.load() || Clock::now() >= deadline) return false;
      cv_.wait_until(lock, std::min(deadline, Clock::now() + 200ms));
    }
    used_ += n;
    return true;
  }
  void Release(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      used_ -= n;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t total_ = 0;
  size_t used_ = 0;
};

}  // namespace

uint16_t TcpPort(int port) { return static_cast<uint16_t>(static_cast<unsigned>(port) & 0xFFFFu); }

rpc_init::rpc_init() = default;
rpc_init::~rpc_init() = default;

bool rpc_service::regFunction(const std::string& name, rpc_function fn) {
  if (name.empty() || !fn) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  functions_[name] = std::move(fn);
  return true;
}

rpc_function rpc_service::find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = functions_.find(name);
  return it == functions_.end() ? rpc_function() : it->second;
}

struct rpc_server::Impl {
  // A connection, from its accept until it ends.
  struct Peer {
    int fd = -1;
    bool hello_done = false;
    std::string hello;
    wire::HeadReader head;
    wire::Nonce nc{}, ns{};
    Clock::time_point deadline{};
    ~Peer() {
      if (fd >= 0) ::close(fd);
    }
  };
  // A connection that proved the secret, on a thread of its own.
  struct Conn {
    // Whose turn it is: the peer's between requests (idle) or inside one
    // (owing the rest of it), or the server's.
    enum Phase : int { kServer, kIdle, kOwing, kDropped };
    std::unique_ptr<Peer> peer;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<int> phase{kServer};
    std::atomic<Clock::rep> owing_since{0};

    void Owe() {
      owing_since.store(Clock::now().time_since_epoch().count());
      phase.store(kOwing);
    }
    // Back to the server's turn; false when the connection was dropped to
    // make room meanwhile.
    bool Owed() {
      int owing = kOwing;
      return phase.compare_exchange_strong(owing, kServer) || owing == kServer;
    }
  };

  wire::Key key{};
  server_limits limits;
  size_t unauthenticated_cap = 0;
  std::vector<rpc_service*> services;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread events;
  LogThrottle throttle{[this] { Wake(); }};
  BodyBudget budget;

  // Owned by the event thread: connections that have not proved the secret
  // yet, oldest first, and those that did and wait for a place.
  std::list<std::unique_ptr<Peer>> unproved;
  std::unordered_map<int, std::list<std::unique_ptr<Peer>>::iterator> unproved_by_fd;
  std::deque<std::unique_ptr<Peer>> waiting;
  bool accepting = true;
  Clock::time_point resume_accepting{};

  std::mutex mu;
  std::list<std::unique_ptr<Conn>> conns;

  ~Impl() { CloseFds(); }

  void CloseFds() {
    for (int* fd : {&listen_fd, &epoll_fd, &wake[0], &wake[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void Wake() {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
  }

  rpc_function Find(const std::string& name) const {
    for (rpc_service* s : services)
      if (auto fn = s->find(name)) return fn;
    return {};
  }

  // ---- the event thread: accepting and the first steps of a connection ----

  // How long the event thread may sleep: until the oldest unproved
  // connection runs out of time, accepting resumes, left-out log lines are
  // due or, while callers wait for a place, the next look for room; -1
  // (until something happens) when nothing waits for a time.
  int WaitMillis(Clock::time_point now) {
    std::optional<Clock::time_point> next = throttle.NextReport();
    auto earliest = [&next](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    if (!unproved.empty()) earliest(unproved.front()->deadline);
    if (!accepting) earliest(resume_accepting);
    if (!waiting.empty()) earliest(now + kRoomCheckEvery);
    if (!next) return -1;
    if (*next <= now) return 0;
    // Rounded up: waking a little early would only find nothing due yet.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
  }

  void EventLoop() {
    epoll_event ev[64];
    while (!stopping.load()) {
      int n = ::epoll_wait(epoll_fd, ev, 64, WaitMillis(Clock::now()));
      if (n < 0 && errno != EINTR) {
        LogRpc(std::string("rpc: waiting for connections failed: ") + std::strerror(errno));
        std::this_thread::sleep_for(kWaitFailedPause);
        continue;
      }
      for (int i = 0; i < n && !stopping.load(); ++i) {
        const int fd = ev[i].data.fd;
        if (fd == wake[0]) {
          char buf[64];
          while (::read(wake[0], buf, sizeof buf) > 0) {
          }
        } else if (fd == listen_fd) {
          AcceptSome();
        } else {
          OnReadable(fd);
        }
      }
      if (stopping.load()) break;
      auto now = Clock::now();
      if (!accepting && now >= resume_accepting) SetAccepting(true);
      StartWaiting();
      DropExpired(now);
      throttle.Flush();
    }
  }

  void SetAccepting(bool on) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listen_fd;
    ::epoll_ctl(epoll_fd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_fd, &e);
    accepting = on;
    if (!on) resume_accepting = Clock::now() + kAcceptPause;
  }

  void AcceptSome() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if ((errno == EMFILE || errno == ENFILE) && !unproved.empty()) {
          DropOldest("no descriptors left");
          continue;
        }
        // Nothing to give back: wait a little instead of trying again at once.
        throttle.Log(std::string("rpc: accept failed: ") + std::strerror(errno));
        SetAccepting(false);
        return;
      }
      if (unproved.size() >= unauthenticated_cap) DropOldest("too many connections without the secret");
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto peer = std::make_unique<Peer>();
      peer->fd = fd;
      peer->deadline = Clock::now() + limits.unauthenticated_timeout;
      epoll_event e{};
      e.events = EPOLLIN | EPOLLRDHUP;
      e.data.fd = fd;
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e) != 0) continue;  // the peer closes it
      unproved.push_back(std::move(peer));
      unproved_by_fd[fd] = std::prev(unproved.end());
    }
  }

  // Forgets an unproved connection (closing it); `why` goes to the log.
  void Drop(int fd, const char* why) {
    auto it = unproved_by_fd.find(fd);
    if (it == unproved_by_fd.end()) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    if (why) throttle.Log(std::string("rpc: connection closed before it proved the secret: ") + why);
    unproved.erase(it->second);
    unproved_by_fd.erase(it);
  }

  void DropOldest(const char* why) {
    if (!unproved.empty()) Drop(unproved.front()->fd, why);
  }

  // Every unproved connection has the same time to prove the secret, so the
  // oldest are the first to run out of it.
  void DropExpired(Clock::time_point now) {
    while (!unproved.empty() && unproved.front()->deadline <= now)
      Drop(unproved.front()->fd, "no hello and request in time");
  }

  void Refuse(int fd, const std::string& name) {
    throttle.Log("rpc: request frame refused: missing or wrong secret (function \"" + Shown(name) + "\")");
    // Best effort: a peer that does not read it learns from the close.
    std::string frame = wire::ResponseFrame(wire::kStatusRefused, "");
    [[maybe_unused]] ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void OnReadable(int fd) {
    auto found = unproved_by_fd.find(fd);
    if (found == unproved_by_fd.end()) return;
    Peer& p = **found->second;
    char buf[wire::kMaxHeadBytes];
    for (;;) {
      size_t want = p.hello_done ? p.head.Missing() : wire::kClientHelloBytes - p.hello.size();
      ssize_t r = ::recv(fd, buf, want, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (r <= 0) return Drop(fd, nullptr);  // gone before it said anything useful
      if (!p.hello_done) {
        p.hello.append(buf, static_cast<size_t>(r));
        if (p.hello.size() < wire::kClientHelloBytes) continue;
        if (!wire::ParseClientHello(p.hello, p.nc)) return Drop(fd, "no valid hello");
        if (!wire::RandomNonce(p.ns)) return Drop(fd, "no random nonce");
        // A fresh connection's send buffer takes the whole hello at once.
        std::string hello = wire::ServerHello(key, p.nc, p.ns);
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(hello.size()))
          return Drop(fd, nullptr);
        p.hello_done = true;
        p.hello.clear();
        continue;
      }
      if (!p.head.Take(buf, static_cast<size_t>(r))) {
        Refuse(fd, "");
        return Drop(fd, nullptr);
      }
      if (!p.head.Complete()) continue;
      if (!p.head.TagValid(key, p.nc, p.ns, 0)) {
        Refuse(fd, p.head.Name());
        return Drop(fd, nullptr);
      }
      // Proved: off the event thread, onto one of its own.
      ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
      waiting.push_back(std::move(*found->second));
      unproved.erase(found->second);
      unproved_by_fd.erase(found);
      return;
    }
  }

  // Joins connections whose thread has finished; the number still open.
  size_t Reap() {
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
    for (auto& c : finished)
      if (c->thread.joinable()) c->thread.join();
    std::lock_guard<std::mutex> lock(mu);
    return conns.size();
  }

  void StartWaiting() {
    size_t open = Reap();
    if (waiting.size() > limits.max_connections - std::min(open, limits.max_connections))
      MakeRoom(waiting.size() - (limits.max_connections - std::min(open, limits.max_connections)));
    while (!waiting.empty() && open < limits.max_connections) {
      auto conn = std::make_unique<Conn>();
      conn->peer = std::move(waiting.front());
      waiting.pop_front();
      Conn* raw = conn.get();
      std::lock_guard<std::mutex> lock(mu);
      try {
        raw->thread = std::thread([this, raw] {
          // Nothing may leave a connection's thread (that would end the
          // process): a failure there ends this connection only.
          try {
            Serve(*raw);
          } catch (const std::exception& e) {
            LogRpc(std::string("rpc: connection ended: ") + e.what());
          } catch (...) {
            LogRpc("rpc: connection ended");
          }
          // The peer sees the end at once; the descriptor is closed when the
          // thread is joined.
          ::shutdown(raw->peer->fd, SHUT_RDWR);
          raw->done.store(true);
          Wake();
        });
      } catch (const std::exception& e) {
        LogRpc(std::string("rpc: cannot start a connection thread: ") + e.what());
        continue;
      }
      conns.push_back(std::move(conn));
      ++open;
    }
  }

  // Callers wait and every place is taken: the connections that have owed
  // the rest of a request the longest go, at most `wanted` of them. Their
  // threads end at once and free their places on a later turn.
  void MakeRoom(size_t wanted) {
    const auto before = (Clock::now() - kOwingBeforeDropped).time_since_epoch().count();
    std::vector<Conn*> owing;
    std::lock_guard<std::mutex> lock(mu);
    for (auto& c : conns) {
      const int phase = c->phase.load();
      // One closed on an earlier turn frees its place once its thread ends.
      if (phase == Conn::kDropped && wanted > 0) --wanted;
      if (phase == Conn::kOwing && c->owing_since.load() <= before) owing.push_back(c.get());
    }
    std::sort(owing.begin(), owing.end(),
              [](const Conn* a, const Conn* b) { return a->owing_since.load() < b->owing_since.load(); });
    for (Conn* c : owing) {
      if (wanted == 0) break;
      int expected = Conn::kOwing;
      if (!c->phase.compare_exchange_strong(expected, Conn::kDropped)) continue;
      ::shutdown(c->peer->fd, SHUT_RDWR);
      throttle.Log("rpc: a connection that kept the rest of its request back was closed to make room");
      --wanted;
    }
  }

  // ---- a connection that proved the secret ----

  // Waits until `fd` has something to read; false when it stayed silent
  // for `timeout` (or the server stops meanwhile: stop shuts every
  // connection down, which ends the wait at once).
  bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (stopping.load()) return false;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 24 * 3600 * 1000)));
      if (rc < 0 && errno != EINTR) return false;
      if (rc > 0) return true;
    }
  }

  // Waits for the next request of a connection that proved the secret and
  // reads what has come of it, at most kReadAheadBytes, into `ahead`: a
  // small request arrives whole, in one read. The socket blocks here (with
  // the idle time-out as its receive time-out), so waiting costs no call of
  // its own; stop() shuts the socket down, which ends the wait at once.
  enum class Wait { kData, kClosed, kIdle };
  Wait WaitForRequest(int fd, std::string& ahead) {
    const auto deadline = Clock::now() + limits.idle_timeout;
    char buf[kReadAheadBytes];
    for (;;) {
      if (stopping.load()) return Wait::kClosed;
      if (Clock::now() >= deadline) return Wait::kIdle;
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r > 0) {
        ahead.append(buf, static_cast<size_t>(r));
        return Wait::kData;
      }
      if (r == 0) return Wait::kClosed;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Wait::kIdle : Wait::kClosed;
    }
  }

  // Between requests the connection thread sleeps in recv itself (see
  // WaitForRequest); every other read and write on the socket says
  // MSG_DONTWAIT and waits with a deadline of its own.
  static void BlockBetweenRequests(int fd, std::chrono::milliseconds idle) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto ms = std::max<long long>(1, idle.count());
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // Serves the request whose head `p.head` holds (checked for `seq`), then
  // the following ones, until the connection ends.
  void Serve(Conn& c) {
    Peer& p = *c.peer;
    BlockBetweenRequests(p.fd, limits.idle_timeout);
    // Bytes read past the request being served (a peer may send the next
    // request before it read the answer).
    std::string ahead;
    for (uint64_t seq = 0; !stopping.load(); ++seq) {
      if (seq > 0) {
        c.phase.store(Conn::kIdle);
        if (ahead.empty()) {
          const Wait w = WaitForRequest(p.fd, ahead);
          if (w != Wait::kData) {
            if (w == Wait::kIdle && !stopping.load()) LogRpc("rpc: idle connection closed");
            return;
          }
        }
        c.Owe();
        p.head.Reset();
        size_t used = 0;
        while (!p.head.Complete() && used < ahead.size()) {
          const size_t n = std::min(p.head.Missing(), ahead.size() - used);
          if (!p.head.Take(ahead.data() + used, n)) return;
          used += n;
        }
        ahead.erase(0, used);
        if (!p.head.Complete() && !wire::RecvRestOfHead(p.fd, p.head, Clock::now() + kHeadTimeout)) return;
        if (!c.Owed()) return;
        if (!p.head.TagValid(key, p.nc, p.ns, seq)) {
          Refuse(p.fd, p.head.Name());
          return;
        }
      }
      if (!ServeRequest(c, seq, ahead)) return;
    }
  }

  // `ahead` holds bytes that came after the head; the body's are taken from
  // it, what follows stays.
  bool ServeRequest(Conn& c, uint64_t seq, std::string& ahead) {
    Peer& p = *c.peer;
    const std::string name = p.head.Name();
    const size_t length = p.head.BodyLength();
    if (length > limits.max_request_bytes) {
      const std::string sizes =
          std::to_string(length) + " bytes, the limit is " + std::to_string(limits.max_request_bytes);
      LogRpc("rpc: request for \"" + Shown(name) + "\" refused: " + sizes);
      wire::SendAll(p.fd,
                    wire::ResponseFrame(wire::kStatusAnswerThenClose,
                                        FailureAnswer(kRequestTooLarge, "request too large: " + sizes)),
                    Clock::now() + kHeadTimeout);
      DrainAndEnd(p.fd);
      return false;
    }
    const size_t need = length + wire::kTagBytes;
    if (!budget.Acquire(need, Clock::now() + kRoomTimeout, stopping)) {
      if (!stopping.load()) LogRpc("rpc: no room for the request of \"" + Shown(name) + "\" in time");
      return false;
    }
    std::string answer;
    {
      struct Hold {
        BodyBudget& b;
        size_t n;
        ~Hold() { b.Release(n); }
      } hold{budget, need};
      std::string body;
      // The peer's turn: the body within seconds, and a connection that
      // holds it back may be closed to make room for a waiting caller.
      const auto deadline = Clock::now() + limits.body_timeout + std::chrono::seconds(need / kBodyBytesPerSecond);
      c.Owe();
      const size_t early = std::min(need, ahead.size());
      body.reserve(need);  // the length is authenticated
      body.assign(ahead, 0, early);
      ahead.erase(0, early);
      if (!wire::RecvRest(p.fd, need, body, deadline) || !c.Owed()) return false;
      wire::Tag tag{};
      std::memcpy(tag.data(), body.data() + length, wire::kTagBytes);
      body.resize(length);
      if (!wire::TagsEqual(tag, wire::BodyTag(key, p.nc, p.ns, seq, body))) {
        Refuse(p.fd, name);
        return false;
      }
      answer = Dispatch(name, std::move(body));
    }
    // A large body came from the heap; give it back now rather than keep it
    // for the life of the process.
    if (need >= kTrimAfterBytes) ::malloc_trim(0);
    // Whoever reads the answer finds the log lines written on the way to it.
    LogTools::FlushLogs();
    return wire::SendAll(p.fd, wire::ResponseFrame(wire::kStatusAnswer, answer), Clock::now() + kAnswerTimeout);
  }

  // Ends a connection whose request was not read: no more answers, and what
  // the peer still sends is dropped for a short while, so that it reads the
  // answer before the connection goes.
  void DrainAndEnd(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + kDrainTime;
    char scratch[64 * 1024];
    while (!stopping.load() &&
           WaitReadable(fd, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
      ssize_t r = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }

  std::string Dispatch(const std::string& name, std::string body) {
    rpc_function fn = Find(name);
    if (!fn) {
      LogRpc("rpc: function not found: " + Shown(name));
      return FailureAnswer(-1, "function not found: " + name);
    }
    rpc_request req(std::move(body));
    rpc_response resp;
    try {
      fn(req, resp);
    } catch (const std::exception& e) {
      LogRpc("rpc: handler of \"" + Shown(name) + "\" failed: " + e.what());
      return FailureAnswer(-1, e.what());
    } catch (...) {
      LogRpc("rpc: handler of \"" + Shown(name) + "\" failed");
      return FailureAnswer(-1, "unknown exception");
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
  limits_.max_connections = std::max<size_t>(limits_.max_connections, 1);
  limits_.max_unauthenticated = std::max<size_t>(limits_.max_unauthenticated, 1);
  limits_.max_request_bytes = std::min<size_t>(limits_.max_request_bytes, kMaxFrameBytes);
}

void rpc_server::start() {
  if (impl_) throw std::logic_error("rpc: server already started");
  uint16_t tcp = TcpPort(port_);
  if (tcp == 0) throw std::runtime_error("rpc: port " + std::to_string(port_) + " maps to TCP port 0");
  if (host_ != "127.0.0.1") LogRpc("rpc: serving on 127.0.0.1 instead of \"" + host_ + "\" (loopback only)");
  auto key = wire::LoadKey();
  if (!key) throw std::runtime_error("rpc: the per-user secret rpc.key is not available");
  RaiseOpenFileLimit();

  auto impl = std::make_unique<Impl>();
  impl->key = *key;
  impl->limits = limits_;
  // Half the descriptors at most go to connections that proved nothing.
  impl->unauthenticated_cap = std::min(limits_.max_unauthenticated, std::max<size_t>(OpenFileLimit() / 2, 16));
  impl->budget.SetTotal(std::max(limits_.max_request_bytes_total, limits_.max_request_bytes + wire::kTagBytes));
  impl->services = services_;
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    std::string err = std::strerror(errno);
    throw std::runtime_error("rpc: cannot bind 127.0.0.1:" + std::to_string(tcp) + " (port " + std::to_string(port_) +
                             "): " + err);
  }
  if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("rpc: pipe failed");
  impl->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->epoll_fd < 0) throw std::runtime_error(std::string("rpc: epoll: ") + std::strerror(errno));
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = impl->wake[0];
  if (::epoll_ctl(impl->epoll_fd, EPOLL_CTL_ADD, impl->wake[0], &e) != 0)
    throw std::runtime_error(std::string("rpc: epoll: ") + std::strerror(errno));
  impl->SetAccepting(true);
  Impl* raw = impl.get();
  impl->events = std::thread([raw] { raw->EventLoop(); });
  impl_ = std::move(impl);
  tcp_port_ = tcp;
  running_.store(true);
}

void rpc_server::stop() {
  if (!impl_) return;
  Impl& im = *impl_;
  im.stopping.store(true);
  im.Wake();
  if (im.events.joinable()) im.events.join();
  // The port is free from here on.
  ::close(im.listen_fd);
  im.listen_fd = -1;
  im.unproved_by_fd.clear();
  im.unproved.clear();
  im.waiting.clear();
  std::list<std::unique_ptr<Impl::Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(im.mu);
    conns.swap(im.conns);
  }
  for (auto& c : conns) ::shutdown(c->peer->fd, SHUT_RDWR);
  for (auto& c : conns)
    if (c->thread.joinable()) c->thread.join();
  conns.clear();
  impl_.reset();
  running_.store(false);
}

}  // namespace rpc
