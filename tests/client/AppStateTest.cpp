// The interface program's process-wide objects: the id registry, the folder
// role table, the observers, the registered messages, the window registry
// and the runtime hooks (RPC window lookup, relogin), and its start switches.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "ChildProcess.h"
#include "GcContainer.h"
#include "HomeTest.h"
#include "ProgramWiring.h"
#include "RPC_Caller.h"
#include "RpcService.h"
#include "StartupSwitches.h"
#include "TempHome.h"
#include "rpc/rpc.h"
#include "session/UserContext.h"

// Both getters report a missing id by returning false and leave the output argument as it was,
// which is why the variables start with recognisable values. Id 8 is then used for a text and a
// number at once to show that neither write disturbs the other.
TEST(GcContainerTest, TextsAndNumbersLiveInSeparateMaps) {
  auto gc = GC_CONTAINER::Create();
  std::string text = "untouched";
  intptr_t number = -5;
  EXPECT_FALSE(gc->GetString(GC_ID_WEB_START_TEXT, text));
  EXPECT_FALSE(gc->GetNumber(GC_ID_SESSION_CLOSED, number));
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(number, -5);
  gc->SetString(8, "{\"type\":1}");
  gc->SetNumber(8, 3);
  // Storing an empty text replaces the JSON but keeps the entry, so the lookup still succeeds. A
  // caller must tell "absent" from "empty" by the return value and not by the text.
  gc->SetString(8, "");
  ASSERT_TRUE(gc->GetString(8, text));
  EXPECT_EQ(text, "");
  ASSERT_TRUE(gc->GetNumber(8, number));
  EXPECT_EQ(number, 3);
  // The accessor hands out one shared container, while Create makes a separate one, so the entries
  // under id 8 above do not reach the rest of the process.
  EXPECT_EQ(GetGcContainer().get(), GetGcContainer().get());
  EXPECT_NE(GetGcContainer().get(), gc.get());

  CFolderRoleTable& roles = GetFolderRoleTable();
  int32_t role = -1;
  EXPECT_FALSE(roles.GetRole(0xFFFFFFFFFFFFull, role));
  roles.SetRole(0xFFFFFFFFFFFFull, 3);
  // A second SetRole on the same id overwrites the first: 3 becomes 5.
  roles.SetRole(0xFFFFFFFFFFFFull, 5);
  ASSERT_TRUE(roles.GetRole(0xFFFFFFFFFFFFull, role));
  EXPECT_EQ(role, 5);
  // The role table is shared by the whole process, so it is emptied before other tests use it.
  roles.Clear();
}

namespace {
// Records each state it is notified of, in order. With detachOnUpdate set it leaves the subject
// from inside Update, so the subject has to cope with its observer list changing during a
// notification.
struct Recorder : CObserver {
  void Update(CSubject* s) override {
    states.push_back(s->GetState());
    if (detachOnUpdate) s->Detach(this);
  }
  std::vector<int> states;
  bool detachOnUpdate = false;
};
}  // namespace

TEST(SubjectTest, ObserversRunInOrderAndDetachRemovesEveryEntry) {
  CSubject subject;
  Recorder a, b, c;
  subject.Attach(&a);
  subject.Attach(&b);
  subject.Attach(&a);  // duplicates allowed: called twice
  c.detachOnUpdate = true;
  subject.Attach(&c);
  subject.SetStateAndNotify(7);
  EXPECT_EQ(a.states, (std::vector<int>{7, 7}));
  EXPECT_EQ(b.states, (std::vector<int>{7}));
  EXPECT_EQ(c.states, (std::vector<int>{7}));
  // One Detach drops both entries of a: the later state 8 reaches b alone, and a stays at its two
  // calls from state 7.
  subject.Detach(&a);
  subject.Detach(&a);  // absent: ignored
  subject.SetStateAndNotify(8);
  EXPECT_EQ(a.states.size(), 2u);
  EXPECT_EQ(b.states, (std::vector<int>{7, 8}));
  EXPECT_EQ(c.states.size(), 1u);  // it left during its own update
}

// The observer receives no message data, only the subject, and reads the four fields back from it.
// If SetMessage notified before storing, the joined text would show the previous values.
TEST(SubjectTest, BalloonMessageStoresBeforeItNotifies) {
  struct Balloon : CObserver {
    void Update(CSubject* s) override {
      // The downcast holds because this observer is attached only to the balloon subject.
      auto* b = static_cast<CBalloonMsgSub*>(s);
      seen = b->GetTitle() + L"|" + b->GetText() + L"|" + std::to_wstring(b->GetKind()) + L"|" +
             std::to_wstring(b->GetTimeout());
    }
    std::wstring seen;
  } tray;
  CBalloonMsgSub& sub = GetBalloonMsgSub();
  // These are the initial values of a process-wide object, so the check needs to run before
  // anything in the process sets a message.
  EXPECT_EQ(sub.GetKind(), 3);
  EXPECT_EQ(sub.GetTimeout(), 3000u);
  sub.Attach(&tray);
  sub.SetMessage(L"Corvanta", L"上传成功", 1, 1000);
  // The subject outlives this test and tray is a local, so staying attached would leave a dangling
  // pointer.
  sub.Detach(&tray);
  EXPECT_EQ(tray.seen, L"Corvanta|上传成功|1|1000");
}

TEST(AppGlobalsTest, RegisteredNumbersAreStableAndDistinct) {
  const AppRegisteredIds& ids = AppRegistered();
  std::vector<UINT> all = {ids.showModalForm,         ids.invoke,    ids.trayMessage, ids.taskbarCreated,
                           ids.cfPreferredDropEffect, ids.cfItemInfo};
  for (size_t i = 0; i < all.size(); ++i) {
    // Registered window messages and clipboard formats get numbers from 0xC000 up, clear of the
    // fixed system and application ranges.
    EXPECT_GE(all[i], 0xC000u);
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]);
  }
  // Registering the same name again yields the same number, which lets separate parts of the
  // program agree on a message by its text alone.
  EXPECT_EQ(RegisterWindowMessage(L"corvantaapp_wm_tray_message"), ids.trayMessage);
  EXPECT_EQ(RegisterClipboardFormat(L"CF_PLOVANEFILEINFO"), ids.cfItemInfo);
}

TEST(AppGlobalsTest, WindowRegistryServesOtherThreadsWhileWindowsRegister) {
  CWindowRegistry reg;
  EXPECT_EQ(reg.Lookup(4), nullptr);  // a message window that does not exist yet
  // Made-up handles are enough here, since the registry's answers are only compared and no window
  // call uses them.
  auto* w1 = reinterpret_cast<HWND>(0x10);
  auto* w2 = reinterpret_cast<HWND>(0x20);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      HWND h = reg.Lookup(3);
      // Null is accepted because the reader may look before the first Register. Anything else but
      // the two handles would mean a torn or stray read.
      if (h != nullptr && h != w1 && h != w2) ++bad;
    }
  });
  for (int i = 0; i < 20000; ++i) reg.Register(3, i % 2 ? w1 : w2);
  // The flag must be set before join, or the reader would loop forever and join would not return.
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  reg.Register(3, w1);
  reg.Unregister(3, w2);  // not the registered one: stays
  EXPECT_EQ(reg.Lookup(3), w1);
  reg.Unregister(3, w1);
  EXPECT_EQ(reg.Lookup(3), nullptr);
}

namespace {

// Installs the process-wide hooks before each test and clears them afterwards, so that one test's
// handlers do not run in the next.
class AppHooksTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    LogTools::InitLog(L"hooks_test.log", L"", COMMON_LOG);
    InstallAppRuntimeHooks();
    InitRpcLibrary();
  }
  void TearDown() override {
    RPC_Caller::SetNeedReloginHandler(nullptr);
    CRpcService::SetWindowLookup(nullptr);
    // The callback set by a test captures its local counter by reference, so it must not outlast
    // the test body.
    CUserContext::GetInstance().SetTokenTokenExpireCallBack(nullptr);
  }
};

}  // namespace

TEST_F(AppHooksTest, ALoginRequiredAnswerOverRpcReachesTheSessionOnce) {
  std::atomic<int> relogins{0};
  CUserContext::GetInstance().SetTokenTokenExpireCallBack([&] { ++relogins; });
  rpc::rpc_service service;
  std::atomic<int> calls{0};
  // The first call is answered with code 2001 and later ones with 0, so a single server plays both
  // the expired and the accepted session.
  service.regFunction("invoke", [&](const rpc::rpc_request&, rpc::rpc_response& resp) {
    resp.setContent(++calls == 1 ? "{\"code\":2001,\"msg\":\"login required\"}" : "{\"code\":0,\"data\":null}");
  });
  const int port = testsupport::FreeLoopbackPort();
  rpc::rpc_server server("127.0.0.1", port);
  server.bindService(service, "");
  server.start();

  RPC_Caller caller;
  caller.connect(port);
  RpcResult answer = caller.remote_invoke("{\"func\":\"listFiles\",\"data\":{}}", 60);
  // The RPC itself succeeded here; the refusal comes from the service, and its code is passed on
  // unchanged while the relogin callback runs.
  EXPECT_EQ(answer.kind, RpcKind::kServiceCode);
  EXPECT_EQ(answer.code, 2001);
  EXPECT_EQ(relogins, 1);
  answer = caller.remote_invoke("{\"func\":\"listFiles\",\"data\":{}}", 60);
  EXPECT_TRUE(answer.ok());
  EXPECT_EQ(relogins, 1);  // a good answer asks for nothing
  server.stop();
}

TEST_F(AppHooksTest, TheRpcServerFindsWindowsThroughTheWindowRegistry) {
  HWND dlg = CreateWindowWithProc([](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }, 0,
                                  L"controller", 0, 0, 0, 0, 1, 1, nullptr, nullptr);
  ASSERT_NE(dlg, nullptr);
  CRpcService& rpc = CRpcService::GetInstance();
  // Before the controller registers, the announcement has nowhere to go.
  rpc.Dispatch("{\"func\":\"serviceInitialized\",\"data\":{\"ServiceName\":\"Shuttled\"}}");
  MSG msg{};
  // The filter's lower and upper bounds are equal, so only this message counts and other traffic
  // to the window is ignored.
  EXPECT_FALSE(PeekMessage(&msg, dlg, WM_UM_SERVICE_INITIALIZED, WM_UM_SERVICE_INITIALIZED, PM_REMOVE));

  GetWindowRegistry().Register(APP_WND_MAIN_DLG, dlg);
  const std::string answer = rpc.Dispatch("{\"func\":\"serviceInitialized\",\"data\":{\"ServiceName\":\"Shuttled\"}}");
  EXPECT_NE(answer.find("\"code\":0"), std::string::npos) << answer;
  ASSERT_TRUE(PeekMessage(&msg, dlg, WM_UM_SERVICE_INITIALIZED, WM_UM_SERVICE_INITIALIZED, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);  // Shuttled
  // Unregistering first keeps the registry from handing out a handle to a destroyed window.
  GetWindowRegistry().Unregister(APP_WND_MAIN_DLG, dlg);
  DestroyWindow(dlg);
}

// Matching is case-sensitive, and the web request is the text after "-web_large:". An empty
// request still sets hasWebRequest, and a "-Restart" inside the JSON stays part of the request.
TEST(StartupSwitchesTest, SwitchesAreSubstringsOfTheWholeCommandLine) {
  struct Case {
    const char* line;
    bool afterInstall, asDesktop, fromDesktop, hasWeb;
    const char* web;
  } cases[] = {
      {"/opt/c/CorvantaApp", false, false, false, false, ""},
      {"/opt/c/CorvantaApp -runAfterInstall", true, false, false, false, ""},
      {"/opt/c/CorvantaApp -runAfterInstall -run_as_desktop", true, true, false, false, ""},
      {"/opt/c/CorvantaApp -fromDesktop", false, false, true, false, ""},
      {"/opt/c/CorvantaApp -web_large:", false, false, false, true, ""},
      {"/opt/c/CorvantaApp -web_large:{\"type\": 1, \"x\":\"-Restart\"}", false, false, false, true,
       "{\"type\": 1, \"x\":\"-Restart\"}"},
      {"/opt/c/CorvantaApp -RUNAFTERINSTALL -Web_large:x", false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    StartupSwitches s = ParseStartupSwitches(c.line);
    EXPECT_EQ(s.runAfterInstall, c.afterInstall) << c.line;
    EXPECT_EQ(s.runAsDesktop, c.asDesktop) << c.line;
    EXPECT_EQ(s.fromDesktop, c.fromDesktop) << c.line;
    EXPECT_EQ(s.hasWebRequest, c.hasWeb) << c.line;
    EXPECT_EQ(s.webRequest, c.web) << c.line;
  }
  // An argument split at a blank is rejoined with one space, so the two JSON pieces form one
  // request again.
  char a0[] = "/bin/CorvantaApp", a1[] = "-web_large:{\"file\":", a2[] = "{\"name\":\"a b\"}}";
  char* argv[] = {a0, a1, a2};
  EXPECT_EQ(JoinCommandLine(3, argv), "/bin/CorvantaApp -web_large:{\"file\": {\"name\":\"a b\"}}");
}

TEST(LanguagePackageTest, EveryLanguageHasTheSameStringIds) {
  auto ids = [](const std::string& lang) {
    std::string xml = testsupport::ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/" + lang + "/strings.xml");
    std::set<std::string> out;
    // The scan skips the four characters of id=" and reads up to the next quote. For
    // id="STR_APPNAME" at position 0 the closing quote is at 15, giving a length of 15 - 0 - 4 =
    // 11.
    for (size_t pos = xml.find("id=\""); pos != std::string::npos; pos = xml.find("id=\"", pos + 1)) {
      size_t end = xml.find('"', pos + 4);
      out.insert(xml.substr(pos + 4, end - pos - 4));
    }
    return out;
  };
  const auto zh = ids("zh-cn");
  // Two empty sets would also be equal, so the size check ensures that strings were really found
  // before the languages are compared.
  EXPECT_GT(zh.size(), 200u);
  EXPECT_EQ(zh, ids("english"));
  for (const char* id : {"STR_APPNAME", "Err_CODE_LOGIN_REQUIRED", "ICON_SMALL_NEW", "ICON_OTHER"})
    EXPECT_EQ(zh.count(id), 1u) << id;
}
