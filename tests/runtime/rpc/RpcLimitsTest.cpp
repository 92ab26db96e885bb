// A server's limits: connections that never prove the secret keep nobody
// out and are dropped in time, proved ones hold a place until they go idle,
// and request bodies are bounded one by one and together.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "RpcTestEnv.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

using namespace std::chrono;

namespace {

class RpcLimits : public rpctest::RpcTest {
 protected:
  rpc::rpc_init init;
  rpc::rpc_service service;
  std::unique_ptr<rpc::rpc_server> server;
  int port = 0;
  std::atomic<int> holding{0}, most_holding{0};
  std::atomic<bool> gate_open{false};

  void Start(rpc::server_limits limits) {
    service.regFunction("echo", [](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(q.getContent()); });
    service.regFunction("sleep", [](const rpc::rpc_request& q, rpc::rpc_response& r) {
      std::this_thread::sleep_for(milliseconds(std::atoi(q.getContent().c_str())));
      r.setContent("slept");
    });
    // Holds its body until the test opens the gate, counting the holders.
    service.regFunction("hold", [this](const rpc::rpc_request& q, rpc::rpc_response& r) {
      const int now = ++holding;
      for (int seen = most_holding.load(); now > seen && !most_holding.compare_exchange_weak(seen, now);) {
      }
      for (auto until = steady_clock::now() + seconds(10); !gate_open.load() && steady_clock::now() < until;)
        std::this_thread::sleep_for(milliseconds(5));
      --holding;
      r.setContent(std::to_string(q.getContent().size()));
    });
    port = testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
    server->setLimits(limits);
    server->bindService(service, "");
    server->start();
  }

  bool Echo(rpc::rpc_client& c, int timeout_s, std::string text = "hi") {
    rpc::rpc_request req(text);
    rpc::rpc_response resp;
    return c.invoke("echo", req, resp, timeout_s) && resp.getContent() == text;
  }
};

// Whether the server closed `fd` within `limit` (what it sends meanwhile,
// a hello, is read and dropped).
bool ClosedByServerWithin(int fd, milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
    char buf[128];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return n == 0 || errno != EAGAIN;
  }
}

// A TCP connection that says no more than `words`.
struct Silent {
  int fd;
  explicit Silent(int port, const std::string& words = "")
      : fd(rpc::wire::ConnectLoopback(rpc::TcpPort(port), rpc::wire::DeadlineIn(5))) {
    if (fd >= 0 && !words.empty()) rpc::wire::SendAll(fd, words, rpc::wire::DeadlineIn(5));
  }
  ~Silent() {
    if (fd >= 0) ::close(fd);
  }
  bool ClosedWithin(milliseconds limit) { return ClosedByServerWithin(fd, limit); }
};

std::string HelloAndOneByte() {
  rpc::wire::Nonce nc{};
  rpc::wire::RandomNonce(nc);
  return rpc::wire::ClientHello(nc) + std::string(1, '\0');
}

TEST_F(RpcLimits, ConnectionsWithoutTheSecretKeepNobodyOutAndGoInTime) {
  rpc::server_limits limits;
  limits.max_connections = 2;
  limits.unauthenticated_timeout = milliseconds(1000);
  Start(limits);
  std::vector<std::unique_ptr<Silent>> hostile;
  for (int i = 0; i < 40; ++i) {
    hostile.push_back(std::make_unique<Silent>(port));
    hostile.push_back(std::make_unique<Silent>(port, HelloAndOneByte()));
  }
  for (auto& h : hostile) ASSERT_GE(h->fd, 0);

  rpc::rpc_client client("127.0.0.1", port);
  auto t0 = steady_clock::now();
  EXPECT_TRUE(Echo(client, 5));
  EXPECT_LT(steady_clock::now() - t0, milliseconds(1000));
  // Past their short deadline the server has dropped every one of them.
  for (auto& h : hostile) EXPECT_TRUE(h->ClosedWithin(milliseconds(3000)));
  EXPECT_TRUE(Echo(client, 5));
}

TEST_F(RpcLimits, OldestConnectionWithoutTheSecretGoesFirst) {
  rpc::server_limits limits;
  limits.max_unauthenticated = 3;
  Start(limits);
  Silent first(port);
  std::this_thread::sleep_for(milliseconds(50));
  Silent second(port), third(port);
  std::this_thread::sleep_for(milliseconds(50));
  Silent fourth(port);
  EXPECT_TRUE(first.ClosedWithin(milliseconds(2000)));
  EXPECT_FALSE(second.ClosedWithin(milliseconds(300)));
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_TRUE(Echo(client, 5));
}

// A connection that proved the secret keeps its place while it lives, and
// frees it at once when it ends.
TEST_F(RpcLimits, ProvedConnectionHoldsItsPlaceUntilItEnds) {
  rpc::server_limits limits;
  limits.max_connections = 1;
  Start(limits);
  auto holder = std::make_unique<rpc::rpc_client>("127.0.0.1", port);
  ASSERT_TRUE(Echo(*holder, 5));  // its connection stays open in the client's pool
  rpc::rpc_client client("127.0.0.1", port);
  auto call = std::async(std::launch::async, [&] { return Echo(client, 10); });
  EXPECT_EQ(call.wait_for(milliseconds(500)), std::future_status::timeout);
  holder.reset();
  ASSERT_EQ(call.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(call.get());
}

TEST_F(RpcLimits, ProvedConnectionIdleTooLongIsClosed) {
  rpc::server_limits limits;
  limits.max_connections = 1;
  limits.idle_timeout = milliseconds(800);
  Start(limits);
  rpc::rpc_client holder("127.0.0.1", port);
  ASSERT_TRUE(Echo(holder, 5));
  rpc::rpc_client client("127.0.0.1", port);
  auto t0 = steady_clock::now();
  EXPECT_TRUE(Echo(client, 10));
  EXPECT_GE(steady_clock::now() - t0, milliseconds(500));
  EXPECT_LT(steady_clock::now() - t0, seconds(5));
}

TEST_F(RpcLimits, LongHandlerIsNotAnIdleConnection) {
  rpc::server_limits limits;
  limits.idle_timeout = milliseconds(500);
  Start(limits);
  rpc::rpc_client client("127.0.0.1", port);
  rpc::rpc_request req("1500");
  rpc::rpc_response resp;
  ASSERT_TRUE(client.invoke("sleep", req, resp, 10));
  EXPECT_EQ(resp.getContent(), "slept");
  // The server dropped the pooled connection meanwhile; the next call opens
  // a new one and goes through.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(Echo(client, 5));
}

// A caller that proved the secret, started a request and then holds its
// body back.
struct StalledInBody {
  int fd = -1;
  explicit StalledInBody(int port) {
    auto key = rpc::wire::LoadKey();
    if (!key) return;
    const auto deadline = rpc::wire::DeadlineIn(5);
    fd = rpc::wire::ConnectLoopback(rpc::TcpPort(port), deadline);
    rpc::wire::Nonce nc{}, ns{};
    std::string hello;
    if (fd < 0 || !rpc::wire::RandomNonce(nc) || !rpc::wire::SendAll(fd, rpc::wire::ClientHello(nc), deadline) ||
        !rpc::wire::RecvExact(fd, rpc::wire::kServerHelloBytes, hello, deadline) ||
        !rpc::wire::CheckServerHello(*key, nc, hello, ns)) {
      Close();
      return;
    }
    const uint32_t length = 1000;
    const std::string head =
        rpc::wire::RequestHead(rpc::wire::HeadTag(*key, nc, ns, 0, "echo", length), "echo", length);
    if (!rpc::wire::SendAll(fd, head + std::string(10, 'x'), deadline)) Close();
  }
  ~StalledInBody() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool ClosedWithin(milliseconds limit) { return ClosedByServerWithin(fd, limit); }
};

// More callers stalled inside a request body than the server has places:
// a new call is answered at once all the same, and every stalled one is
// closed within seconds, with the limits every program uses.
TEST_F(RpcLimits, CallersStalledInABodyLeaveRoomAndGoWithinSeconds) {
  Start(rpc::server_limits{});
  const size_t places = rpc::server_limits{}.max_connections;
  std::vector<std::unique_ptr<StalledInBody>> stalled;
  for (size_t i = 0; i < places + 2; ++i) {
    stalled.push_back(std::make_unique<StalledInBody>(port));
    ASSERT_GE(stalled.back()->fd, 0);
  }
  rpc::rpc_client client("127.0.0.1", port);
  auto t0 = steady_clock::now();
  EXPECT_TRUE(Echo(client, 30));
  EXPECT_LT(steady_clock::now() - t0, seconds(3));
  const auto end = steady_clock::now() + seconds(20);
  for (auto& s : stalled)
    EXPECT_TRUE(
        s->ClosedWithin(duration_cast<milliseconds>(std::max(end - steady_clock::now(), steady_clock::duration{}))));
  EXPECT_TRUE(Echo(client, 5));
}

// Every place taken by two callers stalled in a body, the older one since
// longer: a new caller gets the place of the one that has held its body back
// the longest, and the younger one keeps its own.
TEST_F(RpcLimits, TheCallerStalledLongestMakesRoomFirst) {
  rpc::server_limits limits;
  limits.max_connections = 2;
  Start(limits);
  StalledInBody older(port);
  ASSERT_GE(older.fd, 0);
  // Each stalls longer than a connection must before it may be closed.
  std::this_thread::sleep_for(rpc::kOwingBeforeDropped + milliseconds(300));
  StalledInBody younger(port);
  ASSERT_GE(younger.fd, 0);
  std::this_thread::sleep_for(rpc::kOwingBeforeDropped + milliseconds(300));
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_TRUE(Echo(client, 10));
  EXPECT_TRUE(older.ClosedWithin(milliseconds(3000)));
  EXPECT_FALSE(younger.ClosedWithin(milliseconds(500)));
}

// A caller that proves the secret and sends one request whose whole frame
// goes out in pieces over `spread`; the answer's payload ("<closed>" when the
// connection ended without one).
std::string SlowCall(int port, const std::string& name, const std::string& body, milliseconds spread) {
  auto key = rpc::wire::LoadKey();
  if (!key) return "<no key>";
  const auto deadline = rpc::wire::DeadlineIn(60);
  const int fd = rpc::wire::ConnectLoopback(rpc::TcpPort(port), deadline);
  rpc::wire::Nonce nc{}, ns{};
  std::string hello;
  std::string answer = "<closed>";
  if (fd >= 0 && rpc::wire::RandomNonce(nc) && rpc::wire::SendAll(fd, rpc::wire::ClientHello(nc), deadline) &&
      rpc::wire::RecvExact(fd, rpc::wire::kServerHelloBytes, hello, deadline) &&
      rpc::wire::CheckServerHello(*key, nc, hello, ns)) {
    const std::string frame = rpc::wire::RequestFrame(*key, nc, ns, 0, name, body);
    constexpr size_t kPieces = 20;
    const size_t piece = frame.size() / kPieces + 1;
    bool sent = true;
    for (size_t at = 0; sent && at < frame.size(); at += piece) {
      sent = rpc::wire::SendAll(fd, frame.substr(at, piece), deadline);
      std::this_thread::sleep_for(spread / kPieces);
    }
    std::string payload;
    if (sent && rpc::wire::RecvFrame(fd, payload, deadline)) answer = payload;
  }
  if (fd >= 0) ::close(fd);
  return answer;
}

// A body gets the time-out for bodies and a second more for every 4 MiB: one
// of 44 MiB that takes a second and a half to arrive is read and answered,
// with a time-out of a fifth of a second for the rest.
TEST_F(RpcLimits, ALargeBodyGetsASecondPerFourMiB) {
  rpc::server_limits limits;
  limits.max_request_bytes = 48u * 1024 * 1024;
  limits.body_timeout = milliseconds(200);
  Start(limits);
  gate_open = true;  // "hold" answers the size at once
  const std::string body(44u * 1024 * 1024, 'b');
  const auto t0 = steady_clock::now();
  const std::string answer = SlowCall(port, "hold", body, milliseconds(1500));
  EXPECT_GT(steady_clock::now() - t0, milliseconds(1400));
  EXPECT_NE(answer.find(std::to_string(body.size())), std::string::npos) << answer.substr(0, 200);
  // A body below 4 MiB has no allowance: at the same pace it is too slow.
  EXPECT_EQ(SlowCall(port, "hold", std::string(1000 * 1000, 'b'), milliseconds(1500)), "<closed>");
}

// A request above the server's limit is answered at once with a clear code,
// without the body being read; the limit itself is served.
TEST_F(RpcLimits, RequestAboveTheLimitIsRefusedAtOnce) {
  rpc::server_limits limits;
  limits.max_request_bytes = 1024 * 1024;
  Start(limits);
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_TRUE(Echo(client, 5, std::string(limits.max_request_bytes, 'a')));
  for (size_t size : {limits.max_request_bytes + 1, size_t{200} * 1024 * 1024}) {
    rpc::rpc_request req(std::string(size, 'b'));
    rpc::rpc_response resp;
    auto t0 = steady_clock::now();
    ASSERT_TRUE(client.invoke("echo", req, resp, 10)) << size;
    EXPECT_LT(steady_clock::now() - t0, milliseconds(1500)) << size;
    EXPECT_EQ(resp.getContent(), "{\"code\":413,\"msg\":\"request too large: " + std::to_string(size) +
                                     " bytes, the limit is 1048576\"}\n");
    // The client starts afresh for the next call.
    EXPECT_TRUE(Echo(client, 5));
  }
  EXPECT_NE(AllLogs().find("refused: " + std::to_string(limits.max_request_bytes + 1) + " bytes"), std::string::npos);
}

// Bodies held at once stay within the total: a second large request waits
// until the first one's call has ended.
TEST_F(RpcLimits, BodiesTogetherStayWithinTheTotal) {
  rpc::server_limits limits;
  limits.max_request_bytes = 1024 * 1024;
  limits.max_request_bytes_total = 1536 * 1024;
  Start(limits);
  rpc::rpc_client client("127.0.0.1", port);
  auto hold = [&] {
    rpc::rpc_request req(std::string(1000 * 1000, 'h'));
    rpc::rpc_response resp;
    return client.invoke("hold", req, resp, 10) && resp.getContent() == "1000000";
  };
  auto WaitForHolders = [&](int n) {
    for (auto until = steady_clock::now() + seconds(10); holding.load() < n && steady_clock::now() < until;)
      std::this_thread::sleep_for(milliseconds(5));
    return holding.load() == n;
  };
  // Two large ones: the second body is taken only once the first is done.
  auto a = std::async(std::launch::async, hold), b = std::async(std::launch::async, hold);
  ASSERT_TRUE(WaitForHolders(1));
  std::this_thread::sleep_for(milliseconds(200));  // room for a wrong second holder to show
  gate_open = true;
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(most_holding.load(), 1);
  // Small ones fit beside a large one that is held.
  gate_open = false;
  auto c = std::async(std::launch::async, hold);
  ASSERT_TRUE(WaitForHolders(1));
  EXPECT_TRUE(Echo(client, 5, std::string(100 * 1000, 's')));
  EXPECT_EQ(holding.load(), 1) << "the small one waited for the large one";
  gate_open = true;
  EXPECT_TRUE(c.get());
}

}  // namespace
