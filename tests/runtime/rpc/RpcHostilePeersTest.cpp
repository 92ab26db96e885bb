// A real server process under local peers that do not hold the secret:
// thousands of held connections, and peers announcing the largest frame and
// streaming. A real caller is still answered at once, and the server's
// memory stays small.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "RpcTestEnv.h"
#include "rpc/RpcWire.h"
#include "rpc/rpc.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

constexpr size_t kHeld = 2000;
constexpr size_t kHalfSent = 130;
constexpr int kStreamers = 8;
constexpr size_t kStreamBytes = 100u * 1024 * 1024;
constexpr long kRssLimitKiB = 100 * 1024;

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int Connect(int port) { return rpc::wire::ConnectLoopback(rpc::TcpPort(port), rpc::wire::DeadlineIn(10)); }

std::string Hello() {
  rpc::wire::Nonce nc{};
  rpc::wire::RandomNonce(nc);
  return rpc::wire::ClientHello(nc);
}

class RpcHostilePeers : public rpctest::RpcTest {
 protected:
  void SetUp() override {
    // The test holds every hostile connection itself.
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    const rlim_t need = kHeld + kHalfSent + 256;
    if (rl.rlim_cur < need && rl.rlim_max >= need) {
      rl.rlim_cur = need;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < need) GTEST_SKIP() << "needs " << need << " open files, the hard limit is " << rl.rlim_max;

    server = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("rpc-test-server"), "Hostile",
                                                                     std::to_string(testsupport::FreeLoopbackPort())});
    std::string line;
    ASSERT_TRUE(server->ReadLine(line, seconds(20)));
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    port = std::atoi(line.c_str() + 5);
  }
  void TearDown() override {
    for (int fd : held)
      if (fd >= 0) ::close(fd);
    if (server) {
      server->CloseStdin();
      EXPECT_EQ(server->Wait(seconds(20)), 0);
    }
  }

  // The time one real call takes; a failed call counts as a minute.
  milliseconds TimedCall(rpc::rpc_client& client) {
    rpc::rpc_request req("real");
    rpc::rpc_response resp;
    auto t0 = steady_clock::now();
    bool ok = client.invoke("echo", req, resp, 10) && resp.getContent() == "real";
    return ok ? duration_cast<milliseconds>(steady_clock::now() - t0) : milliseconds(60000);
  }

  std::unique_ptr<ChildProcess> server;
  int port = 0;
  std::vector<int> held;
};

TEST_F(RpcHostilePeers, RealCallsAreAnsweredAndMemoryStaysSmall) {
  const long rss_at_start = RssKiB(server->pid());
  ASSERT_GT(rss_at_start, 0);

  // Silent connections, and connections that said hello and one byte of a
  // request, all held open.
  for (size_t i = 0; i < kHeld + kHalfSent; ++i) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    held.push_back(fd);
    if (i >= kHeld) {
      ASSERT_TRUE(rpc::wire::SendAll(fd, Hello() + std::string(1, '\0'), rpc::wire::DeadlineIn(5)));
    }
  }
  rpc::rpc_client client("127.0.0.1", port);
  milliseconds slowest{0};
  for (int i = 0; i < 5; ++i) slowest = std::max(slowest, TimedCall(client));
  EXPECT_LT(slowest, milliseconds(1000));

  // Eight peers announce the largest frame and stream as much as they can.
  std::atomic<bool> streaming{true};
  std::vector<size_t> sent(kStreamers, 0);
  std::vector<std::thread> peers;
  for (int p = 0; p < kStreamers; ++p) {
    peers.emplace_back([&, p] {
      int fd = Connect(port);
      if (fd < 0) return;
      rpc::wire::Tag forged{};
      forged.fill(0x42);
      std::string start = Hello() + rpc::wire::RequestHead(forged, "invoke", rpc::kMaxFrameBytes);
      std::string chunk(1024 * 1024, 'z');
      if (rpc::wire::SendAll(fd, start, rpc::wire::DeadlineIn(5))) {
        while (sent[p] < kStreamBytes && rpc::wire::SendAll(fd, chunk, rpc::wire::DeadlineIn(5)))
          sent[p] += chunk.size();
      }
      ::close(fd);
    });
  }
  long peak = 0;
  std::thread sampler([&] {
    while (streaming.load()) {
      peak = std::max(peak, RssKiB(server->pid()));
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  for (auto& t : peers) t.join();
  EXPECT_LT(TimedCall(client), milliseconds(1000));
  streaming = false;
  sampler.join();

  EXPECT_LT(peak, kRssLimitKiB) << "started at " << rss_at_start << " KiB";
  std::printf("with %zu connections held: slowest real call %lld ms; server RSS %ld KiB at start, %ld KiB at most\n",
              kHeld + kHalfSent, static_cast<long long>(slowest.count()), rss_at_start, peak);
  // None of them got its stream taken in.
  for (int p = 0; p < kStreamers; ++p) EXPECT_LT(sent[p], kStreamBytes / 4) << "peer " << p;

  for (int fd : held) ::close(fd);
  held.clear();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_LT(RssKiB(server->pid()), kRssLimitKiB);
  EXPECT_LT(TimedCall(client), milliseconds(1000));
}

}  // namespace
