// A server's connection bound and idle time-out: local processes that open
// connections and say nothing cannot keep other callers out for long.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

  void Start(size_t max_connections, milliseconds idle) {
    service.regFunction("echo", [](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(q.getContent()); });
    service.regFunction("sleep", [](const rpc::rpc_request& q, rpc::rpc_response& r) {
      std::this_thread::sleep_for(milliseconds(std::atoi(q.getContent().c_str())));
      r.setContent("slept");
    });
    port = testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
    server->setLimits({max_connections, idle});
    server->bindService(service, "");
    server->start();
  }

  bool Echo(rpc::rpc_client& c, int timeout_s, std::string text = "hi") {
    rpc::rpc_request req(text);
    rpc::rpc_response resp;
    return c.invoke("echo", req, resp, timeout_s) && resp.getContent() == text;
  }
};

// A TCP connection that never says a word.
struct Silent {
  int fd;
  explicit Silent(int port) : fd(rpc::wire::ConnectLoopback(rpc::TcpPort(port), rpc::wire::DeadlineIn(5))) {}
  ~Silent() {
    if (fd >= 0) ::close(fd);
  }
  // Whether the server closed it within `limit`.
  bool ClosedWithin(milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
};

TEST_F(RpcLimits, SilentConnectionsHoldTheBoundOnlyUntilTheIdleTimeOut) {
  Start(2, milliseconds(1500));
  Silent a(port), b(port);
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  std::this_thread::sleep_for(milliseconds(200));  // both taken by the server

  // With both places held, a caller is kept waiting ...
  rpc::rpc_client client("127.0.0.1", port);
  EXPECT_FALSE(Echo(client, 1));
  // ... until the silent ones are dropped after the idle time-out.
  auto t0 = steady_clock::now();
  EXPECT_TRUE(Echo(client, 10));
  EXPECT_LT(steady_clock::now() - t0, seconds(5));
  EXPECT_TRUE(a.ClosedWithin(milliseconds(2000)));
  EXPECT_TRUE(b.ClosedWithin(milliseconds(2000)));
}

TEST_F(RpcLimits, ConnectionEndingFreesItsPlaceAtOnce) {
  Start(1, seconds(30));
  auto silent = std::make_unique<Silent>(port);
  std::this_thread::sleep_for(milliseconds(200));
  rpc::rpc_client client("127.0.0.1", port);
  auto call = std::async(std::launch::async, [&] { return Echo(client, 10); });
  EXPECT_EQ(call.wait_for(milliseconds(500)), std::future_status::timeout);
  silent.reset();
  ASSERT_EQ(call.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(call.get());
}

TEST_F(RpcLimits, LongHandlerIsNotAnIdleConnection) {
  Start(4, milliseconds(500));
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

}  // namespace
