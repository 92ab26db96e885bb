// The controller's tray icon and commands, headless: the tray recorder stands
// for the desktop's tray, clicks on it and on its menu become commands, the
// balloons are cut to the tray's limits, the icon comes back after the tray
// restarts, and the account switch and quit run their sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "AppGlobals.h"
#include "AppTestSupport.h"
#include "GcContainer.h"
#include "LoginTestSupport.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "ServiceManager.h"
#include "TrayIcon.h"
#include "context/ClientContext.h"
#include "tray/Tray.h"
#include "ui/UIResource.h"

namespace {

class ControllerCommands : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);  // the tray recorder
    logintest::LoadStrings();
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    ASSERT_TRUE(dlg.Create());
    recorder = tray::TrayRecorder::Current();
    ASSERT_NE(recorder, nullptr);
    Pump();  // the first login message is kept, not run
  }
  void TearDown() override {
    dlg.Destroy();
    Pump();
  }
  // Dispatches what was posted, except the login message (which would open
  // the login form); returns the commands and login messages seen.
  std::vector<std::pair<UINT, WPARAM>> Pump() {
    std::vector<std::pair<UINT, WPARAM>> seen;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        continue;
      }
      if (msg.message == WM_COMMAND || msg.message == WM_UM_LOGIN) seen.emplace_back(msg.message, msg.wParam);
      if (msg.message != WM_UM_LOGIN) DispatchMessage(&msg);
    }
    return seen;
  }

  CMainDlg dlg{nullptr};
  tray::TrayRecorder* recorder = nullptr;
  bool quit = false;
};

using Seen = std::vector<std::pair<UINT, WPARAM>>;

}  // namespace

TEST_F(ControllerCommands, TheTrayIconTurnsClicksAndMenuItemsIntoCommandsAndComesBackAfterARestart) {
  EXPECT_TRUE(recorder->Shown());
  EXPECT_EQ(recorder->Tip(), L"Corvanta云盘");

  // A press and a double click both show the main window; nobody is logged
  // in and no login form is open, so that starts a login.
  for (UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}) {
    ASSERT_TRUE(recorder->Click(mouse));
    EXPECT_EQ(Pump(), (Seen{{WM_COMMAND, ID_CMD_SHOW_MAIN}, {WM_UM_LOGIN, 0}})) << mouse;
  }
  ASSERT_TRUE(recorder->Click(WM_MOUSEMOVE));
  EXPECT_TRUE(Pump().empty());

  // Every menu item posts its command.
  const std::vector<std::pair<std::wstring, UINT>> items = {
      {L"menu_open_vrcloud", 1115}, {L"menu_open_web", 1116},     {L"menu_about", 1117},
      {L"menu_exit", 1114},         {L"menu_checkupdate", 1118},  {L"menu_open_down_dir", 1119},
      {L"menu_export_log", 1120},   {L"menu_web_feedback", 1121}, {L"menu_web_recycle", 1122},
      {L"menu_swith_account", 1124}};
  EXPECT_EQ(CTrayIcon::MenuCommands().size(), items.size());
  for (const auto& [item, command] : items) {
    ASSERT_TRUE(dlg.Tray()->RunMenuItem(item));
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(msg.wParam, command) << WideToUtf8(item);
  }
  EXPECT_FALSE(dlg.Tray()->RunMenuItem(L"menu_nothing"));

  // Balloons from the balloon subject, cut to the tray's limits.
  GetBalloonMsgSub().SetMessage(std::wstring(80, L'题'), std::wstring(300, L'文'), 2, 4000);
  ASSERT_EQ(recorder->Balloons().size(), 1u);
  EXPECT_EQ(recorder->Balloons()[0].text, std::wstring(255, L'文'));
  EXPECT_EQ(recorder->Balloons()[0].title, std::wstring(63, L'题'));
  EXPECT_EQ(recorder->Balloons()[0].type, 2);
  EXPECT_EQ(recorder->Balloons()[0].timeoutMs, 4000u);

  // The tray restarts: the icon comes back with the same tip and still
  // answers clicks.
  recorder->RestartHost();
  Pump();
  EXPECT_TRUE(recorder->Shown());
  EXPECT_EQ(recorder->AddCount(), 2);
  EXPECT_EQ(recorder->Tip(), L"Corvanta云盘");
  ASSERT_TRUE(recorder->Click(WM_LBUTTONDOWN));
  EXPECT_EQ(Pump().size(), 2u);
  // A tray that refuses the icon: balloons still reach the desktop, as
  // notifications need no icon.
  recorder->RefuseNextAdd();
  recorder->RestartHost();
  Pump();
  EXPECT_FALSE(recorder->Shown());
  GetBalloonMsgSub().SetMessage(L"t", L"x", 2, 1000);
  ASSERT_EQ(recorder->Balloons().size(), 2u);
  EXPECT_EQ(recorder->Balloons()[1].text, L"x");
}

TEST_F(ControllerCommands, SwitchingTheAccountForgetsTheTokenAndAsksForALoginWithoutAutomaticLogin) {
  SetLastUser(L"demo", GetIniAppSettings());
  ASSERT_EQ(SetCommonValue(L"AutoLogin", L"1"), 0);
  ASSERT_EQ(SetUserToken(L"demo", L"dG9rZW4="), 0);
  ServiceManager::GetInstance().SetTransferServiceReady(true);
  PostMessage(dlg.GetHWND(), WM_COMMAND, ID_CMD_SWITCH_ACCOUNT, 0);
  EXPECT_EQ(Pump(), (Seen{{WM_COMMAND, ID_CMD_SWITCH_ACCOUNT}, {WM_UM_LOGIN, 1}}));
  EXPECT_EQ(GetCommonValue(L"AutoLogin"), L"0");
  EXPECT_EQ(GetUserToken(L"demo"), L"");
  EXPECT_FALSE(ServiceManager::GetInstance().IsTransferServiceReady());
  EXPECT_TRUE(ServiceManager::GetInstance().IsStopping());
  intptr_t closed = 0;
  EXPECT_TRUE(GetGcContainer()->GetNumber(GC_ID_SESSION_CLOSED, closed));
  EXPECT_EQ(closed, 1);
  // While that login has not run, a second switch does nothing.
  PostMessage(dlg.GetHWND(), WM_COMMAND, ID_CMD_SWITCH_ACCOUNT, 0);
  EXPECT_EQ(Pump(), (Seen{{WM_COMMAND, ID_CMD_SWITCH_ACCOUNT}}));
  EXPECT_TRUE(dlg.ReloginInProgress());
}

// A box of the old session (the outcome of a share, say) is open when the
// user switches the account from the tray: the box goes with the session,
// and the login form comes once its loop has unwound.
TEST_F(ControllerCommands, SwitchingTheAccountEndsTheOldSessionsBoxes) {
  const std::string package = std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip";
  ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(package, true));
  ASSERT_TRUE(dlg.Tray()->RunMenuItem(L"menu_swith_account"));  // dispatched by the box's own loop
  // Should the box stay, it and whatever came up inside its loop are ended
  // after a while with a result of their own, so the test fails at once.
  static UINT_PTR guard = 0;
  guard = SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    CFormUI::EndAllModal(-9);
  });
  EXPECT_EQ(ShowMessageBox(L"设置共享成功", nullptr, L"Corvanta", 0), 2);
  KillTimer(nullptr, guard);
  EXPECT_EQ(Pump(), (Seen{{WM_UM_LOGIN, 1}}));
  EXPECT_TRUE(dlg.ReloginInProgress());
}

TEST_F(ControllerCommands, QuitRemovesTheTemporaryFoldersAndTheTrayIconThenEndsTheLoop) {
  std::filesystem::create_directories(home.file("Data/temp/x"));
  std::filesystem::create_directories(home.file("Data/QRCode"));
  PostMessage(dlg.GetHWND(), WM_COMMAND, ID_CMD_QUIT, 0);
  EXPECT_EQ(Pump(), (Seen{{WM_COMMAND, ID_CMD_QUIT}, {WM_COMMAND, ID_CMD_CANCEL}}));
  EXPECT_TRUE(quit);
  EXPECT_FALSE(std::filesystem::exists(home.file("Data/temp")));
  EXPECT_FALSE(std::filesystem::exists(home.file("Data/QRCode")));
  EXPECT_TRUE(std::filesystem::exists(home.file("Data/download")));
  EXPECT_FALSE(recorder->Shown());
  EXPECT_EQ(dlg.GetHWND(), nullptr);
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_MAIN_DLG), nullptr);
}
