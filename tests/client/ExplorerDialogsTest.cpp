// The explorer window's two dialogs headless with the program's language
// packages: the online-edit progress dialog fed by notices through the
// program's own RPC server (from its thread, as the services send them, and
// from a running Draftwatch against the stand-in), and the open-link dialog
// with good, foreign and malformed links against the stand-in. The dialogs
// are saved as PNGs in both languages (build/explorer-dialogs/<language>/).
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "ChildProcess.h"
#include "EditProgressDlg.h"
#include "ErrorText.h"
#include "FileServiceProcess.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "LauncherWatch.h"
#include "OnlineEditProgress.h"
#include "OpenLinkCheck.h"
#include "OpenLinkDlg.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "TestData.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "kernel/MessagePayload.h"
#include "operations/ShareLinks.h"
#include "rpc/rpc.h"
#include "session/UserContext.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

const std::string kShots = std::string(CORVANTA_BIN_DIR) + "/../explorer-dialogs/";

void Language(const std::string& language) {
  ASSERT_TRUE(
      CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
  CStringResourceUI::Clear();
  ASSERT_TRUE(CStringResourceUI::Load(CResourceUI::Default()));
}
std::wstring Str(const wchar_t* id) { return std::wstring(CStringResourceUI::GetString(id)); }

CControlUI* Find(CFormUI* f, const wchar_t* name) { return f->GetPaintManager().FindControl(name); }
std::wstring TextOf(CFormUI* f, const wchar_t* name) { return std::wstring(Find(f, name)->GetText()); }
void Click(CFormUI* f, const wchar_t* name) {
  f->GetPaintManager().UpdateLayout();
  CControlUI* c = Find(f, name);
  ASSERT_TRUE(c != nullptr && c->IsVisible());
  RECT rc = c->GetPos();
  POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}
void Snapshot(CFormUI* f, const std::string& language, const std::string& name) {
  std::filesystem::create_directories(kShots + language);
  f->GetPaintManager().UpdateLayout();
  EXPECT_TRUE(SaveWindowPng(f->GetPaintManager(), kShots + language + "/" + name + ".png"));
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  rpc_envelope::ReadStrict(text, v);
  return v;
}

// Records what the explorer window's taskbar entry was told.
struct TaskbarRecorder : EditTaskbar {
  struct Step {
    HWND window;
    int value;  // -1: cleared
    steady_clock::time_point at;
  };
  void SetProgress(HWND window, int value, int total) override {
    EXPECT_EQ(total, 100);
    steps.push_back({window, value, steady_clock::now()});
  }
  void ClearProgress(HWND window) override { steps.push_back({window, -1, steady_clock::now()}); }
  std::vector<Step> steps;
};

// The explorer window as far as these notices go: it passes 1057..1060 to
// OnlineEditProgress and keeps the end states (1109) and the services'
// start-up notices.
class ExplorerStandIn {
 public:
  // `taskbar`: where the dialogs show the progress besides (null: nowhere).
  explicit ExplorerStandIn(EditTaskbar* taskbar, RECT at = {100, 50, 900, 650}) {
    m_hwnd = ::CreateWindowWithProc(&ExplorerStandIn::Proc, reinterpret_cast<LONG_PTR>(this), L"explorer", WS_POPUP, 0,
                                    at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr);
    progress = std::make_unique<OnlineEditProgress>(m_hwnd, OnlineEditCancelFlag(), taskbar);
  }
  ~ExplorerStandIn() {
    progress.reset();
    if (m_hwnd) ::DestroyWindow(m_hwnd);
  }
  HWND hwnd() const { return m_hwnd; }
  CFileEditOnLineProgressDlg* Dialog() const { return progress->Dialog(); }

  std::unique_ptr<OnlineEditProgress> progress;
  std::vector<Json::Value> statuses;  // 1109
  int servicesStarted = 0;            // serviceInitialized
  // Called after each message the progress side handled.
  std::function<void(UINT)> afterNotice;

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ExplorerStandIn*>(::GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT r = 0;
      if (self->progress && self->progress->HandleMessage(message, wParam, lParam, r)) {
        if (self->afterNotice) self->afterNotice(message);
        return r;
      }
      if (message == WM_UM_ONLINE_EDIT_STATUS_CHANGE) {
        std::unique_ptr<Json::Value> payload = TakePayload<Json::Value>(lParam);
        self->statuses.push_back(payload ? *payload : Json::Value());
        return 0;
      }
      if (message == WM_UM_SERVICE_INITIALIZED) {
        ++self->servicesStarted;
        return 0;
      }
    }
    return ::DefWindowProc(hwnd, message, wParam, lParam);
  }
  HWND m_hwnd = nullptr;
};

// Runs this thread's messages until `done` (false after the time-out).
bool PumpUntil(const std::function<bool()>& done, milliseconds limit = seconds(30)) {
  return formtest::Pump(done, static_cast<int>(limit.count()));
}

// ---------------------------------------------------------------- progress

class EditProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    Language("zh-cn");
    OnlineEditCancelFlag().store(false);
    explorer = std::make_unique<ExplorerStandIn>(&taskbar);
    CRpcService::SetWindowLookup([this](int id) { return id == 3 ? explorer->hwnd() : HWND(nullptr); });
  }
  void TearDown() override {
    CRpcService::SetWindowLookup(nullptr);
    explorer.reset();
    formtest::Pump(nullptr, 20);
    formtest::CloseAllForms();
  }

  // One notice through the program's RPC server, sent from a thread of its
  // own as the server's threads do, while this (the window) thread runs
  // its messages; the answer.
  Json::Value Notice(const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    auto answer = std::async(std::launch::async,
                             [text = call.ToJsonString()] { return CRpcService::GetInstance().Dispatch(text); });
    EXPECT_TRUE(PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return Parse(answer.get());
  }
  Json::Value Show(bool upload) {
    Json::Value d;
    d["xid"] = 7;
    d["bIsUpload"] = upload;
    d["name"] = "report.docx";
    return Notice("online_edit_show_pro", d);
  }
  // The answer's cancel member.
  Json::Value Update(double now, double total) {
    Json::Value d;
    d["xid"] = 7;
    d["now"] = now;
    d["total"] = total;
    d["speed"] = 1;
    return Notice("online_edit_update_pro", d)["data"]["cancel"];
  }
  Json::Value End() {
    Json::Value d;
    d["xid"] = 7;
    d["code_status"] = 0;
    return Notice("online_edit_end_pro", d);
  }

  TaskbarRecorder taskbar;
  std::unique_ptr<ExplorerStandIn> explorer;
};

TEST(EditProgressPercent, WholePercentOfNowOverTotal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double now, total;
    int percent;
  } cases[] = {{57, 100, 57}, {1, 3, 33}, {2, 3, 66}, {0, 100, 0},  {100, 100, 100}, {150, 100, 100},
               {-5, 100, 0},  {5, 0, 0},  {5, -1, 0}, {nan, 10, 0}, {5, nan, 0},     {5, inf, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(OnlineEditProgress::Percent(c.now, c.total), c.percent) << c.now << " of " << c.total;
}

// Show, progress and end as the service sends them: the dialog covers the
// explorer window, shows the step and the percentage, the taskbar entry
// follows, a second show changes nothing, and the end closes the dialog
// with a full taskbar bar that goes after a moment.
TEST_F(EditProgressTest, ShowProgressAndEndThroughTheProgramsRpcServer) {
  EXPECT_EQ(Show(false)["code"].asInt(), 0);
  CFileEditOnLineProgressDlg* d = explorer->Dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(::IsWindowVisible(d->GetHWND()));
  EXPECT_EQ(TextOf(d, L"edititemtranstype"), L"正在打开");
  RECT rc{};
  ::GetWindowRect(d->GetHWND(), &rc);
  EXPECT_EQ(rc.left, 108);
  EXPECT_EQ(rc.top, 62);
  EXPECT_EQ(rc.right - rc.left, 784);
  EXPECT_EQ(rc.bottom - rc.top, 578);
  EXPECT_EQ(::GetWindowLongPtr(d->GetHWND(), GWL_EXSTYLE) & (WS_EX_APPWINDOW | WS_EX_TOPMOST), WS_EX_TOPMOST);
  EXPECT_EQ(::GetWindow(d->GetHWND(), GW_OWNER), explorer->hwnd());

  EXPECT_EQ(Update(57, 100), Json::Value(false));
  EXPECT_EQ(TextOf(d, L"edititemstep"), L"57%");
  ASSERT_FALSE(taskbar.steps.empty());
  EXPECT_EQ(taskbar.steps.back().window, explorer->hwnd());
  EXPECT_EQ(taskbar.steps.back().value, 57);
  EXPECT_EQ(Update(1, 3), Json::Value(false));
  EXPECT_EQ(TextOf(d, L"edititemstep"), L"33%");
  EXPECT_EQ(Update(3, 0), Json::Value(false));  // no total: no meaningless number
  EXPECT_EQ(TextOf(d, L"edititemstep"), L"0%");

  // A second show (the upload that follows, say) keeps the dialog as it is.
  Show(true);
  EXPECT_EQ(explorer->Dialog(), d);
  EXPECT_EQ(TextOf(d, L"edititemtranstype"), L"正在打开");

  taskbar.steps.clear();
  std::weak_ptr<void> alive = d->Alive();
  EXPECT_EQ(End()["code"].asInt(), 0);
  EXPECT_EQ(explorer->Dialog(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return alive.expired(); }, seconds(5)));
  ASSERT_EQ(taskbar.steps.size(), 3u);  // 100 with the end, 100 as it closes, then none
  EXPECT_EQ(taskbar.steps[0].value, 100);
  EXPECT_EQ(taskbar.steps[1].value, 100);
  EXPECT_EQ(taskbar.steps[2].value, -1);
  const auto full = duration_cast<milliseconds>(taskbar.steps[2].at - taskbar.steps[1].at).count();
  EXPECT_GE(full, 380);
  EXPECT_LT(full, 3000);
  EXPECT_FALSE(OnlineEditCancelFlag().load());
}

// The cancel button leaves the dialog up and the next progress notice is
// answered with the cancel; the button cannot ask twice.
TEST_F(EditProgressTest, TheCancelButtonAnswersTheNextProgressNotice) {
  Show(true);
  CFileEditOnLineProgressDlg* d = explorer->Dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(TextOf(d, L"edititemtranstype"), L"正在保存");
  EXPECT_EQ(Update(10, 100), Json::Value(false));
  Click(d, L"btnclose");
  EXPECT_TRUE(d->CancelRequested());
  EXPECT_FALSE(Find(d, L"btnclose")->IsEnabled());
  EXPECT_EQ(explorer->Dialog(), d);
  EXPECT_TRUE(::IsWindowVisible(d->GetHWND()));
  EXPECT_EQ(Update(20, 100), Json::Value(true));
  End();
  EXPECT_EQ(explorer->Dialog(), nullptr);
  // A new transfer starts without the old cancel.
  Show(false);
  ASSERT_NE(explorer->Dialog(), nullptr);
  EXPECT_EQ(Update(20, 100), Json::Value(false));
}

// A close by the window manager (its close button, Alt+F4: the display
// layer turns both into WM_CLOSE) cancels the transfer: the answer to the
// next progress notice carries the cancel, though the dialog is gone by
// then. Until the next show nothing else changes; that show makes a new
// dialog and starts without the cancel.
TEST_F(EditProgressTest, ACloseByTheWindowManagerCancelsTheTransfer) {
  Show(false);
  CFileEditOnLineProgressDlg* d = explorer->Dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Update(5, 100), Json::Value(false));
  std::weak_ptr<void> alive = d->Alive();
  ::PostMessage(d->GetHWND(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return alive.expired(); }, seconds(5)));
  EXPECT_EQ(explorer->Dialog(), nullptr);
  ASSERT_FALSE(taskbar.steps.empty());
  EXPECT_EQ(taskbar.steps.back().value, -1);  // no bar left behind

  EXPECT_EQ(Update(6, 100), Json::Value(true));
  EXPECT_EQ(Update(7, 100), Json::Value(true));
  End();  // the service gave up: nothing to close
  Show(true);
  ASSERT_NE(explorer->Dialog(), nullptr);
  EXPECT_EQ(TextOf(explorer->Dialog(), L"edititemtranstype"), L"正在保存");
  EXPECT_EQ(Update(1, 2), Json::Value(false));
}

// The supervisor found the service stopped: the dialog goes (no cancel),
// and the user is told while the file windows are disabled. Without a
// dialog the message is ignored.
TEST_F(EditProgressTest, AStoppedServiceClosesTheDialogAndTellsTheUser) {
  HWND files[2];
  for (HWND& h : files)
    h = ::CreateWindowWithProc(&::DefWindowProc, 0, L"files", WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr);
  std::vector<std::wstring> boxes;
  std::vector<bool> enabledDuringBox;
  OnlineEditProgress::Seams seams;
  seams.fileWindows = [&] { return std::vector<HWND>{files[0], files[1]}; };
  seams.messageBox = [&](const std::wstring& text, HWND owner, const std::wstring& caption, int type) {
    boxes.push_back(text);
    EXPECT_EQ(owner, explorer->hwnd());
    EXPECT_EQ(caption, Str(L"STR_APPNAME"));
    EXPECT_EQ(type, 0);
    for (HWND h : files) enabledDuringBox.push_back(::IsWindowEnabled(h) != FALSE);
    return 1;
  };
  explorer->progress->SetSeams(seams);

  ::PostMessage(explorer->hwnd(), WM_UM_EDIT_SERVICE_RESTARTING, 4, 0);
  formtest::Pump(nullptr, 50);
  EXPECT_TRUE(boxes.empty());

  Show(false);
  std::weak_ptr<void> alive = explorer->Dialog()->Alive();
  ::PostMessage(explorer->hwnd(), WM_UM_EDIT_SERVICE_RESTARTING, 4, 0);
  ASSERT_TRUE(PumpUntil([&] { return alive.expired(); }, seconds(5)));
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"打开失败,编辑服务异常终止！"});
  EXPECT_EQ(enabledDuringBox, (std::vector<bool>{false, false}));
  for (HWND h : files) {
    EXPECT_TRUE(::IsWindowEnabled(h));
    ::DestroyWindow(h);
  }
  EXPECT_FALSE(OnlineEditCancelFlag().load());
  // The supervisor's 1059 after the restart, without a payload, is an end.
  ::PostMessage(explorer->hwnd(), WM_UM_EDIT_SERVICE_STARTED, 1, 0);
  formtest::Pump(nullptr, 50);
  EXPECT_EQ(explorer->Dialog(), nullptr);
}

// The animation goes round its eight frames on the window's timer, and a
// dialog opened later goes on from the frame where the last one stopped.
TEST_F(EditProgressTest, TheAnimationGoesOnFromDialogToDialog) {
  // While the frames are stepped by hand the real timer stays out of the way.
  struct Period {
    Period() { CFileEditOnLineProgressDlg::SetAnimationPeriod(3600 * 1000); }
    ~Period() { CFileEditOnLineProgressDlg::SetAnimationPeriod(CFileEditOnLineProgressDlg::kAnimationPeriodMs); }
  } longPeriod;
  Show(false);
  CFileEditOnLineProgressDlg* d = explorer->Dialog();
  ASSERT_NE(d, nullptr);
  const int first = CFileEditOnLineProgressDlg::AnimationFrame();
  for (int i = 0; i < 8; ++i) ::SendMessage(d->GetHWND(), WM_TIMER, 12345, 0);  // any timer id
  EXPECT_EQ(CFileEditOnLineProgressDlg::AnimationFrame(), first);
  ::SendMessage(d->GetHWND(), WM_TIMER, CFileEditOnLineProgressDlg::kAnimationTimer, 0);
  const int shown = first;
  EXPECT_EQ(std::wstring(Find(d, L"onlineedittransfer")->GetBkImage()),
            L"file='image_new/edittransfer/load.png' source='" + std::to_wstring(shown * 86) + L",0," +
                std::to_wstring(shown * 86 + 86) + L",90'");
  ::SendMessage(d->GetHWND(), WM_TIMER, CFileEditOnLineProgressDlg::kAnimationTimer, 0);
  const int stopped = CFileEditOnLineProgressDlg::AnimationFrame();
  EXPECT_EQ(stopped, (first + 2) % 8);
  End();
  Show(false);
  ASSERT_NE(explorer->Dialog(), nullptr);
  EXPECT_EQ(CFileEditOnLineProgressDlg::AnimationFrame(), stopped);
  // The real timer runs too.
  End();
  CFileEditOnLineProgressDlg::SetAnimationPeriod(CFileEditOnLineProgressDlg::kAnimationPeriodMs);
  Show(false);
  ASSERT_NE(explorer->Dialog(), nullptr);
  const int before = CFileEditOnLineProgressDlg::AnimationFrame();
  EXPECT_TRUE(PumpUntil([&] { return CFileEditOnLineProgressDlg::AnimationFrame() != before; }, seconds(60)));
}

// Without a taskbar the dialog works the same.
TEST_F(EditProgressTest, WithoutATaskbarTheDialogWorksTheSame) {
  explorer = std::make_unique<ExplorerStandIn>(nullptr);
  Show(false);
  CFileEditOnLineProgressDlg* d = explorer->Dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->TaskbarProgressOn());
  EXPECT_EQ(Update(40, 100), Json::Value(false));
  EXPECT_EQ(TextOf(d, L"edititemstep"), L"40%");
  std::weak_ptr<void> alive = d->Alive();
  End();
  ASSERT_TRUE(PumpUntil([&] { return alive.expired(); }, seconds(2)));
  EXPECT_TRUE(taskbar.steps.empty());
}

// The program's own taskbar entry is its launcher on the session bus, where
// a task bar reads the progress as a fraction of 1: each percentage the
// dialog shows arrives over 100, a full bar comes with the end and none
// after it. (Nothing else in this program makes the launcher, so it is made
// here, on the test's bus.)
TEST_F(EditProgressTest, TheProgramsLauncherShowsTheProgressAsAFractionOfOne) {
  if (!launchertest::LauncherWatch::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  launchertest::LauncherWatch watch;
  ASSERT_TRUE(watch.Start()) << "no private session bus";
  // The launcher looks the bus up at each edit: the test's bus stays named
  // until the test ends.
  setenv("DBUS_SESSION_BUS_ADDRESS", watch.Address().c_str(), 1);
  std::shared_ptr<void> unset(nullptr, [](void*) { unsetenv("DBUS_SESSION_BUS_ADDRESS"); });
  EditTaskbar& launcher = ProgramEditTaskbar();
  ASSERT_TRUE(launcher.Shows());
  explorer = std::make_unique<ExplorerStandIn>(&launcher);
  Show(false);
  ASSERT_NE(explorer->Dialog(), nullptr);
  ASSERT_TRUE(explorer->Dialog()->TaskbarProgressOn());
  auto last = [&] {
    const auto updates = watch.Updates();
    return updates.empty() ? launchertest::LauncherUpdate() : updates.back();
  };
  struct Case {
    double now, total, shown;
  } cases[] = {{40, 100, 0.4}, {1, 3, 0.33}, {57, 100, 0.57}, {0, 10, 0}, {10, 10, 1}};
  for (const Case& c : cases) {
    Update(c.now, c.total);
    EXPECT_TRUE(PumpUntil([&] { return last().visible && std::fabs(last().progress - c.shown) < 1e-9; }, seconds(5)))
        << c.now << " of " << c.total << " showed " << last().progress;
    EXPECT_EQ(last().appUri, "application://CorvantaApp.desktop");
  }
  Update(20, 100);
  End();
  ASSERT_TRUE(PumpUntil([&] { return last().hasVisible && !last().visible; }, seconds(5))) << "the bar stayed";
  const auto updates = watch.Updates();
  ASSERT_GE(updates.size(), 2u);
  EXPECT_TRUE(updates[updates.size() - 2].visible);
  EXPECT_DOUBLE_EQ(updates[updates.size() - 2].progress, 1.0) << "no full bar at the end";
}

// ---------------------------------------------------------------- open link

TEST(OpenLinkText, OnlyAWellFormedInnerLinkGivesItsCode) {
  struct Case {
    const char* text;
    const char* code;  // null: none
  } cases[] = {
      {"http://share.example/l/i/0a1B2c_-", "0a1B2c_-"},
      {"https://share.example:8443/disk/l/i/abc123/", "abc123"},
      {"  https://share.example/l/i/abc123\r\n", "abc123"},  // pasted with its line end
      {"http://127.0.0.1:9000/l/i/abc", "abc"},
      {"https://share.example/l/s/abc123", nullptr},  // an out link
      {"https://share.example/l/i/", nullptr},
      {"https://share.example/l/i/abc/more", nullptr},
      {"https://share.example/l/i/abc?x=1", nullptr},
      {"https://share.example/l/i/a%2Fb", nullptr},
      {"https://share.example/l/i/abc def", nullptr},
      {"ftp://share.example/l/i/abc", nullptr},
      {"/l/i/abc", nullptr},
      {"see https://share.example/l/i/abc", nullptr},
      {"javascript:alert(1)//l/i/abc", nullptr},
      {"https://user@share.example/l/i/abc", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> code = openlink::InnerLinkCode(c.text);
    if (c.code == nullptr)
      EXPECT_FALSE(code.has_value()) << c.text;
    else
      EXPECT_EQ(code.value_or("<none>"), c.code) << c.text;
  }
  EXPECT_FALSE(openlink::InnerLinkCode("https://share.example/l/i/" + std::string(129, 'a')).has_value());
}

TEST(OpenLinkText, TheAddressIsFoundInsideACopiedText) {
  struct Case {
    std::string text;
    std::string found;
  } cases[] = {
      // What the share-link dialog copies: a label, the address, the local address.
      {"网页链接：http://share.example/l/i/abc123\r\n客户端链接：cfl://public_box\\Public\\a.pdf",
       "http://share.example/l/i/abc123"},
      {"open <https://share.example/l/i/x_y-z> please", "https://share.example/l/i/x_y-z"},
      {"https://share.example/l/i/abc123/", "https://share.example/l/i/abc123/"},
      {"https://share.example/l/i/abc/more", ""},
      {"https://share.example/l/s/abc123", ""},
      {"xhttps://share.example/l/i/abc", ""},
      {"a password: /l/i/abc", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(openlink::FindInnerLink(c.text), c.found) << c.text;
}

class OpenLinkTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    ASSERT_TRUE(fs.ok()) << fs.error();
    token = fs.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    const Json::Value info = Api("/v1/account/info")["data"];
    share = info["share_home"].asUInt64();
    CUserContext& uc = CUserContext::GetInstance();
    uc.setToken(token);
    uc.updateUserInfo([&](::UserInfo& u) {
      u.xid = info["xid"].asUInt64();
      u.share_home = share;
      u.cage_home = info["cage_home"].asUInt64();
    });
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    GLobalData::GetInstance().Reset();
    GLobalData::GetInstance().InitGlobalData(false, fs.api_host(), fs.host_slashes(), fs.host_slashes());
    Language("zh-cn");
    driver = std::make_unique<formtest::Driver>();
  }
  void TearDown() override {
    formtest::Pump(nullptr, 20);
    driver.reset();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    CUserContext::GetInstance().setToken("");
    CUserContext::GetInstance().setUserInfo(::UserInfo());
    GLobalData::GetInstance().Reset();
  }

  Json::Value Api(const std::string& path, Json::Value body = Json::Value(Json::objectValue),
                  const std::string& as = std::string()) {
    body["token"] = as.empty() ? token : as;
    return fs.Api(path, body);
  }
  uint64_t Child(uint64_t parent, const std::string& name) {
    Json::Value b;
    b["xid"] = Json::UInt64(parent);
    b["name"] = name;
    b["xtype"] = 1;
    return Api("/v1/cairn/level/match", b)["data"]["xid"].asUInt64();
  }
  uint64_t Import(uint64_t parent, const std::string& name) {
    Json::Value h;
    h["action"] = "import";
    h["parent"] = Json::UInt64(parent);
    h["name"] = name;
    h["content"] = "report";
    return fs.Hook(h)["data"]["xid"].asUInt64();
  }
  // An inner link of `xid` made by `as`, as the share-link dialog writes it.
  std::string InnerLink(uint64_t xid, const std::string& as) {
    CPublishFileLink publish;
    EXPECT_EQ(publish.MakeFileInnerLink(as, xid), Err_None);
    return "http://share.example/l/i/" + publish.inside_link;
  }

  struct Run {
    int result = -99;
    std::vector<std::pair<std::wstring, int>> boxes;
    std::vector<CairnInfoPtr> handed;
  };
  // Runs the dialog with `handed` as its link; `steps` drive it once it is up.
  Run RunDialog(const std::string& handed, const std::function<void(OpenLinkDlg*, Run&)>& steps) {
    Run run;
    auto* d = new OpenLinkDlg(handed, [&run](const CairnInfoPtr& item) { run.handed.push_back(item); });
    OpenLinkDlg::Seams seams;
    seams.messageBox = [&run](const std::wstring& text, HWND, const std::wstring& caption, int type) {
      EXPECT_EQ(caption, Str(L"STR_APPNAME"));
      run.boxes.emplace_back(text, type);
      return 1;
    };
    d->SetSeams(seams);
    driver->PostWhen([] { return true; }, [&, d] { steps(d, run); }, 15000, [d] { d->EndModal(-98); });
    run.result = d->DoModal(nullptr, L"");
    return run;
  }
  // Types `text` into the link edit, presses "open" and waits for the check.
  void Open(OpenLinkDlg* d, const std::string& text) {
    Find(d, L"link")->SetText(Utf8ToWide(text));
    Click(d, L"btn_open_link");
    EXPECT_TRUE(PumpUntil([d] { return !d->Checking(); }, seconds(20)));
  }

  testsupport::FileServiceProcess fs;
  std::unique_ptr<formtest::Driver> driver;
  std::string token;
  uint64_t share = 0;
};

// A copied link of a company file opens it: the dialog shows the link,
// checks it with the file service and hands the item over once.
TEST_F(OpenLinkTest, AGoodLinkHandsItsItemOverOnce) {
  const uint64_t file = Import(Child(share, "Public"), "季度报告.docx");
  const std::string link = InnerLink(file, token);
  const Run run = RunDialog(link, [&](OpenLinkDlg* d, Run&) {
    EXPECT_TRUE(Find(d, L"mode1")->IsVisible());
    EXPECT_FALSE(Find(d, L"mode2")->IsVisible());
    EXPECT_EQ(TextOf(d, L"link"), Utf8ToWide(link));
    Click(d, L"btn_open_link");
  });
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.boxes.empty());
  ASSERT_EQ(run.handed.size(), 1u);
  EXPECT_EQ(run.handed[0]->xid, file);
  EXPECT_EQ(run.handed[0]->name, L"季度报告.docx");
  EXPECT_NE(AllLogs().find("OpenLinkDlg::OnInit 结束"), std::string::npos);
}

// Foreign and malformed links: each leaves the dialog open with its message
// and hands nothing over; a malformed one never reaches the file service.
TEST_F(OpenLinkTest, ForeignAndMalformedLinksKeepTheDialogOpen) {
  const std::string notWeb = WideToUtf8(Str(L"STR_ERROR_LINK_FMT"));
  const std::string notInner = WideToUtf8(Str(L"Err_CODE_FILE_NOT_EXIST_OR_DUE"));
  ASSERT_FALSE(notWeb.empty());
  ASSERT_FALSE(notInner.empty());
  // Alice's own file: demo may not read it, so its link is foreign to him.
  const std::string alice = fs.Login("alice", "alice123");
  ASSERT_FALSE(alice.empty());
  const uint64_t aliceFile = Import(
      Api("/v1/account/info", Json::Value(Json::objectValue), alice)["data"]["cage_home"].asUInt64(), "private.txt");
  const std::string aliceLink = InnerLink(aliceFile, alice);
  const uint64_t mine = Import(Child(share, "Public"), "mine.txt");
  CPublishFileLink out;
  ASSERT_EQ(out.MakeFileOutLink(token, mine, "", 7, -1), Err_None);

  struct Case {
    std::string text;
    std::string box;
    bool asksServer;
  } cases[] = {
      {"", notWeb, false},
      {"just some words", notWeb, false},
      {"https://share.example/l/i/abc def", notWeb, false},
      {"https://share.example/l/i/abc/more", notInner, false},
      {"https://share.example/other/page", notInner, false},
      {"http://share.example/l/s/" + out.link, notInner, false},   // an out link is no inner link
      {"https://share.example/l/i/000000000000", notInner, true},  // unknown code
      {aliceLink, notInner, true},                                 // an item demo may not read
  };
  const std::string verify = "/v1/cairn/insidelink/verify";
  const Run run = RunDialog("", [&](OpenLinkDlg* d, Run& r) {
    EXPECT_FALSE(Find(d, L"mode1")->IsVisible());
    EXPECT_TRUE(Find(d, L"mode2")->IsVisible());
    for (const Case& c : cases) {
      const int64_t before = fs.Counter(verify);
      const size_t boxes = r.boxes.size();
      Open(d, c.text);
      ASSERT_EQ(r.boxes.size(), boxes + 1) << c.text;
      EXPECT_EQ(WideToUtf8(r.boxes.back().first), c.box) << c.text;
      EXPECT_EQ(r.boxes.back().second, 16) << c.text;
      EXPECT_EQ(fs.Counter(verify) - before, c.asksServer ? 1 : 0) << c.text;
      EXPECT_TRUE(Find(d, L"btn_open_link")->IsEnabled());
    }
    Click(d, L"btnclose");
  });
  EXPECT_EQ(run.result, 2);
  EXPECT_TRUE(run.handed.empty());
}

// The share-link dialog's own copied text, in either language's labels, both
// lines or the first alone (what a one-line edit keeps of a paste), opens
// its web link; a text that only resembles it is refused as any other is.
TEST_F(OpenLinkTest, TheProgramsOwnCopiedTextOpensItsWebLink) {
  const uint64_t file = Import(Child(share, "Public"), "own.txt");
  const std::string link = InnerLink(file, token);
  const std::string notWeb = WideToUtf8(Str(L"STR_ERROR_LINK_FMT"));
  const std::string client = "cfl://public_box\\Public";
  // The labels as the string tables of both languages write them.
  Language("english");
  const std::string enWeb = WideToUtf8(Str(L"STR_WEB_LINK_ADDRESS"));
  const std::string enClient = WideToUtf8(Str(L"STR_LOCAL_LINK_ADDRESS"));
  Language("zh-cn");
  const std::string zhWeb = WideToUtf8(Str(L"STR_WEB_LINK_ADDRESS"));
  const std::string zhClient = WideToUtf8(Str(L"STR_LOCAL_LINK_ADDRESS"));
  ASSERT_NE(enWeb, zhWeb);
  const std::string opens[] = {
      zhWeb + link + "\r\n" + zhClient + client,
      enWeb + link + "\r\n" + enClient + client,
      zhWeb + link,
      " " + enWeb + link + "\n" + enClient + client + "\r\n",
  };
  const std::string refused[] = {
      "链接：" + link,
      zhWeb + link + " " + link,
      zhWeb + link + "\r\n" + zhClient + client + "\r\nmore",
      zhWeb + link + "\r\n" + "see " + client,
      zhWeb + link + "\r\n" + zhClient + "https://elsewhere.example/",
      zhClient + client,
  };
  const Run run = RunDialog("", [&](OpenLinkDlg* d, Run& r) {
    for (const std::string& text : refused) {
      const size_t boxes = r.boxes.size();
      Open(d, text);
      ASSERT_EQ(r.boxes.size(), boxes + 1) << text;
      EXPECT_EQ(WideToUtf8(r.boxes.back().first), notWeb) << text;
    }
    EXPECT_TRUE(r.handed.empty());
    for (const std::string& text : opens) {
      EXPECT_EQ(openlink::LinkOfOwnText(text), link) << text;
      EXPECT_EQ(openlink::VerifiedInnerLink(text, token), link) << text;  // the clipboard watch's check
    }
    Open(d, opens[0]);
    if (r.handed.empty()) Click(d, L"btnclose");  // refused: the dialog stays until closed
  });
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.boxes.size(), std::size(refused));
  ASSERT_EQ(run.handed.size(), 1u);
  EXPECT_EQ(run.handed[0]->xid, file);
  for (const std::string& text : opens) {
    const Run again = RunDialog("", [&](OpenLinkDlg* d, Run& r) {
      Open(d, text);
      if (r.handed.empty()) Click(d, L"btnclose");
    });
    EXPECT_EQ(again.result, 1) << text;
    EXPECT_TRUE(again.boxes.empty()) << text;
  }
}

// A link whose item or folders cannot be had, or whose item information
// holds no item, tells the error's text and hands nothing over; the same
// link opens once the service answers again.
TEST_F(OpenLinkTest, AnItemThatCannotBeHadShowsTheErrorText) {
  const uint64_t file = Import(Child(share, "Public"), "flaky.txt");
  const std::string link = InnerLink(file, token);
  const Run run = RunDialog(link, [&](OpenLinkDlg* d, Run& r) {
    ASSERT_TRUE(fs.ForceCode("/v1/cairn/info", 4004));
    Open(d, link);
    ASSERT_TRUE(fs.ForceCode("/v1/cairn/ancestor/list", 4003));
    Open(d, link);
    // A success without an item in it hands no empty item over.
    ASSERT_TRUE(fs.ForceStatusBody("/v1/cairn/info", 200, R"({"code":0,"data":{}})"));
    Open(d, link);
    ASSERT_EQ(r.boxes.size(), 3u);
    EXPECT_EQ(r.boxes[0], std::make_pair(ErrorCodeToText(4004), 0));
    EXPECT_EQ(r.boxes[1], std::make_pair(ErrorCodeToText(4003), 0));
    EXPECT_EQ(r.boxes[2], std::make_pair(ErrorCodeToText(Err_Parse_ServerResultError), 0));
    EXPECT_TRUE(r.handed.empty());
    Click(d, L"btn_open_link");
  });
  EXPECT_EQ(run.result, 1);
  ASSERT_EQ(run.handed.size(), 1u);
  EXPECT_EQ(run.handed[0]->xid, file);
}

// While the link is being checked the window thread keeps running: a
// message another thread sends to one of its windows (as the program's RPC
// server does with the services' notices) is answered at once, not after
// the slow check; a second open while one is shown only brings it forward.
TEST_F(OpenLinkTest, TheCheckDoesNotHoldUpTheWindowThread) {
  const uint64_t file = Import(Child(share, "Public"), "slow.txt");
  const std::string link = InnerLink(file, token);
  ExplorerStandIn explorer(nullptr);
  std::atomic<long long> answeredMs{-1};
  std::thread sender;
  const Run run = RunDialog(link, [&](OpenLinkDlg* d, Run&) {
    ASSERT_TRUE(fs.Delay("/v1/cairn/insidelink/verify", 2000));
    Click(d, L"btn_open_link");
    EXPECT_TRUE(d->Checking());
    EXPECT_FALSE(Find(d, L"btn_open_link")->IsEnabled());
    EXPECT_EQ(TextOf(d, L"link_state"), Str(L"STR_OPEN_LINK_CHECKING"));
    EXPECT_EQ(RunOpenLinkDlg(nullptr, "http://share.example/l/i/other"), 0);  // brought forward
    EXPECT_EQ(TextOf(d, L"link"), Utf8ToWide(link));
    sender = std::thread([&] {
      const auto start = steady_clock::now();
      ULONG_PTR r = 0;
      ::SendMessageTimeout(explorer.hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &r);
      answeredMs = duration_cast<milliseconds>(steady_clock::now() - start).count();
    });
  });
  sender.join();
  EXPECT_EQ(run.result, 1);
  EXPECT_GE(answeredMs.load(), 0);
  EXPECT_LT(answeredMs.load(), 1000);
  EXPECT_EQ(run.handed.size(), 1u);
}

// The clipboard watch's check: the address inside a copied text, offered
// only when the file service knows it; only its code is sent.
TEST_F(OpenLinkTest, ACopiedTextIsOfferedOnlyWithAKnownInnerLink) {
  const uint64_t file = Import(Child(share, "Public"), "offered.txt");
  const std::string link = InnerLink(file, token);
  const std::string verify = "/v1/cairn/insidelink/verify";
  struct Case {
    std::string text;
    std::string offered;
    int requests;
  } cases[] = {
      {"网页链接：" + link + "\r\n客户端链接：cfl://public_box\\Public\\offered.txt", link, 1},
      {link, link, 1},
      {"http://share.example/l/i/000000000000", "", 1},
      {"http://share.example/l/s/abcdef", "", 0},
      {"my password is /l/i/secret", "", 0},
  };
  for (const Case& c : cases) {
    const int64_t before = fs.Counter(verify);
    EXPECT_EQ(openlink::VerifiedInnerLink(c.text, token), c.offered) << c.text;
    EXPECT_EQ(fs.Counter(verify) - before, c.requests) << c.text;
  }
}

// Without a hand-off of its own the item goes to the company file window
// (id 2) as a heap copy that the window takes over.
TEST_F(OpenLinkTest, TheDefaultHandOffGoesToTheCompanyFileWindow) {
  struct Files {
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
      auto* got = reinterpret_cast<std::vector<CairnInfo>*>(::GetWindowLongPtr(hwnd, GWLP_USERDATA));
      if (message == WM_UM_VIEW_AND_SELECT_ITEM) {
        std::unique_ptr<CairnInfo> item = TakePayload<CairnInfo>(lParam);
        got->push_back(*item);
        return 0;
      }
      return ::DefWindowProc(hwnd, message, wParam, lParam);
    }
  };
  std::vector<CairnInfo> got;
  HWND files = ::CreateWindowWithProc(&Files::Proc, reinterpret_cast<LONG_PTR>(&got), L"company files", WS_POPUP, 0, 0,
                                      0, 10, 10, nullptr, nullptr);
  GetWindowRegistry().Register(APP_WND_COMPANY_FILES, files);
  auto item = std::make_shared<CairnInfo>();
  item->xid = 4242;
  item->name = L"a.txt";
  HandItemToCompanyFiles(item);
  formtest::Pump([&] { return !got.empty(); }, 2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].xid, 4242u);
  GetWindowRegistry().Unregister(APP_WND_COMPANY_FILES, files);
  ::DestroyWindow(files);
  HandItemToCompanyFiles(item);  // no window: the copy is freed, nothing breaks
  formtest::Pump(nullptr, 20);
}

// ---------------------------------------------------------------- Draftwatch

// A running Draftwatch (with Ledgerd) against the stand-in, its notices
// reaching the program's own RPC server, which hands them to the explorer
// window's progress side.
class EditProgressWithDraftwatch : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    Language("zh-cn");
    OnlineEditCancelFlag().store(false);
    ASSERT_TRUE(fs.ok()) << fs.error();
    token = fs.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    Json::Value b;
    b["token"] = token;
    cage = fs.Api("/v1/account/info", b)["data"]["cage_home"].asUInt64();
    ASSERT_NE(cage, 0u);

    const int uiPort = testsupport::FreeLoopbackPort();
    testsupport::WriteAll(home.file("config.ini"),
                          "[CorvantaApp]\nport=" + std::to_string(uiPort) +
                              "\n[Ledgerd]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) +
                              "\n[Draftwatch]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n");
    opened = home.file("opened.txt");
    const std::string opener = home.file("opener.sh");
    testsupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    ::chmod(opener.c_str(), 0755);
    ::setenv("CORVANTA_OPENER", opener.c_str(), 1);
    ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=demo", "domain_id=demo",
                     "device_id=dev-1"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);

    explorer = std::make_unique<ExplorerStandIn>(&taskbar);
    CRpcService::SetWindowLookup([this](int id) { return id == 0 || id == 3 ? explorer->hwnd() : HWND(nullptr); });
    ServicePortMgr::SetOwnSection(ServicePortMgr::kCorvantaAppSection);
    ASSERT_TRUE(CRpcService::GetInstance().StartService(uiPort));
    ASSERT_TRUE(CRpcService::GetInstance().WaitUntilServing(seconds(10)));

    ledgerd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
    ASSERT_TRUE(PumpUntil([&] { return AllLogs().find("数据库服务写入端口号：") != std::string::npos; }))
        << "Ledgerd did not publish its port";
    draftwatch = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Draftwatch")});
    ASSERT_TRUE(PumpUntil([&] { return explorer->servicesStarted > 0; })) << "Draftwatch did not start";
    const int port = ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Draftwatch", 0);
    client = std::make_unique<rpc::rpc_client>("127.0.0.1", port);
    Json::Value ctx;
    ctx["clientVersion"] = "1.0.0";
    ctx["deviceId"] = "dev-1";
    ctx["module_path"] = home.path();
    ASSERT_EQ(Invoke("init_client_context", ctx)["code"].asInt(), 0);
    Json::Value user;
    user["use_https"] = false;
    user["host_api"] = fs.api_host();
    user["up_blk_host"] = fs.host_slashes();
    user["down_blk_host"] = fs.host_slashes();
    user["private_home_xid"] = Json::UInt64(cage);
    user["token"] = token;
    user["CrytoType"] = 0;
    ASSERT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);

    // What the user saw of each notice, as it was handled.
    explorer->afterNotice = [this](UINT message) {
      CFileEditOnLineProgressDlg* d = explorer->Dialog();
      Seen s;
      s.message = message;
      if (d != nullptr) {
        s.step = TextOf(d, L"edititemtranstype");
        s.percent = TextOf(d, L"edititemstep");
        s.visible = ::IsWindowVisible(d->GetHWND()) != FALSE;
      }
      seen.push_back(s);
    };
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string logs = AllLogs();
      std::cerr << "---- logs (last 6000 bytes) ----\n" << logs.substr(logs.size() > 6000 ? logs.size() - 6000 : 0);
    }
    client.reset();
    if (draftwatch) {
      draftwatch->CloseStdin();
      // Its last notices may wait for this thread: it keeps running its messages.
      auto ended = std::async(std::launch::async, [this] { return draftwatch->Wait(seconds(20)); });
      PumpUntil([&] { return ended.wait_for(0s) == std::future_status::ready; }, seconds(25));
      EXPECT_EQ(ended.get(), 0) << "Draftwatch did not stop cleanly";
    }
    if (ledgerd) {
      ledgerd->CloseStdin();
      if (ledgerd->Wait(seconds(20)) != 0) ledgerd->Kill();
    }
    CRpcService::GetInstance().StopService();
    CRpcService::SetWindowLookup(nullptr);
    explorer.reset();
    formtest::Pump(nullptr, 20);
    formtest::CloseAllForms();
  }

  Json::Value Invoke(const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    auto answer = std::async(std::launch::async, [this, text = call.ToJsonString()] {
      rpc::rpc_request req(text);
      rpc::rpc_response resp;
      client->invoke("invoke", req, resp, 30);
      return resp.getContent();
    });
    EXPECT_TRUE(PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return Parse(answer.get());
  }
  Json::Value ServerItem(uint64_t xid) {
    Json::Value b;
    b["token"] = token;
    b["xid"] = Json::UInt64(xid);
    return fs.Api("/v1/cairn/info", b)["data"];
  }
  Json::Value Seed(const std::string& name, const std::string& content) {
    Json::Value h;
    h["action"] = "import";
    h["parent"] = Json::UInt64(cage);
    h["name"] = name;
    h["content"] = content;
    return ServerItem(fs.Hook(h)["data"]["xid"].asUInt64());
  }
  std::vector<Json::Value> Uploads() {
    std::vector<Json::Value> out;
    for (const auto& st : explorer->statuses)
      if (st["IsUpload"].asBool()) out.push_back(st);
    return out;
  }
  // Opens the item for editing; the working path once the open was reported.
  std::string Edit(const Json::Value& item) {
    Json::Value req = item;
    req["IsNeedUnlock"] = true;
    req["IsUseLocalFile"] = false;
    const size_t before = explorer->statuses.size();
    EXPECT_EQ(Invoke("online_edit_download_file", req)["code"].asInt(), 0);
    EXPECT_TRUE(PumpUntil([&] { return explorer->statuses.size() > before; }));
    if (explorer->statuses.size() <= before) return std::string();
    EXPECT_EQ(explorer->statuses.back()["Code"].asInt(), 0);
    return explorer->statuses.back()["FilePathName"].asString();
  }
  static void Write(const std::string& path, const std::string& text) { testsupport::WriteAll(path, text); }
  std::vector<UINT> SeenMessages() const {
    std::vector<UINT> out;
    for (const auto& s : seen) out.push_back(s.message);
    return out;
  }

  struct Seen {
    UINT message = 0;
    std::wstring step, percent;
    bool visible = false;
  };

  testsupport::FileServiceProcess fs;
  TaskbarRecorder taskbar;
  std::unique_ptr<ExplorerStandIn> explorer;
  std::unique_ptr<ChildProcess> ledgerd, draftwatch;
  std::unique_ptr<rpc::rpc_client> client;
  std::string token, opened;
  uint64_t cage = 0;
  std::vector<Seen> seen;
};

// Opening a document for editing shows the dialog while it downloads, and a
// save shows it again while the new version goes up; both close at the end.
TEST_F(EditProgressWithDraftwatch, AnEditShowsItsDownloadAndItsUploadBack) {
  const Json::Value item = Seed("plan.txt", "first version");
  const std::string path = Edit(item);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(PumpUntil([&] { return explorer->Dialog() == nullptr; }));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().message, WM_UM_ONLINE_EDIT_SHOW_PRO);
  EXPECT_EQ(seen.front().step, L"正在打开");
  EXPECT_TRUE(seen.front().visible);
  EXPECT_EQ(seen.back().message, WM_UM_ONLINE_EDIT_END_PRO);
  EXPECT_EQ(seen.back().step, L"");  // closed by then
  for (const auto& s : seen)
    if (s.message == WM_UM_ONLINE_EDIT_UPDATE_PRO) {
      EXPECT_EQ(s.step, L"正在打开");
    }

  seen.clear();
  Write(path, "second version");
  ASSERT_TRUE(PumpUntil([&] { return Uploads().size() == 1 && explorer->Dialog() == nullptr; }));
  EXPECT_EQ(Uploads()[0]["Code"].asInt(), 0);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["sha1"].asString(), testsupport::Sha1Hex("second version"));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().message, WM_UM_ONLINE_EDIT_SHOW_PRO);
  EXPECT_EQ(seen.front().step, L"正在保存");
  bool progressShown = false;
  for (const auto& s : seen)
    progressShown |= s.message == WM_UM_ONLINE_EDIT_UPDATE_PRO && s.step == L"正在保存" && !s.percent.empty();
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(seen.back().message, WM_UM_ONLINE_EDIT_END_PRO);
  EXPECT_FALSE(OnlineEditCancelFlag().load());
}

// The user stops an upload back, with the button or by closing the dialog
// through the window manager: the service ends the transfer as cancelled
// (code 8) and the server keeps its version.
TEST_F(EditProgressWithDraftwatch, CancelByTheButtonAndByTheWindowManagerStopTheUpload) {
  const Json::Value item = Seed("cancel.txt", "base");
  const uint64_t xid = item["xid"].asUInt64();
  const std::string path = Edit(item);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(PumpUntil([&] { return explorer->Dialog() == nullptr; }));
  const int64_t version = ServerItem(xid)["file_version"].asInt64();

  const std::function<void(CFileEditOnLineProgressDlg*)> ways[] = {
      [](CFileEditOnLineProgressDlg* d) { Click(d, L"btnclose"); },
      [](CFileEditOnLineProgressDlg* d) { ::PostMessage(d->GetHWND(), WM_CLOSE, 0, 0); },
  };
  int n = 0;
  for (const auto& cancel : ways) {
    SCOPED_TRACE(n);
    // The upload is held at its first request, so the user has time.
    ASSERT_TRUE(fs.ResetHooks());
    ASSERT_TRUE(fs.Delay("/v1/cairn/file/tiny/upload/create", 2500));
    Write(path, "edited, then cancelled " + std::to_string(n));
    ASSERT_TRUE(PumpUntil([&] {
      CFileEditOnLineProgressDlg* d = explorer->Dialog();
      return d != nullptr && TextOf(d, L"edititemtranstype") == L"正在保存";
    }));
    cancel(explorer->Dialog());
    ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(Uploads().size()) == n + 1; }));
    EXPECT_EQ(Uploads().back()["Code"].asInt(), 8) << Uploads().back().toStyledString();
    EXPECT_EQ(ServerItem(xid)["file_version"].asInt64(), version);
    ASSERT_TRUE(PumpUntil([&] { return explorer->Dialog() == nullptr; }));
    ++n;
  }
  ASSERT_TRUE(fs.ResetHooks());
  // The next save goes up again.
  Write(path, "edited again");
  ASSERT_TRUE(PumpUntil([&] { return Uploads().size() == 3; }));
  EXPECT_EQ(Uploads().back()["Code"].asInt(), 0);
  EXPECT_EQ(ServerItem(xid)["sha1"].asString(), testsupport::Sha1Hex("edited again"));
}

// ---------------------------------------------------------------- pictures

// Both dialogs in both languages, in each of their looks, saved for a look.
class ExplorerDialogShots : public OpenLinkTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ExplorerDialogShots, EveryLook) {
  const std::string lang = GetParam();
  Language(lang);
  TaskbarRecorder taskbar;
  {
    ExplorerStandIn explorer(&taskbar);
    auto* d = new CFileEditOnLineProgressDlg(explorer.hwnd(), OnlineEditCancelFlag(), &taskbar);
    d->Create(explorer.hwnd(), L"", CFormUI::kModalStyle, WS_EX_APPWINDOW, 0, 0, 0, 0);
    ASSERT_NE(d->GetHWND(), nullptr);
    d->SetStepText(Str(L"STR_EDIT_LOADING"));
    d->SetProgress(57);
    Snapshot(d, lang, "edit-progress-opening");
    d->SetStepText(Str(L"STR_EDIT_SAVE"));
    ::SendMessage(d->GetHWND(), WM_TIMER, CFileEditOnLineProgressDlg::kAnimationTimer, 0);
    Click(d, L"btnclose");
    Snapshot(d, lang, "edit-progress-saving-cancelled");
    d->SetClosedByProgram();
    ::DestroyWindow(d->GetHWND());
  }
  OnlineEditCancelFlag().store(false);

  RunDialog("http://share.example/l/i/0123456789abcdef01234567", [&](OpenLinkDlg* d, Run&) {
    Snapshot(d, lang, "open-link-copied");
    d->Close();
  });
  RunDialog("", [&](OpenLinkDlg* d, Run&) {
    Snapshot(d, lang, "open-link-paste");
    ASSERT_TRUE(fs.Delay("/v1/cairn/insidelink/verify", 1500));
    Find(d, L"link")->SetText(L"http://share.example/l/i/0123456789abcdef01234567");
    Click(d, L"btn_open_link");
    Snapshot(d, lang, "open-link-checking");
    PumpUntil([d] { return !d->Checking(); }, seconds(10));
    d->Close();
  });
}

INSTANTIATE_TEST_SUITE_P(Languages, ExplorerDialogShots, ::testing::Values("zh-cn", "english"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return p.param == "zh-cn" ? std::string("SimplifiedChinese") : std::string("English");
                         });

}  // namespace
