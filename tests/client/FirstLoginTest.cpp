// The first login in a fresh program home and the next one name the same
// task database: a download queued in the first session is still queued
// in the second, and the transfer service started then completes it.
// The login form headless against the stand-in (with its default company,
// as a fresh start stores it), Ledgerd and Shuttled as real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AppSettings.h"
#include "ChildProcess.h"
#include "CorvantaAppModule.h"
#include "InvokeRecorder.h"
#include "LoginFormTestSupport.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "SystemContext.h"
#include "rpc/rpc.h"
#include "win32/JsonText.h"

using namespace logintest;
using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

// The interface program's RPC server as the services see it: every notice
// answered with code 0.
using Listener = testsupport::InvokeRecorder;

bool WaitUntil(const std::function<bool()>& done, milliseconds limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return done();
}

class FirstLogin : public LoginFormTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    LoginFormTest::SetUp();
    // What a first start stores from the platform settings: here a default
    // company, so the login form hides its company field.
    SetCommonValue(L"ServerAddress", Utf8ToWide(fs.base_url()));
    ASSERT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 1);
    GetIniAppSettings().ClearCache();
    ASSERT_EQ(GetCommonValue(L"default_domain"), L"true");
    GetIniAppSettings().SetItem(L"CorvantaApp", L"port", ui.port());
    GetIniAppSettings().SetItem(L"Ledgerd", L"port", testsupport::FreeLoopbackPort());
    GetIniAppSettings().SetItem(L"Shuttled", L"port", testsupport::FreeLoopbackPort());
  }

  // One login through the form, as the user types it.
  void LogIn() {
    auto* f = new CLoginDlgEx();
    driver_->Post([&] {
      Type(f, L"edituser", L"demo");
      Type(f, L"editpwd", L"demo123");
      Click(f, L"btnlogin");
    });
    ASSERT_EQ(f->DoModal(nullptr, L"login"), 1);
    JoinWork();
  }

  int Port(const char* section) {
    return ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), section, 0);
  }
  // Starts a service and waits until it has published its port (once more
  // than its log says so far).
  std::unique_ptr<ChildProcess> Start(const char* program, const std::string& published) {
    const std::string log = home.file(std::string("LogWrenkit/") + program + "Run.log");
    auto count = [&] {
      const std::string text = testsupport::ReadAll(log);
      size_t n = 0;
      for (size_t p = text.find(published); p != std::string::npos; p = text.find(published, p + 1)) ++n;
      return n;
    };
    const size_t before = count();
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath(program)});
    EXPECT_TRUE(WaitUntil([&] { return count() > before; }, seconds(20))) << program << " did not start";
    return child;
  }
  Json::Value Call(const char* section, const std::string& func, const std::string& text) {
    rpc::rpc_client client("127.0.0.1", Port(section));
    rpc::rpc_request req(text);
    rpc::rpc_response resp;
    if (!client.invoke(func, req, resp, 30)) return Json::Value();
    Json::Value v;
    jsontext::ParseLenient(resp.getContent(), v);
    return v;
  }
  static void Stop(std::unique_ptr<ChildProcess>& child) {
    child->CloseStdin();
    EXPECT_EQ(child->Wait(seconds(20)), 0);
    child.reset();
  }

  rpc::rpc_init init;
  Listener ui;
};

TEST_F(FirstLogin, AQueuedTransferOfTheFirstSessionIsResumedAfterTheNextLogin) {
  // The first session: a download is queued, then the program ends.
  LogIn();
  SystemContext first;
  std::string error;
  ASSERT_TRUE(LoadSystemContext(first, error)) << error;
  EXPECT_EQ(first.domain_id, "demo");
  auto ledgerd = Start("Ledgerd", "数据库服务写入端口号：");
  const std::string token = CUserContext::GetInstance().getToken();
  Json::Value who;
  who["token"] = token;
  const Json::Value info = fs.Api("/v1/account/info", who)["data"];
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = info["cage_home"];
  hook["name"] = "queued.txt";
  hook["content"] = "queued in the first session";
  const Json::Value remote = fs.Hook(hook)["data"];
  const std::string target = home.file("downloads");
  std::filesystem::create_directories(target);
  Json::Value row;
  row["XID"] = remote["xid"];
  row["VERSION"] = remote["file_version"];
  row["FILE_SIZE"] = 27;
  row["NAME"] = "queued.txt";
  row["PATH"] = target;
  row["P_XID"] = info["cage_home"];
  row["SPACE_TYPE"] = 0;
  row["STATUS"] = 0;
  Json::Value rows(Json::arrayValue);
  rows.append(row);
  ASSERT_EQ(Call("Ledgerd", "insertToDownloadFile", rpc_envelope::WriteLine(rows))["code"].asInt(), 0);
  Stop(ledgerd);
  CUserContext::GetInstance().Clear();

  // The next login names the same database, which still holds the row.
  LogIn();
  SystemContext second;
  ASSERT_TRUE(LoadSystemContext(second, error)) << error;
  EXPECT_EQ(second.domain_id, first.domain_id);
  EXPECT_FALSE(testsupport::FileExists(home.file("_demo.db")));
  ledgerd = Start("Ledgerd", "数据库服务写入端口号：");
  EXPECT_EQ(Call("Ledgerd", "getDownloadTaskCount", "")["data"]["count"].asInt(), 1);

  // The transfer service of the second session takes it up and completes it.
  auto shuttled = Start("Shuttled", "传输服务写入端口号：");
  Json::Value user;
  user["use_https"] = 0;
  user["host_api"] = fs.api_host();
  user["up_blk_host"] = fs.host_slashes();
  user["down_blk_host"] = fs.host_slashes();
  user["private_home_xid"] = info["cage_home"];
  user["token"] = CUserContext::GetInstance().getToken();
  user["CrytoType"] = 0;
  auto invoke = [&](const char* func, const Json::Value& data) {
    Json::Value call;
    call["func"] = func;
    call["data"] = data;
    return Call("Shuttled", "invoke", rpc_envelope::WriteLine(call));
  };
  EXPECT_EQ(invoke("init_user_info", user)["code"].asInt(), 0);
  Json::Value ctx;
  ctx["module_path"] = home.path();
  EXPECT_EQ(invoke("init_client_context", ctx)["code"].asInt(), 0);
  invoke("startCairnTransferService", Json::Value());
  EXPECT_TRUE(WaitUntil([&] { return testsupport::ReadAll(target + "/queued.txt") == "queued in the first session"; },
                        seconds(60)));
  EXPECT_TRUE(WaitUntil([&] { return Call("Ledgerd", "getDownloadTaskCount", "")["data"]["count"].asInt() == 0; },
                        seconds(20)));
  Stop(shuttled);
  Stop(ledgerd);
}

}  // namespace
