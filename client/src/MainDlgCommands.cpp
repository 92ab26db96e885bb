// The controller's commands, timers and housekeeping, and the web-started
// downloads. Window thread unless a comment says otherwise.
#include <json/json.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "AppGlobals.h"
#include "AppSettings.h"
#include "CorvantaAppModule.h"
#include "CrashHandler.h"
#include "ExportLogTask.h"
#include "FileViewControl.h"
#include "FormText.h"
#include "FormUI.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "MainDlg.h"
#include "MessageBox.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServiceManager.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "TrayIcon.h"
#include "WelcomePageDlg.h"
#include "clipwatch/ClipboardWatch.h"
#include "context/ClientContext.h"
#include "session/NetCore.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"
#include "win32/Process.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

namespace {

using form_text::Str;

// The text goes to the common log at warning level before the box opens, so the log has it while
// the box still waits. The return value is the box's own answer; the web download question passes
// type 4 and takes 6 as yes.
int Box(const std::wstring& text, HWND owner, int type) {
  LogTools::WriteLogW(L"提示框：" + text, LogTools::LOG_WARN, COMMON_LOG);
  return ShowMessageBox(text, owner, Str(L"STR_APPNAME"), type);
}

void CloseFormNamed(const wchar_t* name) {
  if (CFormUI* f = CFormUI::FindFormByName(name)) f->Close();
}

// An unset seam counts as a closed explorer, so callers need no null check of their own for this
// one.
bool ExplorerOpen(const CMainDlgSeams& seams) { return seams.explorerOpen && seams.explorerOpen(); }

}  // namespace

// ---------------------------------------------------------------- exit, quit, show

void CMainDlg::OnClickedCancel() {
  // The tray icon may not exist, hence the check here and in OnTrayMessage.
  if (m_tray) m_tray->Remove();
  KillTimer(m_hWnd, TIMER_FIRST_UPDATE_CHECK);
  RemoveProp(m_hWnd, L"CorvantaApp");
  // The session is marked closed before the services are killed, the same order as in
  // OnSwtichAccount and OnRestartApp, so code that reads the flag finds it set while they go down.
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager::GetInstance().KillAll();
  CRpcService::GetInstance().StopService();
  Destroy();
  ::PostQuitMessage(0);
  LogTools::LogPrintf("CMainDlg::OnClickedCancel调用结束");
}

void CMainDlg::OnQuit() {
  // The subfolder names are appended directly, so the module path has to end with a separator.
  const std::wstring module = ClientContext::GetInstance().modulePath();
  std::error_code ec;
  // The error_code overload reports failures without throwing, and a missing folder is no error,
  // so the quit goes on whatever happens here.
  for (const wchar_t* sub : {L"Data/temp", L"Data/QRCode"}) std::filesystem::remove_all(WideToUtf8(module + sub), ec);
  LogTools::LogPrintf("CMainDlg::UnRegisterClicpBoard");
  m_clipWatch.reset();
  for (const wchar_t* name : {L"SettingServerAddressDlg", L"LoginDlgEx", L"CWelcomePageDlg", L"LoginGuideDlg"})
    CloseFormNamed(name);
  // Posted rather than called: the cancel command is handled from the message loop, after this
  // function has returned and the clipboard watch and forms above have been dealt with.
  PostMessage(m_hWnd, WM_COMMAND, ID_CMD_CANCEL, 0);
}

void CMainDlg::OnShowMain() {
  CUserContext& uc = CUserContext::GetInstance();
  // A super_type of -1 counts as logged in here even with an empty token; AsyncWebDownloadTask
  // still asks such a user to log in for a type-0 item.
  const bool loggedIn = !uc.getToken().empty() || uc.getUserInfo().super_type == -1;
  if (loggedIn) {
    if (ExplorerOpen(m_seams) && m_seams.restoreExplorer) m_seams.restoreExplorer();
    return;
  }
  if (CFormUI* login = CFormUI::FindFormByName(L"LoginDlgEx")) {
    std::string pending;
    // With a web request waiting, the open login form is closed and a relogin is posted in its
    // place; otherwise the form only comes to the front.
    if (GetGcContainer()->GetString(GC_ID_WEB_START_TEXT, pending) && !pending.empty()) {
      login->Close();
      PostMessage(m_hWnd, WM_UM_RELOGIN, 0, 0);
    } else {
      login->BringToFront();
    }
    return;
  }
  PostMessage(m_hWnd, WM_UM_LOGIN, 0, 0);
}

// ---------------------------------------------------------------- account switch, restart

void CMainDlg::OnSwtichAccount() {
  // While this is false OnDrawClipboard ignores clipboard changes, so no text reaches the explorer
  // until the switch has reset it and the flag is set again below.
  m_clipboardWatch = false;
  m_reloginInProgress = true;
  LogTools::LogPrintf("CMainDlg::OnSwtichAccount调用");
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager& sm = ServiceManager::GetInstance();
  sm.KillAll();
  sm.SetTransferServiceReady(false);
  CRpcService::GetInstance().StopService();
  CUserContext& uc = CUserContext::GetInstance();
  // A copy, taken before Clear() wipes the user data; the stored token is blanked under this name
  // further down.
  const std::string userName = uc.getUserInfo().user_name;
  uc.Clear();
  ::CCrashHandler::SetReportUser("");
  m_webAutoLogin = false;
  if (!userName.empty()) SetUserToken(Utf8ToWide(userName), L"");
  // The login form finds the remembered token under the last name as well.
  const std::wstring last = GetLastUser();
  if (!last.empty()) SetUserToken(last, L"");
  // Together with the blanked tokens this drops what was remembered for the next login.
  SetCommonValue(L"AutoLogin", L"0");
  // The dialogs and boxes of the old session go with it (the login form
  // comes once their loops have unwound).
  CFormUI::EndAllModal(2);
  if (CFormUI* help = CFormUI::FindFormByName(L"RoleHelpDlg")) help->Close();
  if (ExplorerOpen(m_seams) && m_seams.resetExplorerForAccountSwitch) m_seams.resetExplorerForAccountSwitch();
  if (HWND transfers = GetWindowRegistry().Lookup(APP_WND_TRANSFERS))
    PostMessage(transfers, WM_UM_TRANSFER_ACCOUNT_SWITCH, 0, 0);
  if (HWND messages = GetWindowRegistry().Lookup(APP_WND_MESSAGES)) PostMessage(messages, WM_UM_MSG_RESET, 0, 0);
  m_clipboardWatch = true;
  // Posted so that the modal loops ended above can unwind first. The 1 in wParam sets this login
  // apart from the one OnShowMain posts with 0.
  PostMessage(m_hWnd, WM_UM_LOGIN, 1, 0);
}

void CMainDlg::OnRestartApp() {
  // The new process must not find this one's single-instance lock (it would
  // take itself for a second start and leave), so the lock goes first.
  if (m_instance) {
    // Listening stops before the lock is released, so this process no longer answers as the
    // running instance once another start can take the lock.
    m_instance->StopListening();
    m_instance->Release();
  }
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager::GetInstance().KillAll();
  // The program ends its loop as on a quit and then replaces itself with a
  // new start of its own file (same process, terminal and parent), so that
  // whoever started it still has it.
  GetGcContainer()->SetNumber(GC_ID_RESTART_REQUESTED, 1);
  LogTools::LogPrintf("CMainDlg::OnRestartApp 重新启动程序，进程号%d", static_cast<int>(::getpid()));
  Destroy();
  ::PostQuitMessage(0);
}

// ---------------------------------------------------------------- folders, pages, forms

void CMainDlg::OnOpenDownloadDir() {
  // Without a configured download path nothing is created or opened.
  const std::string folder = WideToUtf8(GetDownLoadPath());
  if (folder.empty()) return;
  // The folder is made first, since it may not exist yet, and with mode 0700 only its owner can
  // enter it.
  win32::MakeDirs(folder, 0700);
  std::string error;
  if (!win32::ShellOpen(folder, &error)) LogTools::LogPrintf("打开下载目录失败:%s", error.c_str());
}

// ---------------------------------------------------------------- update check

void CMainDlg::CheckUpdate() {
  const auto& check = m_seams.checkUpdate;
  if (!check) {
    LogTools::LogPrintf("CMainDlg::CheckUpdate: no updater in this build");
    // 9104 has no branch of its own in OnUpdateResult, so a build without an updater ends in the
    // same message as "no update".
    OnUpdateResult(9104, "");
    return;
  }
  check([this](int code, const std::string& package) { OnUpdateResult(code, package); });
}

// May run on the updater's thread, so it touches no window directly and only posts. Code 0 with a
// package gives "available", 9101 gives "URL empty", and the rest, including code 0 with an empty
// package, gives "no update".
void CMainDlg::OnUpdateResult(int code, const std::string& package) {
  UINT msg = WM_UM_NO_UPDATE;
  if (code == 0 && !package.empty())
    msg = WM_UM_UPDATE_AVAILABLE;
  else if (code == 9101)
    msg = WM_UM_UPDATE_URL_EMPTY;
  // The handle is read once, so the null test and the post use the same value.
  if (HWND hwnd = m_hWnd) PostMessage(hwnd, msg, 0, 0);
}

// ---------------------------------------------------------------- welcome, tray

void CMainDlg::CheckWelcomePage() {
  const UserInfo& info = CUserContext::GetInstance().getUserInfo();
  if (info.super_type != 1) return;
  // A stored value under the current welcome key ends the check; a different key has no value yet,
  // so the page is shown again.
  if (!GetCommonValue(CWelcomePageDlg::CurrentWelcomeKey().c_str()).empty()) return;
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER)) PostMessage(explorer, WM_UM_SHOW_WELCOME, 0, 0);
}

void CMainDlg::CheckAccountCertification() {
  std::string consoleToken;
  GetGcContainer()->GetString(GC_ID_ADMIN_LOGIN_TEXT, consoleToken);
  if (consoleToken.empty()) return;
  // The token is captured by value because the account query runs on a pool thread after this
  // function has returned. The worker shows nothing itself; it posts to the explorer, if one is
  // registered.
  m_pool.AsyncRun(L"CMainDlg::CheckAccountCertification检查云控制台账号认证", [consoleToken] {
    const ErrorNo code = NetCore::GetAccountInfoVrcloud(consoleToken);
    if (code == Err_Account_Not_Certified) {
      LogTools::LogPrintf("云控制台账号未认证");
      if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
        PostMessage(explorer, WM_UM_SHOW_CERTIFICATION, 0, 0);
    } else if (code != Err_None) {
      LogTools::LogPrintf("CMainDlg::CheckAccountCertification 账号信息查询失败:%d", static_cast<int>(code));
    }
  });
}

void CMainDlg::OnTrayMessage(UINT mouseMessage) {
  if (m_tray) m_tray->OnTrayMessage(mouseMessage);
}

// ---------------------------------------------------------------- web-started downloads

void CMainDlg::DownloadWebTask() {
  std::string text;
  GetGcContainer()->GetString(GC_ID_WEB_START_TEXT, text);
  LogTools::LogPrintf("CMainDlg::DownloadWebTask 读取 Web download info：%s", text.c_str());
  if (text.empty()) return;
  LogTools::LogPrintf("Web启动客户端下载：%s", text.c_str());
  // Parsing and the user's answer happen inside this call, while the transfer itself goes to the
  // pool with its own copy of the request. The stored text can therefore be cleared right after,
  // whether the item was accepted, refused or unreadable, and is not handled a second time.
  AsyncWebDownloadTask(text);
  GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, "");
}

// True means only that the text could not be parsed. A started download, a refusal and the "please
// log in" box all return false.
bool CMainDlg::AsyncWebDownloadTask(const std::string& text) {
  LogTools::LogPrintf("开始解析");
  WebDownloadUsrInfo info;
  if (ParseWebDownloadUsrInfo(text, info) != 0) return true;
  LogTools::LogPrintf("解析完成");
  const std::string name = info.file["name"].asString();
  const uint64_t xid = info.file["xid"].asUInt64();
  // Only a type-0 item for a user with super_type -1 is turned away, as it needs a session token.
  // Other types carry their own token: type 2 with super_type -1 passes, because 2 != 0.
  if (info.type != 0 || CUserContext::GetInstance().getUserInfo().super_type != -1) {
    // Any local program can hand us such a request: the user decides
    // whether the item is downloaded.
    const bool folder = info.file["xtype"].asInt() == 1;
    const auto& confirm = m_seams.confirmWebDownload;
    const std::wstring shown = Utf8ToWide(name);
    const bool yes =
        confirm ? confirm(shown, folder) : Box(L"网页请求下载“" + shown + L"”，是否下载到本机？", m_hWnd, 4) == 6;
    if (!yes) {
      LogTools::LogPrintf("用户拒绝了Web下载请求:%s", name.c_str());
      return false;
    }
    LogTools::LogPrintf("开始下载Web大文件:%s,xid=%llu", name.c_str(), static_cast<unsigned long long>(xid));
    // wParam packs two values: the low byte is 1 and the next byte holds the type. Type 0 gives 1,
    // type 2 gives 1 + 512 = 513. Without an explorer window the view switch is skipped and the
    // download still starts.
    if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
      PostMessage(explorer, WM_UM_SWITCH_TRANSFER_VIEW, 1 + 256 * (info.type & 0xFF), 0);
    // The session is captured here, on the window thread, so the job keeps the session the user
    // confirmed in even if the account changes before the pool runs it.
    m_pool.AsyncRun(L"CMainDlg::AsyncWebDownloadTask::Web调用客户端下载任务",
                    [this, info, session = CurrentFileViewSession()] { RunWebDownloadTask(info, session); });
  } else {
    Box(L"抱歉，下载云盘文件需要登录哦", m_hWnd, 16);
  }
  return false;
}

// Runs on a pool thread and shows no box: each failure is logged and ends the job.
void CMainDlg::RunWebDownloadTask(const WebDownloadUsrInfo& info, const FileViewSession& session) {
  std::string token;
  // A non-zero type uses the token from the request as it is; type 0 trades it for a session token
  // through the seam. An unset seam or a failed exchange leaves the token empty, which ends the
  // job below.
  if (info.type != 0) {
    token = info.token;
    LogTools::LogPrintf("下载外链，使用Token:(hidden)");
  } else if (m_seams.webTokenFor) {
    token = m_seams.webTokenFor(info.token, info.agent);
  }
  if (token.empty()) {
    LogTools::LogPrintf("换取Token失败，无法使用客户端下载Web文件");
    return;
  }
  // The item goes the file browser's way: its name is checked before it
  // becomes a local path, and the transfer service gets the same rows.
  auto item = std::make_shared<CairnInfo>();
  if (!ReadCairnInfo(info.file, *item)) {
    LogTools::LogPrintf("Web下载请求中的文件信息无法读取，已拒绝");
    return;
  }
  // Exactly one of the two lists receives the item and the other stays empty, since DownloadItems
  // takes files and folders separately.
  std::vector<CairnInfoPtr> files, folders;
  (item->is_folder == 1 ? folders : files).push_back(item);
  const int code = CFileViewControl::DownloadItems(files, folders, token, session);
  LogTools::LogPrintf("Web下载请求已交给传输服务, code=%d", code);
}

void CMainDlg::OnDrawClipboard() {
  LogTools::LogPrintf("CMainDlg::OnDrawClipboard开始");
  // The watch object is gone after OnQuit has reset it, so the flag alone is not enough.
  if (m_clipboardWatch.load() && m_clipWatch) {
    const std::wstring text = Utf8ToWide(m_clipWatch->Text());
    const auto& seams = m_seams;
    // Empty text, a closed explorer or an unset seam drops the change silently.
    if (!text.empty() && seams.explorerOpen && seams.explorerOpen() && seams.clipboardText) seams.clipboardText(text);
  }
  LogTools::LogPrintf("CMainDlg::OnDrawClipboard 结束");
}
