// The crash-report dialog in this process: the report's files, the automatic
// send (on a private X server, where the dialog is seen; never headless), the
// user's choices, the upload to the stand-in over HTTPS, what is left of a
// sent and of an unsent report, the restart, the window's heights, its texts
// and snapshots in both languages.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "CrashReportDlg.h"
#include "FileServiceProcess.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "PrivateXvfb.h"
#include "StringHelper.h"
#include "ZipReader.h"
#include "kernel/Display.h"
#include "ui/UIlib.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

class CrashReportDlgTest : public testsupport::HomeTest {
 protected:
  testsupport::FileServiceProcess stand_in{[] {
    testsupport::FileServiceOptions o;
    o.tls = true;
    o.seed_demo = false;
    return o;
  }()};

  void SetUp() override {
    ASSERT_TRUE(stand_in.ok()) << stand_in.error();
    testsupport::WriteAll(home.file("config.ini"), "[common]\ncrash_report_url=" + stand_in.base_url() +
                                                       "/checkup\nca_file=" + stand_in.ca_file() + "\n");
    temp = home.file("tmp/");
    fs::create_directories(temp);
    old_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", temp.c_str(), 1);
    fs::create_directories(home.file("LogWrenkit/sub"));
    testsupport::WriteAll(home.file("LogWrenkit/CorvantaApp.log"),
                          "login {\"token\":\"tok-SECRET-9\",\"name\":\"a\"}\nAuthorization: Bearer abc-SECRET\n");
    testsupport::WriteAll(home.file("LogWrenkit/CorvantaApp.log.1"), "older lines\n");
    testsupport::WriteAll(home.file("LogWrenkit/CorvantaApp.log.2"), "not collected\n");
    testsupport::WriteAll(home.file("LogWrenkit/notes.txt"), "not collected\n");
    testsupport::WriteAll(home.file("LogWrenkit/sub/deep.log"), "not collected\n");
    testsupport::WriteAll(home.file("Dump_CorvantaApp_2026-12-13 10-00-00.dmp"), "dump bytes\n");
    testsupport::WriteAll(home.file("OLD.DMP"), "older dump\n");

    LoadLanguage("zh-cn");
  }
  static void LoadLanguage(const std::string& name) {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + name + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  }
  // A private X server for this test's process: the dialog is then seen.
  void ShowOnDisplay() {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_FALSE(x.Start("1024x768x24").empty()) << "no X server to show the dialog on";
  }
  bool DumpsLeft() {
    return fs::exists(home.file("Dump_CorvantaApp_2026-12-13 10-00-00.dmp")) && fs::exists(home.file("OLD.DMP"));
  }
  bool DumpsGone() {
    return !fs::exists(home.file("Dump_CorvantaApp_2026-12-13 10-00-00.dmp")) && !fs::exists(home.file("OLD.DMP"));
  }
  void TearDown() override {
    // A dialog that ended is freed with its window, which nothing else closes here.
    formtest::CloseAllForms();
    // The display goes before its server does.
    if (display::IsActive()) display::Stop();
    x.Stop();
    if (old_tmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmp.c_str(), 1);
  }

  CCrashReportDlg* MakeDialog(const std::string& answer, int autoSendMs = CCrashReportDlg::kDefaultAutoSendMs) {
    auto* dlg = new CCrashReportDlg;
    std::string folder = home.path();
    folder.pop_back();
    dlg->SetProgramFolder(Utf8ToWide(folder));
    dlg->SetIdentity({"a&b ü", "dev/1?x", "demo", 42, "1.2.3.4"});
    dlg->SetAnswer(answer);
    dlg->SetAutoSendDelay(autoSendMs);
    dlg->SetRestartCommand({"/usr/bin/touch", home.file("restarted")});
    dlg->SetCrash("CorvantaApp", "2026-12-13 10-00-00");
    return dlg;
  }

  bool WaitFor(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return done();
  }

  bool Restarted() {
    return WaitFor([&] { return fs::exists(home.file("restarted")); });
  }

  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(temp)) out.push_back(e.path().filename().string());
    return out;
  }

  std::string temp;
  std::string old_tmp;
  testsupport::PrivateXvfb x;
};

TEST_F(CrashReportDlgTest, WithoutAnswerItSendsOnceAfterTheDelayAndRestarts) {
  ShowOnDisplay();
  CCrashReportDlg* dlg = MakeDialog("", 300);
  const auto started = steady_clock::now();
  EXPECT_EQ(dlg->Run(nullptr), 1);
  EXPECT_GE(steady_clock::now() - started, milliseconds(300));

  Json::Value got = stand_in.Uploads();
  ASSERT_EQ(got.size(), 1u) << got.toStyledString();
  EXPECT_EQ(got[0]["query"]["u"].asString(), "a&b ü");
  EXPECT_EQ(got[0]["query"]["agent"].asString(), "dev/1?x");
  const std::string name = got[0]["name"].asString();
  EXPECT_EQ(name.rfind("1.2.3.4_", 0), 0u) << name;
  EXPECT_NE(name.find("_demo_42.zip"), std::string::npos) << name;

  auto entries = testsupport::ReadZip(got[0]["file"].asString());
  std::set<std::string> names;
  std::string desc;
  for (auto& [n, bytes] : entries) {
    names.insert(n);
    if (n.find("_42_userDesc.txt") != std::string::npos) desc = bytes;
  }
  // The process's own current log may be there too; what is not collected is not.
  for (const char* unwanted : {"CorvantaApp.log.2", "notes.txt", "deep.log"})
    EXPECT_EQ(names.count(unwanted), 0u) << unwanted;
  for (const char* want :
       {"CorvantaApp.log", "CorvantaApp.log.1", "Dump_CorvantaApp_2026-12-13 10-00-00.dmp", "OLD.DMP"})
    EXPECT_EQ(names.count(want), 1u) << want;
  EXPECT_EQ(desc, "用户描述：");
  const std::string log = entries.find("CorvantaApp.log")->second;
  EXPECT_EQ(log.find("tok-SECRET-9"), std::string::npos) << log;
  EXPECT_EQ(log.find("abc-SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("\"name\":\"a\""), std::string::npos) << log;

  EXPECT_TRUE(Restarted());
  EXPECT_TRUE(TempFiles().empty());  // no archive, no description file left
  EXPECT_TRUE(DumpsGone());          // sent: the next report does not carry them again
  const std::string logs = AllLogs();
  for (const char* line : {"30秒已到,自动发送错误报告", "开始发送错误报告...", "UploadForm返回0", "重启镜像盘"})
    EXPECT_NE(logs.find(line), std::string::npos) << line;
}

// Headless, nobody sees the dialog: it never sends by itself.
TEST_F(CrashReportDlgTest, AnUnseenDialogNeverSendsByItself) {
  formtest::Driver driver;
  CCrashReportDlg* dlg = MakeDialog("", 100);
  const auto started = steady_clock::now();
  driver.PostWhen(
      [&] { return steady_clock::now() - started > milliseconds(800); },
      [&] { dlg->GetPaintManager().SendNotify(dlg->GetPaintManager().FindControl(L"btncancel"), DUI_MSGTYPE_CLICK); });
  EXPECT_EQ(dlg->Run(nullptr), 2);
  EXPECT_TRUE(stand_in.Uploads().empty());
  EXPECT_EQ(AllLogs().find("30秒已到"), std::string::npos);
  EXPECT_TRUE(DumpsLeft());
  formtest::Pump(nullptr, 50);
}

// The user's choices, each through the answer seam (the same click path): a
// report that was sent takes its dumps, one that was not leaves them.
TEST_F(CrashReportDlgTest, ChoicesDecideWhatIsSentAndWhetherItRestarts) {
  struct Case {
    const char* answer;
    int result;
    size_t uploads;
    bool restart;
  };
  for (const Case& c : {Case{"cancel", 2, 0, false}, Case{"nosend", 1, 0, true}, Case{"norestart", 1, 1, false},
                        Case{"ok", 1, 1, true}}) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(stand_in.ResetHooks());
    const size_t before = stand_in.Uploads().size();
    fs::remove(home.file("restarted"));
    testsupport::WriteAll(home.file("Dump_CorvantaApp_2026-12-13 10-00-00.dmp"), "dump bytes\n");
    testsupport::WriteAll(home.file("OLD.DMP"), "older dump\n");
    EXPECT_EQ(MakeDialog(c.answer)->Run(nullptr), c.result);
    EXPECT_EQ(stand_in.Uploads().size() - before, c.uploads);
    EXPECT_TRUE(c.uploads == 1 ? DumpsGone() : DumpsLeft());
    if (c.restart) {
      EXPECT_TRUE(Restarted());
    } else {
      std::this_thread::sleep_for(milliseconds(200));
      EXPECT_FALSE(fs::exists(home.file("restarted")));
    }
    EXPECT_TRUE(TempFiles().empty());
  }
}

// Confirming stops the automatic send: a timer that would fire while the
// (slow) upload runs does not send the report a second time.
TEST_F(CrashReportDlgTest, ConfirmStopsTheTimerSoTheReportGoesOnce) {
  ShowOnDisplay();
  ASSERT_TRUE(stand_in.Delay("/checkup", 1200));
  EXPECT_EQ(MakeDialog("ok", 200)->Run(nullptr), 1);
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(stand_in.Uploads().size(), 1u);
  EXPECT_EQ(AllLogs().find("30秒已到"), std::string::npos);
}

// A report that could not be sent is kept in the program folder (never in
// the temporary one), and its dumps stay.
TEST_F(CrashReportDlgTest, FailedUploadIsKeptInTheProgramFolderAndStillRestarts) {
  ASSERT_TRUE(stand_in.ForceStatus("/checkup", 503, -1));
  EXPECT_EQ(MakeDialog("ok")->Run(nullptr), 1);
  EXPECT_TRUE(Restarted());
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(AllLogs().find("UploadForm返回0"), std::string::npos);
  const std::string kept = home.file("Report_CorvantaApp_2026-12-13 10-00-00.zip");
  ASSERT_TRUE(fs::exists(kept));
  const auto entries = testsupport::ReadZip(kept);
  EXPECT_EQ(entries.count("Dump_CorvantaApp_2026-12-13 10-00-00.dmp"), 1u);
  EXPECT_EQ(entries.count("CorvantaApp.log.1"), 1u);
  EXPECT_TRUE(DumpsLeft());
}

// The file list (hidden at start), the window's heights while it is shown
// and hidden, the texts in both languages (no placeholder, no Windows
// mnemonic) and a snapshot of the dialog with the list shown in each.
TEST_F(CrashReportDlgTest, FileListHeightsTextsAndSnapshots) {
  for (const char* language : {"zh-cn", "english"}) {
    SCOPED_TRACE(language);
    LoadLanguage(language);
    formtest::Driver driver;
    CCrashReportDlg* dlg = MakeDialog("");
    int templateHeight = 0, listHeight = 0, startHeight = 0, shownHeight = 0, hiddenAgain = 0, rows = 0;
    std::vector<std::wstring> files, texts;
    std::wstring descFile, prompt;
    std::string snapshot = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
    fs::create_directories(snapshot);
    driver.PostWhen(
        [&] { return dlg->GetHWND() != nullptr && ::IsWindowVisible(dlg->GetHWND()); },
        [&] {
          DuiLib::CPaintManagerUI& pm = dlg->GetPaintManager();
          templateHeight = pm.GetInitSize().cy;
          listHeight = pm.FindControl(L"fileList")->GetFixedHeight();
          rows = static_cast<DuiLib::CListUI*>(pm.FindControl(L"fileList"))->GetCount();
          files = dlg->GetReportFiles();
          descFile = dlg->GetDescFilePath();
          startHeight = pm.GetClientSize().cy;
          prompt = static_cast<DuiLib::CEditUI*>(pm.FindControl(L"desc"))->GetPromptText();
          texts.push_back(pm.FindControl(L"btnDetails")->GetText());
          dlg->ToggleDetails();
          pm.UpdateLayout();
          shownHeight = pm.GetClientSize().cy;
          texts.push_back(pm.FindControl(L"btnDetails")->GetText());
          EXPECT_TRUE(DuiLib::SaveWindowPng(dlg->GetHWND(), snapshot + "/crash_report_dlg_" + language + ".png"));
          dlg->ToggleDetails();
          hiddenAgain = pm.GetClientSize().cy;
          texts.push_back(pm.FindControl(L"btnDetails")->GetText());
          pm.SendNotify(pm.FindControl(L"btncancel"), DUI_MSGTYPE_CLICK);
        });
    EXPECT_EQ(dlg->Run(nullptr), 2);
    EXPECT_EQ(startHeight, templateHeight - listHeight - CCrashReportDlg::kStartShrinkExtra);
    EXPECT_EQ(shownHeight, templateHeight - 5);
    EXPECT_EQ(hiddenAgain, startHeight);

    EXPECT_EQ(prompt, DuiLib::CStringResourceUI::GetString(L"STR_CRASH_DESC_PROMPT"));
    EXPECT_FALSE(prompt.empty());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], texts[2]);
    EXPECT_NE(texts[0], texts[1]);
    for (const std::wstring& t : texts) {
      EXPECT_EQ(t.find(L'&'), std::wstring::npos) << WideToUtf8(t);
      EXPECT_EQ(t.find(L"%["), std::wstring::npos) << WideToUtf8(t);
    }

    // Logs (this process's own log among them), rolled logs, dumps (any
    // case), then the description file, which gets no row.
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(fs::path(WideToUtf8(f)).filename().string());
    ASSERT_EQ(names.size(), 6u);
    std::set<std::string> logs{names[0], names[1]};
    EXPECT_EQ(logs.count("CorvantaApp.log"), 1u);
    EXPECT_EQ(names[2], "CorvantaApp.log.1");
    EXPECT_EQ((std::set<std::string>{names[3], names[4]}),
              (std::set<std::string>{"Dump_CorvantaApp_2026-12-13 10-00-00.dmp", "OLD.DMP"}));
    EXPECT_EQ(files[5], descFile);
    EXPECT_EQ(rows, 5);
    EXPECT_TRUE(stand_in.Uploads().empty());
    formtest::Pump(nullptr, 50);  // the form frees itself
  }
}

}  // namespace
