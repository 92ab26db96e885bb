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
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "ChildProcess.h"
#include "EditProgressDlg.h"
#include "FileServiceProcess.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "OnlineEditProgress.h"
#include "OpenLinkCheck.h"
#include "OpenLinkDlg.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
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
  ASSERT_TRUE(CResourceUI::Default().SetResourceZipFile(
      std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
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
  explicit ExplorerStandIn(RECT at = {100, 50, 900, 650}) {
    m_hwnd = ::CreateWindowWithProc(&ExplorerStandIn::Proc, reinterpret_cast<LONG_PTR>(this), L"explorer", WS_POPUP,
                                    0, at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr, nullptr);
    progress = std::make_unique<OnlineEditProgress>(m_hwnd, OnlineEditCancelFlag());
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

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ExplorerStandIn*>(::GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT r = 0;
      if (self->progress && self->progress->HandleMessage(message, wParam, lParam, r)) return r;
      if (message == WM_UM_ONLINE_EDIT_STATUS_CHANGE) {
        std::unique_ptr<Json::Value> payload(reinterpret_cast<Json::Value*>(lParam));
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
    SetEditTaskbar(&taskbar);
    OnlineEditCancelFlag().store(false);
    explorer = std::make_unique<ExplorerStandIn>();
    CRpcService::SetWindowLookup([this](int id) { return id == 3 ? explorer->hwnd() : HWND(nullptr); });
  }
  void TearDown() override {
    CRpcService::SetWindowLookup(nullptr);
    explorer.reset();
    formtest::Pump(nullptr, 20);
    formtest::CloseAllForms();
    SetEditTaskbar(nullptr);
  }

  // One notice through the program's RPC server, sent from a thread of its
  // own as the server's threads do, while this (the window) thread runs
  // its messages; the answer.
  Json::Value Notice(const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    auto answer = std::async(std::launch::async, [text = call.ToJsonString()] {
      return CRpcService::GetInstance().Dispatch(text);
    });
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
  } cases[] = {{57, 100, 57}, {1, 3, 33}, {2, 3, 66}, {0, 100, 0}, {100, 100, 100}, {150, 100, 100},
               {-5, 100, 0},  {5, 0, 0},  {5, -1, 0}, {nan, 10, 0}, {5, nan, 0},    {5, inf, 0}};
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
  for (HWND& h : files) h = ::CreateWindowWithProc(&::DefWindowProc, 0, L"files", WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr);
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
  const int before = CFileEditOnLineProgressDlg::AnimationFrame();
  EXPECT_TRUE(PumpUntil([&] { return CFileEditOnLineProgressDlg::AnimationFrame() != before; }, seconds(5)));
}

// Without a taskbar the dialog works the same.
TEST_F(EditProgressTest, WithoutATaskbarTheDialogWorksTheSame) {
  SetEditTaskbar(nullptr);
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

}  // namespace
