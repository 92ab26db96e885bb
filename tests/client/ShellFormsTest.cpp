// The shell's small forms headless with the program's language package: the
// server-address form against the stand-in over HTTPS (address and platform
// settings stored only after a successful fetch, the language choice and the
// restart request), the settings form (download folder) and the about form.
// Each form is also saved as a PNG beside the build folder for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "AboutDlg.h"
#include "AppGlobals.h"
#include "ChildProcess.h"
#include "ErrorText.h"
#include "FormTestSupport.h"
#include "LoginTestSupport.h"
#include "RefusingProxy.h"
#include "SettingDlg.h"
#include "SettingServerAddressDlg.h"
#include "TextFitCheck.h"
#include "kernel/FolderBrowser.h"

using namespace logintest;

namespace {

const std::string kShots = std::string(CORVANTA_BIN_DIR) + "/../";

// Stands in for the controller (window id 0): counts restart requests.
class ControllerStandIn : public DuiLib::CWindowWnd {
 public:
  ControllerStandIn() { Create(nullptr, L"controller", WS_POPUP, 0, 0, 0, 1, 1); }
  ~ControllerStandIn() override {
    if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
  }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == SettingServerAddressDlg::WM_UM_RESTART_APP) ++restarts;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
  }
  int restarts = 0;
};

class ShellFormTest : public apptest::AppHomeTest {
 protected:
  ShellFormTest() {
    LoadStrings();
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    GLobalData::GetInstance().Reset();
  }
  ~ShellFormTest() override { GLobalData::GetInstance().Reset(); }
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    ASSERT_TRUE(
        DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    GLobalData::GetInstance().SetCaFile(tls_.ca_file());
    SettingServerAddressDlg::SetRunner([this](std::function<void()> fn) {
      std::lock_guard<std::mutex> lock(threadsMutex_);
      threads_.emplace_back(std::move(fn));
    });
    driver_ = std::make_unique<formtest::Driver>();
    controller_ = std::make_unique<ControllerStandIn>();
    GetWindowRegistry().Register(0, controller_->GetHWND());
  }
  void TearDown() override {
    formtest::Pump(nullptr, 20);
    GetWindowRegistry().Unregister(0, controller_->GetHWND());
    driver_.reset();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    for (auto& t : threads_) t.join();
    SettingServerAddressDlg::SetRunner(nullptr);
    win32::SetFolderBrowser(nullptr);
    CSettingDlg::ResetBrowseStartFolder();
    GLobalData::GetInstance().SetCaFile("");
    controller_.reset();
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  static DuiLib::CControlUI* Find(CFormUI* f, const wchar_t* name) { return f->GetPaintManager().FindControl(name); }
  static std::wstring TextOf(CFormUI* f, const wchar_t* name) { return std::wstring(Find(f, name)->GetText()); }
  static void Click(CFormUI* f, const wchar_t* name) {
    f->GetPaintManager().UpdateLayout();
    RECT rc = Find(f, name)->GetPos();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    ::SendMessage(f->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    ::SendMessage(f->GetHWND(), WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  }
  void Snapshot(CFormUI* f, const std::string& name) {
    f->GetPaintManager().UpdateLayout();
    EXPECT_TRUE(DuiLib::SaveWindowPng(f->GetPaintManager(), kShots + name));
  }
  // The stand-in's address as a user types it (no scheme: HTTPS).
  std::wstring TypedAddress() const { return Utf8ToWide(tls_.host_slashes().substr(2)); }
  void When(CFormUI* f, std::function<bool()> cond, std::function<void()> step, int ms = 10000) {
    driver_->PostWhen(std::move(cond), std::move(step), ms, [f] { f->EndModal(-99); });
  }
  // The stand-in's address typed and confirmed: the error tip then reads
  // `expected` in full (in `language`'s words), and the form stays open until
  // cancelled; saved as `shot` when one is named.
  void ExpectFormSays(const std::string& language, const std::wstring& expected, const std::string& shot) {
    auto* f = new SettingServerAddressDlg();
    std::wstring connecting;
    std::vector<std::string> problems;
    driver_->Post([&] {
      Find(f, L"address")->SetText(TypedAddress());
      Click(f, L"btnok");
      connecting = TextOf(f, L"errortip");
    });
    When(
        f, [&] { return !f->IsBusy() && TextOf(f, L"errortip") != connecting; },
        [&] {
          EXPECT_EQ(WideToUtf8(TextOf(f, L"errortip")), WideToUtf8(expected));
          textfit::Checker checker(f->GetPaintManager(), language, language == "zh-cn");
          checker.CheckForm();
          problems = checker.problems();
          if (!shot.empty()) Snapshot(f, shot);
          Click(f, L"btncancel");
        },
        30000);
    EXPECT_EQ(f->DoModal(nullptr, L"server"), 2);
    std::string all;
    for (const auto& p : problems) all += "  " + p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
  }

  testsupport::FileServiceProcess tls_{[] {
    testsupport::FileServiceOptions o;
    o.tls = true;
    return o;
  }()};
  std::unique_ptr<formtest::Driver> driver_;
  std::unique_ptr<ControllerStandIn> controller_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

TEST_F(ShellFormTest, AReachableAddressIsStoredWithThePlatformSettingsAndNoRestart) {
  ASSERT_TRUE(tls_.ok()) << tls_.error();
  auto* f = new SettingServerAddressDlg();
  bool busyAfterClick = false;
  driver_->Post([&] {
    EXPECT_EQ(TextOf(f, L"address"), L"");
    EXPECT_FALSE(Find(f, L"errortip")->IsVisible());
    EXPECT_EQ(TextOf(f, L"address_text"), L"服务器地址：");
    EXPECT_EQ(TextOf(f, L"editlanguge"), L"简体中文");
    Find(f, L"address")->SetText(TypedAddress());
    Snapshot(f, "server-address-form.png");
    Click(f, L"btnok");
    busyAfterClick = f->IsBusy();
    Click(f, L"btncancel");  // ignored while the worker runs
  });
  EXPECT_EQ(f->DoModal(nullptr, L"server"), 1);
  EXPECT_TRUE(busyAfterClick);
  EXPECT_EQ(GetServerAddress(), Utf8ToWide(tls_.host_slashes()));
  EXPECT_EQ(GetCommonValue(L"update_url"), Utf8ToWide(tls_.base_url() + "/update/"));
  EXPECT_FALSE(GetCommonValue(L"ServerApiAddress").empty());
  EXPECT_EQ(GetCommonValue(L"OemLoginLogo"), Utf8ToWide(home.file("login_logo.png")));
  // Nothing stored and nothing chosen: the system locale stands for 0, so no
  // language is written and no restart asked for.
  EXPECT_EQ(testsupport::ReadAll(home.file("config.ini")).find("last_language"), std::string::npos);
  formtest::Pump(nullptr, 50);
  EXPECT_EQ(controller_->restarts, 0);
}

TEST_F(ShellFormTest, ChoosingEnglishStoresItAndAsksTheControllerToRestart) {
  ASSERT_TRUE(tls_.ok()) << tls_.error();
  auto* f = new SettingServerAddressDlg();
  driver_->Post([&] {
    auto* combo = static_cast<DuiLib::CComboUI*>(Find(f, L"comblanguage"));
    EXPECT_EQ(combo->GetCurSel(), -1);
    combo->SelectItem(2);
    EXPECT_EQ(f->ChosenLanguage(), 2);
    EXPECT_EQ(combo->GetCurSel(), -1) << "cleared, so the same entry is reported again";
    EXPECT_EQ(TextOf(f, L"editlanguge"), L"English");
    EXPECT_EQ(TextOf(f, L"address_text"), L"Server address:");
    EXPECT_EQ(TextOf(f, L"btnok"), L"Ok");
    EXPECT_EQ(TextOf(f, L"title"), L"Setting");
    Find(f, L"address")->SetText(TypedAddress());
    Snapshot(f, "server-address-form-english.png");
    Click(f, L"btnok");
  });
  EXPECT_EQ(f->DoModal(nullptr, L"server"), 1);
  EXPECT_EQ(GetIniAppSettings().GetItem(L"common", L"last_language", -7), 2);
  formtest::Pump([&] { return controller_->restarts > 0; }, 2000);
  EXPECT_EQ(controller_->restarts, 1);

  // Opened again with 2 stored and confirmed unchanged: nothing asked.
  auto* g = new SettingServerAddressDlg();
  driver_->Post([&] {
    EXPECT_EQ(g->LanguageAtOpen(), 2);
    EXPECT_EQ(TextOf(g, L"address"), TypedAddress()) << "shown without its leading //";
    Click(g, L"btnok");
  });
  EXPECT_EQ(g->DoModal(nullptr, L"server"), 1);
  formtest::Pump(nullptr, 50);
  EXPECT_EQ(controller_->restarts, 1);
}

TEST_F(ShellFormTest, AnUnreachableOrEmptyAddressKeepsTheFormOpenAndStoresNothing) {
  const int port = testsupport::FreeLoopbackPort();
  auto* f = new SettingServerAddressDlg(7);
  driver_->Post([&] {
    EXPECT_TRUE(Find(f, L"errortip")->IsVisible());
    EXPECT_EQ(TextOf(f, L"errortip"), ErrorCodeToText(7));
    Click(f, L"btnok");  // empty: an error box
  });
  When(
      f, [] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
      [&] {
        CFormUI* box = CFormUI::FindFormByName(L"MessageBox");
        EXPECT_EQ(TextOf(box, L"content"), DuiLib::CStringResourceUI::GetString(L"STR_ADDRESS_OR_PORT_EMPTY"));
        box->EndModal(1);
      });
  When(
      f, [] { return CFormUI::FindFormByName(L"MessageBox") == nullptr; },
      [&] {
        Find(f, L"address")->SetText(L"127.0.0.1:" + std::to_wstring(port));
        Click(f, L"btnok");
        EXPECT_EQ(TextOf(f, L"errortip"), L"尝试连接服务器中...");
      });
  When(
      f, [&] { return !f->IsBusy() && TextOf(f, L"errortip") != L"尝试连接服务器中..."; },
      [&] {
        // The language's text of the failure, no debug words in it; those
        // go to the log.
        const std::wstring tip = TextOf(f, L"errortip");
        EXPECT_EQ(tip, ErrorCodeToText(6)) << WideToUtf8(tip);
        EXPECT_EQ(std::count_if(tip.begin(), tip.end(), [](wchar_t c) { return c < 0x80 && std::isalpha(c); }), 0)
            << WideToUtf8(tip);
        EXPECT_NE(AllLogs().find("can't get platform config"), std::string::npos);
        EXPECT_TRUE(::IsWindowEnabled(f->GetHWND()));
        Snapshot(f, "server-address-form-error.png");
        Click(f, L"btncancel");
      });
  EXPECT_EQ(f->DoModal(nullptr, L"server"), 2);
  EXPECT_EQ(GetServerAddress(), L"");
  EXPECT_EQ(GetCommonValue(L"update_url"), L"");
}

// What stands between the program and the server is said in the form, in
// full and in either language: a certificate the program cannot trust with
// its host and why, a proxy (met through https_proxy, as the program meets
// one) that asks for credentials instead of opening the tunnel, with its
// status. The form stays open and nothing is stored.
TEST_F(ShellFormTest, AnUntrustedCertificateOrARefusingProxyIsSaidInFull) {
  ASSERT_TRUE(tls_.ok()) << tls_.error();
  testsupport::RefusingProxy proxy(407);
  ASSERT_TRUE(proxy.ok());
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(tls_.port());
  auto str = [](const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); };
  for (const std::string language : {"zh-cn", "english"}) {
    ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(
        std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    LoadStrings(language);
    // The form's own labels follow the stored language.
    ASSERT_EQ(GetIniAppSettings().SetItem(L"common", L"last_language", language == "english" ? 2 : 0), 0);
    for (const bool proxied : {false, true}) {
      SCOPED_TRACE(language + (proxied ? " proxied" : " untrusted"));
      GLobalData::GetInstance().SetCaFile(proxied ? tls_.ca_file() : "");
      if (proxied) ::setenv("https_proxy", proxy.url().c_str(), 1);
      const std::wstring expected = proxied ? FormatStringW(str(L"STR_PROXY_CREDENTIALS_FMT").c_str(), 407)
                                            : FormatStringW(str(L"STR_CERT_UNTRUSTED_FMT").c_str(), host.c_str(),
                                                            str(L"STR_CERT_WHY_ISSUER").c_str());
      ExpectFormSays(language, expected,
                     "server-address-form-" + language + (proxied ? "-proxy" : "-untrusted") + ".png");
      ::unsetenv("https_proxy");
    }
  }
  EXPECT_EQ(GetServerAddress(), L"");
  EXPECT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(tls_.Counter("/platform/config"), 0);
  // Opened at start-up with what stood in the way there: that text as given.
  auto* g = new SettingServerAddressDlg(Err_Certificate_Untrusted, L"the certificate of the start");
  driver_->Post([&] {
    EXPECT_EQ(TextOf(g, L"errortip"), L"the certificate of the start");
    Click(g, L"btncancel");
  });
  EXPECT_EQ(g->DoModal(nullptr, L"server"), 2);
}

// A CA file the settings name that cannot be used (missing, a folder, other
// bytes, empty, a broken block before the root) is said in the form with
// the file and why, in either language; nothing is sent and nothing stored.
TEST_F(ShellFormTest, AnUnusableCaFileIsSaidWithTheFileAndWhy) {
  ASSERT_TRUE(tls_.ok()) << tls_.error();
  auto str = [](const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); };
  const std::string root = testsupport::ReadAll(tls_.ca_file());
  struct Case {
    const char* name;
    const wchar_t* why;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"missing", L"STR_CA_FILE_WHY_MISSING", [](const std::string&) {}},
      {"folder", L"STR_CA_FILE_WHY_NOT_A_FILE", [](const std::string& p) { std::filesystem::create_directories(p); }},
      {"bytes", L"STR_CA_FILE_WHY_NOT_PEM", [](const std::string& p) { testsupport::WriteAll(p, "no certificate"); }},
      {"empty", L"STR_CA_FILE_WHY_EMPTY", [](const std::string& p) { testsupport::WriteAll(p, ""); }},
      {"broken", L"STR_CA_FILE_WHY_NOT_PEM",
       [&](const std::string& p) {
         testsupport::WriteAll(p, "-----BEGIN CERTIFICATE-----\nbroken!!\n-----END CERTIFICATE-----\n" + root);
       }},
  };
  int n = 0;
  for (const std::string language : {"zh-cn", "english"}) {
    ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(
        std::string(CORVANTA_BIN_DIR) + "/locales/" + language + ".zip", true));
    LoadStrings(language);
    ASSERT_EQ(GetIniAppSettings().SetItem(L"common", L"last_language", language == "english" ? 2 : 0), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(language + " " + c.name);
      const std::string file = home.file("company-ca-" + std::to_string(++n) + ".pem");
      c.make(file);
      GLobalData::GetInstance().SetCaFile(file);
      const std::wstring expected =
          FormatStringW(str(L"STR_CA_FILE_UNUSABLE_WHY_FMT").c_str(), Utf8ToWide(file).c_str(), str(c.why).c_str());
      ExpectFormSays(language, expected,
                     std::string(c.name) == "broken" ? "server-address-form-" + language + "-ca-file.png" : "");
    }
  }
  EXPECT_EQ(GetServerAddress(), L"");
  EXPECT_EQ(tls_.Counter("/platform/config"), 0);
}

// An address copied from a browser, with a slash and a space at its end,
// reaches the server's root and is stored without them; a status that
// stands in the way of the platform fetch is said with its number.
TEST_F(ShellFormTest, AnAddressEndingInASlashIsTakenAndAStatusIsSaidWithItsNumber) {
  ASSERT_TRUE(tls_.ok()) << tls_.error();
  auto* f = new SettingServerAddressDlg();
  bool closed = false;  // after it, the form is gone: the step below touches it no more
  driver_->Post([&] {
    Find(f, L"address")->SetText(TypedAddress() + L"/ ");
    Click(f, L"btnok");
  });
  When(
      f, [&] { return closed || (!f->IsBusy() && TextOf(f, L"errortip") != L"尝试连接服务器中..."); },
      [&] {
        if (closed) return;
        ADD_FAILURE() << "the form stayed open: " << WideToUtf8(TextOf(f, L"errortip"));
        Click(f, L"btncancel");
      },
      30000);
  EXPECT_EQ(f->DoModal(nullptr, L"server"), 1);
  closed = true;
  EXPECT_EQ(GetServerAddress(), Utf8ToWide(tls_.host_slashes()));
  const std::wstring refused = DuiLib::CStringResourceUI::GetString(L"STR_TF_HTTP_REFUSED");
  const std::wstring other = DuiLib::CStringResourceUI::GetString(L"STR_HTTP_STATUS_FMT");
  for (const int status : {404, 500}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(tls_.ForceStatus("/platform/config", status));
    auto* g = new SettingServerAddressDlg();
    driver_->Post([&] {
      Find(g, L"address")->SetText(TypedAddress());
      Click(g, L"btnok");
    });
    When(
        g, [&] { return !g->IsBusy() && TextOf(g, L"errortip") != L"尝试连接服务器中..."; },
        [&] {
          EXPECT_EQ(TextOf(g, L"errortip"), FormatStringW((status == 404 ? refused : other).c_str(), status));
          Click(g, L"btncancel");
        },
        30000);
    EXPECT_EQ(g->DoModal(nullptr, L"server"), 2);
  }
}

TEST(ServerAddressForm, StoredAddressesAndLanguages) {
  struct {
    const wchar_t* typed;
    const wchar_t* stored;
  } addresses[] = {{L"files.example.com", L"//files.example.com"},
                   {L"//files.example.com", L"////files.example.com"},
                   {L"https://files.example.com:8443", L"https://files.example.com:8443"},
                   {L"HTTP://10.0.0.1", L"HTTP://10.0.0.1"},
                   {L"files.example.com:8443/ ", L"//files.example.com:8443"},
                   {L"https://files.example.com//", L"https://files.example.com"}};
  for (const auto& a : addresses) EXPECT_EQ(SettingServerAddressDlg::StoredAddressOf(a.typed), a.stored);
  struct {
    int stored, normalised;
  } languages[] = {{0, 0}, {1, 1}, {2, 2}, {2052, 0}, {-1, 0}, {3, 0}};
  for (const auto& l : languages) EXPECT_EQ(SettingServerAddressDlg::NormalisedLanguage(l.stored), l.normalised);
}

TEST_F(ShellFormTest, TheSettingsFormStoresANewDownloadFolderOnlyWhenItExists) {
  const std::string before = home.file("Downloads");
  std::filesystem::create_directories(before);
  ASSERT_EQ(GetIniAppSettings().SetItem(L"user", L"BindPath", Utf8ToWide(before)), 0);
  const std::string config = testsupport::ReadAll(home.file("config.ini"));

  // Unchanged: nothing written.
  auto* a = new CSettingDlg();
  driver_->Post([&] {
    EXPECT_EQ(TextOf(a, L"bindpath"), Utf8ToWide(before));
    Snapshot(a, "settings-form.png");
    Click(a, L"btnok");
  });
  EXPECT_EQ(a->DoModal(nullptr, L"settings"), 1);
  EXPECT_EQ(testsupport::ReadAll(home.file("config.ini")), config);

  // A folder whose parent is missing cannot be made: the box, nothing
  // written, the form stays; then a new folder (differing only in case) is.
  const std::string blocked = home.file("missing/parent/dl");
  const std::string fresh = home.file("downloads");
  auto* b = new CSettingDlg();
  driver_->Post([&] {
    Find(b, L"bindpath")->SetText(Utf8ToWide(blocked));
    Click(b, L"btnok");
  });
  When(
      b, [] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
      [&] {
        CFormUI* box = CFormUI::FindFormByName(L"MessageBox");
        EXPECT_EQ(TextOf(box, L"content"), DuiLib::CStringResourceUI::GetString(L"STR_CREATE_FOLDER_ERROR"));
        box->EndModal(1);
      });
  When(
      b, [] { return CFormUI::FindFormByName(L"MessageBox") == nullptr; },
      [&] {
        EXPECT_EQ(testsupport::ReadAll(home.file("config.ini")), config);
        Find(b, L"bindpath")->SetText(Utf8ToWide(fresh));
        Click(b, L"btnok");
      });
  EXPECT_EQ(b->DoModal(nullptr, L"settings"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_EQ(GetBindPath(), Utf8ToWide(fresh));
  EXPECT_EQ(GetDownLoadPath(), Utf8ToWide(fresh));
  EXPECT_EQ(ClientContext::GetInstance().download_dir(), Utf8ToWide(fresh));
}

TEST_F(ShellFormTest, BrowsingStartsWhereTheFirstBrowseFoundTheEdit) {
  std::vector<std::string> starts;
  win32::SetFolderBrowser([&](const win32::BrowseFolderRequest& r, std::string& chosen) {
    starts.push_back(r.startFolder);
    EXPECT_EQ(Utf8ToWide(r.title), DuiLib::CStringResourceUI::GetString(L"STR_SELECT_DEFAULT_DWONLOAD_DIR"));
    if (starts.size() == 2) return false;  // cancelled: the edit keeps its text
    chosen = "/srv/chosen";
    return true;
  });
  auto* f = new CSettingDlg();
  driver_->Post([&] {
    Find(f, L"bindpath")->SetText(L"/first");
    Click(f, L"btnbrowse");
    EXPECT_EQ(TextOf(f, L"bindpath"), L"/srv/chosen");
    Click(f, L"btnbrowse");
    EXPECT_EQ(TextOf(f, L"bindpath"), L"/srv/chosen");
    Click(f, L"btncancel");
  });
  EXPECT_EQ(f->DoModal(nullptr, L"settings"), 2);
  EXPECT_EQ(starts, (std::vector<std::string>{"/first", "/first"}));
  EXPECT_EQ(GetBindPath(), L"");
}

TEST_F(ShellFormTest, TheAboutFormShowsTheVersionAndTheIntroduction) {
  ClientContext::GetInstance().set_clientVersion("2.4.0.17");
  auto* f = new CAboutDlg();
  driver_->Post([&] {
    EXPECT_EQ(TextOf(f, L"version"), L"版本：2.4.0.17");
    const std::wstring intro = TextOf(f, L"introduction");
    EXPECT_EQ(intro.find(L'#'), std::wstring::npos);
    EXPECT_EQ(intro.find(L'$'), std::wstring::npos);
    EXPECT_EQ(intro.rfind(DuiLib::CStringResourceUI::GetString(L"STR_APPNAME"), 0), 0u) << WideToUtf8(intro);
    Snapshot(f, "about-form.png");
    Click(f, L"btnok");
  });
  EXPECT_EQ(f->DoModal(nullptr, L"about"), 1);
  ClientContext::GetInstance().set_clientVersion("");

  struct {
    const wchar_t* text;
    const wchar_t* expanded;
  } cases[] = {{L"plain text", L"plain text"}, {L"#$", L"PA"}, {L"$ by #.", L"A by P."}, {L"", L""}};
  for (const auto& c : cases) EXPECT_EQ(CAboutDlg::ExpandIntroduction(c.text, L"P", L"A"), c.expanded);
}

}  // namespace
