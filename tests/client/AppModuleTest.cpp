// The application module headless: the language packages, the platform
// settings from the stand-in file service, the login logo, and the client
// identity.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AppGlobals.h"
#include "AppSettings.h"
#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "ClientIdentity.h"
#include "CorvantaAppModule.h"
#include "FileServiceProcess.h"
#include "MainDlg.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "kernel/FolderBrowser.h"
#include "ui/UIResource.h"
#include "ui/UIlib.h"

using testsupport::FileExists;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Gives each test a program home holding the language packages. The module, the resource package
// and the string table are shared by the whole process, so TearDown releases them for the next
// test. Tests that rewrite config.ini clear the settings cache themselves before they read a value
// back.
class AppModuleTest : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    LogTools::InitLog(L"module_test.log", L"", COMMON_LOG);
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    // The packages as an installation keeps them beside the program.
    std::filesystem::copy(std::string(CORVANTA_BIN_DIR) + "/locales", home.file("locales"));
  }
  void TearDown() override {
    // A test's address form captures that test's local vectors by reference; left in place, it
    // would outlive them.
    CCorvantaAppModule::SetServerAddressPage(nullptr);
    DuiLib::CResourceUI::Default().CloseZip();
    DuiLib::CStringResourceUI::Clear();
  }
  std::string Log() { return ReadAll(home.file("LogWrenkit/module_test.log")); }
};

}  // namespace

// Runs InitLanguage once for each stored value and checks the package chosen, the language of the
// desktop's dialogs and a string from the package. No value and 2052 both lead to simplified
// Chinese.
TEST_F(AppModuleTest, TheStoredLanguageChoosesThePackageAndItsStrings) {
  struct Case {
    const char* stored;  // nullptr: no value
    const char* package;
    const wchar_t* appName;
    const char* desktop;  // the language of the desktop's dialogs
  } cases[] = {
      {nullptr, "zh-cn.zip", L"Corvanta云盘", "zh_CN"},
      {"2052", "zh-cn.zip", L"Corvanta云盘", "zh_CN"},
      {"2", "english.zip", L"Corvanta Drive", "en_US"},
      {"1", "zh-tw.zip", nullptr, "zh_TW"},
  };
  for (const auto& c : cases) {
    WriteAll(home.file("config.ini"), c.stored ? std::string("[common]\nlast_language=") + c.stored + "\n" : "");
    // The settings and strings of the previous case are dropped, so what is checked below comes
    // from the file just written and the package just loaded.
    GetIniAppSettings().ClearCache();
    DuiLib::CStringResourceUI::Clear();
    CCorvantaAppModule& module = CCorvantaAppModule::GetInstance();
    ASSERT_EQ(module.InitLanguage(), 1) << c.package;
    EXPECT_EQ(std::filesystem::path(module.LanguagePackage()).filename(), c.package);
    EXPECT_EQ(win32::DesktopDialogLanguage(), c.desktop) << c.package;
    EXPECT_FALSE(DuiLib::CStringResourceUI::GetString(L"STR_APPNAME").empty());
    // The zh-tw case names no expected text; for it only the presence of a name is checked.
    if (c.appName) {
      EXPECT_EQ(DuiLib::CStringResourceUI::GetString(L"STR_APPNAME"), c.appName);
    }
  }
  // Every package carries the error texts and the skins' images.
  std::string bytes;
  EXPECT_TRUE(DuiLib::CResourceUI::Default().LoadFile(L"image/logo.png", bytes));
  // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_TRUE(DuiLib::CStringResourceUI::HasString(L"Err_CODE_LOGIN_REQUIRED"));
}

TEST_F(AppModuleTest, APackageInTheProgramHomeWinsAndAMissingOneFails) {
  // A package of the home's own: a zip without strings.xml cannot load.
  std::filesystem::create_directories(home.file("locales"));
  // Overwrites the good english.zip that SetUp copied. The result 0 below therefore shows that
  // this copy is the one read, and that no other language steps in for a package that cannot be
  // loaded.
  WriteAll(home.file("locales/english.zip"), "not a zip");
  WriteAll(home.file("config.ini"), "[common]\nlast_language=2\n");
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitLanguage(), 0);
  EXPECT_NE(Log().find("Load string.xml from dll failed"), std::string::npos);
}

// Runs InitPlatform twice against one server, first with its ordinary answer and then with a
// forced one that has no logo, to show both what gets written and what an earlier answer leaves
// behind.
TEST_F(AppModuleTest, PlatformSettingsFromTheFileServiceAreWrittenToConfigIni) {
  testsupport::FileServiceProcess fs;
  ASSERT_TRUE(fs.ok()) << fs.error();
  std::filesystem::create_directories(fs.data_dir() + "/data/static");
  // The bytes need not be a real image, since the test only compares them with the file that was
  // saved.
  WriteAll(fs.data_dir() + "/data/static/logo.png", "\x89PNG-logo-bytes");
  // The two time-outs are put in different sections on purpose: 45 stands in the section with the
  // empty name and is used, while 999 stands in [common] and is passed over for 120.
  WriteAll(home.file("config.ini"), "[]\nAPITimeOut=45\n[common]\nServerAddress=" + fs.base_url() +
                                        "\nDownloadTimeOut=999\n[develop]\nDebugOn=0\n");

  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 1);
  // InitPlatform has changed config.ini; with the cache dropped, the values are read back from the
  // file.
  GetIniAppSettings().ClearCache();
  EXPECT_EQ(GetCommonValue(L"ServerApiAddress"), Utf8ToWide(fs.host_slashes()));
  EXPECT_EQ(GetCommonValue(L"web_site"), Utf8ToWide(fs.host_slashes()));
  EXPECT_EQ(GetCommonValue(L"update_url"), Utf8ToWide(fs.base_url() + "/update/"));
  EXPECT_EQ(GetCommonValue(L"default_domain"), L"true");
  EXPECT_EQ(GetCommonValue(L"domain_name"), L"demo");
  EXPECT_EQ(GetOemLoginLogo(), Utf8ToWide(home.file("login_logo.png")));
  EXPECT_EQ(ReadAll(home.file("login_logo.png")), "\x89PNG-logo-bytes") << Log();
  EXPECT_EQ(GLobalData::GetInstance().GetMediaHost(), fs.host_slashes());
  EXPECT_EQ(GLobalData::GetInstance().GetDefaultAPITimeOut(), 45u);
  // Only the section with the empty name holds the time-outs.
  EXPECT_EQ(GLobalData::GetInstance().GetDefaultDownloadTimeOut(), 120u);

  // An answer without a logo removes the old one and still names the file.
  ASSERT_TRUE(fs.ForceStatusBody(
      "/platform/config", 200,
      "{\"code\":0,\"data\":{\"api_server\":\"" + fs.host_slashes() + "\",\"product_type\":2,\"web_server\":\"w\"}}"));
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 1);
  GetIniAppSettings().ClearCache();
  EXPECT_FALSE(FileExists(home.file("login_logo.png")));
  EXPECT_EQ(GetOemLoginLogo(), Utf8ToWide(home.file("login_logo.png")));
  // The second answer replaces the values of the first: "true" and "demo" do not survive it.
  EXPECT_EQ(GetCommonValue(L"default_domain"), L"false");
  EXPECT_EQ(GetCommonValue(L"domain_name"), L"");
}

// Covers what InitPlatform does when it gets no settings: without a form it returns -1, and with
// one it returns whatever the form returns. The form is called once for each failed attempt, so
// asked and said grow by one entry at a time.
TEST_F(AppModuleTest, WithoutAServerTheAddressFormDecides) {
  std::vector<int> asked;
  std::vector<std::wstring> said;
  // No form at all: -1.
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), -1);
  CCorvantaAppModule::SetServerAddressPage([&](int code, const std::wstring& text) {
    asked.push_back(code);
    said.push_back(text);
    // Differs from both -1 (no form) and 1 (settings received), so a 2 from InitPlatform can only
    // be the form's own answer.
    return 2;
  });
  // No stored address: the form opens with no error.
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 2);
  // An unreachable address: the form opens with the error's code.
  WriteAll(home.file("config.ini"),
           "[common]\nServerAddress=http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "\n");
  GetIniAppSettings().ClearCache();
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 2);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], 0);
  EXPECT_EQ(said[0], L"");
  EXPECT_NE(asked[1], 0);
  EXPECT_NE(Log().find("can't get platform config"), std::string::npos);

  // A server whose certificate the program cannot trust (no CA file names
  // its authority): the form opens with its own code and says so, naming
  // the host and why.
  DuiLib::CStringResourceUI::LoadFromString(
      ReadAll(std::string(CORVANTA_SOURCE_DIR) + "/client/skin/zh-cn/strings.xml"));
  // The server speaks TLS, but the config.ini written below has no ca_file entry, so its authority
  // stays unknown to the program.
  testsupport::FileServiceOptions options;
  options.tls = true;
  testsupport::FileServiceProcess tls(options);
  ASSERT_TRUE(tls.ok()) << tls.error();
  WriteAll(home.file("config.ini"), "[common]\nServerAddress=" + tls.host_slashes() + "\n");
  GetIniAppSettings().ClearCache();
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 2);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2], Err_Certificate_Untrusted);
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(tls.port());
  EXPECT_EQ(said[2], FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_CERT_UNTRUSTED_FMT").c_str(),
                                   host.c_str(), DuiLib::CStringResourceUI::GetString(L"STR_CERT_WHY_ISSUER").c_str()));
  // The connection is given up over the certificate, before the request for the settings reaches
  // the server.
  EXPECT_EQ(tls.Counter("/platform/config"), 0);
}

// Calls InitClientIdentity with three states of config.ini: no stored values, a download folder
// inside the program home, and a device id and folder set by hand. The context is one shared
// object, so each call has to replace what the one before it left.
TEST_F(AppModuleTest, ClientIdentityAndDownloadFolder) {
  // No stored device id: the MAC form, recomputed from the first adapter.
  InitClientIdentity("/opt/corvanta/CorvantaApp", "CorvantaApp -x");
  ClientContext& ctx = ClientContext::GetInstance();
  EXPECT_EQ(ctx.clientName(), "CorvantaApp");
  // The id has three parts parted by semicolons: a fixed name, the device and the version. The
  // device part is built from the MAC address here and is the plain stored "my-pc" further down.
  EXPECT_EQ(ctx.deviceId(), "vornhold-nimbra-pc;Tandel-{" + SysHelp::GetMacAddress() + "};" + ctx.clientVersion());
  EXPECT_EQ(GLobalData::GetInstance().GetUserAgent(), ctx.deviceId());
  // No stored folder: the desktop's download folder (user-dirs.dirs).
  EXPECT_EQ(ctx.download_dir(), Utf8ToWide(DownloadFolder()));
  GetIniAppSettings().ClearCache();
  EXPECT_EQ(GetDownLoadPath(), Utf8ToWide(DownloadFolder()));
  EXPECT_EQ(GetBindPath(), GetDownLoadPath());
  // The folder in the program home that earlier starts stored by
  // themselves gives way to it too.
  WriteAll(home.file("config.ini"), "[common]\nDownLoadPath=" + home.file("Data/download") + "\n");
  GetIniAppSettings().ClearCache();
  InitClientIdentity("/opt/corvanta/CorvantaApp", "CorvantaApp");
  EXPECT_EQ(ctx.download_dir(), Utf8ToWide(DownloadFolder()));

  // A stored device id and download folder are taken as they are; BindPath follows.
  WriteAll(home.file("config.ini"), "[]\nDeviceId=my-pc\n[common]\nDownLoadPath=/srv/dl\n[user]\nBindPath=/old\n");
  GetIniAppSettings().ClearCache();
  InitClientIdentity("/opt/corvanta/CorvantaApp", "CorvantaApp");
  EXPECT_EQ(ctx.deviceId(), "vornhold-nimbra-pc;my-pc;" + ctx.clientVersion());
  EXPECT_EQ(ctx.download_dir(), L"/srv/dl");
  GetIniAppSettings().ClearCache();
  // The file held /old for BindPath; reading /srv/dl after the cache was cleared shows that the
  // start wrote the download folder over it.
  EXPECT_EQ(GetBindPath(), L"/srv/dl");
  // An empty device part keeps its place, so the two semicolons stay and the version is still the
  // third part.
  EXPECT_EQ(MakeDeviceId("", "1.0.0.0"), "vornhold-nimbra-pc;;1.0.0.0");
}

// Follows the module through its life: AsyncRun returns 0 before Init, 1 while the controller
// exists and 0 again after Term.
TEST_F(AppModuleTest, InitMakesTheHiddenControllerAndItsPoolAndTermUndoesIt) {
  testsupport::FileServiceProcess fs;
  ASSERT_TRUE(fs.ok()) << fs.error();
  WriteAll(home.file("config.ini"), "[common]\nServerAddress=" + fs.base_url() + "\n");
  CCorvantaAppModule& module = CCorvantaAppModule::GetInstance();
  EXPECT_EQ(module.AsyncRun([] {}), 0);  // no controller yet: nothing runs

  // Init reports success with 0, unlike InitLanguage and InitPlatform, which report it with 1.
  ASSERT_EQ(module.Init(), 0);
  HWND dlg = GetWindowRegistry().Lookup(APP_WND_MAIN_DLG);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg, module.MainDlg()->GetHWND());
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_EQ(GetProp(dlg, L"CorvantaApp"), reinterpret_cast<HANDLE>(1));
  MSG msg{};
  // With the same message as lower and upper bound, only a login message is taken from the queue.
  // It is still waiting there because this test runs no message loop.
  EXPECT_TRUE(PeekMessage(&msg, dlg, WM_UM_LOGIN, WM_UM_LOGIN, PM_REMOVE));  // the first login message
  EXPECT_TRUE(std::filesystem::is_directory(home.file("Data/QRCode")));

  std::atomic<bool> ran{false};
  std::thread::id poolThread;
  ASSERT_EQ(module.AsyncRun([&] {
    // The id is written before the atomic flag is set, so a thread that has seen ran as true can
    // read poolThread without a lock.
    poolThread = std::this_thread::get_id();
    ran = true;
  }),
            1);
  // Waits at most 200 times 10 ms, about two seconds, and goes on as soon as the job has run.
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran);
  EXPECT_NE(poolThread, std::this_thread::get_id());

  module.Term();
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_MAIN_DLG), nullptr);
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(module.AsyncRun([] {}), 0);
}

// First fetches the logo over TLS with the server's CA file configured, then has the settings name
// a plain HTTP address for it.
TEST_F(AppModuleTest, OverHttpsTheLogoIsFetchedOnlyOverHttps) {
  testsupport::FileServiceOptions opts;
  opts.tls = true;
  testsupport::FileServiceProcess fs(opts);
  ASSERT_TRUE(fs.ok()) << fs.error();
  std::filesystem::create_directories(fs.data_dir() + "/data/static");
  WriteAll(fs.data_dir() + "/data/static/logo.png", "\x89PNG-tls-logo");
  WriteAll(home.file("config.ini"),
           "[common]\nServerAddress=" + fs.host_slashes() + "\nca_file=" + fs.ca_file() + "\n");
  ASSERT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 1) << Log();
  EXPECT_EQ(ReadAll(home.file("login_logo.png")), "\x89PNG-tls-logo");

  // An answer that points the logo at plain HTTP is not followed there.
  const std::string plainLogo = "http://127.0.0.1:" + std::to_string(fs.port()) + "/static/logo.png";
  ASSERT_TRUE(fs.ForceStatusBody(
      "/platform/config", 200,
      "{\"code\":0,\"data\":{\"api_server\":\"" + fs.host_slashes() + "\",\"windows_logo\":\"" + plainLogo + "\"}}"));
  // A refused logo address does not fail the settings as a whole: the result is still 1. The logo
  // saved by the first run is removed all the same, as with an answer that names none.
  EXPECT_EQ(CCorvantaAppModule::GetInstance().InitPlatform(), 1);
  EXPECT_FALSE(FileExists(home.file("login_logo.png")));
  EXPECT_NE(Log().find("logo地址不是HTTPS，已忽略：" + plainLogo), std::string::npos);
}

// Builds the skins straight from the package, without a window, and looks up each listed control
// by name. A control renamed in a skin alone is found here.
TEST_F(AppModuleTest, TheSkinsOfThePackageCarryTheControlsTheirFormsLookFor) {
  DuiLib::CResourceUI res;
  // The strings are loaded before any skin is built, because the texts of the controls are
  // expected to come from them.
  ASSERT_TRUE(res.SetResourceZipFile(home.file("locales/zh-cn.zip")));
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res));
  struct Skin {
    const wchar_t* file;
    // Names are matched letter for letter, including spellings such as btncancle and editlanguge;
    // changing one means changing the skins too.
    std::vector<const wchar_t*> controls;
  } skins[] = {
      {L"messagebox.xml",
       {L"btnok", L"btncancle", L"btnyes", L"btnno", L"btnclose", L"title", L"content", L"MsgIcon", L"titleLayout",
        L"btnLayout", L"contentLayout", L"up_content_interval", L"down_content_interval"}},
      {L"setting_server_address_dlg.xml",
       {L"domain_name", L"address", L"errortip", L"comblanguage", L"editlanguge", L"domain_name_text", L"address_text",
        L"languge_text", L"btnok", L"btncancel", L"title", L"btnclose"}},
  };
  for (const auto& skin : skins) {
    // Each skin gets its own paint manager, so a name found can only come from the skin being
    // checked.
    DuiLib::CPaintManagerUI pm;
    pm.Init(nullptr, &res);
    DuiLib::CDialogBuilder builder;
    DuiLib::CControlUI* root = builder.Create(skin.file, L"", nullptr, &pm);
    ASSERT_NE(root, nullptr) << WideToUtf8(skin.file);
    pm.AttachDialog(root);
    for (const wchar_t* name : skin.controls)
      EXPECT_NE(pm.FindControl(name), nullptr) << WideToUtf8(skin.file) << ": " << WideToUtf8(name);
  }
  // The buttons a box type shows start hidden; the strings of the package are in.
  DuiLib::CPaintManagerUI pm;
  pm.Init(nullptr, &res);
  DuiLib::CDialogBuilder builder;
  pm.AttachDialog(builder.Create(L"messagebox.xml", L"", nullptr, &pm));
  EXPECT_FALSE(pm.FindControl(L"btnok")->IsVisible());
  EXPECT_TRUE(pm.FindControl(L"btnclose")->IsVisible());
  // The text shows that the skin's label was filled from the Chinese string table loaded above.
  EXPECT_EQ(pm.FindControl(L"btnok")->GetText(), L"确定");
  std::string png;
  EXPECT_TRUE(res.LoadFile(L"image/icon_question.png", png));
}
