// The message centre against the real message service (Bulletind) and the
// operations daemon (Keeperd) with the stand-in file service, headless: the
// personal messages loaded, pushed through this process's RPC server,
// deleted and cleared; the notices paged by cursor, polled on a moved clock,
// opened as a page, marked read and deleted; snapshots of the tabs in both
// languages. The fetch loop, the page text and the wrapping label have small
// tests of their own below.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "AppSettings.h"
#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "FormTestSupport.h"
#include "HandOverJson.h"
#include "HomeTest.h"
#include "MessageViewContainer.h"
#include "MessageViewWnd.h"
#include "RPC_Caller.h"
#include "RecorderWindow.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "TextExUI.h"
#include "ThreadPool/ThreadPoolV2.h"
#include "context/ClientContext.h"
#include "ui/UISurface.h"
#include "web/WebRuntime.h"
#include "web/WebView.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

// Looks the id up at the moment of the call, so an expected text follows whichever language
// LoadLanguage loaded last.
std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

Json::Value Parse(const std::string& text) {
  Json::Value v;
  rpc_envelope::ReadStrict(text, v);
  return v;
}

// Builds the same envelope the window's own requests carry, with the function under "func" and the
// arguments under "data"; Sent relies on those two keys when it sorts the recorded requests.
std::string Request(const std::string& func, const Json::Value& data) {
  RPC_COMMON_CALL call;
  call.func = func;
  call.m_InputData = data;
  return call.ToJsonString();
}

// A failed ASSERT leaves this helper alone, not the test that called it, so the caller runs on
// with the test already marked as failed. The archive is set first because Load reads the words
// from the resources set there.
void LoadLanguage(const std::string& name) {
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + name + ".zip", true));
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
}

using apptest::Recorder;

// Searches by the posted value instead of comparing a count, since other posts of the same message
// with other values, such as 0, can lie among the recorded ones.
bool HasPost(const Recorder& r, UINT msg, WPARAM w) {
  for (const auto& g : r.Of(msg))
    if (g.w == w) return true;
  return false;
}

// Each test gets its own home folder, ports, file service and daemons, while the web runtime is
// shared by the suite. SetUp makes no window: a test first fills the services as it needs and then
// calls MakeView, so it decides what counts as history and what arrives later as a push.
class MessageWorld : public testsupport::HomeTest {
 protected:
  // The recording backend notes what each web view was asked to do, and the notice test reads
  // those notes through web::recording::Views().
  static void SetUpTestSuite() { ASSERT_TRUE(web::InitializeRuntime(web::Backend::Recording)); }
  static void TearDownTestSuite() { web::ShutdownRuntime(); }

  // The order matters. The ports go into config.ini before the settings are opened and before the
  // daemons start, the system context file is complete before a daemon runs, and this process's
  // RPC server answers before a daemon can push to it. The daemon learns of the client and the
  // user last, once it is known to answer.
  void SetUp() override {
    // Set before the daemons are started below, because a process receives its environment at its
    // start.
    setenv("CORVANTA_HEADLESS", "1", 1);
    setenv("CORVANTA_BULLETIND_TEST_HOOKS", "1", 1);
    LoadLanguage("zh-cn");
    ASSERT_TRUE(files.ok()) << files.error();
    token = files.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    // The account's id is asked from the file service, not fixed here; the daemon's user info and
    // the window's account seam both use it, so the two agree on who is logged in.
    const Json::Value info = Api("/v1/account/info")["data"];
    me = info["xid"].asUInt64();

    // Free ports are picked for each test, so a run does not collide with an installed program or
    // with another run on the same machine.
    const int appPort = testsupport::FreeLoopbackPort();
    std::string ini = "[CorvantaApp]\nport=" + std::to_string(appPort) + "\n";
    for (const char* s : {"Keeperd", "Bulletind"})
      ini += std::string("[") + s + "]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n";
    testsupport::WriteAll(home.file("config.ini"), ini);
    GetIniAppSettings().Init(L"INISettingProvider", Utf8ToWide(home.file("config.ini")));
    // Run to its end and checked for exit code 0 before going on, as the daemons are started
    // against this home folder further down.
    ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=demo", "domain_id=demo",
                     "token=t", "device_id=dev-1"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));

    // This process's RPC server, as the interface program serves it.
    CRpcService::SetWindowLookup([](int id) { return GetWindowRegistry().Lookup(id); });
    ASSERT_TRUE(CRpcService::GetInstance().StartService(appPort));
    ASSERT_TRUE(CRpcService::GetInstance().WaitUntilServing(seconds(10)));

    for (const char* s : {"Keeperd", "Bulletind"}) {
      services.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{BinPath(s)}));
      // The port is read from the file again at each try, and the check against 0 comes first so
      // that no call is made to an unknown port. Waiting is done by pumping, which keeps this
      // thread's windows served for up to 30 seconds.
      ASSERT_TRUE(formtest::Pump([&] { return Port(s) != 0 && Answers(s); }, 30000)) << s << " did not start";
    }
    // The daemon holds a session in every test, even in the one about waiting for it: there the
    // window is held back by the daemonReady seam alone.
    ASSERT_EQ(Daemon("init_client_context", ClientContextInfo())["code"].asInt(), 0);
    ASSERT_EQ(Daemon("init_user_info", UserInfo())["code"].asInt(), 0);
  }

  // Takes things down from the user's side inwards: the window, the jobs working for it, the RPC
  // server that takes the pushes, and then the daemons. The short pump between the first two
  // delivers what was still queued when the window went.
  void TearDown() override {
    if (view != nullptr && view->GetHWND() != nullptr) ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 20);
    // Cannot be left to the destructor. Members go in reverse order of declaration, so sent and
    // sentLock, declared after the pool, would be gone while a job could still write a request
    // into them.
    pool.reset();  // joins the jobs still running
    CRpcService::GetInstance().StopService();
    for (auto& child : services) {
      // Closing its input is how a daemon is asked to stop. Anything other than a 0 from Wait
      // within 20 seconds ends in Kill, so a hanging child cannot outlive the test.
      child->CloseStdin();
      if (child->Wait(seconds(20)) != 0) child->Kill();
    }
    // Read after the daemons have stopped, so their closing lines can be included. Of 10000 bytes
    // the output starts at byte 4000; a log of 6000 bytes or less is printed whole.
    if (HasFailure()) {
      const std::string logs = AllLogs();
      std::cerr << "---- logs (last 6000 bytes) ----\n" << logs.substr(logs.size() > 6000 ? logs.size() - 6000 : 0);
    }
    GetIniAppSettings().Close();
  }

  // The last argument is the fallback, so 0 means that the section has no usable port, which SetUp
  // treats as not started yet.
  int Port(const char* section) {
    return ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), section, 0);
  }
  // Every name but "Keeperd" leads to the message service's caller; a third service would need a
  // branch of its own.
  RPC_Caller& CallerOf(const std::string& section) {
    return section == "Keeperd" ? GetDaemonCaller() : GetMessageCaller();
  }
  // Asks for a function that does not exist, as any answer, an error included, proves that the
  // service is serving, and the probe changes nothing in it. The caller is connected anew each
  // time, to the port the file holds at that moment.
  bool Answers(const std::string& section) {
    CallerOf(section).connect(Port(section.c_str()));
    return CallerOf(section).remote_invoke(Request("no_such_function", Json::Value()), 5).answered();
  }
  // Goes to the daemon directly and past the window's seam, so what a test asks here does not show
  // up in Sent and cannot disturb the counts of the window's requests.
  Json::Value Daemon(const std::string& func, const Json::Value& data) {
    return Parse(GetDaemonCaller().remote_invoke(Request(func, data), 60).text);
  }
  Json::Value Messages(const std::string& func, const Json::Value& data) {
    return Parse(GetMessageCaller().remote_invoke(Request(func, data), 60).text);
  }
  // The body is taken by value, so the session token can be added without changing the caller's
  // object.
  Json::Value Api(const std::string& path, Json::Value body = Json::Value(Json::objectValue)) {
    body["token"] = token;
    return files.Api(path, body);
  }
  // A notice published by the stand-in; its id.
  int Publish(const std::string& kind, const std::string& title, int64_t ctime, const std::string& content = "") {
    // Sent through files.Api instead of the fixture's Api, so no session token goes with it.
    Json::Value b;
    b["action"] = "publish";
    b["kind"] = kind;
    b["title"] = title;
    b["summary"] = "摘要 " + title;
    // An empty content becomes the title in a paragraph, so a test that does not care about the
    // page still publishes a notice that has one.
    b["content"] = content.empty() ? "<p>" + title + "</p>" : content;
    b["issuer"] = "行政部";
    b["ctime"] = Json::Int64(ctime);
    const Json::Value a = files.Api("/__test/notice", b);
    // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
    // value.
    EXPECT_EQ(a["code"].asInt(), 0) << a.toStyledString();
    return a["data"]["id"].asInt();
  }

  Json::Value UserInfo() const { return testsupport::UserInfoJson(files, {token, 0, 0, me, 1}); }
  Json::Value ClientContextInfo() const { return testsupport::ClientContextJson(home.path()); }

  // The window with the test's pool, clock and account and the real
  // daemon, every request to it written down.
  void MakeView(int32_t superType = 0) {
    MessageViewSeams seams;
    // A second call replaces the pool of the first, so the earlier window has to be destroyed
    // before it, as Snapshots does between its languages.
    pool = std::make_unique<CThreadPoolV2>(2);
    seams.runInBackground = [this](std::function<void()> fn) { return pool->AsyncRun(std::move(fn)); };
    // The window's time is the real steady clock plus the shift. Setting clockShift to 301000 thus
    // moves it 5 minutes and 1 second ahead at once, while the real time a test takes still counts
    // on top.
    seams.now = [this] { return steady_clock::now() + milliseconds(clockShift.load()); };
    // The window checks for a due poll every 20 ms here, so a pump of 300 ms leaves room for many
    // checks after the clock was moved.
    seams.pollCheck = milliseconds(20);
    seams.account = [this, superType] {
      MessageViewAccount a;
      a.superType = superType;
      a.domainIdent = L"demo";
      a.xid = me;
      return a;
    };
    // The real invoker is taken once and kept in the closure. Requests come from pool threads
    // while the tests read the list on the window thread, hence the lock.
    seams.daemon = [this, real = DefaultDaemonInvoke()](const std::string& request) {
      {
        std::lock_guard<std::mutex> lock(sentLock);
        // Noted before the request goes out, so its presence in Sent tells that it was asked, not
        // that it was answered. Tests that need the effect therefore also wait for
        // IsNoticeJobRunning to turn false.
        sent.push_back(Parse(request));
      }
      // Called after the lock has been released: a slow answer must not block Sent on the window
      // thread, which would stop the pumping too.
      return real(request);
    };
    seams.pageFolder = home.file("Data/temp");
    // Read through the atomic flag on each question, so a test can change the answer while the
    // window exists.
    seams.daemonReady = [this] { return daemonReady.load(); };
    view = new CMessageViewWnd(seams);
    ASSERT_TRUE(view->CreateHidden(nullptr, RECT{0, 0, 780, 520}));
    ::ShowWindow(view->GetHWND(), SW_SHOWNOACTIVATE);
    Layout();
  }
  // Pumps for a moment so that posted work arrives, then lays out at once, because row controls
  // and positions are up to date only after a layout.
  void Layout() {
    formtest::Pump(nullptr, 30);
    if (view != nullptr) view->GetPaintManager().UpdateLayout();
  }
  // Returns whether the condition came true in time, and lays out in either case so the caller can
  // look at rows straight away. Unlike Layout it needs an existing window, so MakeView must come
  // first.
  bool PumpUntil(const std::function<bool()>& done, int millis = 20000) {
    const bool ok = formtest::Pump(done, millis);
    view->GetPaintManager().UpdateLayout();
    return ok;
  }
  // Gives copies of the "data" parts in the order the requests were made, so a test can index the
  // result without the lock while jobs go on adding.
  std::vector<Json::Value> Sent(const std::string& func) {
    std::lock_guard<std::mutex> lock(sentLock);
    std::vector<Json::Value> out;
    for (const auto& s : sent)
      if (s["func"].asString() == func) out.push_back(s["data"]);
    return out;
  }
  // As the user's click: an option is selected first.
  void Click(DuiLib::CControlUI* control) {
    ASSERT_NE(control, nullptr);
    // GetInterface yields null for a control that is no option, so a plain button goes straight to
    // the click. An option is selected beforehand because the notification alone would not change
    // its state.
    if (auto* option = static_cast<DuiLib::COptionUI*>(control->GetInterface(L"Option"))) option->Selected(true);
    view->GetPaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
    Layout();
  }
  DuiLib::CControlUI* Find(const wchar_t* name) { return view->FindControl(name); }
  DuiLib::CListUI* List(const wchar_t* name) { return static_cast<DuiLib::CListUI*>(Find(name)); }
  // Gives null when the list has no control for that row. Controls exist for the rows in view, so
  // tests ask for rows near the top.
  DuiLib::CControlUI* RowPart(const wchar_t* list, int row, const wchar_t* part) {
    DuiLib::CControlUI* r = List(list)->GetItemAt(row);
    return r == nullptr ? nullptr : view->GetPaintManager().FindSubControlByName(r, part);
  }
  // The defaults describe a plain file that can be downloaded. Tests turn it into a folder with
  // FILE_TYPE 1 or into a removed item with OP_TYPE 105.
  static Json::Value Message(int64_t time, const std::string& content, uint64_t xid = 0) {
    Json::Value m(Json::objectValue);
    m["OP_TIME"] = Json::Int64(time);
    m["CONTENT"] = content;
    m["OPERATOR"] = "张三";
    m["XID"] = Json::UInt64(xid);
    m["FILE_TYPE"] = 0;
    m["OP_TYPE"] = 101;
    return m;
  }
  // Adds messages to the service, which pushes them to this process; the
  // window thread keeps running meanwhile (the push is sent to it).
  Json::Value AddMessages(const Json::Value& records) {
    // The call runs on a thread of its own because the service pushes before it is done: if this
    // thread waited for the answer, it could not take the push, and each side would wait for the
    // other.
    auto done = std::async(std::launch::async, [&] { return Messages("message_test_add", records); });
    // A wait of zero merely asks whether the call has finished, so the check itself does not hold
    // up the pumping.
    formtest::Pump([&] { return done.wait_for(milliseconds(0)) == std::future_status::ready; }, 60000);
    Layout();
    return done.get();
  }

  testsupport::FileServiceProcess files;
  std::string token;
  uint64_t me = 0;
  std::vector<std::unique_ptr<ChildProcess>> services;
  std::unique_ptr<CThreadPoolV2> pool;
  // Milliseconds added to the window's clock; atomic because the seam may read it from another
  // thread than the test's.
  std::atomic<int64_t> clockShift{0};
  std::atomic<bool> daemonReady{true};
  // Guards sent, which pool threads fill and the window thread reads.
  std::mutex sentLock;
  std::vector<Json::Value> sent;
  CMessageViewWnd* view = nullptr;
};

// ---------------------------------------------------------------- personal messages

TEST_F(MessageWorld, HistoryLoadsNewestFirstCappedAt500) {
  Recorder explorer(APP_WND_EXPLORER);
  Json::Value many(Json::arrayValue);
  // Times run from 1700000001 to 1700000600, so a higher number in the text is a newer message.
  for (int i = 1; i <= 600; ++i) many.append(Message(1700000000 + i, "消息 " + std::to_string(i)));
  // Two at the same time: both stay.
  many.append(Message(1700000600, "同一时间 second"));
  ASSERT_EQ(AddMessages(many)["code"].asInt(), 0);  // no message window yet: nobody takes the push

  MakeView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetMessageStore().Size() > 0; }));
  const auto& records = view->GetMessageStore().NewestFirst();
  // 601 messages were added and 500 are kept. With the later of the two equal times at index 0 and
  // number 600 at index 1, index k holds number 601 - k, so the last one, 499, is number 102.
  ASSERT_EQ(records.size(), 500u);
  EXPECT_EQ(records[0]->record["CONTENT"].asString(), "同一时间 second");
  EXPECT_EQ(records[1]->record["CONTENT"].asString(), "消息 600");
  EXPECT_EQ(records[499]->record["CONTENT"].asString(), "消息 102");
  EXPECT_EQ(List(L"msglist")->GetCount(), 500);
  EXPECT_LT(List(L"msglist")->GetList()->GetCount(), 20);  // row controls only for the rows in view
  EXPECT_EQ(Find(L"MsgCount")->GetText(), Str(L"STR_MSG_COUNT") + L"500");
  EXPECT_EQ(RowPart(L"msglist", 0, L"message_content")->GetText(), L"同一时间 second");
  EXPECT_EQ(RowPart(L"msglist", 0, L"operator_name")->GetText(), L"张三");
  formtest::Pump(nullptr, 30);
  // The explorer is told the size of the whole history, 601, not the 500 the window keeps. Loaded
  // history is still not new, which the next check shows.
  EXPECT_TRUE(HasPost(explorer, WM_UM_MSG_UNREAD, 601));
  EXPECT_FALSE(view->HasNewMessages());
}

TEST_F(MessageWorld, APushedMessageAppearsWithItsHintUntilTheTabIsChosen) {
  // The user's unread switch off: the loaded history says nothing to the
  // explorer, a push still does.
  GetIniAppSettings().SetItem(L"common", L"demomsg_unread__" + std::to_wstring(me), L"0");
  Recorder explorer(APP_WND_EXPLORER);
  MakeView();
  // The first notice request is the sign that the window has begun its loading; the pump after it
  // gives the message history time to arrive and to post, were it to.
  ASSERT_TRUE(PumpUntil([&] { return !Sent("system_notice_unread").empty(); }));
  formtest::Pump(nullptr, 300);
  for (const auto& g : explorer.Of(WM_UM_MSG_UNREAD)) EXPECT_EQ(g.w, 0u);  // the hints' own posts only
  EXPECT_FALSE(Find(L"MsgUnreadHint")->IsVisible());

  // On the system tab, so the hint is what tells the user.
  Click(Find(L"SystemNotice"));
  // Forgets the posts of the loading phase, so the value 1 looked for below can come from the push
  // alone.
  explorer.got.clear();
  const Json::Value added = AddMessages(Message(1800000000, "李四 上传了 方案.docx", 4242));
  ASSERT_EQ(added["code"].asInt(), 0) << added.toStyledString();
  ASSERT_EQ(view->GetMessageStore().Size(), 1u);
  EXPECT_TRUE(view->HasNewMessages());
  EXPECT_TRUE(Find(L"MsgUnreadHint")->IsVisible());
  formtest::Pump(nullptr, 30);
  EXPECT_TRUE(HasPost(explorer, WM_UM_MSG_UNREAD, 1));

  Click(Find(L"MsgCountxxx"));
  EXPECT_FALSE(view->HasNewMessages());
  EXPECT_FALSE(Find(L"MsgUnreadHint")->IsVisible());
  // The tooltip carries the same full text as the row, which is what the user reads when a long
  // message is cut off in the column.
  EXPECT_EQ(RowPart(L"msglist", 0, L"message_content")->GetText(), L"李四 上传了 方案.docx");
  EXPECT_EQ(RowPart(L"msglist", 0, L"message_content")->GetToolTip(), L"李四 上传了 方案.docx");
}

TEST_F(MessageWorld, RowButtonsDeleteClearShowAndDownload) {
  Json::Value three(Json::arrayValue);
  three.append(Message(1700000001, "oldest", 11));
  Json::Value folder = Message(1700000002, "a folder", 12);
  folder["FILE_TYPE"] = 1;
  three.append(folder);
  Json::Value removed = Message(1700000003, "removed item", 13);
  removed["OP_TYPE"] = 105;
  three.append(removed);
  ASSERT_EQ(AddMessages(three)["code"].asInt(), 0);
  Recorder explorer(APP_WND_EXPLORER), company(APP_WND_COMPANY_FILES);
  MakeView();
  // Rows stand newest first: row 0 is the removed item (time ending in 3), row 1 the folder (2)
  // and row 2 the plain file "oldest" (1). The row numbers below follow from this.
  ASSERT_TRUE(PumpUntil([&] { return view->GetMessageStore().Size() == 3; }));

  // No download for a folder nor for a removed item.
  EXPECT_FALSE(RowPart(L"msglist", 0, L"download")->IsVisible());
  EXPECT_FALSE(RowPart(L"msglist", 1, L"download")->IsVisible());
  EXPECT_TRUE(RowPart(L"msglist", 2, L"download")->IsVisible());

  Click(RowPart(L"msglist", 2, L"download"));
  Click(RowPart(L"msglist", 2, L"openfile"));
  formtest::Pump(nullptr, 30);
  // The two clicks ask for different things: download sends the record itself to the company files
  // window, openfile sends it there to be located and also has the explorer switch to space 1.
  ASSERT_EQ(company.Of(WM_UM_DOWNLOAD_FROM_MESSAGE).size(), 1u);
  EXPECT_EQ(company.Of(WM_UM_DOWNLOAD_FROM_MESSAGE)[0].data["CONTENT"].asString(), "oldest");
  ASSERT_EQ(company.Of(WM_UM_LOCATE_ITEM).size(), 1u);
  EXPECT_EQ(company.Of(WM_UM_LOCATE_ITEM)[0].data["XID"].asUInt64(), 11u);
  ASSERT_EQ(explorer.Of(WM_UM_SELECT_SPACE).size(), 1u);
  EXPECT_EQ(explorer.Of(WM_UM_SELECT_SPACE)[0].w, 1u);

  // The window's store changes at once, while the service deletes in the background; that is why
  // the store is checked directly and the service by waiting.
  Click(RowPart(L"msglist", 1, L"delete"));
  EXPECT_EQ(view->GetMessageStore().Size(), 2u);
  EXPECT_EQ(RowPart(L"msglist", 1, L"message_content")->GetText(), L"oldest");
  EXPECT_TRUE(PumpUntil([&] { return Messages("message_load_history", Json::Value())["data"].size() == 2; }));
  // The service lists the oldest first, the reverse of the window: of the two left, "oldest" is at
  // 0 and "removed item" at 1.
  EXPECT_EQ(Messages("message_load_history", Json::Value())["data"][1]["CONTENT"].asString(), "removed item");
  formtest::Pump(nullptr, 30);
  EXPECT_EQ(explorer.Of(WM_UM_MSG_REMOVED).size(), 1u);
  // Two messages remain, so the list may not be reported as empty yet; that word comes once, after
  // the clear below.
  EXPECT_TRUE(explorer.Of(WM_UM_MSG_LIST_EMPTY).empty());

  Click(Find(L"btnClear"));
  EXPECT_EQ(view->GetMessageStore().Size(), 0u);
  EXPECT_EQ(List(L"msglist")->GetCount(), 0);
  EXPECT_EQ(Find(L"MsgCount")->GetText(), Str(L"STR_MSG_COUNT") + L"0");
  EXPECT_TRUE(PumpUntil([&] { return Messages("message_load_history", Json::Value())["data"].empty(); }));
  formtest::Pump(nullptr, 30);
  EXPECT_EQ(explorer.Of(WM_UM_MSG_LIST_EMPTY).size(), 1u);
}

// ---------------------------------------------------------------- notices

// Made at the login, before the daemon has the session, the window asks it
// for nothing (its answers could only fail); the controller's word that the
// daemon is in brings the notices.
TEST_F(MessageWorld, NoticesWaitUntilTheDaemonHoldsTheSession) {
  // Has to be set before the window is made, because loading starts with it.
  daemonReady = false;
  MakeView();
  formtest::Pump(nullptr, 200);
  EXPECT_TRUE(Sent("system_notice_unread").empty());
  EXPECT_TRUE(Sent("company_notice_unread").empty());
  daemonReady = true;
  ::SendMessage(view->GetHWND(), WM_UM_RELOGIN_MSG_VIEW, 0, 0);
  // Two is the number of announcements the file service holds from the start. The job is waited
  // for as well, since the count can be reached before the company notices are through.
  ASSERT_TRUE(PumpUntil([&] { return view->GetSystemUnreadCount() == 2 && !view->IsNoticeJobRunning(); }));
  // One request brings the single broadcast, the second brings the empty page that ends the loop.
  EXPECT_EQ(Sent("company_notice_unread").size(), 2u);
}

TEST_F(MessageWorld, NoticesPageByCursorAndArePolledEveryFiveMinutes) {
  // The stand-in's two announcements and one broadcast, then 25 more
  // announcements: two pages of 20 and the empty page.
  std::vector<int> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(Publish("announce", "公告 " + std::to_string(i), 1600000000 + i));
  Recorder explorer(APP_WND_EXPLORER);
  MakeView();
  // The two announcements from the start and the 25 published make 27.
  ASSERT_TRUE(PumpUntil([&] { return view->GetSystemUnreadCount() == 27 && !view->IsNoticeJobRunning(); }));
  std::vector<int> cursors;
  for (const auto& d : Sent("system_notice_unread")) cursors.push_back(d["cursor"].asInt());
  // The 27 notices come as pages of 20 and 7, and a third request finds nothing more. Each request
  // carries the highest id so far, so the third starts at the last published id.
  ASSERT_EQ(cursors.size(), 3u);
  EXPECT_EQ(cursors[0], 0);
  EXPECT_EQ(cursors[2], ids.back());
  EXPECT_EQ(view->GetSystemCursor(), ids.back());
  EXPECT_EQ(view->GetCompanyUnreadCount(), 1);
  EXPECT_EQ(Find(L"SysNoticeCount")->GetText(), L"27");
  EXPECT_TRUE(Find(L"SystemUnreadHint")->IsVisible());
  EXPECT_TRUE(Find(L"CompanyUnreadHint")->IsVisible());

  Click(Find(L"SystemNotice"));
  // Newest first by time: the seed's are of today, the published ones older.
  EXPECT_EQ(RowPart(L"SystemList", 2, L"noticeitemtitle")->GetText(), L"公告 24");
  EXPECT_EQ(RowPart(L"SystemList", 2, L"noticeitemtext")->GetText(), L"摘要 公告 24");

  // A later login loads again: the counts start over, they do not add up.
  ::SendMessage(view->GetHWND(), WM_UM_RELOGIN_MSG_VIEW, 0, 0);
  // The second load takes three requests like the first, hence six. The one at index 3 opens it
  // and must start from cursor 0 again.
  ASSERT_TRUE(PumpUntil([&] { return Sent("system_notice_unread").size() == 6 && !view->IsNoticeJobRunning(); }));
  EXPECT_EQ(view->GetSystemUnreadCount(), 27);
  EXPECT_EQ(Sent("system_notice_unread")[3]["cursor"].asInt(), 0);

  // The poll: nothing before five minutes, then from the cursor on.
  const int fresh = Publish("announce", "新公告", 1900000000);
  const int withdrawn = ids[3];
  Json::Value w;
  w["action"] = "withdraw";
  w["id"] = withdrawn;
  ASSERT_EQ(files.Api("/__test/notice", w)["code"].asInt(), 0);
  // Ten seconds short of the interval, as the real time spent since the load counts too and must
  // not carry the window over the limit.
  clockShift = duration_cast<milliseconds>(minutes(4) + seconds(50)).count();
  formtest::Pump(nullptr, 300);
  EXPECT_EQ(Sent("system_notice_unread").size(), 6u);
  clockShift = duration_cast<milliseconds>(minutes(5) + seconds(1)).count();
  // Waiting for the company id list as well makes sure that both kinds were polled before the
  // requests are counted.
  ASSERT_TRUE(PumpUntil([&] { return Sent("company_notice_id_list").size() == 1 && !view->IsNoticeJobRunning(); }));
  const auto polled = Sent("system_notice_unread");
  // The poll adds two to the six: one request from the old cursor that brings the new notice, one
  // from the new notice's id that finds nothing. The id list is a separate request and shows which
  // known notices were withdrawn.
  ASSERT_EQ(polled.size(), 8u);
  EXPECT_EQ(polled[6]["cursor"].asInt(), ids.back());
  EXPECT_EQ(polled[7]["cursor"].asInt(), fresh);
  EXPECT_EQ(Sent("system_notice_id_list").size(), 1u);
  // The new one on top, the withdrawn one gone.
  EXPECT_EQ(RowPart(L"SystemList", 0, L"noticeitemtitle")->GetText(), L"新公告");
  // 27 plus the new one minus the withdrawn one; both were unread, so the unread count also stays
  // at 27.
  EXPECT_EQ(List(L"SystemList")->GetCount(), 27);
  EXPECT_EQ(view->GetSystemUnreadCount(), 27);
  for (int i = 0; i < List(L"SystemList")->GetCount(); ++i)
    EXPECT_NE(static_cast<CNoticeListSource*>(List(L"SystemList")->GetDataSource())->At(i)->id, withdrawn);
  // The next poll five minutes after that one.
  clockShift = duration_cast<milliseconds>(minutes(9)).count();
  // The last poll was at about 5:01 on the shifted clock, so 9:00 is not yet five minutes later,
  // while 10:02 below is.
  formtest::Pump(nullptr, 300);
  EXPECT_EQ(Sent("system_notice_id_list").size(), 1u);
  clockShift = duration_cast<milliseconds>(minutes(10) + seconds(2)).count();
  EXPECT_TRUE(PumpUntil([&] { return Sent("system_notice_id_list").size() == 2; }));

  // An account switch empties the lists and ends the poll.
  ::SendMessage(view->GetHWND(), WM_UM_MSG_RESET, 0, 0);
  EXPECT_EQ(List(L"SystemList")->GetCount(), 0);
  EXPECT_EQ(view->GetSystemUnreadCount(), 0);
  EXPECT_FALSE(Find(L"SystemUnreadHint")->IsVisible());
  // Far past any due time, so a poll that had survived the reset would show as a third id list
  // request.
  clockShift = duration_cast<milliseconds>(minutes(30)).count();
  formtest::Pump(nullptr, 300);
  EXPECT_EQ(Sent("system_notice_id_list").size(), 2u);
}

TEST_F(MessageWorld, WithoutAnAccountNoNoticeIsLoadedNorPolled) {
  MakeView(-1);
  formtest::Pump(nullptr, 300);
  clockShift = duration_cast<milliseconds>(minutes(6)).count();
  formtest::Pump(nullptr, 300);
  // Looks at the raw list instead of asking Sent for a name, so no request of any kind may have
  // reached the daemon through the window.
  std::lock_guard<std::mutex> lock(sentLock);
  EXPECT_TRUE(sent.empty());
}

TEST_F(MessageWorld, ANoticeOpensAsAPageIsMarkedReadAndDeleted) {
  // Dated later than the notices from the start, so each of the two stands in row 0 of its own
  // list.
  const int html = Publish("announce", "维护通知", 1999000000, "<h1>维护</h1><script>window.external.Steal()</script>");
  const int plain = Publish("broadcast", "年会", 1999000001, "第一行 <b>不加粗</b>\n第二行 & 结束");
  MakeView();
  // One broadcast from the start and the one just published.
  ASSERT_TRUE(PumpUntil([&] { return view->GetCompanyUnreadCount() == 2 && !view->IsNoticeJobRunning(); }));

  // A system notice: the service's HTML as it came, in a view without
  // scripts that reads no local file outside the pages' folder.
  Click(Find(L"SystemNotice"));
  ASSERT_EQ(RowPart(L"SystemList", 0, L"noticeitemtitle")->GetText(), L"维护通知");
  // Taken just before the opening, so the checks below are about the change by one and not about
  // how many notices the service began with.
  const int unread = view->GetSystemUnreadCount();
  view->GetPaintManager().SendNotify(List(L"SystemList")->GetItemAt(0), CNoticeItemUI::kClickNotification);
  ASSERT_TRUE(PumpUntil([&] { return view->IsNoticeViewMode(1); }));
  EXPECT_EQ(view->GetSystemUnreadCount(), unread - 1);
  EXPECT_FALSE(Find(L"SysToolBar1")->IsVisible());
  EXPECT_TRUE(Find(L"SysNoticeOp2")->IsVisible());
  CNoticeViewUI* sysView = view->GetNoticeView(1);
  const std::string page = sysView->GetPagePath();
  EXPECT_EQ(fs::path(page).parent_path(), fs::path(home.file("Data/temp")));
  EXPECT_EQ(fs::path(page).extension(), ".html");
  EXPECT_EQ(testsupport::ReadAll(page), "<h1>维护</h1><script>window.external.Steal()</script>");
  EXPECT_EQ(view->GetPaintManager().FindSubControlByName(sysView, L"NoticeTitle")->GetText(), L"维护通知");
  EXPECT_EQ(view->GetPaintManager().FindSubControlByName(sysView, L"NoticeOwner")->GetText(),
            Str(L"STR_PRODUCTNAME") + L"    " + FormatNoticeTime(1999000000));
  // The record is copied out of the loop, as the checks after the wait need it when the list of
  // views is no longer at hand.
  web::recording::ViewRecord rec;
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& v : web::recording::Views())
      if (!v.navigations.empty() &&
          v.navigations.back().find(fs::path(page).filename().string()) != std::string::npos) {
        rec = v;
        return true;
      }
    return false;
  }));
  EXPECT_FALSE(rec.options.javascript);
  EXPECT_TRUE(rec.options.externalMethods.empty());
  // Compared with the resolved folder, because the temporary home may be reached through a
  // symbolic link and the plain paths would then differ.
  EXPECT_EQ(fs::path(rec.options.localRoot), fs::weakly_canonical(home.file("Data/temp")));
  EXPECT_TRUE(sysView->IsWebShown());
  // Read on the server too: no longer in the unread listing.
  Json::Value cursor;
  // Cursor 0 asks for the unread notices from the beginning, so the opened one would be listed if
  // it still counted as unread.
  cursor["cursor"] = 0;
  for (const auto& n : Daemon("system_notice_unread", cursor)["data"]) EXPECT_NE(n["announce_id"].asInt(), html);

  // Opened again: counted once.
  Click(Find(L"SysNoticeViewBack"));
  EXPECT_FALSE(view->IsNoticeViewMode(1));
  EXPECT_FALSE(sysView->IsWebShown());
  view->GetPaintManager().SendNotify(List(L"SystemList")->GetItemAt(0), CNoticeItemUI::kClickNotification);
  ASSERT_TRUE(PumpUntil([&] { return view->IsNoticeViewMode(1); }));
  EXPECT_EQ(view->GetSystemUnreadCount(), unread - 1);

  // A company notice: plain text, escaped, a paragraph a line.
  Click(Find(L"CompanyNotice"));
  EXPECT_FALSE(sysView->IsWebShown());  // another tab's page is hidden
  ASSERT_EQ(RowPart(L"CompanyList", 0, L"noticeitemtitle")->GetText(), L"年会");
  view->GetPaintManager().SendNotify(List(L"CompanyList")->GetItemAt(0), CNoticeItemUI::kClickNotification);
  ASSERT_TRUE(PumpUntil([&] { return view->IsNoticeViewMode(2); }));
  const std::string text = testsupport::ReadAll(view->GetNoticeView(2)->GetPagePath());
  EXPECT_NE(text.find("<body><p>第一行 &lt;b&gt;不加粗&lt;/b&gt;</p><p>第二行 &amp; 结束</p></body>"),
            std::string::npos)
      << text;
  EXPECT_EQ(view->GetCompanyUnreadCount(), 1);
  Click(Find(L"ComNoticeViewBack"));

  // Delete: the row and its unread count go once the service confirmed it.
  // A right press selects the row the menu is for (the list's own rule).
  DuiLib::TEventUI press{};
  press.Type = DuiLib::UIEVENT_RBUTTONDOWN;
  press.pSender = RowPart(L"CompanyList", 1, L"noticeitemtitle");
  press.pSender->Event(press);
  EXPECT_EQ(List(L"CompanyList")->GetCurSel(), 1);  // the seed's unread welcome
  // The count is expected to drop from 1 to 0 further down, which proves something only if the row
  // chosen here is unread.
  ASSERT_FALSE(static_cast<CNoticeListSource*>(List(L"CompanyList")->GetDataSource())->At(1)->read);
  // Asked for while a poll runs, it deletes nothing.
  ASSERT_TRUE(files.Delay("/v1/announce/pop/list", 1500));
  // Makes a poll due while its request to the service is delayed, so the job is still running when
  // the delete command arrives.
  clockShift = duration_cast<milliseconds>(minutes(5) + seconds(1)).count();
  ASSERT_TRUE(PumpUntil([&] { return view->IsNoticeJobRunning(); }));
  ::SendMessage(view->GetHWND(), WM_COMMAND, CMessageViewWnd::ID_CMD_NOTICE_DELETE, 0);
  ASSERT_TRUE(PumpUntil([&] { return !view->IsNoticeJobRunning(); }));
  EXPECT_TRUE(Sent("company_notice_delete").empty());
  EXPECT_EQ(List(L"CompanyList")->GetCount(), 2);
  ASSERT_TRUE(files.ForceCode("/v1/broadcast/delete", 4003));
  ::SendMessage(view->GetHWND(), WM_COMMAND, CMessageViewWnd::ID_CMD_NOTICE_DELETE, 0);
  ASSERT_TRUE(PumpUntil([&] { return Sent("company_notice_delete").size() == 1 && !view->IsNoticeJobRunning(); }));
  // The row stays until the service has agreed. The forced code 4003 serves for one call, so the
  // same command sent again goes through.
  EXPECT_EQ(List(L"CompanyList")->GetCount(), 2);
  EXPECT_EQ(view->GetCompanyUnreadCount(), 1);  // a failed delete leaves the count
  ::SendMessage(view->GetHWND(), WM_COMMAND, CMessageViewWnd::ID_CMD_NOTICE_DELETE, 0);
  ASSERT_TRUE(PumpUntil([&] { return Sent("company_notice_delete").size() == 2 && !view->IsNoticeJobRunning(); }));
  EXPECT_EQ(List(L"CompanyList")->GetCount(), 1);
  EXPECT_EQ(view->GetCompanyUnreadCount(), 0);
  EXPECT_EQ(Find(L"ComNoticeCount")->GetText(), L"1");
  EXPECT_FALSE(Find(L"CompanyUnreadHint")->IsVisible());
  // Both attempts name the same notice, so the failed one did not move the selection; the next
  // check rules out that it was the notice just opened.
  EXPECT_EQ(Sent("company_notice_delete")[1]["broadcastId"].asInt(),
            Sent("company_notice_delete")[0]["broadcastId"].asInt());
  EXPECT_NE(Sent("company_notice_delete")[1]["broadcastId"].asInt(), plain);
  EXPECT_EQ(Daemon("company_notice_id_list", Json::Value())["data"].size(), 1u);

  // The menu on the messages tab does nothing.
  Click(Find(L"MsgCountxxx"));
  ::SendMessage(view->GetHWND(), WM_COMMAND, CMessageViewWnd::ID_CMD_NOTICE_DELETE, 0);
  formtest::Pump(nullptr, 200);
  EXPECT_EQ(Sent("company_notice_delete").size(), 2u);
}

// Looked at by a person: both tabs in both languages.
TEST_F(MessageWorld, Snapshots) {
  Json::Value some(Json::arrayValue);
  some.append(Message(1765700000, "王五 删除了 旧版合同.pdf", 21));
  some.append(Message(1765703600, "张三 修改了 季度报告 Quarterly report 2026.docx", 22));
  some.append(Message(1765707200, "赵六 上传了 a-very-long-file-name-of-the-design-mockups-final-version.psd", 23));
  ASSERT_EQ(AddMessages(some)["code"].asInt(), 0);
  Publish("announce", "客户端 3.2 版发布 Client 3.2 released", 1765600000);
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  fs::create_directories(out);
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    // Opening reads it on the server: each language opens one of its own.
    Publish(
        "broadcast", std::string("年会安排 Annual party ") + language, 1765800000,
        "12月20日 18:00 在一楼大厅。\nDecember 20th, 6 pm, in the ground-floor hall.\n请回复 <b>参加</b> 或 不参加。");
    // There is no window yet in the first pass; in the second the old one has to go before
    // MakeView replaces the pool and the pointer.
    if (view != nullptr) ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 30);
    MakeView();
    ASSERT_TRUE(PumpUntil([&] {
      // Two announcements from the start and the one published above. The loop opens no system
      // notice, so the number holds for both languages.
      return view->GetMessageStore().Size() == 3 && view->GetSystemUnreadCount() == 3 && !view->IsNoticeJobRunning();
    }));
    List(L"msglist")->SelectItem(1);
    Layout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), out + "/message_view_messages_" + language + ".png"));
    Click(Find(L"SystemNotice"));
    List(L"SystemList")->SelectItem(0);
    Layout();
    const std::string system = out + "/message_view_system_" + language + ".png";
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), system));
    // The selected notice's box is ticked (a white mark on blue), the
    // others' boxes are not.
    if (auto picture = DuiLib::CSurfaceUI::LoadPng(system)) {
      for (int row : {0, 1}) {
        DuiLib::CControlUI* box =
            view->GetPaintManager().FindSubControlByName(List(L"SystemList")->GetItemAt(row), L"noticecheckbox");
        ASSERT_NE(box, nullptr);
        const RECT rc = box->GetPos();
        int blue = 0, white = 0;
        // Leaves out three pixels on each side, so the box's border and its smoothed edge count
        // neither as filling nor as tick.
        for (int y = rc.top + 3; y < rc.bottom - 3; ++y)
          for (int x = rc.left + 3; x < rc.right - 3; ++x) {
            const uint32_t c = picture->GetPixel(x, y);
            const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
            // Loose limits, so the colour may vary a little between skins: strong blue with little
            // red is the filling, nearly full red, green and blue together is the mark.
            if (b > 200 && r < 100) ++blue;
            if (r > 230 && g > 230 && b > 230) ++white;
          }
        if (row == 0) {
          EXPECT_GT(blue, 20) << language << ": the selected notice's box is not filled";
          EXPECT_GT(white, 4) << language << ": the selected notice's box shows no tick";
        } else {
          EXPECT_EQ(blue, 0) << language << ": an unselected notice's box looks ticked";
        }
      }
    } else {
      ADD_FAILURE() << "cannot read " << system;
    }
    Click(Find(L"CompanyNotice"));
    view->GetPaintManager().SendNotify(List(L"CompanyList")->GetItemAt(0), CNoticeItemUI::kClickNotification);
    ASSERT_TRUE(PumpUntil([&] { return view->IsNoticeViewMode(2); }));
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), out + "/message_view_company_open_" + language + ".png"));
  }
  // The language is shared by the whole process, so the tests after this one need it put back.
  LoadLanguage("zh-cn");
}

}  // namespace

// ---------------------------------------------------------------- parts on their own

namespace {

// A daemon that answers from a script of pages, writing down the cursors.
struct ScriptedDaemon {
  std::vector<std::string> pages;
  std::vector<int> cursors;
  DaemonInvoke Invoke() {
    // Keeps a pointer to this object, so the ScriptedDaemon must outlive the function it hands
    // out.
    return [this](const std::string& request) {
      cursors.push_back(Parse(request)["data"]["cursor"].asInt());
      // The n-th call gets the n-th page. Past the end the answer is a successful empty page, the
      // ordinary end of a listing, so a fetch that asks too often shows in the cursors and not as
      // an error.
      const size_t i = cursors.size() - 1;
      return RpcResult::FromAnswer(i < pages.size() ? pages[i] : std::string(R"({"code":0,"data":[]})"));
    };
  }
};

TEST(NoticeFetch, PagesUntilEmptyAndStopsWhereTheCursorDoesNotMove) {
  // The highest id, 9, is in the middle, so a next cursor of 9 proves that the maximum is taken
  // and not the last entry. Two of the three have status 0, which makes two unread.
  const std::string p1 =
      R"({"code":0,"data":[{"announce_id":7,"ctime":3,"title":"a","status":0},{"announce_id":9,"ctime":1,"title":"b","status":1},{"announce_id":8,"ctime":2,"title":"c","status":0}]})";
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<int> cursors;
    int result;
    size_t notices;
    int unread;
  } cases[] = {
      {"two pages", {p1}, {0, 9}, 0, 3, 2},
      // A service that sends the same page again would be asked for ever.
      {"repeated page", {p1, p1, p1}, {0, 9}, 0, 3, 2},
      // A later page that fails keeps the pages before it.
      {"failed page", {p1, R"({"code":4001,"msg":"x"})"}, {0, 9}, 4001, 3, 2},
      {"not json", {"<html>"}, {0}, kNoticeParseFailure, 0, 0},
      {"empty answer", {""}, {0}, kNoticeParseFailure, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDaemon d;
    d.pages = c.pages;
    // In the repeated case the second page again ends at 9, the cursor it was asked with, so the
    // fetch stops there. Its notices are not added a second time: 3, not 6.
    const NoticeFetch f = FetchNotices(NoticeKind::System, 0, L"产品", d.Invoke());
    EXPECT_EQ(d.cursors, c.cursors);
    EXPECT_EQ(f.result, c.result);
    EXPECT_EQ(f.notices.size(), c.notices);
    EXPECT_EQ(f.unread, c.unread);
    if (!f.notices.empty()) {
      // These entries name no issuer, so the name passed in stands in its place.
      EXPECT_EQ(f.notices[0]->issuer, L"产品");
    }
  }
}

TEST(NoticeFetch, AServiceThatNeverEndsIsAskedForABoundedNumberOfPages) {
  int calls = 0;
  const DaemonInvoke endless = [&](const std::string& request) {
    ++calls;
    // Every answer holds an id one above the cursor it was asked with, so neither an empty page
    // nor a standing cursor can end the loop; that leaves the limit on pages.
    const int next = Parse(request)["data"]["cursor"].asInt() + 1;
    return RpcResult::FromAnswer(R"({"code":0,"data":[{"announce_id":)" + std::to_string(next) +
                                 R"(,"ctime":1,"status":1}]})");
  };
  const NoticeFetch f = FetchNotices(NoticeKind::System, 0, L"", endless);
  EXPECT_EQ(calls, kMaxNoticePages);
  EXPECT_EQ(f.result, 0);
  // From 0 the cursor gains one a page, so it ends at the number of pages asked. The result is
  // still 0: reaching the limit is no failure.
  EXPECT_EQ(f.cursor, kMaxNoticePages);
  EXPECT_EQ(f.unread, 0);
}

TEST(NoticeFetch, NoticeFieldsAndCompanyIds) {
  Json::Value v;
  Json::Reader().parse(
      R"({"announce_id":null,"broadcast_id":12,"ctime":1700000000,"title":"标题","summary":"概要","issuer":"人事部","status":1})",
      v);
  // A null announce_id counts as absent and broadcast_id is taken, so one reader serves both kinds
  // of notice. A value that is no object gives a notice with id 0.
  const NoticeInfo n = NoticeInfo::FromJson(v);
  EXPECT_EQ(n.id, 12);
  EXPECT_EQ(n.ctime, 1700000000u);
  EXPECT_EQ(n.title, L"标题");
  EXPECT_EQ(n.summary, L"概要");
  EXPECT_EQ(n.issuer, L"人事部");
  EXPECT_TRUE(n.read);
  EXPECT_EQ(NoticeInfo::FromJson(Json::Value("x")).id, 0);
}

TEST(NoticePage, CompanyTextIsEscapedAndSystemHtmlKept) {
  // Each line becomes a paragraph of its own, and the page states its character set, without which
  // the Chinese text could be shown wrongly.
  EXPECT_EQ(NoticePageText(NoticeKind::Company, "a\nb"),
            "<!DOCTYPE html><html lang=\"zh\"><head><meta charset=\"utf-8\"><meta http-equiv=\"X-UA-Compatible\" "
            "content=\"IE = edge\" /></head><body><p>a</p><p>b</p></body></html>");
  const std::string escaped = NoticePageText(NoticeKind::Company, "<script>alert('x')</script>\"&");
  EXPECT_EQ(escaped.find("<script>"), std::string::npos);
  EXPECT_NE(escaped.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(escaped.find("&amp;"), std::string::npos);
  EXPECT_EQ(NoticePageText(NoticeKind::System, "<b>x</b>"), "<b>x</b>");

  testsupport::TempHome home;
  const std::string folder = home.file("Data/temp");
  const std::string a = WriteNoticePage(folder, NoticeKind::System, "<b>x</b>");
  const std::string b = WriteNoticePage(folder, NoticeKind::System, "<b>x</b>");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);  // a new file for every opening
  EXPECT_EQ(testsupport::ReadAll(a), "<b>x</b>");
  // Read and write for the owner and nothing for anyone else, as a notice can hold internal news.
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A folder that cannot be made: no page.
  testsupport::WriteAll(home.file("blocked"), "file");
  // A plain file stands where the parent folder would have to be, so the folder cannot be made and
  // the returned path is empty.
  EXPECT_TRUE(WriteNoticePage(home.file("blocked/temp"), NoticeKind::System, "x").empty());
}

TEST(MessageStore, KeepsTheNewest500AndRemovesTheFirstEqual) {
  CMessageRecordStore store;
  Json::Value batch(Json::arrayValue);
  for (int i = 0; i < 600; ++i) {
    Json::Value r;
    r["OP_TIME"] = 1000 + i;
    r["ID"] = i;
    batch.append(r);
  }
  batch.append(Json::Value(7));  // no message
  // Insert reports the messages it accepted, 600, and not those it kept. The number 7 is passed
  // over without spoiling the rest of the batch.
  EXPECT_EQ(store.Insert(batch), 600u);
  ASSERT_EQ(store.Size(), 500u);
  // The ids follow the times, so keeping the newest 500 of 0 to 599 leaves 100 to 599.
  EXPECT_EQ(store.NewestFirst().front()->record["ID"].asInt(), 599);
  EXPECT_EQ(store.NewestFirst().back()->record["ID"].asInt(), 100);

  CMessageRecordStore twins;
  Json::Value same;
  same["OP_TIME"] = 5;
  same["CONTENT"] = "x";
  Json::Value other;  // no time: the oldest
  other["CONTENT"] = "y";
  // Inserted one at a time, so the two equal records get their serial numbers in a known order.
  for (const Json::Value* r : {&same, &same, &other}) {
    Json::Value one(Json::arrayValue);
    one.append(*r);
    twins.Insert(one);
  }
  const uint64_t second = twins.NewestFirst()[0]->serial;  // the later of the two equal
  EXPECT_TRUE(twins.RemoveFirstEqual(same));
  ASSERT_EQ(twins.Size(), 2u);
  // Of two equal records the one inserted earlier is removed: the later one keeps its serial and
  // its place at the front. Content alone could not show which of them went, hence the serial.
  EXPECT_EQ(twins.IndexOf(second), 0);
  EXPECT_EQ(twins.NewestFirst()[1]->record["CONTENT"].asString(), "y");
  EXPECT_EQ(CMessageRecordStore::ElementCount(Json::Value("text")), 0u);
}

TEST(TextEx, AFixedHeightIsTheEstimatedHeightAndTheEstimateIsKept) {
  setenv("CORVANTA_HEADLESS", "1", 1);
  DuiLib::CPaintManagerUI pm;
  // Measuring text needs no window, so the manager is given none.
  pm.Init(nullptr, &DuiLib::CResourceUI::Default());
  auto* root = new DuiLib::CVerticalLayoutUI;
  auto* text = new CTextExUI;
  root->Add(text);
  pm.AttachDialog(root);
  text->SetText(L"一段很长的文字 that wraps over several lines of a narrow label, again and again and again");
  const SIZE free = text->EstimateSize(SIZE{120, 500});
  // The free height has to exceed 40, or the fixed 40 below could not be told from the estimate.
  EXPECT_GT(free.cy, 40);
  text->SetFixedHeight(40);
  text->SetAttribute(L"height", L"40");
  EXPECT_EQ(text->EstimateSize(SIZE{120, 500}).cy, 40);
  // A narrower label would wrap into more lines, yet the fixed height wins over the text at either
  // width.
  EXPECT_EQ(text->EstimateSize(SIZE{60, 500}).cy, 40);
  EXPECT_EQ(text->GetControlFlags(), 0u);  // no link drawn
}

}  // namespace

namespace {

// The explorer's side: the tab button and the container, in a window of
// their own.
class ExplorerHost : public DuiLib::CWindowWnd {
 public:
  ExplorerHost() { Create(nullptr, L"explorer", WS_POPUP, 0, 100, 80, 900, 600); }
  ~ExplorerHost() override {
    // Done here in the body, while pm still exists, because the messages sent during the
    // destruction pass through HandleMessage and reach it.
    if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
  }
  LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override {
    // Counted before the paint manager sees it, so each request to show the view adds exactly one
    // to shows.
    if (m == WM_UM_SHOW_MSG_VIEW) {
      ++shows;
      return 0;
    }
    LRESULT r = 0;
    // A message the paint manager has dealt with ends here with its result; the rest go to the
    // default handling.
    if (pm.MessageHandler(m, w, l, r)) return r;
    return CWindowWnd::HandleMessage(m, w, l);
  }
  DuiLib::CPaintManagerUI pm;
  int shows = 0;
};

TEST(MessageTab, TheButtonAsksForTheViewAndTheContainerHostsTheWindow) {
  setenv("CORVANTA_HEADLESS", "1", 1);
  testsupport::TempHome home;
  testsupport::RuntimeDir runtime;
  ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
  LoadLanguage("english");
  {
    ExplorerHost explorer;
    explorer.pm.Init(explorer.GetHWND(), &DuiLib::CResourceUI::Default());
    auto* root = new DuiLib::CVerticalLayoutUI;
    auto* tab = new CMsgNumOption;
    tab->SetFixedHeight(26);
    auto* area = new CMessageViewContainer;
    root->Add(tab);
    root->Add(area);
    explorer.pm.AttachDialog(root);
    explorer.pm.SetClientSize(SIZE{900, 600});
    // The first layout gives the container its area, after which its window is expected to exist
    // and to fill it.
    explorer.pm.UpdateLayout();

    CMessageViewWnd* view = area->View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_MESSAGES), view->GetHWND());
    RECT where{};
    ::GetWindowRect(view->GetHWND(), &where);
    EXPECT_EQ(where.left, 100);
    // The explorer stands at 100, 80 and the tab button takes the top 26 pixels, so the hosted
    // window starts at y 106 on the screen and spans the full width of 900.
    EXPECT_EQ(where.top, 80 + 26);
    EXPECT_EQ(where.right - where.left, 900);
    EXPECT_FALSE(MessageViewHasUnread(*view));

    EXPECT_FALSE(tab->IsDotShown());
    tab->ShowDot(true);
    EXPECT_TRUE(tab->IsDotShown());
    explorer.pm.SendNotify(explorer.pm.FindSubControlByName(tab, L"msglist_option"), DUI_MSGTYPE_CLICK);
    explorer.pm.SendNotify(explorer.pm.FindSubControlByName(tab, L"msg_count_overlap_btn"), DUI_MSGTYPE_CLICK);
    // The tab has two controls that can be clicked, and each must ask for the view once, so two
    // requests are awaited.
    formtest::Pump([&] { return explorer.shows == 2; }, 2000);
    EXPECT_EQ(explorer.shows, 2);
    EXPECT_EQ(explorer.pm.FindSubControlByName(tab, L"msglist_option")->GetText(), Str(L"STR_MSG_TAB_TITLE"));
  }
  formtest::Pump(nullptr, 50);
  // The block above has destroyed the explorer; the registry must not keep a handle to the window
  // that went with it.
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_MESSAGES), nullptr);  // gone with the explorer
  LoadLanguage("zh-cn");
}

}  // namespace
