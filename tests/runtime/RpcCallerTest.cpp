// The callers of other programs, against a real RPC server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "RPC_Caller.h"
#include "HomeTest.h"
#include "rpc/rpc.h"

using namespace std::chrono_literals;
using testsupport::ReadAll;

namespace {

// A peer program: "invoke" answers whatever the test set; "byName" echoes.
class Peer {
 public:
  Peer() {
    service.regFunction("invoke", [this](const rpc::rpc_request& req, rpc::rpc_response& resp) {
      {
        std::lock_guard<std::mutex> lk(mu);
        requests.push_back(req.getContent());
      }
      resp.setContent(answer());
    });
    service.regFunction("byName", [](const rpc::rpc_request& req, rpc::rpc_response& resp) {
      resp.setContent("by name: " + req.getContent());
    });
    port = testsupport::FreeLoopbackPort();
    server = std::make_unique<rpc::rpc_server>("127.0.0.1", port);
    server->bindService(service, "");
    server->start();
  }
  ~Peer() { server->stop(); }
  void SetAnswer(const std::string& a) {
    std::lock_guard<std::mutex> lk(mu);
    answer_ = a;
  }
  std::string answer() {
    std::lock_guard<std::mutex> lk(mu);
    return answer_;
  }

  rpc::rpc_service service;
  std::unique_ptr<rpc::rpc_server> server;
  int port = 0;
  std::mutex mu;
  std::vector<std::string> requests;

 private:
  std::string answer_ = "{\"code\":0,\"data\":null}\n";
};

class RpcCallerTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    LogTools::InitLog(L"caller_test.log", L"", COMMON_LOG);
    RPC_Caller::SetNeedReloginHandler([this] { ++relogins; });
    InitRpcLibrary();
  }
  void TearDown() override { RPC_Caller::SetNeedReloginHandler(nullptr); }
  std::atomic<int> relogins{0};
};

}  // namespace

TEST_F(RpcCallerTest, WithoutClientRefusesAndLogsTheRequest) {
  RPC_Caller caller;
  std::string answer = "unchanged";
  EXPECT_FALSE(caller.remote_invoke("{\"func\":\"before_login\"}", answer, 60));
  EXPECT_FALSE(caller.remote_invoke_by_name("byName", "x", answer));
  EXPECT_EQ(answer, "unchanged");
  const std::string log = ReadAll(home.file("LogWrenkit/caller_test.log"));
  EXPECT_NE(log.find("remote_invoke 调用失败,RPC 未初始化,输入参数:{\"func\":\"before_login\"}"), std::string::npos);
  EXPECT_NE(log.find("RPC_Caller::remote_invoke_by_name"), std::string::npos);
}

// An answer whose code is the integer 2001 asks for exactly one relogin per
// answer; the answer still goes back to the caller.
TEST_F(RpcCallerTest, LoginRequiredAnswerStartsOneRelogin) {
  Peer peer;
  RPC_Caller caller;
  ASSERT_TRUE(caller.connect(peer.port));
  const std::pair<std::string, int> cases[] = {
      {"{\"code\":2001,\"msg\":\"token expired\"}", 1},
      {"/* lenient */ {\"code\":2001}", 1},
      {"{\"code\":\"2001\"}", 0},
      {"{\"code\":2001.5}", 0},
      {"{\"code\":0,\"data\":{\"code\":2001}}", 0},
      {"[2001]", 0},
      {"not json", 0},
  };
  for (const auto& [text, expected] : cases) {
    peer.SetAnswer(text);
    relogins = 0;
    std::string answer;
    EXPECT_TRUE(caller.remote_invoke("{\"data\":null,\"func\":\"x\"}\n", answer, 10)) << text;
    EXPECT_EQ(answer, text);
    EXPECT_EQ(relogins.load(), expected) << text;
  }
  // remote_invoke_by_name never asks for a relogin.
  relogins = 0;
  std::string answer;
  EXPECT_TRUE(caller.remote_invoke_by_name("byName", "{\"code\":2001}", answer));
  EXPECT_EQ(answer, "by name: {\"code\":2001}");
  EXPECT_EQ(relogins.load(), 0);
}

TEST_F(RpcCallerTest, UnreachablePeerGivesTrueAndEmptyAnswer) {
  RPC_Caller caller;
  caller.connect(testsupport::FreeLoopbackPort());
  std::string answer = "stale";
  EXPECT_TRUE(caller.remote_invoke("{}", answer, 2));
  EXPECT_TRUE(answer.empty());
}

// Queued calls run in order on the caller's queue, not on the caller's
// thread; connect replaces the client for later calls.
TEST_F(RpcCallerTest, QueuedCallsRunInOrderAndReconnectMovesThem) {
  Peer first, second;
  second.SetAnswer("{\"code\":0,\"data\":\"second\"}\n");
  RPC_Caller caller;
  caller.connect(first.port);
  std::mutex mu;
  std::vector<std::string> answers;
  std::atomic<int> done{0};
  const auto me = std::this_thread::get_id();
  std::atomic<bool> ranElsewhere{true};
  for (int i = 0; i < 3; ++i) {
    caller.async_invoke_with_result("{\"n\":" + std::to_string(i) + "}", [&](const std::string& a) {
      if (std::this_thread::get_id() == me) ranElsewhere = false;
      std::lock_guard<std::mutex> lk(mu);
      answers.push_back(a);
      ++done;
    });
  }
  caller.async_invoke("{\"n\":3}", [&] { ++done; });
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (done < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(done.load(), 4);
  EXPECT_TRUE(ranElsewhere.load());
  EXPECT_EQ(first.requests, (std::vector<std::string>{"{\"n\":0}", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
  EXPECT_EQ(answers.size(), 3u);

  caller.connect(second.port);
  std::string answer;
  EXPECT_TRUE(caller.remote_invoke("{}", answer, 10));
  EXPECT_EQ(answer, "{\"code\":0,\"data\":\"second\"}\n");
}

// A caller connected by section finds its peer again on the port the peer
// published last; one connected by port stays where it is.
TEST_F(RpcCallerTest, SectionCallerFollowsThePublishedPort) {
  Peer first, second;
  second.SetAnswer("second");
  testsupport::WriteAll(home.file("config.ini"), "[Peer]\nport=" + std::to_string(first.port) + "\n");
  RPC_Caller caller;
  caller.connect_section("Peer", 1);
  EXPECT_EQ(caller.port(), first.port);
  EXPECT_FALSE(caller.refresh_port());
  EXPECT_EQ(caller.call("byName", "a", 10), "by name: a");

  testsupport::WriteAll(home.file("config.ini"), "[Peer]\nport=" + std::to_string(second.port) + "\n");
  EXPECT_EQ(caller.call("invoke", "{}", 10), "{\"code\":0,\"data\":null}\n");  // until told to look
  EXPECT_TRUE(caller.refresh_port());
  EXPECT_EQ(caller.port(), second.port);
  EXPECT_EQ(caller.call("invoke", "{}", 10), "second");

  caller.connect(first.port);
  testsupport::WriteAll(home.file("config.ini"), "[Peer]\nport=" + std::to_string(second.port) + "\n");
  EXPECT_FALSE(caller.refresh_port());
  EXPECT_EQ(caller.port(), first.port);
}

TEST_F(RpcCallerTest, CallWithoutClientOrPeerAnswersEmpty) {
  RPC_Caller caller;
  EXPECT_EQ(caller.port(), 0);
  EXPECT_EQ(caller.call("invoke", "{}", 2), "");
  caller.connect(testsupport::FreeLoopbackPort());
  EXPECT_EQ(caller.call("invoke", "{}", 2), "");
}

TEST_F(RpcCallerTest, ProcessWideCallersAreDistinctAndStartWithoutClient) {
  RPC_Caller* all[] = {&GetDaemonCaller(), &GetTransferCaller(), &GetEditorCaller(), &GetMessageCaller(),
                       &GetDatabaseCaller()};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(all[i]->IsConnected());
    for (size_t j = i + 1; j < 5; ++j) EXPECT_NE(all[i], all[j]);
  }
  EXPECT_EQ(&GetTransferCaller(), all[1]);
}
