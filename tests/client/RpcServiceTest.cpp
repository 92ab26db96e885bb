// The interface program's RPC server, called over real RPC on loopback, with
// a real window on a window thread as the receiver.
#include <gtest/gtest.h>

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServicePortMgr.h"
#include "kernel/Message.h"
#include "kernel/MessagePayload.h"
#include "rpc/rpc.h"

using namespace std::chrono_literals;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

struct Received {
  UINT message;
  WPARAM wParam;
  bool sent;  // handled as a sent message (the caller was waiting)
  bool hasData;
  Json::Value data;
};

// One window on its own thread that records what reaches it and frees the
// payloads it owns, as the program's windows do.
class ReceiverWindow {
 public:
  ReceiverWindow() {
    std::promise<HWND> made;
    thread_ = std::thread([this, &made] {
      tid_ = GetCurrentThreadId();
      HWND h = CreateWindowWithProc(&ReceiverWindow::Proc, reinterpret_cast<LONG_PTR>(this), L"receiver", 0, 0, 0, 0,
                                    10, 10, nullptr, nullptr);
      made.set_value(h);
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      DestroyWindow(h);
    });
    hwnd_ = made.get_future().get();
  }
  ~ReceiverWindow() {
    PostThreadMessage(tid_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

  std::vector<Received> Take(size_t n, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_until(lk, end, [&] { return got_.size() >= n; });
    std::vector<Received> out;
    out.swap(got_);
    return out;
  }
  std::atomic<bool> block{false};
  std::atomic<bool> blocked{false};  // a handler waits for `block` to clear
  std::atomic<bool> setCancelOnUpdate{false};

 private:
  static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<ReceiverWindow*>(GetWindowLongPtr(h, GWLP_USERDATA));
    if (!self || m < WM_USER || m >= WM_APP) return DefWindowProc(h, m, w, l);
    if (self->block) {
      self->blocked = true;
      while (self->block) std::this_thread::sleep_for(1ms);
      self->blocked = false;
    }
    if (m == WM_UM_ONLINE_EDIT_SHOW_PRO) OnlineEditCancelFlag() = false;
    if (m == WM_UM_ONLINE_EDIT_UPDATE_PRO) OnlineEditCancelFlag() = self->setCancelOnUpdate.load();
    Received r{m, w, InSendMessage() != FALSE, l != 0, Json::Value()};
    if (l && m != WM_UM_SERVICE_INITIALIZED) {
      std::unique_ptr<Json::Value> data = TakePayload<Json::Value>(l);
      r.data = *data;
    }
    std::lock_guard<std::mutex> lk(self->mu_);
    self->got_.push_back(r);
    self->cv_.notify_all();
    return 0;
  }

  std::thread thread_;
  DWORD tid_ = 0;
  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> got_;
};

class RpcServiceTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    WriteAll(home.file("config.ini"), "[common]\nserver=x\n");
    ServicePortMgr::SetOwnSection("CorvantaApp");
    LogTools::InitLog(L"rpc_call_test.log", L"", RPC_CALL_LOG);
    CRpcService::SetWindowLookup([this](int id) -> HWND {
      if (id == kWndMainDlg || id == kWndExplorerView || id == kWndMessageView || id == kWndTransferView)
        return registered ? window.hwnd() : nullptr;
      return nullptr;
    });
    port = testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(CRpcService::GetInstance().StartService(port));
    ASSERT_TRUE(CRpcService::GetInstance().WaitUntilServing(5s));
  }
  void TearDown() override {
    CRpcService::GetInstance().StopService();
    CRpcService::SetWindowLookup(nullptr);
    CRpcService::SetSendTimeout(30000);
    ServicePortMgr::SetOwnSection("");
  }

  std::string Call(const std::string& text) {
    rpc::rpc_client client("127.0.0.1", CRpcService::GetInstance().ServingPort());
    rpc::rpc_request req(text);
    rpc::rpc_response resp;
    client.invoke("invoke", req, resp, 10);
    return resp.getContent();
  }
  std::string Call(const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    return Call(call.ToJsonString());
  }
  static RPC_COMMON_RETURN Answer(const std::string& text) {
    RPC_COMMON_RETURN ret;
    EXPECT_TRUE(RPC_COMMON_RETURN::Parse(text, ret)) << text;
    return ret;
  }

  int port = 0;
  std::atomic<bool> registered{true};
  ReceiverWindow window;
};

}  // namespace

// Each served name becomes its message, posted or sent as documented, with a
// copy of "data" that the window owns.
TEST_F(RpcServiceTest, EachNameBecomesItsMessage) {
  struct Case {
    const char* func;
    UINT message;
    WPARAM wParam;
    bool sent;
  };
  const Case cases[] = {
      {"insert_tf_items", WM_UM_TF_EVENT, 0, false},  {"update_tf_item", WM_UM_TF_EVENT, 1, false},
      {"complete_tf_item", WM_UM_TF_EVENT, 2, false}, {"complete_tf_items", WM_UM_TF_EVENT, 3, false},
      {"taskCountChanged", WM_UM_TF_EVENT, 4, false}, {"online_edit_show_pro", 1057, 0, true},
      {"online_edit_update_pro", 1058, 0, true},      {"online_edit_end_pro", 1059, 0, true},
      {"online_edit_status_change", 1109, 0, true},   {"message_received_new", WM_UM_MSG_NEW, 0, true},
      {"show_msg_box", WM_UM_SHOW_MSG_BOX, 0, false},
  };
  for (const Case& c : cases) {
    Json::Value data(Json::objectValue);
    data["func_was"] = c.func;
    data["n"] = 7;
    const std::string answer = Call(c.func, data);
    RPC_COMMON_RETURN ret = Answer(answer);
    EXPECT_EQ(ret.code, 0) << c.func;
    auto got = window.Take(1);
    ASSERT_EQ(got.size(), 1u) << c.func;
    EXPECT_EQ(got[0].message, c.message) << c.func;
    EXPECT_EQ(got[0].wParam, c.wParam) << c.func;
    EXPECT_EQ(got[0].sent, c.sent) << c.func;
    EXPECT_EQ(got[0].data, data) << c.func;
  }
}

TEST_F(RpcServiceTest, ServiceInitializedCarriesTheServiceIndex) {
  const std::pair<const char*, int> known[] = {{"Keeperd", 0}, {"Shuttled", 2}, {"Bulletind", 3}, {"Draftwatch", 4}};
  for (auto [name, index] : known) {
    Json::Value data(Json::objectValue);
    data["ServiceName"] = name;
    EXPECT_EQ(Answer(Call("serviceInitialized", data)).code, 0);
    auto got = window.Take(1);
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].message, WM_UM_SERVICE_INITIALIZED);
    EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(index));
    EXPECT_FALSE(got[0].hasData);
    EXPECT_FALSE(got[0].sent);
  }
  // Another name, or data without the key, posts nothing and still answers 0.
  Json::Value ledgerd(Json::objectValue);
  ledgerd["ServiceName"] = "Ledgerd";
  Json::Value notObject("Shuttled");
  for (const Json::Value& data : {ledgerd, notObject, Json::Value()})
    EXPECT_EQ(Answer(Call("serviceInitialized", data)).code, 0);
  EXPECT_TRUE(window.Take(1, 150ms).empty());
}

TEST_F(RpcServiceTest, UpdateAnswerCarriesCancelFlagSetByTheWindow) {
  window.setCancelOnUpdate = true;
  RPC_COMMON_RETURN ret = Answer(Call("online_edit_update_pro", Json::Value(Json::objectValue)));
  EXPECT_EQ(ret.code, 0);
  EXPECT_TRUE(ret.data["cancel"].asBool());
  window.setCancelOnUpdate = false;
  ret = Answer(Call("online_edit_update_pro", Json::Value(Json::objectValue)));
  EXPECT_FALSE(ret.data["cancel"].asBool());
  EXPECT_TRUE(ret.data["cancel"].isBool());
  window.Take(2);
}

TEST_F(RpcServiceTest, BadRequestsAndUnknownNames) {
  EXPECT_EQ(Call("this is not json"), "{\"code\":-1 ,\"msg\":\"fail to parse input Json data !\"}");
  const std::string unknown = Call("no_such_api", Json::Value());
  Json::Value v;
  ASSERT_TRUE(rpc_envelope::ReadStrict(unknown, v));
  EXPECT_EQ(v["code"].asInt(), -1);
  EXPECT_EQ(v["msg"].asString(), "API not exist!");
  // Names are compared exactly.
  EXPECT_EQ(Answer(Call("Insert_tf_items", Json::Value())).code, -1);
  // Every call, known or not, leaves one line in the call log.
  const std::string log = ReadAll(home.file("LogWrenkit/rpc_call_test.log"));
  size_t lines = 0;
  for (size_t p = log.find("CRpcService::_invoke called"); p != std::string::npos;
       p = log.find("CRpcService::_invoke called", p + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
  EXPECT_NE(log.find("input data:[16 bytes, text] \"this is not json\""), std::string::npos);
}

// The transfer service's pushes are told when no window took them; the
// other services' pushes still answer 0.
TEST_F(RpcServiceTest, UnregisteredWindowFailsTransferPushesOnly) {
  registered = false;
  EXPECT_EQ(Answer(Call("message_received_new", Json::Value(Json::objectValue))).code, 0);
  for (const char* push :
       {"insert_tf_items", "update_tf_item", "complete_tf_item", "complete_tf_items", "taskCountChanged"})
    EXPECT_EQ(Answer(Call(push, Json::Value(Json::objectValue))).code, -1) << push;
  // The progress update keeps its answer shape: the flag as it stands.
  OnlineEditCancelFlag() = true;
  RPC_COMMON_RETURN update = Answer(Call("online_edit_update_pro", Json::Value(Json::objectValue)));
  OnlineEditCancelFlag() = false;
  EXPECT_EQ(update.code, 0);
  ASSERT_TRUE(update.data.isObject());
  EXPECT_TRUE(update.data["cancel"].asBool());
  EXPECT_TRUE(window.Take(1, 100ms).empty());
}

// A window that does not answer in time: the send gives up, the caller gets a
// failure, and the message is never delivered afterwards.
TEST_F(RpcServiceTest, SendThatTimesOutAnswersFailure) {
  CRpcService::SetSendTimeout(200);
  window.block = true;
  PostMessage(window.hwnd(), WM_USER + 1, 0, 0);  // keeps the window busy
  // The window must be inside that message before the call comes, or it
  // would take the sent message first.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!window.blocked && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  if (!window.blocked) {
    window.block = false;
    FAIL() << "the window never took the message that keeps it busy";
  }
  const auto start = std::chrono::steady_clock::now();
  Json::Value v;
  ASSERT_TRUE(rpc_envelope::ReadStrict(Call("message_received_new", Json::Value(Json::objectValue)), v));
  EXPECT_EQ(v["code"].asInt(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  window.block = false;
  auto got = window.Take(2, 300ms);
  ASSERT_EQ(got.size(), 1u);  // only the message that kept it busy
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_USER + 1));
}

// The server starts once per process, publishes its port, and takes the next
// port when its own is taken.
TEST_F(RpcServiceTest, StartsOncePublishesPortAndSkipsATakenPort) {
  EXPECT_FALSE(CRpcService::GetInstance().StartService(port + 5));
  EXPECT_EQ(CRpcService::GetInstance().ServingPort(), port);
  EXPECT_EQ(ServicePortMgr::ReadPort("CorvantaApp", 0), port);
  EXPECT_NE(ReadAll(home.file("config.ini")).find("server=x"), std::string::npos);

  CRpcService::GetInstance().StopService();
  rpc::rpc_service other;
  rpc::rpc_server squatter("127.0.0.1", port);
  squatter.bindService(other, "");
  squatter.start();
  ASSERT_TRUE(CRpcService::GetInstance().StartService(port));
  ASSERT_TRUE(CRpcService::GetInstance().WaitUntilServing(5s));
  // The next free port (port + 1 unless something else took that too).
  const int serving = CRpcService::GetInstance().ServingPort();
  EXPECT_GT(serving, port);
  EXPECT_LT(serving, port + ServicePortMgr::kPortSearchLimit);
  EXPECT_EQ(ServicePortMgr::ReadPort("CorvantaApp", 0), serving);
  EXPECT_EQ(Answer(Call("taskCountChanged", Json::Value(1))).code, 0);
  window.Take(1);
}
