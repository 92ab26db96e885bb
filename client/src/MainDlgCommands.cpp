// The controller's commands, timers and housekeeping, and the web-started
// downloads. Window thread unless a comment says otherwise.
#include <json/json.h>

#include <cstdlib>
#include <filesystem>

#include "AppGlobals.h"
#include "AppSettings.h"
#include "CorvantaAppModule.h"
#include "CrashHandler.h"
#include "ExportLogTask.h"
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
#include "session/ClientContext.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"
#include "win32/Process.h"
#include "clipwatch/ClipboardWatch.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

namespace {

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

int Box(const std::wstring& text, HWND owner, int type) {
  LogTools::WriteLogW(L"提示框：" + text, LogTools::LOG_WARN, COMMON_LOG);
  return ShowMessageBox(text, owner, Str(L"STR_APPNAME"), type);
}

void CloseFormNamed(const wchar_t* name) {
  if (CFormUI* f = CFormUI::FindFormByName(name)) f->Close();
}

bool ExplorerOpen(const CMainDlgSeams& seams) { return seams.explorerOpen && seams.explorerOpen(); }

// A name that stays one entry of the download folder.
bool SafeItemName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- exit, quit, show

void CMainDlg::OnClickedCancel() {
  if (m_tray) m_tray->Remove();
  KillTimer(m_hWnd, TIMER_FIRST_UPDATE_CHECK);
  RemoveProp(m_hWnd, L"CorvantaApp");
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager::GetInstance().KillAll();
  CRpcService::GetInstance().StopService();
  Destroy();
  ::PostQuitMessage(0);
  LogTools::LogPrintf("CMainDlg::OnClickedCancel调用结束");
}

void CMainDlg::OnQuit() {
  const std::wstring module = ClientContext::GetInstance().modulePath();
  std::error_code ec;
  for (const wchar_t* sub : {L"Data/temp", L"Data/QRCode"})
    std::filesystem::remove_all(WideToUtf8(module + sub), ec);
  LogTools::LogPrintf("CMainDlg::UnRegisterClicpBoard");
  m_clipWatch.reset();
  for (const wchar_t* name : {L"SettingServerAddressDlg", L"LoginDlgEx", L"CWelcomePageDlg", L"LoginGuideDlg"})
    CloseFormNamed(name);
  PostMessage(m_hWnd, WM_COMMAND, ID_CMD_CANCEL, 0);
}

void CMainDlg::OnShowMain() {
  CUserContext& uc = CUserContext::GetInstance();
  const bool loggedIn = !uc.getToken().empty() || uc.getUserInfo().super_type == -1;
  if (loggedIn) {
    if (ExplorerOpen(m_seams) && m_seams.restoreExplorer) m_seams.restoreExplorer();
    return;
  }
  if (CFormUI* login = CFormUI::FindFormByName(L"LoginDlgEx")) {
    std::string pending;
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
  m_clipboardWatch = false;
  m_reloginInProgress = true;
  LogTools::LogPrintf("CMainDlg::OnSwtichAccount调用");
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager& sm = ServiceManager::GetInstance();
  sm.KillAll();
  sm.SetTransferServiceReady(false);
  CRpcService::GetInstance().StopService();
  CUserContext& uc = CUserContext::GetInstance();
  const std::string userName = uc.getUserInfo().user_name;
  uc.Clear();
  ::CCrashHandler::SetReportUser("");
  m_webAutoLogin = false;
  if (!userName.empty()) SetUserToken(Utf8ToWide(userName), L"");
  // The login form finds the remembered token under the last name as well.
  const std::wstring last = GetLastUser();
  if (!last.empty()) SetUserToken(last, L"");
  SetCommonValue(L"AutoLogin", L"0");
  if (ExplorerOpen(m_seams) && m_seams.resetExplorerForAccountSwitch) m_seams.resetExplorerForAccountSwitch();
  if (HWND transfers = GetWindowRegistry().Lookup(APP_WND_TRANSFERS))
    PostMessage(transfers, WM_UM_TRANSFER_ACCOUNT_SWITCH, 0, 0);
  if (HWND messages = GetWindowRegistry().Lookup(APP_WND_MESSAGES)) PostMessage(messages, WM_UM_MSG_RESET, 0, 0);
  m_clipboardWatch = true;
  PostMessage(m_hWnd, WM_UM_LOGIN, 1, 0);
}

void CMainDlg::OnRestartApp() {
  // The new process must not find this one's single-instance lock (it would
  // take itself for a second start and leave), so the lock goes first.
  if (m_instance) {
    m_instance->StopListening();
    m_instance->Release();
  }
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 1);
  ServiceManager::GetInstance().KillAll();
  const pid_t pid = SysHelp::RunAsDesktopUser({win32::ExecutablePath()});
  LogTools::LogPrintf("CMainDlg::OnRestartApp 重新启动程序，进程号%d", static_cast<int>(pid));
  Destroy();
  ::PostQuitMessage(0);
}

// ---------------------------------------------------------------- folders, pages, forms

void CMainDlg::OnOpenDownloadDir() {
  const std::string folder = WideToUtf8(GetDownLoadPath());
  if (folder.empty()) return;
  win32::MakeDirs(folder, 0700);
  std::string error;
  if (!win32::ShellOpen(folder, &error)) LogTools::LogPrintf("打开下载目录失败:%s", error.c_str());
}

// ---------------------------------------------------------------- update check

void CMainDlg::CheckUpdate() {
  const auto& check = m_seams.checkUpdate;
  if (!check) {
    LogTools::LogPrintf("CMainDlg::CheckUpdate: no updater in this build");
    OnUpdateResult(9104, "");
    return;
  }
  check([this](int code, const std::string& package) { OnUpdateResult(code, package); });
}

void CMainDlg::OnUpdateResult(int code, const std::string& package) {
  UINT msg = WM_UM_NO_UPDATE;
  if (code == 0 && !package.empty())
    msg = WM_UM_UPDATE_AVAILABLE;
  else if (code == 9101)
    msg = WM_UM_UPDATE_URL_EMPTY;
  if (HWND hwnd = m_hWnd) PostMessage(hwnd, msg, 0, 0);
}

// ---------------------------------------------------------------- welcome, tray

void CMainDlg::CheckWelcomePage() {
  const UserInfo& info = CUserContext::GetInstance().getUserInfo();
  if (info.super_type != 1) return;
  if (!GetCommonValue(CWelcomePageDlg::CurrentWelcomeKey().c_str()).empty()) return;
  if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER)) PostMessage(explorer, WM_UM_SHOW_WELCOME, 0, 0);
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
  AsyncWebDownloadTask(text);
  GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, "");
}

bool CMainDlg::AsyncWebDownloadTask(const std::string& text) {
  LogTools::LogPrintf("开始解析");
  WebDownloadUsrInfo info;
  if (ParseWebDownloadUsrInfo(text, info) != 0) return true;
  LogTools::LogPrintf("解析完成");
  const std::string name = info.file["name"].asString();
  const uint64_t xid = info.file["xid"].asUInt64();
  if (info.type != 0 || CUserContext::GetInstance().getUserInfo().super_type != -1) {
    // Any local program can hand us such a request: the user decides
    // whether the item is downloaded.
    const bool folder = info.file["xtype"].asInt() == 1;
    const auto& confirm = m_seams.confirmWebDownload;
    const std::wstring shown = Utf8ToWide(name);
    const bool yes = confirm ? confirm(shown, folder) : Box(L"网页请求下载“" + shown + L"”，是否下载到本机？", m_hWnd, 4) == 6;
    if (!yes) {
      LogTools::LogPrintf("用户拒绝了Web下载请求:%s", name.c_str());
      return false;
    }
    LogTools::LogPrintf("开始下载Web大文件:%s,xid=%llu", name.c_str(), static_cast<unsigned long long>(xid));
    if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
      PostMessage(explorer, WM_UM_SWITCH_TRANSFER_VIEW, 1 + 256 * (info.type & 0xFF), 0);
    m_pool.AsyncRun(L"CMainDlg::AsyncWebDownloadTask::Web调用客户端下载任务",
                    [this, info] { RunWebDownloadTask(info); });
  } else {
    Box(L"抱歉，下载云盘文件需要登录哦", m_hWnd, 16);
  }
  return false;
}

void CMainDlg::RunWebDownloadTask(const WebDownloadUsrInfo& info) {
  std::string token;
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
  const Json::Value& file = info.file;
  const std::string name = file["name"].asString();
  if (!SafeItemName(name)) {
    LogTools::LogPrintf("Web下载请求的文件名不能作为本地文件名，已拒绝");
    return;
  }
  const bool folder = file["xtype"].asInt() == 1;
  Json::Value row(Json::objectValue);
  row["XID"] = Json::UInt64(file["xid"].asUInt64());
  row["NAME"] = name;
  row["PATH"] = WideToUtf8(ClientContext::GetInstance().download_dir());
  row["P_XID"] = Json::UInt64(file["parent_xid"].asUInt64());
  row["SPACE_TYPE"] = file["is_share"].asInt() != 0 ? 1 : 0;
  row["STATUS"] = 0;
  if (!folder) {
    row["VERSION"] = Json::UInt64(file["file_version"].asUInt64());
    row["FILE_SIZE"] = Json::UInt64(file["xsize"].asUInt64());
  }
  Json::Value rows(Json::arrayValue);
  rows.append(row);
  RPC_COMMON_CALL call;
  call.func = folder ? "downloadFolders" : "downloadFiles";
  call.m_InputData = rows;
  std::string answer;
  GetTransferCaller().remote_invoke(call.ToJsonString(), answer, 60);
  LogTools::LogPrintf("Web下载请求已交给传输服务:%s", answer.c_str());
}

void CMainDlg::OnDrawClipboard() {
  LogTools::LogPrintf("CMainDlg::OnDrawClipboard开始");
  if (m_clipboardWatch.load() && m_clipWatch) {
    const std::wstring text = Utf8ToWide(m_clipWatch->Text());
    const auto& seams = m_seams;
    if (!text.empty() && seams.explorerOpen && seams.explorerOpen() && seams.clipboardText) seams.clipboardText(text);
  }
  LogTools::LogPrintf("CMainDlg::OnDrawClipboard 结束");
}
