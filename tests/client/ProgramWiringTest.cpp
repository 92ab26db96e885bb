// The controller with the program's own wiring installed, headless with the
// program's language package: "check for updates" against the stand-in's
// signed package reaches the update prompt, whose "update now" starts the
// installer (recorded) and quits; the about, settings and server-address
// commands open their forms, one about form at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "AppGlobals.h"
#include "AppTestSupport.h"
#include "FileServiceProcess.h"
#include "FormTestSupport.h"
#include "LoginTestSupport.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "ProgramWiring.h"
#include "TestData.h"
#include "Updator.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"

namespace {

class ProgramWiring : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    logintest::LoadStrings();
    ASSERT_TRUE(
        DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    dlg_ = std::make_unique<CMainDlg>(nullptr, ProgramSeams({[] { return false; }}));
    CUpdator::SetLauncher([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> lk(launchedLock_);
      launched_.push_back(argv);
      return true;
    });
    driver_ = std::make_unique<formtest::Driver>();
    ASSERT_TRUE(dlg_->Create());
    Pump(nullptr, 0);  // the first login message is kept, not run
  }
  void TearDown() override {
    CUpdator::GetInstance().Shutdown();
    CUpdator::SetLauncher(nullptr);
    GLobalData::GetInstance().SetCaFile("");
    ClientContext::GetInstance().set_clientVersion("");
    driver_.reset();
    dlg_->Destroy();
    formtest::CloseAllForms();
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // Dispatches until `done` holds or the time is up; login messages and the
  // quit command are recorded, not run (they would open the login form or
  // end the controller).
  bool Pump(const std::function<bool()>& done, int millis) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
      MSG msg;
      while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        if (msg.message == WM_UM_LOGIN || (msg.message == WM_COMMAND && msg.wParam == ID_CMD_QUIT)) {
          held_.push_back(msg.message == WM_UM_LOGIN ? WM_UM_LOGIN : ID_CMD_QUIT);
          continue;
        }
        ::DispatchMessage(&msg);
      }
      if (done && done()) return true;
      if (std::chrono::steady_clock::now() >= end) return done ? done() : true;
      ::WaitMessageTimeout(10);
    }
  }
  bool Held(UINT what) const { return std::find(held_.begin(), held_.end(), what) != held_.end(); }
  std::vector<std::vector<std::string>> Launched() {
    std::lock_guard<std::mutex> lk(launchedLock_);
    return launched_;
  }
  static int CountForms(const wchar_t* name) {
    int n = 0;
    for (CFormUI* f : CFormUI::GetFormList())
      if (f->GetFormName() == name) ++n;
    return n;
  }
  void Command(UINT id) { ::SendMessage(dlg_->GetHWND(), WM_COMMAND, id, 0); }
  // A stand-in offering a signed 2.4.0 over HTTPS, and this program (2.3.9)
  // set to ask it and to trust its signing key.
  static testsupport::FileServiceOptions UpgradeServer() {
    testsupport::FileServiceOptions o;
    o.tls = true;
    o.seed_demo = false;
    o.extra_args = {"--seed-upgrade", "2.4.0"};
    return o;
  }
  static void UseUpgradeServer(const testsupport::FileServiceProcess& fs) {
    ASSERT_TRUE(fs.ok()) << fs.error();
    GLobalData::GetInstance().SetCaFile(fs.ca_file());
    ASSERT_EQ(SetCommonValue(L"upgrade_key_file", Utf8ToWide(fs.data_dir() + "/data/update/upgrade-signing.pub")), 0);
    ASSERT_EQ(SetCommonValue(L"domain_name", L"demo"), 0);
    ASSERT_EQ(SetCommonValue(L"update_url", Utf8ToWide(fs.base_url() + "/update")), 0);
    ClientContext::GetInstance().set_clientVersion("2.3.9");
  }
  static void Click(CFormUI* f, const wchar_t* name) {
    f->GetPaintManager().UpdateLayout();
    RECT rc = f->GetPaintManager().FindControl(name)->GetPos();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  }

  std::unique_ptr<CMainDlg> dlg_;
  std::unique_ptr<formtest::Driver> driver_;
  std::vector<UINT> held_;
  std::mutex launchedLock_;
  std::vector<std::vector<std::string>> launched_;
};

}  // namespace

TEST_F(ProgramWiring, CheckingForUpdatesReachesThePromptAndUpdateNowStartsTheInstallerAndQuits) {
  testsupport::FileServiceProcess fs(UpgradeServer());
  ASSERT_NO_FATAL_FAILURE(UseUpgradeServer(fs));

  std::wstring promptText;
  bool promptEscaped = true;
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [&] {
                      CFormUI* box = CFormUI::FindFormByName(L"MessageBox");
                      auto* content = static_cast<DuiLib::CLabelUI*>(box->GetPaintManager().FindControl(L"content"));
                      promptText = content->GetText();
                      // The colour tags reach the label as markup: the new
                      // version is a coloured run of its own.
                      for (const DuiLib::THtmlRun& run : DuiLib::ParseHtmlText(content->GetText()).runs)
                        if (run.utf8 == "2.4.0" && run.hasColor) promptEscaped = false;
                      Click(box, L"btnok");
                    },
                    20000);
  Command(ID_CMD_CHECK_UPDATE);
  ASSERT_TRUE(Pump([&] { return Held(ID_CMD_QUIT); }, 25000)) << AllLogs();

  EXPECT_FALSE(promptEscaped) << WideToUtf8(promptText);
  EXPECT_NE(promptText.find(L"2.4.0"), std::wstring::npos);
  EXPECT_NE(promptText.find(L"2.3.9"), std::wstring::npos);
  const std::string package = home.file("upgrade/") + "CorvantaSetup-2.4.0.run";
  ASSERT_EQ(Launched().size(), 1u);
  EXPECT_EQ(Launched()[0], (std::vector<std::string>{package, "/update"}));
}

TEST_F(ProgramWiring, TheUpdatePromptsLaterOrAnotherCopyRegistersTheInstallForTheNextLogon) {
  testsupport::FileServiceProcess fs(UpgradeServer());
  ASSERT_NO_FATAL_FAILURE(UseUpgradeServer(fs));
  int code = -1;
  ASSERT_TRUE(CUpdator::GetInstance().CheckForUpdates([&](int c, const std::wstring&) { code = c; }));
  CUpdator::GetInstance().Join();
  ASSERT_EQ(code, 0) << AllLogs();
  const std::string entry = config.path() + "/autostart/CorvantaApp.exe.desktop";

  // "Later": no start, no quit, the autostart entry names the package.
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [] { Click(CFormUI::FindFormByName(L"MessageBox"), L"btncancle"); });
  RunUpdatePrompt(dlg_->GetHWND(), false);
  Pump(nullptr, 50);
  EXPECT_TRUE(Launched().empty());
  EXPECT_FALSE(Held(ID_CMD_QUIT));
  EXPECT_NE(testsupport::ReadAll(entry).find("CorvantaSetup-2.4.0.run"), std::string::npos) << entry;

  // Another copy runs: no box at all, only the entry.
  std::remove(entry.c_str());
  RunUpdatePrompt(dlg_->GetHWND(), true);
  EXPECT_EQ(CountForms(L"MessageBox"), 0);
  EXPECT_TRUE(Launched().empty());
  EXPECT_NE(testsupport::ReadAll(entry).find("CorvantaSetup-2.4.0.run"), std::string::npos);
}

TEST_F(ProgramWiring, TheFormCommandsOpenTheirFormsAndASecondAboutOnlyBringsTheFirstForward) {
  struct Case {
    UINT command;
    const wchar_t* form;
  };
  for (const Case& c : {Case{ID_CMD_ABOUT, L"AboutDlg"}, Case{ID_CMD_SETTINGS, L"SettingDlg"},
                        Case{ID_CMD_SERVER_ADDRESS, L"SettingServerAddressDlg"}}) {
    int seenOpen = 0, seenAfterSecond = -1;
    driver_->PostWhen([&] { return CFormUI::FindFormByName(c.form) != nullptr; },
                      [&] {
                        seenOpen = CountForms(c.form);
                        if (c.command != ID_CMD_SERVER_ADDRESS) {
                          Command(c.command);  // again while it is open
                          seenAfterSecond = CountForms(c.form);
                        }
                        CFormUI::FindFormByName(c.form)->EndModal(2);
                      },
                      5000,
                      [] {
                        // Another form opened instead: end it so the test fails rather than hangs.
                        for (CFormUI* f : CFormUI::GetFormList())
                          if (f->IsModal()) f->EndModal(-99);
                      });
    Command(c.command);
    Pump([&] { return CountForms(c.form) == 0; }, 2000);
    EXPECT_EQ(seenOpen, 1) << WideToUtf8(c.form);
    if (c.command != ID_CMD_SERVER_ADDRESS) {
      EXPECT_EQ(seenAfterSecond, 1) << WideToUtf8(c.form);
    }
  }
  // The server-address form ended without an address: the program quits.
  EXPECT_TRUE(Held(ID_CMD_QUIT));
}

// A second start asks the first to show itself, which brings the login form
// to the front; "server settings" on that form then ends it and opens the
// server-address form, which stays open until the user answers it.
TEST_F(ProgramWiring, TheServerFormOpenedFromALoginFormThatASecondStartBroughtForwardStaysOpen) {
  bool serverFormStayed = false;
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"LoginDlgEx") != nullptr; },
                    [this] { ::PostMessage(dlg_->GetHWND(), WM_COMMAND, ID_CMD_SHOW_MAIN, 0); });  // as a hand-over
  driver_->PostWhen([] { return ::GetActiveWindow() != nullptr; },
                    [] { Click(CFormUI::FindFormByName(L"LoginDlgEx"), L"RESET_IP"); });
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"SettingServerAddressDlg") != nullptr; },
                    [&] {
                      // Long after the login form has gone, the form is still open.
                      Pump(nullptr, 300);
                      CFormUI* form = CFormUI::FindFormByName(L"SettingServerAddressDlg");
                      serverFormStayed = form != nullptr && form->IsModal() && ::IsWindow(form->GetHWND());
                      if (form != nullptr) Click(form, L"btncancel");
                    });
  ::SendMessage(dlg_->GetHWND(), WM_UM_LOGIN, 0, 0);
  Pump([] { return CFormUI::FindFormByName(L"SettingServerAddressDlg") == nullptr && CountForms(L"LoginDlgEx") == 0; },
       5000);
  EXPECT_TRUE(serverFormStayed);
  EXPECT_EQ(CountForms(L"SettingServerAddressDlg"), 0);
  EXPECT_TRUE(Held(ID_CMD_QUIT));  // cancelled: the program ends
}

// "Check for updates" when this is the newest version: the box says so as
// good news, without the warning icon.
TEST_F(ProgramWiring, CheckingForUpdatesOnTheNewestVersionSaysSoWithoutAWarning) {
  testsupport::FileServiceProcess fs(UpgradeServer());
  ASSERT_NO_FATAL_FAILURE(UseUpgradeServer(fs));
  ClientContext::GetInstance().set_clientVersion("2.4.0");
  std::wstring text;
  bool iconShown = true;
  driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                    [&] {
                      CFormUI* box = CFormUI::FindFormByName(L"MessageBox");
                      text = box->GetPaintManager().FindControl(L"content")->GetText();
                      iconShown = box->GetPaintManager().FindControl(L"MsgIcon")->IsVisible();
                      Click(box, L"btnok");
                    },
                    20000);
  Command(ID_CMD_CHECK_UPDATE);
  ASSERT_TRUE(Pump([&] { return !text.empty() && CountForms(L"MessageBox") == 0; }, 25000)) << AllLogs();
  EXPECT_EQ(text, DuiLib::CStringResourceUI::GetString(L"STR_DNOT_NEED_UPDATE_MSG"));
  EXPECT_FALSE(iconShown);
}

namespace {

// Until an explorer window hosts it, the login's explorer step makes the
// transfer window, once, so that the transfer service's pushes reach a window.
TEST_F(ProgramWiring, TheLoginMakesOneTransferWindow) {
  ASSERT_EQ(GetWindowRegistry().Lookup(APP_WND_TRANSFERS), nullptr);
  CMainDlgSeams seams = ProgramSeams({[] { return false; }});
  ASSERT_TRUE(seams.showExplorer);
  seams.showExplorer(false);
  HWND transfers = GetWindowRegistry().Lookup(APP_WND_TRANSFERS);
  ASSERT_NE(transfers, nullptr);
  EXPECT_FALSE(::IsWindowVisible(transfers));
  seams.showExplorer(true);
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_TRANSFERS), transfers);
  ::DestroyWindow(transfers);
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_TRANSFERS), nullptr);
}

}  // namespace
