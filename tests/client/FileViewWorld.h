#pragma once
// The world a file window's control works in, for one test: the stand-in
// file service with the demo users, Ledgerd, Keeperd, Shuttled and
// Draftwatch as real processes in a temporary home, a listener in place of
// the interface program's RPC server, the session handed over to every
// service as the controller dialog does, and this process's RPC callers
// connected to them. An owner window on the test thread collects what the
// control posts.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppMessages.h"
#include "AsyncCallResult.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "FileViewServices.h"
#include "HandOverJson.h"
#include "HomeTest.h"
#include "InvokeRecorder.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "kernel/Message.h"
#include "rpc/rpc.h"
#include "session/UserContext.h"

namespace fileviewtest {

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

inline Json::Value Parse(const std::string& text) {
  Json::Value v;
  rpc_envelope::ReadStrict(text, v);
  return v;
}

inline bool WaitUntil(const std::function<bool()>& done, milliseconds limit = seconds(30)) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(25));
  }
  return done();
}

// The interface program's RPC server as the services see it: records every
// notice and answers 0 (an edit's progress: go on, as the program answers
// while nobody cancels).
struct UiListener : testsupport::InvokeRecorder {
  UiListener()
      : InvokeRecorder([](const Json::Value& call) -> std::string {
          if (call["func"].asString() != "online_edit_update_pro") return {};
          return "{\"code\":0,\"data\":{\"cancel\":false}}\n";
        }) {}
};

// The real channel, with every request written down before it is sent and
// the time its answer came back.
class RecordingChannel : public CFileViewChannel {
 public:
  struct Call {
    FileViewService service;
    std::string func;
    Json::Value data;
    int timeout = 0;
    std::string answer;
    steady_clock::time_point sent, answered;
  };

  RpcResult Invoke(FileViewService service, const std::string& request, int timeout) override {
    const Counted counted(m_unanswered);
    Call c;
    c.sent = Now();  // before the parse, as close to the caller's clock as it gets
    c.service = service;
    const Json::Value parsed = Parse(request);
    c.func = parsed["func"].asString();
    c.data = parsed["data"];
    c.timeout = timeout;
    const int cap = timeoutCap.load();
    const int limit = cap > 0 ? std::min(timeout, cap) : timeout;
    RpcResult result = CFileViewChannel::Invoke(service, request, limit);
    c.answer = result.text;
    c.answered = Now();
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(c);
    return result;
  }
  RpcResult InvokeByName(FileViewService service, const std::string& func, const std::string& request) override {
    const Counted counted(m_unanswered);
    Call c;
    c.sent = Now();
    c.service = service;
    c.func = func;
    c.data = Parse(request);
    RpcResult result = CFileViewChannel::InvokeByName(service, func, request);
    c.answer = result.text;
    c.answered = Now();
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(c);
    return result;
  }
  std::vector<Call> Calls(const std::string& func = "") {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Call> out;
    for (auto& c : m_calls)
      if (func.empty() || c.func == func) out.push_back(c);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
  }
  // Calls sent and not yet answered (and so not among Calls() yet).
  int Unanswered() const { return m_unanswered.load(); }
  // The clock the times are read from (the steady clock when empty); set
  // before the first call.
  std::function<steady_clock::time_point()> clock;
  // When above 0, the longest time-out in seconds that goes to the real
  // channel (the window's own time-out is still the one recorded): a test
  // that waits for a stopped service to time out need not wait the window's
  // whole minute.
  std::atomic<int> timeoutCap{0};

 private:
  steady_clock::time_point Now() const { return clock ? clock() : steady_clock::now(); }
  // Counts a call from its sending until its answer is written down.
  struct Counted {
    explicit Counted(std::atomic<int>& n) : m_n(n) { ++m_n; }
    ~Counted() { --m_n; }
    std::atomic<int>& m_n;
  };
  std::mutex m_lock;
  std::vector<Call> m_calls;
  std::atomic<int> m_unanswered{0};
};

// A window of the test thread that keeps what is posted to it: the plain
// messages in order, the answer records and the sub-file pages.
class OwnerWindow {
 public:
  struct Posted {
    UINT message = 0;
    std::shared_ptr<AsyncCallResult> record;              // 1043, 1044
    std::shared_ptr<std::vector<CairnInfoPtr>> subFiles;  // 1076
    std::shared_ptr<PublicRootRecord> publicRoot;         // WM_UM_PUBLIC_ROOT_MADE
    steady_clock::time_point taken;                       // when the window took it
  };

  OwnerWindow() {
    m_hwnd = ::CreateWindowWithProc(&OwnerWindow::Proc, reinterpret_cast<LONG_PTR>(this), L"owner", 0, 0, 0, 0, 0, 0,
                                    nullptr, nullptr);
  }
  ~OwnerWindow() {
    if (m_hwnd) ::DestroyWindow(m_hwnd);
  }
  HWND hwnd() const { return m_hwnd; }

  // Dispatches this thread's messages until `done` holds over what arrived.
  bool PumpUntil(const std::function<bool(const std::vector<Posted>&)>& done, milliseconds limit = seconds(60)) {
    const auto end = steady_clock::now() + limit;
    for (;;) {
      MSG msg;
      while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
      if (done(m_posted)) return true;
      if (steady_clock::now() >= end) return false;
      ::WaitMessageTimeout(20);
    }
  }
  // Until `count` messages of that number arrived.
  bool PumpFor(UINT message, size_t count, milliseconds limit = seconds(60)) {
    return PumpUntil([&](const std::vector<Posted>&) { return Of(message).size() >= count; }, limit);
  }
  // Lets late posts arrive.
  void Settle(milliseconds time = milliseconds(300)) {
    PumpUntil([](const std::vector<Posted>&) { return false; }, time);
  }
  std::vector<Posted> Of(UINT message) const {
    std::vector<Posted> out;
    for (auto& p : m_posted)
      if (p.message == message) out.push_back(p);
    return out;
  }
  std::vector<UINT> Sequence() const {
    std::vector<UINT> out;
    for (auto& p : m_posted) out.push_back(p.message);
    return out;
  }
  void Clear() { m_posted.clear(); }

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<OwnerWindow*>(::GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self && message > WM_USER && message < WM_USER + 200) {
      Posted p;
      p.message = message;
      p.taken = steady_clock::now();
      if (message == WM_UM_ASYNC_CALL_DONE || message == WM_UM_FILEVIEW_PAGE)
        p.record = std::shared_ptr<AsyncCallResult>(TakeAsyncCallResult(lParam).release());
      else if (message == WM_UM_SUB_FILES)
        p.subFiles = std::shared_ptr<std::vector<CairnInfoPtr>>(TakeSubFiles(lParam).release());
      else if (message == WM_UM_PUBLIC_ROOT_MADE)
        p.publicRoot = std::shared_ptr<PublicRootRecord>(TakePublicRoot(lParam).release());
      self->m_posted.push_back(std::move(p));
      return 0;
    }
    return ::DefWindowProc(hwnd, message, wParam, lParam);
  }

  HWND m_hwnd = nullptr;
  std::vector<Posted> m_posted;
};

class FileViewWorld : public testsupport::HomeTest {
 protected:
  FileViewWorld() = default;
  // The stand-in run as `standIn` says; over HTTPS every program of the
  // world (this one included) trusts its CA.
  explicit FileViewWorld(const testsupport::FileServiceOptions& standIn) : fs(standIn) {}

  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    token = fs.Login(account, password);
    ASSERT_FALSE(token.empty());
    const Json::Value info = Api("/v1/account/info")["data"];
    me = info["xid"].asUInt64();
    cage = info["cage_home"].asUInt64();
    share = info["share_home"].asUInt64();
    ASSERT_NE(cage, 0u);
    ASSERT_NE(share, 0u);

    std::string ini = "[CorvantaApp]\nport=" + std::to_string(ui.port()) + "\n";
    for (const char* s : {"Keeperd", "Ledgerd", "Shuttled", "Draftwatch"})
      ini += std::string("[") + s + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    if (!fs.ca_file().empty()) ini += "[common]\nca_file=" + fs.ca_file() + "\n";
    testsupport::WriteAll(home.file("config.ini"), ini);
    // The desktop's "open": a recorder that appends its argument to a file.
    opened = home.file("opened.txt");
    const std::string opener = home.file("opener.sh");
    testsupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod(opener.c_str(), 0755);
    ::setenv("CORVANTA_OPENER", opener.c_str(), 1);
    ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=" + account,
                     "domain_id=demo", "token=t", "device_id=dev-1"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);

    ledgerd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
    ASSERT_TRUE(WaitUntil([&] {
      return Port("Ledgerd") != 0 && AllLogs().find("数据库服务写入端口号：") != std::string::npos;
    })) << "Ledgerd did not start";
    for (const char* s : {"Keeperd", "Shuttled", "Draftwatch"}) {
      const size_t before = ui.Named("serviceInitialized").size();
      services.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{BinPath(s)}));
      ASSERT_TRUE(WaitUntil([&] { return ui.Named("serviceInitialized").size() > before; })) << s << " did not start";
    }
    GetDaemonCaller().connect(Port("Keeperd"));
    GetTransferCaller().connect(Port("Shuttled"));
    GetEditorCaller().connect(Port("Draftwatch"));
    GetDatabaseCaller().connect(Port("Ledgerd"));

    // The hand-over: Keeperd at login (context, then user), the two others
    // when they announce themselves (user, then context).
    ASSERT_EQ(Service(FileViewService::Daemon, "init_client_context", ClientContextInfo())["code"].asInt(), 0);
    ASSERT_EQ(Service(FileViewService::Daemon, "init_user_info", UserInfo())["code"].asInt(), 0);
    for (FileViewService s : {FileViewService::Transfer, FileViewService::Editor}) {
      ASSERT_EQ(Service(s, "init_user_info", UserInfo())["code"].asInt(), 0);
      ASSERT_EQ(Service(s, "init_client_context", ClientContextInfo())["code"].asInt(), 0);
    }
    Service(FileViewService::Transfer, "startCairnTransferService", Json::Value());

    // This process's own session, as the login left it.
    CUserContext& uc = CUserContext::GetInstance();
    uc.setToken(token);
    uc.updateUserInfo([&](::UserInfo& info) {
      info.xid = me;
      info.cage_home = cage;
      info.share_home = share;
    });
    GLobalData::GetInstance().Reset();
    GLobalData::GetInstance().InitGlobalData(!fs.ca_file().empty(), fs.api_host(), fs.host_slashes(),
                                             fs.host_slashes());
    GLobalData::GetInstance().SetCaFile(fs.ca_file());
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    ClientContext::GetInstance().set_downloaddir(Utf8ToWide(home.file("Data/download")));
    std::filesystem::create_directories(home.file("Data/download"));
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string logs = AllLogs();
      std::cerr << "---- logs (last 8000 bytes) ----\n" << logs.substr(logs.size() > 8000 ? logs.size() - 8000 : 0);
    }
    for (auto& child : services) {
      child->CloseStdin();
      if (child->Wait(seconds(20)) != 0) child->Kill();
    }
    if (ledgerd) {
      ledgerd->CloseStdin();
      if (ledgerd->Wait(seconds(20)) != 0) ledgerd->Kill();
    }
    CUserContext::GetInstance().setUserInfo(UserInfo_());
    CUserContext::GetInstance().setToken("");
    GLobalData::GetInstance().Reset();
  }

  static ::UserInfo UserInfo_() { return ::UserInfo(); }

  int Port(const char* section) {
    return ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), section, 0);
  }

  Json::Value Service(FileViewService service, const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    return Parse(DefaultFileViewChannel().Invoke(service, call.ToJsonString(), 60).text);
  }

  Json::Value UserInfo() const { return testsupport::UserInfoJson(fs, {token, cage, share, me, 1}); }
  Json::Value ClientContextInfo() const { return testsupport::ClientContextJson(home.path()); }

  // The stand-in's own API as demo.
  Json::Value Api(const std::string& path, Json::Value body = Json::Value(Json::objectValue)) {
    body["token"] = token;
    return fs.Api(path, body);
  }
  // The item object of an id (null when the server has none).
  Json::Value Info(uint64_t xid) {
    Json::Value b;
    b["xid"] = Json::UInt64(xid);
    const Json::Value a = Api("/v1/cairn/info", b);
    return a["code"].asInt() == 0 ? a["data"] : Json::Value();
  }
  // The item of that name and kind (1 folder, 0 file) in `parent`; null when none.
  Json::Value Child(uint64_t parent, const std::string& name, int xtype) {
    Json::Value b;
    b["xid"] = Json::UInt64(parent);
    b["name"] = name;
    b["xtype"] = xtype;
    const Json::Value a = Api("/v1/cairn/level/match", b);
    return a["code"].asInt() == 0 ? a["data"] : Json::Value();
  }
  CairnInfoPtr Record(const Json::Value& item) {
    auto r = std::make_shared<CairnInfo>();
    EXPECT_TRUE(ReadCairnInfo(item, *r)) << item.toStyledString();
    return r;
  }
  // A new file on the server; its record.
  CairnInfoPtr Import(uint64_t parent, const std::string& name, const std::string& content) {
    Json::Value h;
    h["action"] = "import";
    h["parent"] = Json::UInt64(parent);
    h["name"] = name;
    h["content"] = content;
    const Json::Value r = fs.Hook(h);
    EXPECT_EQ(r["code"].asInt(), 0) << r.toStyledString();
    return Record(Info(r["data"]["xid"].asUInt64()));
  }
  // `n` small files "<prefix><i>.txt" in `parent`, made by a few threads.
  void ImportMany(uint64_t parent, const std::string& prefix, int n) {
    std::vector<std::thread> threads;
    std::atomic<int> next{0};
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        for (int i = next++; i < n; i = next++) {
          Json::Value h;
          h["action"] = "import";
          h["parent"] = Json::UInt64(parent);
          h["name"] = prefix + std::to_string(i) + ".txt";
          h["content"] = "x";
          fs.Hook(h);
        }
      });
    for (auto& t : threads) t.join();
  }
  // A new folder through Keeperd; its id.
  uint64_t Folder(uint64_t parent, bool inCompany, const std::string& name) {
    Json::Value d;
    d["xid"] = Json::UInt64(parent);
    d["is_share"] = inCompany;
    d["name"] = name;
    const Json::Value a = Service(FileViewService::Daemon, "cairn_create_dir", d);
    EXPECT_EQ(a["code"].asInt(), 0) << a.toStyledString();
    return a["data"]["new_xid"].asUInt64();
  }
  // The children of a folder through the stand-in's v1 listing.
  std::vector<Json::Value> Children(uint64_t folder, bool inCompany) {
    std::vector<Json::Value> out;
    for (int page = 0; page < 50; ++page) {
      Json::Value b;
      b["xid"] = Json::UInt64(folder);
      b["pageMax"] = 1000;
      b["pageIdx"] = page;
      const Json::Value a = Api(inCompany ? "/v1/cairn/dir/share/page/list" : "/v1/cairn/dir/cage/page/list", b);
      for (const auto& i : a["data"]) out.push_back(i);
      if (a["data"].size() < 1000) break;
    }
    return out;
  }

  // Who logs in: the seeded super user unless a fixture picks another
  // user (in its constructor) who holds the roles his lists give him.
  std::string account = "demo", password = "demo123";
  rpc::rpc_init rpcInit;
  testsupport::FileServiceProcess fs;
  UiListener ui;
  std::unique_ptr<ChildProcess> ledgerd;
  std::vector<std::unique_ptr<ChildProcess>> services;
  std::string token;
  uint64_t me = 0, cage = 0, share = 0;
  std::string opened;
};

}  // namespace fileviewtest
