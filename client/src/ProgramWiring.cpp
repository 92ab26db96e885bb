#include "ProgramWiring.h"

#include <memory>
#include <string>

#include "AboutDlg.h"
#include "AppGlobals.h"
#include "AppSettings.h"
#include "ExportLogTask.h"
#include "FormText.h"
#include "FormUI.h"
#include "LogTools.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "MessageViewWnd.h"
#include "OpenWebPageTask.h"
#include "RPC_Caller.h"
#include "RpcService.h"
#include "SettingDlg.h"
#include "SettingServerAddressDlg.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "TransferView.h"
#include "Updator.h"
#include "WebTokenCache.h"
#include "kernel/FolderBrowser.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"
#include "win32/ProgramHome.h"

namespace {

using form_text::Str;

// Another process runs this very executable (not merely one whose path
// contains the program's name).
bool AnotherCopyRuns() {
  std::wstring self = Utf8ToWide(win32::ExecutablePath());
  for (auto& c : self) c = static_cast<wchar_t>(towlower(c));
  return !self.empty() && SysHelp::FindProcessId(self, true) != 0;
}

// Shows the form modally, or brings the open one to the front.
template <typename Form>
void ShowSingleForm(const wchar_t* name, HWND owner, const wchar_t* title) {
  if (CFormUI* open = CFormUI::FindFormByName(name)) {
    open->BringToFront();
    return;
  }
  auto* form = new Form();
  form->DoModal(owner, title);
}

}  // namespace

void RunUpdatePrompt(HWND controller, bool otherInstanceRunning) {
  CUpdator& updator = CUpdator::GetInstance();
  const std::wstring package = updator.PackagePath();
  if (package.empty()) return;
  if (!otherInstanceRunning) {
    // The prompt's own strings carry the colour tags; the versions and the
    // release notes from the server are escaped by BuildPromptText.
    const int result = ShowMarkupMessageBoxEx(updator.BuildPromptText(), controller, Str(L"STR_UPDATE_TITLE"),
                                              Str(L"STR_UPDATE_NOW_MSG"), Str(L"STR_UPDATE_LATER_MSG"), 1, 0);
    if (result == 1) {
      if (updator.StartInstaller(package)) {
        if (controller != nullptr) PostMessage(controller, WM_COMMAND, ID_CMD_QUIT, 0);
      } else {
        // Changed or gone since the check: nothing is started and the
        // program goes on; the next check fetches it again.
        LogTools::LogPrintf("升级包校验失败或无法启动，不安装：%s", WideToUtf8(package).c_str());
      }
      return;
    }
  }
  updator.RegisterInstallAtLogon(package);
}

CMainDlgSeams ProgramSeams(ProgramWiringOptions options) {
  CMainDlgSeams seams;

  seams.checkUpdate = [](std::function<void(int code, const std::string& package)> done) {
    // The callback runs on the updater thread; `done` only posts.
    const bool started = CUpdator::GetInstance().CheckForUpdates(
        [done](int code, const std::wstring& package) { done(code, WideToUtf8(package)); });
    if (!started) LogTools::LogPrintf("CMainDlg::CheckUpdate: 升级线程未能启动");
  };
  auto otherCopy = options.otherInstanceRunning ? options.otherInstanceRunning : std::function<bool()>(AnotherCopyRuns);
  seams.updateAvailable = [otherCopy] { RunUpdatePrompt(GetWindowRegistry().Lookup(APP_WND_MAIN_DLG), otherCopy()); };

  // The explorer window is not built yet: its login step makes the transfer
  // window and the message centre (hidden) so that the transfer service's
  // and the message service's pushes have their windows.
  seams.showExplorer = [](bool) {
    if (GetWindowRegistry().Lookup(APP_WND_TRANSFERS) == nullptr) {
      auto* view = new TransferView();
      if (!view->CreateHidden(nullptr, RECT{0, 0, 780, 520})) {
        delete view;
        LogTools::LogPrintf("ProgramSeams: the transfer window cannot be made");
      }
    }
    if (HWND open = GetWindowRegistry().Lookup(APP_WND_MESSAGES)) {
      // A later login: the window loads the new account's messages and notices.
      ::PostMessage(open, WM_UM_RELOGIN_MSG_VIEW, 0, 0);
    } else {
      auto* messages = new CMessageViewWnd();
      if (!messages->CreateHidden(nullptr, RECT{0, 0, 780, 520})) {
        delete messages;
        LogTools::LogPrintf("ProgramSeams: the message window cannot be made");
      }
    }
  };

  seams.serverAddressForm = [](HWND owner) { return SettingServerAddressDlg::Run(0, owner); };
  seams.aboutForm = [](HWND owner) { ShowSingleForm<CAboutDlg>(L"AboutDlg", owner, L"about"); };
  seams.settingsForm = [](HWND owner) { ShowSingleForm<CSettingDlg>(L"SettingDlg", owner, L"settings"); };

  // The controller already calls this on its pool: the task runs right there.
  seams.openWebPage = [](int kind) { std::make_shared<COpenWebPageTask>(kind)->Run(); };
  seams.webTokenFor = [](const std::string& webToken, const std::string& agent) {
    return GetCachedWebToken(webToken, agent);
  };
  return seams;
}

bool ChooseLogExportTarget(const std::wstring& title, const std::wstring& proposedName, std::wstring& chosen) {
  const std::string downloads = WideToUtf8(GetDownLoadPath());
  win32::SaveFileRequest request;
  request.title = WideToUtf8(title);
  request.startFolder = downloads;
  request.proposedName = WideToUtf8(proposedName);
  std::string path;
  switch (win32::BrowseForSaveFile(request, path)) {
    case win32::ChooserAnswer::kChosen:
      chosen = Utf8ToWide(path);
      return true;
    case win32::ChooserAnswer::kCancelled:
      return false;
    case win32::ChooserAnswer::kUnavailable:
      break;
  }
  // No dialog could be shown (no display, no chooser program): the archive
  // goes to the download folder under the proposed name.
  if (downloads.empty() || proposedName.find(L'/') != std::wstring::npos) {
    LogTools::LogPrintf("导出日志：无法显示保存对话框，也没有下载目录");
    return false;
  }
  win32::MakeDirs(downloads, 0700);
  chosen = Utf8ToWide(downloads + (downloads.back() == '/' ? "" : "/")) + proposedName;
  LogTools::LogPrintfW(L"导出日志：无法显示保存对话框，保存到下载目录：%ls", chosen.c_str());
  return true;
}

void InstallAppRuntimeHooks() {
  CRpcService::SetWindowLookup([](int id) { return GetWindowRegistry().Lookup(id); });
  RPC_Caller::SetNeedReloginHandler([] { CUserContext::GetInstance().PostNeedRelogin(); });
  CExportLogTask::SetTextLookup(
      [](const std::string& id) { return std::wstring(DuiLib::CStringResourceUI::GetString(Utf8ToWide(id).c_str())); });
  CExportLogTask::SetSaveDialog(&ChooseLogExportTarget);
}
