/*
 * Brings the program up in a fixed order: language package, platform settings, controller dialog.
 * Each step ends the start-up when it fails, and the texts shown by the later steps come from the
 * package loaded first. The hooks for the address form and the message box are process-wide, kept
 * under one mutex and copied out before they are called. Other threads reach the controller
 * through an atomic pointer that Init sets last and Term clears first. Term also closes both
 * settings stores and the package, so work that uses them has to end before it.
 */
#include "CorvantaAppModule.h"

#include <unistd.h>
#include <cstdio>
#include <mutex>

#include "AppSettings.h"
#include "AsyncTaskRunner.h"
#include "DesktopEntry.h"
#include "ErrorText.h"
#include "LogTools.h"
#include "MainDlg.h"
#include "PlatformSettings.h"
#include "ProgramPool.h"
#include "SkinIcon.h"
#include "StringHelper.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/HttpRequests.h"
#include "kernel/FolderBrowser.h"
#include "operations/ServerInfoFetch.h"
#include "ui/UIResource.h"
#include "win32/ProgramHome.h"

namespace {

// The locale id a system without a stored language reports: simplified
// Chinese, never 1 or 2.
constexpr int kSystemDefaultLocaleId = 2052;

// Held only while a hook is stored or copied, not while it runs, so a hook may itself set a hook
// or show a start-up message without a deadlock.
std::mutex g_hookLock;
std::function<int(int, const std::wstring&)> g_addressPage;
std::function<void(const std::wstring&, const std::wstring&)> g_messageBox;

// Keeps the trailing slash so that a relative path can be appended directly: "/opt/app/run" gives
// "/opt/app/". A path without a slash gives an empty string, which InitLanguage skips.
std::string Dirname(const std::string& path) {
  auto pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// Log and standard error come before the box, so the text is already recorded when no box is set
// or the box cannot be shown.
void ShowStartupBox(const std::wstring& title, const std::wstring& text) {
  std::function<void(const std::wstring&, const std::wstring&)> box;
  {
    std::lock_guard<std::mutex> lk(g_hookLock);
    box = g_messageBox;
  }
  LogTools::WriteLogW(text, LogTools::LOG_ERROR, COMMON_LOG);
  std::fprintf(stderr, "%s: %s\n", WideToUtf8(title).c_str(), WideToUtf8(text).c_str());
  if (box) box(title, text);
}

// A language's names by the "last language" setting: 1 traditional Chinese,
// 2 English, anything else simplified Chinese.
struct LanguageNames {
  const char* package;
  const char* locale;
};

// Indexes the table only with 0, 1 or 2: a stored 2052, 7 or -1 becomes 0, so no settings value
// reads outside it.
const LanguageNames& NamesOf(int lastLanguage) {
  static constexpr LanguageNames kNames[] = {{"zh-cn.zip", "zh_CN"}, {"zh-tw.zip", "zh_TW"}, {"english.zip", "en_US"}};
  return kNames[lastLanguage == 1 || lastLanguage == 2 ? lastLanguage : 0];
}

}  // namespace

std::string LanguagePackageName(int lastLanguage) { return NamesOf(lastLanguage).package; }

std::string DesktopLocaleName(int lastLanguage) { return NamesOf(lastLanguage).locale; }

CCorvantaAppModule& CCorvantaAppModule::GetInstance() {
  static CCorvantaAppModule module;
  // The forms below the program run their background work on the
  // controller's pool, which exists while the module has its controller.
  static const bool poolSet = [] {
    // The static initialiser runs this once, however often GetInstance is called. The pool
    // function answers false when there is no controller or the controller did not take the task.
    SetProgramPool([](std::function<void()> fn, const wchar_t* taskName) {
      return module.AsyncRun(std::move(fn), taskName) != 0;
    });
    return true;
  }();
  (void)poolSet;
  return module;
}

void CCorvantaAppModule::SetServerAddressPage(std::function<int(int, const std::wstring&)> page) {
  std::lock_guard<std::mutex> lk(g_hookLock);
  g_addressPage = std::move(page);
}

void CCorvantaAppModule::SetStartupMessageBox(std::function<void(const std::wstring&, const std::wstring&)> box) {
  std::lock_guard<std::mutex> lk(g_hookLock);
  g_messageBox = std::move(box);
}

void CCorvantaAppModule::ShowStartupMessage(const std::wstring& title, const std::wstring& text) {
  ShowStartupBox(title, text);
}

int CCorvantaAppModule::Init(win32::SingleInstance* instance, CMainDlgSeams seams) {
  if (InitLanguage() == 0) return 1;
  // The desktop's launchers and task bars know the program by its entry.
  std::string logo;
  DuiLib::CResourceUI::Default().LoadFile(L"image/logo.png", logo);
  InstallDesktopEntry(WideToUtf8(DuiLib::CStringResourceUI::GetString(L"STR_APPNAME")), logo);
  int platform = InitPlatform();
  // Only -1 and 2 end the start-up; a finished fetch (1) and the form's other results go on to the
  // controller.
  if (platform == -1) {
    ShowStartupBox(DuiLib::CStringResourceUI::GetString(L"STR_APPNAME"), L"获取服务器配置失败,请检查网络是否正确!");
    return 1;
  }
  if (platform == 2) {
    LogTools::LogPrintf("配置地址界面取消,退出程序");
    return 1;
  }
  auto dlg = std::make_unique<CMainDlg>(instance, std::move(seams));
  if (!dlg->Create()) {
    LogTools::LogPrintf("Main dialog creation failed!\n");
    return 1;
  }
  // Published only after Create succeeded, so other threads never get a half-made dialog. On the
  // failure path above, the local pointer frees it and the module stays without a controller.
  m_mainDlg = std::move(dlg);
  m_mainDlgSeen = m_mainDlg.get();
  return 0;
}

int CCorvantaAppModule::InitLanguage() {
  int lang = GetIniAppSettings().GetItem(L"common", L"last_language", kSystemDefaultLocaleId);
  const std::string name = LanguagePackageName(lang);
  std::string path;
  // The first readable file wins and ends the search; if that file then fails to load, the second
  // folder is not tried.
  for (const std::string& folder : {win32::ProgramHome(), Dirname(win32::ExecutablePath())}) {
    if (!folder.empty() && ::access((folder + "locales/" + name).c_str(), R_OK) == 0) {
      path = folder + "locales/" + name;
      break;
    }
  }
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  // The order matters: the strings are read out of the zip set just before. The member below is
  // assigned only after both succeeded, so LanguagePackage() stays empty until a first load
  // worked.
  if (path.empty() || !res.SetResourceZipFile(path, true) || !DuiLib::CStringResourceUI::Load(res, L"strings.xml")) {
    LogTools::LogPrintf("Load string.xml from dll failed");
    return 0;
  }
  m_languagePackage = path;
  win32::SetDesktopDialogLanguage(DesktopLocaleName(lang));
  LogTools::LogPrintf("语言包：%s", path.c_str());
  SetProgramWindowIcon();
  return 1;
}

int CCorvantaAppModule::InitPlatform() {
  CAppSettings& ini = GetIniAppSettings();
  GLobalData& g = GLobalData::GetInstance();
  g.SetEnableDebugLog(ini.GetItem(L"develop", L"DebugOn", 0) != 0);
  g.SetDefaultTimeOut(static_cast<unsigned>(ini.GetItem(L"", L"DownloadTimeOut", 120)),
                      static_cast<unsigned>(ini.GetItem(L"", L"UploadTimeOut", 120)),
                      static_cast<unsigned>(ini.GetItem(L"", L"APITimeOut", 60)));
  const std::wstring address = GetServerAddress();
  // Without an address nothing is fetched or stored here; the form's result becomes the result of
  // this method.
  if (address.empty()) return ShowServerAddressPage(0, std::wstring());

  PlatformFetch fetch;
  // The form says what stood in the way: a certificate not trusted (its
  // host and why), a proxy's refusal (its status).
  std::wstring why;
  const int result = RunSayingWhy([&] { return static_cast<int>(fetch.ExcuteGetInfo(WideToUtf8(address))); }, why);
  if (result != Err_None) {
    LogTools::LogPrintf("can't get platform config");
    return ShowServerAddressPage(result, why);
  }
  const std::wstring logo = ClientContext::GetInstance().modulePath() + L"login_logo.png";
  // The logo is optional: a failed download is only logged, and the fetched settings are stored
  // all the same.
  if (!DownloadLoginLogo(logo, LogoUrlFor(address, fetch.windows_logo)))
    LogTools::LogPrintfW(L"can't get logo file:%s", logo.c_str());
  StorePlatformSettings(fetch, logo);
  return 1;
}

int CCorvantaAppModule::ShowServerAddressPage(int errorCode, const std::wstring& errorText) {
  std::function<int(int, const std::wstring&)> page;
  {
    std::lock_guard<std::mutex> lk(g_hookLock);
    // Copied so that the lock is free while the form is open, which may last as long as the user
    // needs.
    page = g_addressPage;
  }
  if (!page) return -1;
  return page(errorCode, errorText);
}

// Removes the old file first, so a logo from an earlier server does not remain when the new one
// has none or cannot be fetched. An empty url therefore counts as success.
bool CCorvantaAppModule::DownloadLoginLogo(const std::wstring& path, const std::string& url) {
  const std::string file = WideToUtf8(path);
  ::unlink(file.c_str());
  if (url.empty()) return true;
  CHttpGetRequest request;
  if (request.requestURL(url.c_str(), 500) != Err_None) {
    LogTools::LogPrintf("下载logo失败,logo请求地址为=【%s】", url.c_str());
    return false;
  }
  if (request.write_file(path)) {
    LogTools::LogPrintf("保存logo成功，存储路径为【%s】", file.c_str());
    return true;
  }
  LogTools::LogPrintf("保存logo失败，存储路径为【%s】", file.c_str());
  return false;
}

void CCorvantaAppModule::Term() {
  if (m_mainDlg) {
    // Cleared before Destroy so that later AsyncRun and PostTask calls find no controller. Threads
    // that already loaded the pointer must be done by now; the program joins its thread group
    // before calling Term. After a failed Init there is no dialog and only the closing below
    // happens.
    m_mainDlgSeen = nullptr;
    m_mainDlg->Destroy();
    m_mainDlg.reset();
  }
  GetIniAppSettings().Close();
  GetRegAppSettings().Close();
  DuiLib::CResourceUI::Default().CloseZip();
}

int CCorvantaAppModule::AsyncRun(std::function<void()> fn, const wchar_t* taskName) {
  // Loaded once, so the check and the call use the same pointer even if Term clears the member in
  // between.
  CMainDlg* dlg = m_mainDlgSeen.load();
  if (!dlg) return 0;
  auto task = std::make_shared<CAsyncTaskRunner>(std::move(fn));
  task->SetTaskName(taskName ? taskName : L"CCorvantaMirrorModule::AsyncRun 异步task");
  return dlg->PostTask(task) ? 1 : 0;
}

void CCorvantaAppModule::PostTask(const CTaskPtr& task) {
  // The result is dropped; a caller that must know whether its work was accepted uses AsyncRun.
  if (CMainDlg* dlg = m_mainDlgSeen.load()) dlg->PostTask(task);
}
