// The callers of other programs, against a real RPC server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "RPC_Caller.h"
#include "rpc/rpc.h"

using namespace std::chrono_literals;
using testsupport::ReadAll;

namespace {

// A peer program: "invoke" answers whatever the test set; "byName" echoes;
// "silent" answers only once released.
class Peer {
 public:
  // Registers the three handlers before the server starts, then listens on a free loopback port
  // that tests read from port. The handlers capture this and lock mu for the state they touch.
  Peer() {
    service.regFunction("silent", [this](const rpc::rpc_request&, rpc::rpc_response& resp) {
      std::unique_lock<std::mutex> lk(mu);
      // The wait gives mu back while it blocks, so the other handlers can still answer. release is
      // never reset, so after Release() a "silent" call answers at once.
      released.wait(lk, [this] { return release; });
      resp.setContent("{\"code\":0,\"data\":\"late\"}\n");
    });
    service.regFunction("invoke", [this](const rpc::rpc_request& req, rpc::rpc_response& resp) {
      {
        // The lock ends with this block because answer() takes the same mutex, which is not
        // recursive; holding it across that call would deadlock.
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
  ~Peer() {
    // A "silent" handler waits without a limit, so it is let go before the server is asked to
    // stop.
    Release();
    server->stop();
  }
  void Release() {
    {
      // Setting the flag under mu keeps a waiter from checking it, missing the notify and then
      // sleeping on.
      std::lock_guard<std::mutex> lk(mu);
      release = true;
    }
    released.notify_all();
  }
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
  std::condition_variable released;
  bool release = false;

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
  // The handler is set on the class, not on one caller, and captures this fixture, so it must go
  // before the fixture does.
  void TearDown() override { RPC_Caller::SetNeedReloginHandler(nullptr); }
  std::atomic<int> relogins{0};
};

}  // namespace

// Each way a call can end, against a real server on loopback: the kind says
// which, the code is the envelope's, the text is what came.
TEST_F(RpcCallerTest, EveryOutcomeSaysItsKind) {
  // One peer serves the rows in order, so a row's SetAnswer or Release stays in force for the rows
  // after it.
  Peer peer;
  struct Case {
    const char* name;
    std::function<RpcResult()> call;
    RpcKind kind;
    int code;
    std::string text;
  };
  // Builds a row's call: the answer is set when the row runs, not when the table is built. answer
  // is captured by value because the parameter is gone by then, peer by reference because it
  // outlives the table.
  auto answering = [&](std::string answer) {
    return [&peer, answer] {
      peer.SetAnswer(answer);
      RPC_Caller caller;
      caller.connect(peer.port);
      return caller.remote_invoke("{}", 10);
    };
  };
  // The code is the envelope's own only for kAnswered and kServiceCode, and -1 otherwise. A
  // malformed answer still hands back its text, such as "<html>", while a call that got no answer
  // has an empty one.
  const Case cases[] = {
      {"no client", [] { return RPC_Caller().remote_invoke("{}", 10); }, RpcKind::kAbsent, -1, ""},
      {"nothing listens",
       [] {
         RPC_Caller caller;
         caller.connect(testsupport::FreeLoopbackPort());
         return caller.call("invoke", "{}", 10);
       },
       RpcKind::kAbsent, -1, ""},
      {"port maps to TCP 0",
       [] {
         RPC_Caller caller;
         // 65536 is one above the largest TCP port, and its low 16 bits are 0; the row expects the
         // same end as with no listener.
         caller.connect(65536);
         return caller.call("invoke", "{}", 10);
       },
       RpcKind::kAbsent, -1, ""},
      {"peer with another secret",
       [&peer] {
         // This process's secret changes under the running peer: it can no
         // longer prove it holds ours.
         testsupport::TempEnvDir otherRuntime("XDG_RUNTIME_DIR", "corvanta-other-run-", false);
         RPC_Caller caller;
         caller.connect(peer.port);
         return caller.call("invoke", "{}", 10);
       },
       RpcKind::kRefused, -1, ""},
      {"peer never answers",
       [&peer] {
         RPC_Caller caller;
         caller.connect(peer.port);
         RpcResult r = caller.call("silent", "{}", 1);
         // Released only after the call has timed out: earlier, the handler would answer "late"
         // and the row would end in another kind.
         peer.Release();
         return r;
       },
       RpcKind::kTimedOut, -1, ""},
      {"answered", answering("{\"code\":0,\"data\":[1]}\n"), RpcKind::kAnswered, 0, "{\"code\":0,\"data\":[1]}\n"},
      {"service code", answering("{\"code\":4003,\"msg\":\"no right\"}"), RpcKind::kServiceCode, 4003,
       "{\"code\":4003,\"msg\":\"no right\"}"},
      {"not json", answering("<html>"), RpcKind::kMalformed, -1, "<html>"},
      {"empty answer", answering(""), RpcKind::kMalformed, -1, ""},
      {"no code", answering("{\"data\":1}"), RpcKind::kMalformed, -1, "{\"data\":1}"},
      {"code not an integer", answering("{\"code\":\"0\"}"), RpcKind::kMalformed, -1, "{\"code\":\"0\"}"},
      {"not an object", answering("[0]"), RpcKind::kMalformed, -1, "[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RpcResult r = c.call();
    EXPECT_EQ(RpcKindName(r.kind), std::string(RpcKindName(c.kind)));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.ok(), c.kind == RpcKind::kAnswered);
  }
  // Back on this process's own secret, the same peer answers again.
  peer.SetAnswer("{\"code\":0}");
  RPC_Caller caller;
  caller.connect(peer.port);
  EXPECT_TRUE(caller.remote_invoke("{}", 10).ok());
}

TEST_F(RpcCallerTest, WithoutClientRefusesAndLogsTheRequest) {
  RPC_Caller caller;
  EXPECT_EQ(caller.port(), 0);
  // No connect was made, so both ways of calling end as kAbsent without a server, and the input
  // given to remote_invoke is found in the log.
  EXPECT_EQ(caller.remote_invoke("{\"func\":\"before_login\"}", 60).kind, RpcKind::kAbsent);
  EXPECT_EQ(caller.remote_invoke_by_name("byName", "x").kind, RpcKind::kAbsent);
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
  // Only a top-level integer code counts: the string "2001", the real 2001.5 and a 2001 nested in
  // data give 0. A leading comment in the text does not stop the match.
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
    const RpcResult answer = caller.remote_invoke("{\"data\":null,\"func\":\"x\"}\n", 10);
    // answered() holds for every row, "not json" too: it says that something came back, where ok()
    // judges the envelope.
    EXPECT_TRUE(answer.answered()) << text;
    EXPECT_EQ(answer.text, text);
    // Read right after the call, so the handler has to have run before remote_invoke returns.
    EXPECT_EQ(relogins.load(), expected) << text;
  }
  // remote_invoke_by_name never asks for a relogin.
  relogins = 0;
  EXPECT_EQ(caller.remote_invoke_by_name("byName", "{\"code\":2001}").text, "by name: {\"code\":2001}");
  EXPECT_EQ(relogins.load(), 0);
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
    caller.async_invoke("{\"n\":" + std::to_string(i) + "}", [&](const RpcResult& a) {
      if (std::this_thread::get_id() == me) ranElsewhere = false;
      std::lock_guard<std::mutex> lk(mu);
      answers.push_back(a.text);
      // Counted last, so done reaches 4 only once the three answers are stored.
      ++done;
    });
  }
  // This fourth callback stores nothing, which is why four requests leave three answers.
  caller.async_invoke("{\"n\":3}", [&](const RpcResult&) { ++done; });
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (done < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(done.load(), 4);
  EXPECT_TRUE(ranElsewhere.load());
  EXPECT_EQ(first.requests, (std::vector<std::string>{"{\"n\":0}", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
  EXPECT_EQ(answers.size(), 3u);

  caller.connect(second.port);
  EXPECT_EQ(caller.remote_invoke("{}", 10).text, "{\"code\":0,\"data\":\"second\"}\n");
}

// A caller connected by section finds its peer again on the port the peer
// published last; one connected by port stays where it is.
TEST_F(RpcCallerTest, SectionCallerFollowsThePublishedPort) {
  Peer first, second;
  second.SetAnswer("second");
  testsupport::WriteAll(home.file("config.ini"), "[Peer]\nport=" + std::to_string(first.port) + "\n");
  RPC_Caller caller;
  // refresh_port() reports whether the port changed: false while the file still names first's
  // port, true once it names second's.
  caller.connect_section("Peer", 1);
  EXPECT_EQ(caller.port(), first.port);
  EXPECT_FALSE(caller.refresh_port());
  EXPECT_EQ(caller.call("byName", "a", 10).text, "by name: a");

  testsupport::WriteAll(home.file("config.ini"), "[Peer]\nport=" + std::to_string(second.port) + "\n");
  EXPECT_EQ(caller.call("invoke", "{}", 10).text, "{\"code\":0,\"data\":null}\n");  // until told to look
  EXPECT_TRUE(caller.refresh_port());
  EXPECT_EQ(caller.port(), second.port);
  EXPECT_EQ(caller.call("invoke", "{}", 10).text, "second");

  caller.connect(first.port);
  testsupport::WriteAll(home.file("config.ini"), "[Peer]\nport=" + std::to_string(second.port) + "\n");
  // The file names second's port, but connecting by port has dropped the section, so the caller
  // stays on first.
  EXPECT_FALSE(caller.refresh_port());
  EXPECT_EQ(caller.port(), first.port);
}

TEST_F(RpcCallerTest, ProcessWideCallersAreDistinctAndStartWithoutClient) {
  RPC_Caller* all[] = {&GetDaemonCaller(), &GetTransferCaller(), &GetEditorCaller(), &GetMessageCaller(),
                       &GetDatabaseCaller()};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(all[i]->IsConnected());
    for (size_t j = i + 1; j < 5; ++j) EXPECT_NE(all[i], all[j]);
  }
  // A second call has to give the same object, since a connection made through one reference must
  // be seen through the next.
  EXPECT_EQ(&GetTransferCaller(), all[1]);
}
