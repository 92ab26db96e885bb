// The whole system as a user meets it: the stand-in file service over HTTPS
// with the demo company, a private program home, and CorvantaApp itself
// (the shipped program, with its real services as its children) on a
// private Xvfb, driven through the X server the way a user would: keys
// typed and clicks made there, not calls into the program.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "FileViewControl.h"
#include "PrivateXvfb.h"
#include "RPC_Caller.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "TestData.h"
#include "XDriver.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const char* const kServices[] = {"Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"};

// The login form's width and where its account field sits in it (the
// company field below the password shows only when the server names no
// company; the stand-in names "demo").
constexpr int kLoginWidth = 600;
constexpr int kAccountFieldX = 282, kAccountFieldY = 178;

// Living processes whose parent is `parent`, by program name.
std::map<std::string, pid_t> ChildrenOf(pid_t parent) {
  std::map<std::string, pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') found[line.substr(open + 1, close - open - 1)] = std::stoi(name);
  }
  return found;
}

class SystemTest : public apptest::AppHomeTest {
 protected:
  static void SetUpTestSuite() { display_ = xvfb_.Start("1280x800x24"); }
  static void TearDownTestSuite() { xvfb_.Stop(); }

  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_FALSE(display_.empty()) << "the private X server did not start";
    ASSERT_TRUE(fs.ok()) << fs.error();
    x = std::make_unique<testsupport::XDriver>(display_);
    ASSERT_TRUE(x->ok()) << "no XTest on " << display_;
    // The home as scripts/run.sh makes it: the stand-in's CA trusted through
    // ca_file, the address in its stored form; every service on a port of
    // its own, so runs side by side never meet.
    std::filesystem::copy_file(fs.ca_file(), home.file("ca.pem"));
    std::string config = "[common]\nServerAddress=" + fs.host_slashes() + "\nca_file=ca.pem\naccount_service=" +
                         fs.base_url() + "\nconsole_service=" + fs.base_url() + "\n";
    for (const char* section : {"CorvantaApp", "Keeperd", "Ledgerd", "Shuttled", "Bulletind", "Draftwatch"})
      config += std::string("[") + section + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    WriteAll(home.file("config.ini"), config);
    GetIniAppSettings().ClearCache();
    InitRpcLibrary();
  }

  void TearDown() override {
    if (app && app->running()) {
      kill(app->pid(), SIGTERM);
      EXPECT_EQ(app->Wait(40s), 0) << "the program did not end normally";
    }
    if (!HasFatalFailure() && !IsSkipped()) ExpectNoSecretInLogs();
  }

  bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return cond();
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return AllLogs().find(text) != std::string::npos; }, limit);
  }

  // The shipped program, on the private X server.
  void StartApp() {
    app = std::make_unique<ChildProcess>(std::vector<std::string>{testsupport::BinPath("CorvantaApp")});
    ASSERT_TRUE(app->running());
  }

  // The login form as the user fills it: a click into the account field,
  // then the keyboard only (Tab to the next field, Return to log in).
  std::optional<testsupport::XWindowInfo> LoginForm(std::chrono::milliseconds limit) {
    return x->WaitForWindow("CorvantaApp", [](const auto& w) { return w.width == kLoginWidth && !w.title.empty(); },
                            limit);
  }
  void TypeIntoTheForm(const std::string& user, const std::string& password) {
    const auto form = LoginForm(60s * testsupport::kStartSlowdown);
    ASSERT_TRUE(form.has_value()) << "no login form appeared\n" << AllLogs();
    ASSERT_TRUE(WaitForLog("进入消息循环"));
    std::this_thread::sleep_for(500ms);  // the form takes input once it has painted
    x->Click(form->x + kAccountFieldX, form->y + kAccountFieldY);
    x->Type(user);
    x->Key("Tab");
    x->Type(password);
    x->Key("Return");
  }
  void LogInThroughTheForm(const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(TypeIntoTheForm(user, password));
    ASSERT_TRUE(WaitForLog("登录成功", 30s)) << AllLogs();
  }

  // The services the program started, once all five run.
  std::map<std::string, pid_t> WaitForServices() {
    std::map<std::string, pid_t> services;
    EXPECT_TRUE(WaitFor([&] {
      services.clear();
      for (const auto& [name, pid] : ChildrenOf(app->pid()))
        for (const char* s : kServices)
          if (name == s) services[name] = pid;
      return services.size() == std::size(kServices);
    }, 30s)) << services.size() << " services run";
    return services;
  }

  // demo's personal root on the stand-in, by item name.
  std::map<std::string, Json::Value> RootItems(const std::string& token, uint64_t root) {
    std::map<std::string, Json::Value> items;
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(root);
    body["pageMax"] = 1000;
    body["pageIdx"] = 0;
    const Json::Value answer = fs.Api("/v1/cairn/dir/cage/page/list", body);
    for (const auto& item : answer["data"]) {
      const std::string name = item["name"].asString();
      items[items.count(name) ? name + "#again" : name] = item;
    }
    return items;
  }

  // An item of a stand-in listing downloaded into `target` the way the file
  // window asks the transfer service for it; 0 when the service took it.
  int Download(const Json::Value& item, const std::string& target, const std::string& token, uint64_t root) {
    auto record = std::make_shared<CairnInfo>();
    EXPECT_TRUE(ReadCairnInfo(item, *record));
    FileViewSession session;
    session.token = token;
    session.personalRoot = root;
    std::vector<CairnInfoPtr> files, folders;
    (record->is_folder ? folders : files).push_back(record);
    return CFileViewControl::DownloadItemsTo(target, files, folders, session);
  }

  // Every token the stand-in ever handed out (sessions, refreshes, web
  // tokens), from its own store.
  std::vector<std::string> IssuedTokens() {
    std::vector<std::string> tokens;
    sqlite3* db = nullptr;
    const std::string path = fs.data_dir() + "/data/fileservice.db";
    bool read = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT token FROM tokens", -1, &st, nullptr) == SQLITE_OK) {
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(st)) == SQLITE_ROW)
          tokens.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        read = step == SQLITE_DONE;
        sqlite3_finalize(st);
      }
    }
    sqlite3_close(db);
    EXPECT_TRUE(read) << "cannot read the tokens of " << path;
    return tokens;
  }

  // Every log the run wrote in the program home (the programs' logs, run
  // logs and whatever else went into LogWrenkit/).
  std::map<std::string, std::string> LogsOfTheRun() const {
    std::map<std::string, std::string> logs;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(home.path(), ec)) {
      if (!e.is_regular_file()) continue;
      const std::string path = e.path().string();
      if (e.path().extension() == ".log" || path.find("/LogWrenkit/") != std::string::npos)
        logs[path] = ReadAll(path);
    }
    return logs;
  }

  void ExpectNoSecretInLogs() {
    std::vector<std::string> secrets = {"demo123", "alice123"};
    const auto tokens = IssuedTokens();
    for (const auto& t : tokens) {
      secrets.push_back(t);
      secrets.push_back(Base64Encode(t));
    }
    const auto logs = LogsOfTheRun();
    EXPECT_FALSE(logs.empty());
    for (const auto& [path, text] : logs)
      for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
  }

  static inline testsupport::PrivateXvfb xvfb_;
  static inline std::string display_;
  static testsupport::FileServiceOptions OverTls() {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }
  testsupport::FileServiceProcess fs{OverTls()};
  std::unique_ptr<testsupport::XDriver> x;
  std::unique_ptr<ChildProcess> app;
};

TEST_F(SystemTest, TheDemoUserLogsInThroughTheLoginFormAndTheServicesStart) {
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  const auto services = WaitForServices();
  EXPECT_EQ(services.size(), std::size(kServices));
  // The session reached the transfer service: it announced itself and got
  // the user (over TLS, trusting only the CA of ca_file).
  EXPECT_TRUE(WaitForLog("startCairnTransferService", 30s)) << AllLogs();
  EXPECT_EQ(GetLastUser(), L"demo");
}

TEST_F(SystemTest, AWrongPasswordTypedIntoTheFormIsRefusedAndNotLogged) {
  StartApp();
  TypeIntoTheForm("demo", "wrongpass9");
  // The stand-in's refusal comes back, the form stays, no service starts,
  // and the typed password is nowhere.
  ASSERT_TRUE(WaitForLog("CLoginTask::_Login", 30s)) << AllLogs();
  EXPECT_TRUE(LoginForm(1s).has_value());
  EXPECT_EQ(AllLogs().find("登录成功"), std::string::npos);
  EXPECT_TRUE(ChildrenOf(app->pid()).empty());
  EXPECT_EQ(AllLogs().find("wrongpass9"), std::string::npos);
}

// The transfer service killed with SIGKILL in the middle of an upload: the
// supervisor starts it again, it resumes the upload, and the file on the
// server is whole, once, and downloads back byte for byte.
TEST_F(SystemTest, AnUploadSurvivesAKilledTransferService) {
  StartApp();
  LogInThroughTheForm("demo", "demo123");
  auto services = WaitForServices();
  ASSERT_TRUE(services.count("Shuttled"));
  ASSERT_TRUE(WaitForLog("startCairnTransferService", 30s)) << AllLogs();

  const std::string token = fs.Login("demo", "demo123");
  Json::Value who;
  who["token"] = token;
  const uint64_t root = fs.Api("/v1/account/info", who)["data"]["cage_home"].asUInt64();
  ASSERT_NE(root, 0u);

  // Six blocks and a tail, each block slowed, so the kill lands half-way.
  const std::string bytes = testsupport::Bytes(6 * 4 * 1024 * 1024 + 12345, 51);
  std::filesystem::create_directories(home.file("local"));
  const std::string local = home.file("local/季度数据.bin");
  WriteAll(local, bytes);
  ASSERT_TRUE(fs.Delay("/block/upload", 400, -1));

  // The request the file window makes for files dropped on it.
  GetTransferCaller().connect(ServicePortMgr::ReadPort("Shuttled", 0));
  ASSERT_EQ(CFileViewControl::UploadFiles({local}, root, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return fs.Counter("/block/upload") >= 2; }, 30s)) << "the upload did not start";
  const pid_t killed = services["Shuttled"];
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  ASSERT_LT(fs.Counter("/block/upload"), 7) << "the kill came too late to matter";

  pid_t restarted = -1;
  ASSERT_TRUE(WaitFor([&] {
    auto now = ChildrenOf(app->pid());
    restarted = now.count("Shuttled") ? now["Shuttled"] : -1;
    return restarted > 0 && restarted != killed;
  }, 10s)) << "the supervisor did not start the transfer service again";
  ASSERT_TRUE(fs.ResetHooks());

  std::map<std::string, Json::Value> items;
  ASSERT_TRUE(WaitFor([&] {
    items = RootItems(token, root);
    return items.count("季度数据.bin") && items["季度数据.bin"]["xsize"].asUInt64() == bytes.size();
  }, 90s)) << [&] {
    std::string names;
    for (const auto& [name, item] : items) names += name + " " + item["xsize"].asString() + "\n";
    return names;
  }();
  EXPECT_FALSE(items.count("季度数据.bin#again")) << "uploaded twice";

  // Downloaded again elsewhere, as the file window asks for it: the same bytes.
  const std::string elsewhere = home.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(Download(items["季度数据.bin"], elsewhere, token, root), 0);
  const std::string back = elsewhere + "/季度数据.bin";
  EXPECT_TRUE(WaitFor([&] { return testsupport::FileExists(back) && ReadAll(back).size() == bytes.size(); }, 60s));
  EXPECT_TRUE(ReadAll(back) == bytes) << "the bytes downloaded differ from the bytes uploaded";
}

}  // namespace
