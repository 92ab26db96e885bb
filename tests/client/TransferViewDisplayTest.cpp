// The transfer window's menu as a user meets it, on a private Xvfb: the
// shipped transfer window over the lines of a real transfer service
// (Shuttled and Ledgerd as processes, the stand-in file service, the
// interface program's RPC server in this process), right-clicked and
// clicked through the X server. The menu opens at the pointer with the
// entries the selection allows, and each entry, clicked, acts on the
// service's tasks, the desktop's opener or the file list.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "DuiMenu.h"
#include "FormTestSupport.h"
#include "ProcessFixture.h"
#include "RPC_Caller.h"
#include "RecorderWindow.h"
#include "RpcService.h"
#include "StringHelper.h"
#include "TransferListItemUI.h"
#include "TransferView.h"
#include "XDriver.h"
#include "kernel/Display.h"
#include "session/UserContext.h"
#include "ui/UISurface.h"

#include "XTestDisplay.h"  // last: X11's macros

#include <X11/keysym.h>

using namespace shuttledtest;
using namespace tfview;
namespace fs = std::filesystem;

namespace {

class TransferMenuOnDisplay : public ShuttledProcess {
 protected:
  static void SetUpTestSuite() { x_.Start("1280x800x24"); }
  static void TearDownTestSuite() { x_.Stop(); }

  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started());
    ShuttledProcess::SetUp();
    if (HasFatalFailure()) return;
    LoadLanguage("zh-cn");
    // The interface program's RPC server takes the listener's place.
    CRpcService::SetWindowLookup([](int id) { return GetWindowRegistry().Lookup(id); });
    ASSERT_TRUE(CRpcService::GetInstance().StartService(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(CRpcService::GetInstance().WaitUntilServing(std::chrono::seconds(10)));
    std::string ini = testsupport::ReadAll(home.file("config.ini"));
    const std::string old = "[CorvantaApp]\nport=" + std::to_string(ui->port()) + "\n";
    const auto at = ini.find(old);
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, old.size(),
                "[CorvantaApp]\nport=" + std::to_string(CRpcService::GetInstance().ServingPort()) + "\n");
    testsupport::WriteAll(home.file("config.ini"), ini);
    // The desktop's opener writes down what it was asked to open.
    opened = home.file("opened.txt");
    const std::string opener = home.file("opener.sh");
    testsupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    setenv("CORVANTA_OPENER", opener.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVANTA_OPENER");
    if (view != nullptr && view->GetHWND() != nullptr) ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 20);
    ShuttledProcess::TearDown();
    CRpcService::GetInstance().StopService();
  }

  static void LoadLanguage(const std::string& name) {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + name + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  }

  // The shipped window, shown on the display, after the service holds the session.
  void OpenWindow() {
    GetTransferCaller().connect(ShuttledPort());
    view = new TransferView();
    view->SetServiceReady([] { return 1u; });
    ASSERT_TRUE(view->CreateHidden(nullptr, RECT{0, 0, 780, 520}));
    view->ShowAndSelectTab(true);
    ASSERT_TRUE(PumpUntil([&] { return display::NativeWindow(view->GetHWND()) != 0; }, seconds(5)));
  }
  bool PumpUntil(const std::function<bool()>& done, seconds limit) {
    const auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      formtest::Pump(nullptr, 20);
      if (done()) return true;
    }
    return done();
  }
  TransferPageUI* Page(int p) { return view->Page(p); }
  int Rows(int p) { return Page(p)->TaskCount(); }
  const TransferTask* Task(int p, uint64_t id) { return Page(p)->Find(id); }
  int StatusOf(int p, uint64_t id) {
    const TransferTask* t = Task(p, id);
    return t != nullptr ? t->status : -1;
  }
  // The statuses the task database holds for the downloads, by task id.
  std::map<uint64_t, int> Stored() {
    std::map<uint64_t, int> stored;
    const Json::Value rows = Db("getFromDownloadFile", R"({"id":0,"count":50})");
    for (const auto& r : rows["data"]) stored[r["ID"].asUInt64()] = r["STATUS"].asInt();
    return stored;
  }

  // The screen point over the name of the line that shows task `id` of page
  // `p` (its tab shown).
  POINT OverLine(int p, uint64_t id) {
    view->FlushRedraw();
    if (view->CurrentTab() != p) view->SelectTab(p);
    view->GetPaintManager().UpdateLayout();
    formtest::Pump(nullptr, 30);
    DuiLib::CContainerUI* list = Page(p)->GetList();
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* line = static_cast<TransferListItemUI*>(list->GetItemAt(i)->GetInterface(L"TransferListItem"));
      if (line == nullptr || !line->IsVisible() || line->ShownId() != id) continue;
      const RECT rc = line->Part(L"down_name")->GetPos();
      RECT w{};
      ::GetWindowRect(view->GetHWND(), &w);
      return POINT{w.left + rc.left + 40, w.top + (rc.top + rc.bottom) / 2};
    }
    std::string shown;
    for (int i = 0; i < list->GetCount(); ++i)
      if (auto* line = static_cast<TransferListItemUI*>(list->GetItemAt(i)->GetInterface(L"TransferListItem")))
        shown += " " + std::to_string(line->ShownId()) + (line->IsVisible() ? "" : "(hidden)");
    ADD_FAILURE() << "no line shows task " << id << "; lines:" << shown << "; tasks " << Rows(p);
    return POINT{0, 0};
  }
  // A click of the left button on a point of the screen, with Control held
  // when asked.
  void Click(POINT at, bool control = false) {
    Display* d = x_.probe();
    const unsigned ctrl = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    if (control) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XFlush(d);
    formtest::Pump(nullptr, 200);
  }

  struct MenuSeen {
    bool opened = false;
    RECT at{};                             // the menu's window on the screen
    std::map<std::wstring, bool> enabled;  // entry -> enabled
    int selected = 0;                      // lines selected while it was open
  };
  // A right click at `at` through the X server. Once the menu shows, what it
  // offers is noted (and its picture saved as `png`.png when named), then
  // `entry` is clicked through the X server, or Escape pressed when none is
  // named or the entry is off.
  MenuSeen RightClick(POINT at, const wchar_t* entry, const std::string& png = "") {
    MenuSeen seen;
    CorvantaMenu* menu = view->Menu();
    auto open = [menu]() {
      return menu != nullptr && menu->GetMainMenu() != nullptr && menu->GetMainMenu()->GetMenuWnd() != nullptr &&
             ::IsWindowVisible(menu->GetMainMenu()->GetMenuWnd()->GetHWND());
    };
    formtest::Driver driver;
    driver.PostWhen(
        open,
        [&] {
          CMenuUI* list = menu->GetMainMenu();
          HWND wnd = list->GetMenuWnd()->GetHWND();
          list->GetManager()->UpdateLayout();
          ::GetWindowRect(wnd, &seen.at);
          for (CMenuElementUI* item : list->MenuItems())
            seen.enabled[std::wstring(item->GetName())] = item->IsEnabled();
          seen.selected = Page(view->CurrentTab())->GetSelectItemCount();
          if (!png.empty()) {
            const std::string dir = std::string(CORVANTA_BIN_DIR) + "/../transfer-snapshots";
            fs::create_directories(dir);
            EXPECT_TRUE(DuiLib::SaveWindowPng(wnd, dir + "/" + png + ".png"));
            // And where it stands: over the lines, at the pointer.
            EXPECT_TRUE(testsupport::XDriver(DisplayString(x_.probe())).SaveScreen(dir + "/" + png + "_screen.png"));
          }
          seen.opened = true;
          Display* d = x_.probe();
          auto* item = entry != nullptr ? static_cast<CMenuElementUI*>(menu->FindItemByName(entry)) : nullptr;
          if (item != nullptr && item->IsEnabled()) {
            const RECT rc = item->GetPos();
            XTestFakeMotionEvent(d, -1, seen.at.left + (rc.left + rc.right) / 2, seen.at.top + (rc.top + rc.bottom) / 2,
                                 CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
          } else {
            const unsigned escape = XKeysymToKeycode(d, XK_Escape);
            XTestFakeKeyEvent(d, escape, True, CurrentTime);
            XTestFakeKeyEvent(d, escape, False, CurrentTime);
          }
          XFlush(d);
        },
        10000);
    Display* d = x_.probe();
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(d, 3, True, CurrentTime);
    XTestFakeButtonEvent(d, 3, False, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(PumpUntil([&] { return seen.opened && !CDuiMenu::IsAnyMenuOpen(); }, seconds(15)))
        << "no menu came up at " << at.x << "," << at.y;
    formtest::Pump(nullptr, 100);  // the chosen entry's command
    return seen;
  }
  void ExpectAt(const MenuSeen& seen, POINT at) {
    EXPECT_EQ(seen.at.left, at.x);
    EXPECT_EQ(seen.at.top, at.y);
  }
  std::vector<std::string> Opened() {
    std::vector<std::string> out;
    std::istringstream in(testsupport::ReadAll(opened));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static inline apptest::XTestDisplay x_;
  TransferView* view = nullptr;
  std::string opened;
};

// Downloads of the real service: two lines selected with the mouse (a click
// and a Control-click), a right click on one of them keeps both and opens
// the menu at the pointer; pause, then start, act on both tasks in the
// service; one line alone offers its folder on the desktop and in the file
// list; two lines deleted from the menu leave the service. On the finished
// page the menu offers neither pause nor start, and delete takes the line.
TEST_F(TransferMenuOnDisplay, ARightClickOpensTheMenuAtThePointerAndEachEntryActs) {
  apptest::Recorder explorer(APP_WND_EXPLORER), personal(APP_WND_PERSONAL_FILES);
  auto small = RemoteFiles("small-", 1, {1000});
  auto downs = RemoteFiles("dl-", 4, {41 * kMiB});
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  // A finished line for the finished page.
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(small))["code"].asInt(), 0);
  const TransferTask* done = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        done = Rows(PAGE_COMPLETE) == 1 ? &Page(PAGE_COMPLETE)->TaskAt(0) : nullptr;
        return done != nullptr;
      },
      seconds(60)));
  const uint64_t finished = done->id;
  // One download at a time, of slow blocks: the first runs for the whole
  // test, the others wait.
  Json::Value one;
  one["upload"] = 1;
  one["download"] = 1;
  Invoke("set_tf_thread_count", one);
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 4; }, seconds(20)));
  view->SelectTab(PAGE_DOWNLOAD);
  const uint64_t a = Page(PAGE_DOWNLOAD)->TaskAt(0).id, b = Page(PAGE_DOWNLOAD)->TaskAt(1).id;
  const uint64_t c = Page(PAGE_DOWNLOAD)->TaskAt(2).id, d = Page(PAGE_DOWNLOAD)->TaskAt(3).id;
  ASSERT_TRUE(PumpUntil([&] { return Task(PAGE_DOWNLOAD, a)->transferSize > 0; }, seconds(30)));

  // Two lines chosen with the mouse; the right click keeps both.
  Click(OverLine(PAGE_DOWNLOAD, a));
  Click(OverLine(PAGE_DOWNLOAD, b), true);
  ASSERT_EQ(Page(PAGE_DOWNLOAD)->GetSelectItemCount(), 2);
  POINT at = OverLine(PAGE_DOWNLOAD, b);
  MenuSeen seen = RightClick(at, L"menu_pause", "transfer_menu_zh-cn");
  ASSERT_TRUE(seen.opened);
  ExpectAt(seen, at);
  EXPECT_EQ(seen.selected, 2);
  EXPECT_EQ(seen.enabled, (std::map<std::wstring, bool>{{L"menu_pause", true},
                                                        {L"menu_start", false},
                                                        {L"menu_Firstly", true},  // the service never said they run
                                                        {L"menu_delete", true},
                                                        {L"menu_open_dir", false},
                                                        {L"menu_open_list_folder", false}}));
  ASSERT_TRUE(PumpUntil(
      [&] {
        return StatusOf(PAGE_DOWNLOAD, a) == TASK_PAUSED && StatusOf(PAGE_DOWNLOAD, b) == TASK_PAUSED &&
               Stored()[a] == TASK_PAUSED && Stored()[b] == TASK_PAUSED;
      },
      seconds(60)))
      << "pause from the menu did not pause both: " << StatusOf(PAGE_DOWNLOAD, a) << " " << StatusOf(PAGE_DOWNLOAD, b)
      << " stored " << Stored()[a] << " " << Stored()[b];
  EXPECT_NE(StatusOf(PAGE_DOWNLOAD, c), TASK_PAUSED);

  // Both paused: start is offered, pause is not; start takes both back.
  at = OverLine(PAGE_DOWNLOAD, a);
  seen = RightClick(at, L"menu_start");
  ASSERT_TRUE(seen.opened);
  ExpectAt(seen, at);
  EXPECT_FALSE(seen.enabled[L"menu_pause"]);
  EXPECT_TRUE(seen.enabled[L"menu_start"]);
  ASSERT_TRUE(PumpUntil([&] { return Stored()[a] != TASK_PAUSED && Stored()[b] != TASK_PAUSED; }, seconds(30)))
      << "start from the menu did not reach the service";
  for (uint64_t id : {a, b}) {
    ASSERT_NE(Task(PAGE_DOWNLOAD, id), nullptr);
    EXPECT_EQ(Task(PAGE_DOWNLOAD, id)->buttonState, BUTTON_RUNNING);
  }

  // A right click on a line outside the selection selects that line alone:
  // its folder on the desktop, then in the file list.
  at = OverLine(PAGE_DOWNLOAD, c);
  seen = RightClick(at, L"menu_open_dir");
  EXPECT_EQ(seen.selected, 1);
  EXPECT_TRUE(seen.enabled[L"menu_open_dir"]);
  EXPECT_TRUE(seen.enabled[L"menu_open_list_folder"]);
  ASSERT_TRUE(PumpUntil([&] { return !Opened().empty(); }, seconds(10))) << "the opener was not asked";
  EXPECT_EQ(Opened(), (std::vector<std::string>{downloadDir}));
  seen = RightClick(OverLine(PAGE_DOWNLOAD, c), L"menu_open_list_folder");
  EXPECT_TRUE(PumpUntil([&] { return !personal.Of(WM_UM_LOCATE_ITEM).empty(); }, seconds(5)));
  ASSERT_EQ(explorer.Count(WM_UM_SELECT_SPACE, 0), 1u);
  ASSERT_EQ(personal.Of(WM_UM_LOCATE_ITEM).size(), 1u);
  EXPECT_EQ(personal.Of(WM_UM_LOCATE_ITEM)[0].data["XID"].asUInt64(), downs[2].remote.xid);

  // Two lines deleted from the menu: cancelled in the service, gone.
  Click(OverLine(PAGE_DOWNLOAD, c));
  Click(OverLine(PAGE_DOWNLOAD, d), true);
  seen = RightClick(OverLine(PAGE_DOWNLOAD, d), L"menu_delete");
  EXPECT_EQ(seen.selected, 2);
  ASSERT_TRUE(
      PumpUntil([&] { return Task(PAGE_DOWNLOAD, c) == nullptr && Task(PAGE_DOWNLOAD, d) == nullptr; }, seconds(60)))
      << "delete from the menu did not cancel both";
  EXPECT_TRUE(PumpUntil([&] { return Stored().count(c) == 0 && Stored().count(d) == 0; }, seconds(20)));
  EXPECT_EQ(Rows(PAGE_DOWNLOAD), 2);

  // A finished line: neither pause nor start; its folder; delete takes it.
  const int countBefore = Page(PAGE_COMPLETE)->CompletedCount();
  at = OverLine(PAGE_COMPLETE, finished);
  seen = RightClick(at, L"menu_open_dir");
  ExpectAt(seen, at);
  EXPECT_EQ(seen.enabled, (std::map<std::wstring, bool>{{L"menu_pause", false},
                                                        {L"menu_start", false},
                                                        {L"menu_Firstly", false},
                                                        {L"menu_delete", true},
                                                        {L"menu_open_dir", true},
                                                        {L"menu_open_list_folder", true}}));
  ASSERT_TRUE(PumpUntil([&] { return Opened().size() == 2; }, seconds(10)));
  EXPECT_EQ(Opened().back(), downloadDir);
  RightClick(OverLine(PAGE_COMPLETE, finished), L"menu_delete");
  EXPECT_EQ(Task(PAGE_COMPLETE, finished), nullptr);
  EXPECT_EQ(Page(PAGE_COMPLETE)->CompletedCount(), countBefore - 1);
}

// The menu in English has every entry's text and fits it.
// An account record of type -1 (no account logged in) gets no menu from a
// right click through the X server; the same click under an account opens
// it. A later left click on another line, once it has selected that line,
// shows that the right click before it was handled.
TEST_F(TransferMenuOnDisplay, NoMenuOpensWhileTheAccountTypeIsMinusOne) {
  auto downs = RemoteFiles("nm-", 2, {17 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 2; }, seconds(20)));
  const uint64_t a = Page(PAGE_DOWNLOAD)->TaskAt(0).id, b = Page(PAGE_DOWNLOAD)->TaskAt(1).id;
  struct AccountType {
    explicit AccountType(int type) {
      CUserContext::GetInstance().updateUserInfo([type](::UserInfo& u) { u.super_type = type; });
    }
    ~AccountType() {
      CUserContext::GetInstance().updateUserInfo([](::UserInfo& u) { u.super_type = 0; });
    }
  } noAccount(-1);

  CorvantaMenu* menu = view->Menu();
  ASSERT_NE(menu, nullptr);
  bool menuSeen = false;
  {
    // A menu that comes up anyway is noted and closed with Escape.
    formtest::Driver driver;
    driver.PostWhen([] { return CDuiMenu::IsAnyMenuOpen(); },
                    [&] {
                      menuSeen = true;
                      Display* d = x_.probe();
                      const unsigned escape = XKeysymToKeycode(d, XK_Escape);
                      XTestFakeKeyEvent(d, escape, True, CurrentTime);
                      XTestFakeKeyEvent(d, escape, False, CurrentTime);
                      XFlush(d);
                    },
                    60000);
    const POINT at = OverLine(PAGE_DOWNLOAD, a);
    Display* d = x_.probe();
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(d, 3, True, CurrentTime);
    XTestFakeButtonEvent(d, 3, False, CurrentTime);
    XFlush(d);
    Click(OverLine(PAGE_DOWNLOAD, b));
    ASSERT_TRUE(PumpUntil(
        [&] {
          const auto selected = Page(PAGE_DOWNLOAD)->SelectedTasks();
          return !CDuiMenu::IsAnyMenuOpen() && selected.size() == 1 && selected[0]->id == b;
        },
        seconds(15)))
        << "the clicks did not reach the window";
  }
  EXPECT_FALSE(menuSeen) << "a menu opened for an account of type -1";

  CUserContext::GetInstance().updateUserInfo([](::UserInfo& u) { u.super_type = 0; });
  const MenuSeen seen = RightClick(OverLine(PAGE_DOWNLOAD, a), nullptr);
  EXPECT_TRUE(seen.opened) << "no menu under an account either";
}

TEST_F(TransferMenuOnDisplay, TheMenuReadsInEnglish) {
  auto downs = RemoteFiles("dl-", 1, {17 * kMiB});
  ASSERT_TRUE(fs->Delay("/block/download", 1500, -1));
  LoadLanguage("english");
  StartShuttled();
  HandOverAndStart();
  OpenWindow();
  ASSERT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Rows(PAGE_DOWNLOAD) == 1; }, seconds(20)));
  const POINT at = OverLine(PAGE_DOWNLOAD, Page(PAGE_DOWNLOAD)->TaskAt(0).id);
  const MenuSeen seen = RightClick(at, nullptr, "transfer_menu_english");
  EXPECT_TRUE(seen.opened);
  ExpectAt(seen, at);
  LoadLanguage("zh-cn");
}

}  // namespace
