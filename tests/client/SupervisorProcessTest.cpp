// The interface program as a real program (its test build, which answers the
// question whether a web-started download may go ahead), headless, against
// the stand-in file service with a remembered login: it starts the service programs, hands
// them the session, starts the transfer service's work, restarts a service
// that dies once and gives it up when it dies again soon, and leaves no
// process behind when it ends.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "TestData.h"
#include "win32/Process.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Every wait is for an event (a log line, a process, a file); only a hang
// runs into this.
constexpr auto kHang = 120s;

const char* const kServices[] = {"Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"};

pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Whether `funcs` is the session handed over once or twice: each pair holds
// the client and the user in either order; a missing half or a third pair is
// not.
bool OneOrTwoSessionPairs(const std::vector<std::string>& funcs) {
  if (funcs.size() != 2 && funcs.size() != 4) return false;
  const std::set<std::string> session{"init_client_context", "init_user_info"};
  for (size_t i = 0; i < funcs.size(); i += 2)
    if (std::set<std::string>{funcs[i], funcs[i + 1]} != session) return false;
  return true;
}

class SupervisorProcessTest : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    setenv("CORVANTA_BULLETIND_TEST_HOOKS", "1", 1);
    setenv("CORVANTA_TEST_WEB_DOWNLOAD_ANSWER", "yes", 1);
    setenv("CORVANTA_HEADLESS", "1", 1);
    unsetenv("DISPLAY");
    std::string config = "[common]\nServerAddress=" + fs.base_url() + "\nAutoLogin=1\n";
    for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
      config += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    WriteAll(home.file("config.ini"), config);
    GetIniAppSettings().ClearCache();
    // A remembered login of demo.
    token = fs.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    SetLastUser(L"demo", GetIniAppSettings());
    ASSERT_EQ(SetUserToken(L"demo", Utf8ToWide(Base64Encode(token))), 0);
    ASSERT_EQ(SetUserTokenExpireTime(L"demo", std::to_wstring(std::time(nullptr) + 3600)), 0);
    InitRpcLibrary();
  }
  void TearDown() override {
    unsetenv("CORVANTA_BULLETIND_TEST_HOOKS");
    unsetenv("CORVANTA_TEST_WEB_DOWNLOAD_ANSWER");
  }

  // The transfer service's request for one file of the personal space into
  // `folder` (made here), as the program sends it.
  static Json::Value DownloadRows(const Json::Value& item, const Json::Value& parent, size_t size,
                                  const std::string& name, const std::string& folder) {
    std::filesystem::create_directories(folder);
    Json::Value row;
    row["XID"] = item["xid"];
    row["VERSION"] = item["file_version"];
    row["FILE_SIZE"] = Json::UInt64(size);
    row["NAME"] = name;
    row["PATH"] = folder;
    row["P_XID"] = parent;
    row["SPACE_TYPE"] = 0;
    row["STATUS"] = 0;
    Json::Value rows(Json::arrayValue);
    rows.append(row);
    return rows;
  }

  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return cond();
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = kHang) {
    return WaitFor([&] { return AllLogs().find(text) != std::string::npos; }, limit);
  }
  size_t CountInLogs(const std::string& text) {
    const std::string logs = AllLogs();
    size_t n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
    return n;
  }
  // The service programs that `parent` started, by name.
  static std::map<std::string, pid_t> ServicesOf(pid_t parent) {
    std::map<std::string, pid_t> found;
    for (const auto& p : win32::ListProcesses())
      for (const char* s : kServices)
        if (p.name == s && ParentOf(p.pid) == parent && testsupport::ProcessAlive(p.pid)) found[s] = p.pid;
    return found;
  }
  // The functions named in lines of the logs that hold `marker`, in order.
  std::vector<std::string> HandOvers(const std::string& marker) {
    std::vector<std::string> funcs;
    std::istringstream lines(AllLogs());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(marker) == std::string::npos) continue;
      for (const char* f :
           {"init_client_context", "init_user_info", "set_tf_thread_count", "startCairnTransferService"})
        if (line.find(f) != std::string::npos) funcs.push_back(f);
    }
    return funcs;
  }
  // demo's account record, from the stand-in.
  Json::Value Account() {
    Json::Value who;
    who["token"] = token;
    return fs.Api("/v1/account/info", who)["data"];
  }
  // Puts a file of `bytes` named `name` into the folder `parent` through the
  // stand-in's hook; the hook's answer (the item under "data").
  Json::Value Import(const Json::Value& parent, const std::string& name, const std::string& bytes) {
    WriteAll(home.file("import.bin"), bytes);
    Json::Value hook;
    hook["action"] = "import";
    hook["parent"] = parent;
    hook["name"] = name;
    hook["local_path"] = home.file("import.bin");
    return fs.Hook(hook);
  }
  Json::Value Call(const std::string& section, const std::string& func, const Json::Value& data) {
    RPC_Caller caller;
    caller.connect(ServicePortMgr::ReadPort(section, 1));
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    Json::Value parsed;
    rpc_envelope::ReadStrict(caller.remote_invoke(call.ToJsonString(), 60).text, parsed);
    return parsed;
  }

  testsupport::FileServiceProcess fs;
  std::string token;
};

}  // namespace

TEST_F(SupervisorProcessTest, ServicesStartGetTheSessionRestartOnceAndEndWithTheProgram) {
  // A file to download, in demo's personal root.
  const Json::Value info = Account();
  const std::string bytes = testsupport::Bytes(300000, 7);
  const Json::Value imported = Import(info["cage_home"], "报告.bin", bytes);
  ASSERT_EQ(imported["code"].asInt(), 0) << imported.toStyledString();

  ChildProcess app({testsupport::BinPath("corvanta-app-testbuild")});
  ASSERT_TRUE(app.running());
  ASSERT_TRUE(WaitForLog("登录成功")) << AllLogs();

  // Every service runs as a child of the program.
  std::map<std::string, pid_t> services;
  ASSERT_TRUE(WaitFor([&] { return (services = ServicesOf(app.pid())).size() == 5; }, kHang)) << services.size();

  // The transfer and online-edit services get the user first, then the
  // client, when they announce themselves; the transfer service then its pool
  // sizes and the start of its work.
  ASSERT_TRUE(WaitFor([&] { return HandOvers("RPC From CorvantaApp").size() >= 4; }, kHang)) << AllLogs();
  // (the pool sizes go on the caller's queue and may come at any point)
  std::vector<std::string> toTransfer;
  for (const auto& f : HandOvers("RPC From CorvantaApp"))
    if (f != "set_tf_thread_count") toTransfer.push_back(f);
  EXPECT_EQ(toTransfer,
            (std::vector<std::string>{"init_user_info", "init_client_context", "startCairnTransferService"}));
  EXPECT_EQ(HandOvers("RPC From CorvantaApp").size(), 4u);
  ASSERT_TRUE(WaitFor([&] { return HandOvers("CRpcService::_invoke called").size() >= 2; }, kHang));
  EXPECT_EQ(HandOvers("CRpcService::_invoke called"),
            (std::vector<std::string>{"init_user_info", "init_client_context"}));
  // The daemon gets the session at login (client first) and again when it
  // announces itself (user first), so one that announced after the login
  // gets both pairs.
  ASSERT_TRUE(WaitFor([&] { return OneOrTwoSessionPairs(HandOvers("CRpcService::invoke(")); }, kHang))
      << testing::PrintToString(HandOvers("CRpcService::invoke("));
  // No secret reached a log.
  EXPECT_EQ(AllLogs().find(token), std::string::npos);

  // A download asked of the transfer service arrives.
  const std::string downloadDir = home.file("Downloads");
  const Json::Value rows = DownloadRows(imported["data"], info["cage_home"], bytes.size(), "报告.bin", downloadDir);
  EXPECT_EQ(Call("Shuttled", "downloadFiles", rows)["code"].asInt(), 0);
  const std::string target = downloadDir + "/报告.bin";
  EXPECT_TRUE(WaitFor([&] { return testsupport::FileExists(target) && ReadAll(target) == bytes; }, kHang));

  // A web page starts the program again with a download request: the
  // request reaches the running program, the user says yes, and the
  // transfer service puts the file into the default download folder.
  Json::Value web;
  web["token"] = token;
  web["agent"] = "web";
  web["type"] = 1;
  web["file"]["xid"] = imported["data"]["xid"];
  web["file"]["name"] = "报告.bin";
  web["file"]["file_version"] = imported["data"]["file_version"];
  web["file"]["xsize"] = Json::UInt64(bytes.size());
  web["file"]["parent_xid"] = info["cage_home"];
  web["file"]["user_xid"] = info["xid"];
  web["file"]["domain_id"] = info["domain_id"];
  ChildProcess webStart({testsupport::BinPath("CorvantaApp"), "-web_large:" + rpc_envelope::WriteLine(web)});
  EXPECT_EQ(webStart.Wait(kHang), 0);
  EXPECT_TRUE(WaitForLog("客户端已经登录，附加下载任务", kHang)) << AllLogs();
  EXPECT_TRUE(WaitForLog("Web下载确认（测试应答）：报告.bin", kHang));
  const std::string webTarget = DownloadFolder() + "/报告.bin";
  EXPECT_TRUE(WaitFor([&] { return testsupport::FileExists(webTarget) && ReadAll(webTarget) == bytes; }, kHang));
  EXPECT_EQ(AllLogs().find(token), std::string::npos);

  // The message service serves the user's store and pushes new messages.
  Json::Value message;
  message["CONTENT"] = "张三 修改了 报告.bin";
  message["OPERATOR"] = "张三";
  message["XID"] = imported["data"]["xid"];
  const Json::Value added = Call("Bulletind", "message_test_add", message);
  ASSERT_EQ(added["code"].asInt(), 0) << added.toStyledString();
  const Json::Value history = Call("Bulletind", "message_load_history", Json::Value());
  ASSERT_EQ(history["data"].size(), 1u);
  EXPECT_EQ(history["data"][0]["CONTENT"].asString(), "张三 修改了 报告.bin");
  EXPECT_TRUE(WaitForLog("message_received_new", kHang));
  EXPECT_TRUE(WaitForLog("CMessageViewWnd: 收到新消息 1 条", kHang));  // the message window took it

  // Killed once: restarted by the monitor and handed the session again (the
  // round's period is the supervisor's own test's business).
  // Long after its start: still one or two pairs, never a third.
  const auto daemon = HandOvers("CRpcService::invoke(");
  EXPECT_TRUE(OneOrTwoSessionPairs(daemon)) << testing::PrintToString(daemon);
  const size_t daemonHandOvers = daemon.size();
  const pid_t first = services["Keeperd"];
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t second = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto now = ServicesOf(app.pid());
        second = now.count("Keeperd") ? now["Keeperd"] : -1;
        return second > 0 && second != first;
      },
      kHang));
  EXPECT_TRUE(WaitFor([&] { return HandOvers("CRpcService::invoke(").size() >= daemonHandOvers + 2; }, kHang));

  // Killed again within 120 s: given up, and the user is told.
  ASSERT_EQ(kill(second, SIGKILL), 0);
  EXPECT_TRUE(WaitForLog("服务【Keeperd】出现严重崩溃，无法通过重启恢复！", kHang)) << AllLogs();
  EXPECT_TRUE(WaitForLog("常用服务进程发生严重错误，无法恢复，请重新登录后再重试！", kHang));
  std::this_thread::sleep_for(2500ms);  // more than a round: still not restarted
  EXPECT_EQ(ServicesOf(app.pid()).count("Keeperd"), 0u);
  EXPECT_EQ(CountInLogs("启动【常用服务进程】成功"), 2u);

  // The program ends and takes every service with it.
  const auto left = ServicesOf(app.pid());
  ASSERT_EQ(left.size(), 4u);
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.Wait(kHang), 0);
  for (const auto& [name, pid] : left)
    EXPECT_TRUE(WaitFor([&] { return !testsupport::ProcessAlive(pid); }, kHang)) << name;
}

namespace {

// The transfer service killed and restarted by the supervisor takes a
// download asked as soon as it serves again, before or after its session
// comes back, and runs it.
TEST_F(SupervisorProcessTest, ADownloadAskedRightAfterTheTransferServiceRestartedRuns) {
  const Json::Value info = Account();
  const std::string bytes = testsupport::Bytes(300000, 9);
  const Json::Value imported = Import(info["cage_home"], "after-restart.bin", bytes);
  ASSERT_EQ(imported["code"].asInt(), 0) << imported.toStyledString();

  ChildProcess app({testsupport::BinPath("corvanta-app-testbuild")});
  std::map<std::string, pid_t> services;
  ASSERT_TRUE(WaitFor([&] { return (services = ServicesOf(app.pid())).size() == 5; }, kHang)) << services.size();
  ASSERT_TRUE(WaitFor([&] { return HandOvers("RPC From CorvantaApp").size() >= 4; }, kHang)) << AllLogs();

  const pid_t first = services["Shuttled"];
  ASSERT_EQ(kill(first, SIGKILL), 0);
  pid_t second = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto now = ServicesOf(app.pid());
        second = now.count("Shuttled") ? now["Shuttled"] : -1;
        return second > 0 && second != first;
      },
      kHang));

  const std::string downloadDir = home.file("Downloads");
  const Json::Value rows =
      DownloadRows(imported["data"], info["cage_home"], bytes.size(), "after-restart.bin", downloadDir);
  // Asked as soon as the new process takes calls.
  ASSERT_TRUE(WaitFor([&] { return Call("Shuttled", "downloadFiles", rows)["code"] == 0; }, kHang));
  const std::string target = downloadDir + "/after-restart.bin";
  EXPECT_TRUE(WaitFor([&] { return testsupport::FileExists(target) && ReadAll(target) == bytes; }, kHang))
      << ReadAll(home.file("LogWrenkit/ShuttledRun.log"));
  ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.Wait(kHang), 0);
}

}  // namespace
