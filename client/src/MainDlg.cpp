/*
 * Turns window messages, timers and commands into the steps of a login session. Create makes the
 * window and OnInitDialog posts the first WM_UM_LOGIN; OnLogin then gets a session through
 * LoginPro, fetches the transfer key where one is needed, starts the services and shows the
 * explorer. A service that announces itself comes back through HandleMessage to
 * OnServiceInitialized, and the transfer service's announcement also arms the timer for a waiting
 * web request. That request lies in the container under GC_ID_WEB_START_TEXT: OnDownloadWebFile
 * stores it, LoginPro reads it and DropWebStart empties it. Other threads reach this code by
 * posting or sending to the window, which keeps the session steps on the window thread.
 */
#include "MainDlg.h"

#include <json/json.h>

#include <vector>

#include "AppGlobals.h"
#include "AppSettings.h"
#include "CrashHandler.h"
#include "ErrorText.h"
#include "ExportLogTask.h"
#include "FormText.h"
#include "FormUI.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "LoginDlgEx.h"
#include "MessageBox.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "RpcService.h"
#include "ServiceCalls.h"
#include "ServiceManager.h"
#include "ServicePortMgr.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "SystemContext.h"
#include "TrayIcon.h"
#include "clipwatch/ClipboardWatch.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/ServerApi.h"
#include "kernel/MessagePayload.h"
#include "operations/ServerInfoFetch.h"
#include "session/AccountInfo.h"
#include "session/TransferKeyFetch.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"
#include "win32/JsonText.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

namespace {

// A later start's request as WM_COPYDATA carries it: the record and the text
// it points into, owned together.
struct CopyDataRecord {
  std::wstring text;
  // lpData points into `text`, so a filled record must stay where it is. It travels by unique_ptr,
  // which hands over the owner without moving the string.
  COPYDATASTRUCT cds{};
};

// A web-started session counts as logged in through its super_type of -1, even when the token is
// empty.
bool IsLoggedIn() {
  CUserContext& uc = CUserContext::GetInstance();
  return !uc.getToken().empty() || uc.getUserInfo().super_type == -1;
}

using form_text::Str;

// The program's message box, its text also in the log (a box shown without
// a screen is seen nowhere else).
int Box(const std::wstring& text, HWND owner, int type) {
  LogTools::WriteLogW(L"提示框：" + text, LogTools::LOG_WARN, COMMON_LOG);
  return ShowMessageBox(text, owner, Str(L"STR_APPNAME"), type);
}

// The account was made from a web start without the login form.
bool SessionWithoutLoginForm() { return CUserContext::GetInstance().getUserInfo().super_type == -1; }

// `index` is used directly as the row of kServiceTable, so callers pass one of the SERVICE_
// constants.
int ReadServicePort(int index) {
  const ServiceEntry& s = kServiceTable[index];
  return ServicePortMgr::ReadPort(s.portSection, s.defaultPort);
}

// Builds the JSON text that the service queue takes: the function's name together with its input
// data.
std::string Envelope(const char* func, const Json::Value& data) {
  RPC_COMMON_CALL call;
  call.func = func;
  call.m_InputData = data;
  return call.ToJsonString();
}

}  // namespace

CMainDlg::CMainDlg(win32::SingleInstance* instance, CMainDlgSeams seams)
    : m_instance(instance), m_seams(std::move(seams)) {}

// The window's user data points at this object and the window is not destroyed here, so Destroy
// has to run first. The pool is told to exit before the tray icon and the clipboard watch are
// released.
CMainDlg::~CMainDlg() {
  m_pool.ExitAll();
  m_tray.reset();
  m_clipWatch.reset();
}

LRESULT CMainDlg::CALLBACK_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMainDlg*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Messages that arrive before the object pointer is in place get the default handling.
  if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

bool CMainDlg::Create() {
  // Hidden and never shown: no WS_VISIBLE.
  m_hWnd = CreateWindowWithProc(&CMainDlg::CALLBACK_WndProc, reinterpret_cast<LONG_PTR>(this), L"对话框", 0, 0, 0, 0,
                                320, 200, nullptr, nullptr);
  if (!m_hWnd) return false;
  // Sent by hand once m_hWnd is set, because OnInitDialog passes m_hWnd to the tray icon, the
  // registry and the timer. The send returns after OnInitDialog is done, so a successful Create
  // leaves a registered window behind.
  SendMessage(m_hWnd, WM_INITDIALOG, 0, 0);
  return true;
}

void CMainDlg::Destroy() {
  if (!m_hWnd) return;
  // Comes first so that no new hand-over reaches a window that is being taken apart. The channel's
  // thread is joined here and may be inside OnHandOver, so this can wait for as long as that
  // send's time-out of 3 seconds.
  if (m_instance) m_instance->StopListening();
  RemoveProp(m_hWnd, L"CorvantaApp");
  GetWindowRegistry().Unregister(APP_WND_MAIN_DLG, m_hWnd);
  // Nothing may point at the window once it is gone: no tray icon left on
  // the desktop, no clipboard notices posted to it.
  m_clipWatch.reset();
  // Only the icon goes; the object stays until the destructor, so messages handled during
  // DestroyWindow still find a valid m_tray.
  if (m_tray) m_tray->Remove();
  DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

bool CMainDlg::PostTask(const CTaskPtr& task) { return m_pool.AddTask(task); }

BOOL CMainDlg::OnInitDialog() {
  m_tray = std::make_unique<CTrayIcon>(m_hWnd);
  // The desktop's clipboard: changes arrive as WM_DRAWCLIPBOARD on this
  // window. Without an X display there is nothing to watch.
  m_clipWatch = clipwatch::ClipboardWatch::Start(m_hWnd, WM_DRAWCLIPBOARD);
  LogTools::LogPrintf("CMainDlg::RegisterClicpBoard%s", m_clipWatch ? "" : ": 没有X显示，不监视剪贴板");
  GetWindowRegistry().Register(APP_WND_MAIN_DLG, m_hWnd);
  SysHelp::AllowWindowMessages(WM_COMMAND);
  SysHelp::AllowWindowMessages(WM_COPYDATA);
  // Posted rather than sent, so the login with its modal form starts from the message loop, after
  // the folders below are made and the channel has been asked to listen.
  PostMessage(m_hWnd, WM_UM_LOGIN, 0, 0);
  // Fires once, 30 seconds from now, as the WM_TIMER handler kills it. A manual update check uses
  // the same timer id and so replaces a wait still running.
  SetTimer(m_hWnd, TIMER_FIRST_UPDATE_CHECK, 30000, nullptr);
  const std::string module = WideToUtf8(ClientContext::GetInstance().modulePath());
  // Each name is appended without a separator, so modulePath has to end in one. Mode 0700 gives
  // access to the owning user alone.
  for (const char* sub : {"Data/thumbnail_img", "Data/download", "Data/temp", "Data/QRCode", "Data/cache"})
    win32::MakeDirs(module + sub, 0700);
  SetProp(m_hWnd, L"CorvantaApp", reinterpret_cast<HANDLE>(1));
  // Later starts of the program reach this window through the channel.
  if (m_instance && !m_instance->Listen([this](const std::string& m) { OnHandOver(m); }))
    LOG_ERROR_LINE("the single-instance channel cannot listen; later starts cannot hand over");
  return TRUE;
}

// Knows two messages: the exact word "activate", and "web_large:" followed by the request as UTF-8
// JSON, where the text after the 10 characters of the prefix is passed on. Anything else is
// ignored. As this is not the window thread, the work is handed to the window instead of being
// done here.
void CMainDlg::OnHandOver(const std::string& message) {
  HWND hwnd = m_hWnd;
  if (!hwnd) return;
  const std::string prefix = kHandOverWebPrefix;
  if (message.compare(0, prefix.size(), prefix) == 0) {
    // Delivered the way a window of another process would get it, as a
    // sent WM_COPYDATA; the record is the message's payload, so it lives as
    // long as the window procedure needs it even past the send's time-out.
    auto record = std::make_unique<CopyDataRecord>();
    record->text = Utf8ToWide(message.substr(prefix.size()));
    // cbData counts bytes and includes the closing zero: a text of 3 characters with a 4-byte
    // wchar_t gives (3 + 1) * 4 = 16. The 0 in front is the data tag that HandleMessage checks
    // for.
    record->cds = {0, static_cast<DWORD>((record->text.size() + 1) * sizeof(wchar_t)), record->text.data()};
    ULONG_PTR result = 0;
    // Short: a window thread that is closing the channel (and so joins this
    // thread) does not answer; the request is then dropped with the window.
    SendPayloadTimeout(hwnd, WM_COPYDATA, 0, std::move(record), 3000, &result);
  } else if (message == kHandOverActivate) {
    LogTools::LogPrintf("收到激活请求，显示主界面");
    PostMessage(hwnd, WM_COMMAND, ID_CMD_SHOW_MAIN, 0);
  }
}

LRESULT CMainDlg::OnDownloadWebFile(const COPYDATASTRUCT* data) {
  // The flag belongs to an earlier request. LoginPro sets it again if this one leads to a login
  // with the web token.
  m_webAutoLogin = false;
  if (!data || !data->lpData || data->cbData < sizeof(wchar_t)) return 0;
  const auto* chars = static_cast<const wchar_t*>(data->lpData);
  // Copied by length, since the data need not end in a zero. The division drops an incomplete last
  // character, and the loop below removes closing zeros: 16 bytes with a 4-byte wchar_t give 4
  // characters, then 3 once the zero is gone.
  std::wstring text(chars, data->cbData / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  LogTools::WriteLogW(L"接收到Web文件下载请求：" + text, LogTools::LOG_WARN, COMMON_LOG);
  // Any local program of the user can start us with a request: one that is
  // not a request object is dropped here.
  Json::Value request;
  // The test for an object comes before the lookup of "file", because JsonCpp fails when a member
  // is looked up in an array or a plain value. A missing "file" reads as null and is refused here
  // as well.
  if (!jsontext::ParseStrict(WideToUtf8(text), request) || !request.isObject() || !request["file"].isObject()) {
    LogTools::LogPrintf("Web文件下载请求无法解析，已忽略");
    return 0;
  }
  const std::string utf8 = WideToUtf8(text);
  if (CFormUI::FindFormByName(L"LoginDlgEx")) {
    LogTools::LogPrintf("重启登录界面，使用Web文件下载参数自动登录");
    // There is one place for a waiting request, so a newer one takes the place of an older one.
    // LoginPro picks it up the next time it runs.
    GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, utf8);
    PostMessage(m_hWnd, WM_COMMAND, ID_CMD_SHOW_MAIN, 0);
    return 0;
  }
  const CMainDlgSeams& seams = m_seams;
  // Where no explorer seam is given, a session that is logged in stands for an open explorer.
  const bool explorerOpen = seams.explorerOpen ? seams.explorerOpen() : IsLoggedIn();
  if (explorerOpen) {
    LogTools::LogPrintf("客户端已经登录，附加下载任务");
    return AsyncWebDownloadTask(utf8) ? 1 : 0;
  }
  // The request waits until a user is logged in and the transfer service is
  // ready; the download step asks the user first.
  LogTools::LogPrintf("打开登录界面，使用Web文件下载参数自动登录");
  GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, utf8);
  PostMessage(m_hWnd, WM_COMMAND, ID_CMD_SHOW_MAIN, 0);
  return 0;
}

// ---------------------------------------------------------------- login

LRESULT CMainDlg::OnLogin(WPARAM wParam) {
  // Clears the flag on every way out of OnLogin, early returns included. While it is set,
  // token-expiry notices and the switch-account command are ignored, so a flag left behind would
  // block both.
  struct ClearRelogin {
    std::atomic<bool>& flag;
    ~ClearRelogin() { flag = false; }
  } clearRelogin{m_reloginInProgress};

  // The form's modal loop goes on handling messages, so a second WM_UM_LOGIN can arrive while it
  // is open. It raises the form instead of making another.
  if (CFormUI* open = CFormUI::FindFormByName(L"LoginDlgEx")) {
    open->BringToFront();
    return 1;
  }
  if (LoginPro(wParam) != 0) return 1;

  CUserContext& uc = CUserContext::GetInstance();
  // With type 1 the login is not complete without the transfer key, so it is fetched before any
  // service is started.
  if (GLobalData::GetInstance().GetCrytoType() == 1) {
    LogTools::LogPrintf("Encrypt used ,begin get hex encrypt key");
    const UserInfo& info = uc.getUserInfo();
    TransferKeyFetch fetch(info.xid, static_cast<uint64_t>(info.domain_id));
    const ErrorNo err = fetch.FetAndSaveKey(uc.getToken());
    if (err != Err_None) {
      Box(FormatStringW(Str(L"STR_GET_ENCRY_FAIL").c_str(), ErrorCodeToText(err).c_str()), m_hWnd, 0);
      // A web session has no form to go back to, so the program ends; otherwise the login starts
      // again. Both are posted, so this run of OnLogin finishes before the next step begins.
      if (SessionWithoutLoginForm())
        PostMessage(m_hWnd, WM_COMMAND, ID_CMD_QUIT, 0);
      else
        PostMessage(m_hWnd, WM_UM_LOGIN, 0, 0);
      return 1;
    }
  }
  // A session made without the login form gets no refresh callbacks. The callbacks hold `this`, so
  // the dialog must live for as long as the session may call them.
  if (!SessionWithoutLoginForm()) {
    uc.SetProHandleTokenWillExpires([this] { PostTokenWillExpire(); });
    uc.SetTokenTokenExpireCallBack([this] { PostTokenWillExpire(); });
  }
  GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 0);

  // The services read the program's port when they announce themselves, so
  // it is published before they start.
  CRpcService& rpcService = CRpcService::GetInstance();
  rpcService.StartService(
      ServicePortMgr::ReadPort(ServicePortMgr::kCorvantaAppSection, ServicePortMgr::kCorvantaAppPort));
  // Blocks the window thread for up to 10 seconds. A time-out does not end the login; it leaves a
  // line in the log and the sequence goes on.
  if (!rpcService.WaitUntilServing(std::chrono::seconds(10)))
    LOG_ERROR_LINE("the program's RPC server does not serve; the services cannot announce themselves");

  ServiceManager& sm = ServiceManager::GetInstance();
  sm.StartAll();
  sm.StartMonitor();

  InitRpcLibrary();
  // Connects with the ports on record now. When the daemon, transfer, online-edit or message
  // service announces itself, OnServiceInitialized reads its port again and reconnects; the
  // database client is connected only here.
  for (int index : {SERVICE_DAEMON, SERVICE_TRANSFER, SERVICE_ONLINE_EDIT, SERVICE_MESSAGE, SERVICE_DATABASE})
    ServiceCaller(index)->connect(ReadServicePort(index));

  // The daemon and the message service get the session at once. OnServiceInitialized hands it over
  // again, to these and to the others, as each announces itself.
  sm.InitClientContext(SERVICE_DAEMON);
  sm.InitUserInfo(SERVICE_DAEMON);
  sm.InitClientContext(SERVICE_MESSAGE);
  sm.InitUserInfo(SERVICE_MESSAGE);

  SaveUserTokens();

  const CMainDlgSeams& seams = m_seams;
  // Read before showExplorer runs, so it tells a repeated login, where the explorer and perhaps
  // the message window are already up, from a first one.
  const bool explorerOpen = seams.explorerOpen && seams.explorerOpen();
  if (explorerOpen) {
    if (HWND msgView = GetWindowRegistry().Lookup(APP_WND_MESSAGES)) PostMessage(msgView, WM_UM_RELOGIN_MSG_VIEW, 0, 0);
  } else {
    SetForegroundWindow(m_hWnd);
  }
  if (seams.showExplorer)
    seams.showExplorer(explorerOpen);
  else
    LogTools::LogPrintf("CMainDlg::OnLogin: no explorer window in this build");

  // After a login with the web token the welcome page waits for WM_UM_WELCOME_CHECK, which acts
  // only while this flag is set. The page is thus checked in one of the two places.
  if (!m_webAutoLogin.load()) {
    CheckWelcomePage();
  }
  if (m_adminLogin) CheckAccountCertification();
  LogTools::LogPrintf("登录成功");
  ::CCrashHandler::SetReportUser(uc.getUsrName());  // a crash report names the user from now on
  PostMessage(m_hWnd, WM_UM_LOGIN_DONE, 0, 0);
  m_clipboardWatch = true;
  return 0;
}

// Takes one of three ways. Without a stored request the form opens, with automatic login allowed
// unless wParam is 1. A request of type 0 opens the form with the web token. Any other type makes
// a session through MakeWebSession and shows no form.
LRESULT CMainDlg::LoginPro(WPARAM wParam) {
  m_adminLogin = false;
  std::string webText;
  GetGcContainer()->GetString(GC_ID_WEB_START_TEXT, webText);
  // On the heap because the form outlives its modal loop. The ways out that never show it have to
  // delete it themselves.
  auto* dlg = new CLoginDlgEx();
  uint64_t webUser = 0;
  if (!webText.empty()) {
    WebDownloadUsrInfo info;
    if (ParseWebDownloadUsrInfo(webText, info) != 0) {
      LogTools::LogPrintf("异常，web参数解析失败");
      delete dlg;
      return 1;
    }
    CUserContext& uc = CUserContext::GetInstance();
    uc.updateUserInfo([&](UserInfo& user) { user.xid = info.user_xid; });
    uc.setToken(info.token);
    if (info.user_xid == 0) {
      LogTools::LogPrintf("异常，web参数解析账号xid为0");
      delete dlg;
      return 1;
    }
    if (info.type != 0) {
      delete dlg;
      const LRESULT made = MakeWebSession(info);
      if (made != 0) DropWebStart();
      return made;
    }
    m_webAutoLogin = true;
    webUser = info.user_xid;
    LogTools::LogPrintf("从Web端自动登录");
    dlg->SetWebStart(L"", info.token, info.agent);
  } else {
    dlg->SetAutoLoginAllowed(wParam != 1);
  }
  const int result = dlg->DoModal(nullptr, L"");
  // A form that never got a window has no window end to free it, so it is deleted here. In the
  // other cases it frees itself and must not be deleted.
  if (result == -1 && dlg->GetHWND() == nullptr) delete dlg;
  if (result != 1) return 1;
  // (the form lives until its window goes, after its loop has ended)
  m_adminLogin = dlg->Mode() != 0;
  if (webUser != 0 && CUserContext::GetInstance().getUserInfo().xid != webUser) {
    // Another account than the request names is logged in (by the web token
    // or by hand while the request waited): its session is not kept and
    // nothing of the request is done; the user may log in again.
    LogTools::LogPrintf("Web令牌登录的账号与Web参数中的账号不一致，不建立会话");
    DropWebStart();
    PostMessage(m_hWnd, WM_UM_LOGIN, 1, 0);  // the ordinary login form, without automatic login
    return 1;
  }
  return 0;
}

// The stored request has to go along with the session: LoginPro looks for it first and would
// repeat the same failed start at the next login.
void CMainDlg::DropWebStart() {
  CUserContext& uc = CUserContext::GetInstance();
  uc.Clear();
  uc.setUserInfo(UserInfo());
  GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, "");
  m_webAutoLogin = false;
}

LRESULT CMainDlg::MakeWebSession(const WebDownloadUsrInfo& info) {
  LogTools::LogPrintf("设置虚拟登录");
  // Fills in the server's hosts before the file service is asked about the token.
  const int fetched = FetchServerInfo();
  if (fetched != 0) {
    Box(L"初始化服务地址失败:" + ErrorCodeToText(fetched), m_hWnd, 0);
    return 1;
  }
  CUserContext& uc = CUserContext::GetInstance();
  // Removes the xid and token that LoginPro copied from the request. They are set again below,
  // after the check has passed.
  uc.Clear();
  // Any local program can start us with such a request: the token is taken
  // only when the file service confirms that it belongs to the named user.
  UserInfo checked;
  const ErrorNo err = UserInfoFetch().GetUserInfo(checked, info.token, "");
  // The xid decides: if the request names 42, an answer with xid 42 passes, while 0 or 7 is
  // refused.
  if ((err != Err_None && checked.xid == 0) || checked.xid != info.user_xid) {
    LogTools::LogPrintf("Web参数中的token无法通过服务器校验，不建立会话");
    // Err_ParamError is used when the fetch itself succeeded but named another account, so the box
    // does not show the text for success.
    Box(L"初始化服务地址失败:" + ErrorCodeToText(err != Err_None ? err : Err_ParamError), m_hWnd, 0);
    return 1;
  }
  UserInfo account = checked;
  // Keeps the low 32 bits of the xid: 0x100000005 becomes 5. The full value stays in account.xid.
  account.user_id = static_cast<int32_t>(info.user_xid & 0xFFFFFFFFu);
  account.domain_id = static_cast<int32_t>(info.domain_id);
  account.xid = info.user_xid;
  // The mark of a session made without the login form. IsLoggedIn and SessionWithoutLoginForm test
  // for it, and OnLogin sets no refresh callbacks because of it.
  account.super_type = -1;
  uc.setUserInfo(account);
  uc.setToken(info.token);
  return 0;
}

// Missing members read as null and become an empty string or 0, so a request without "type" goes
// to the login form and one without "user_xid" is refused later by LoginPro. A value that cannot
// be converted makes JsonCpp throw, which gives 1; `info` may then be partly filled.
int CMainDlg::ParseWebDownloadUsrInfo(const std::string& text, WebDownloadUsrInfo& info) {
  Json::Value root;
  if (!jsontext::ParseLenient(text, root) || !root.isObject()) {
    LogTools::LogPrintf("解析Web下载Json数据失败:%s", text.c_str());
    return 1;
  }
  try {
    info.token = root["token"].asString();
    info.agent = root["agent"].asString();
    info.type = root["type"].asInt();
    info.file = root["file"];
    // Thrown to share the failure path below. A null "file" is let through, and the two lookups
    // that follow then give 0.
    if (!info.file.isNull() && !info.file.isObject()) throw Json::LogicError("file");
    info.user_xid = info.file["user_xid"].asUInt64();
    info.domain_id = info.file["domain_id"].asInt();
  } catch (const std::exception&) {
    LogTools::LogPrintf("解析Web下载Json参数异常:%s", text.c_str());
    return 1;
  }
  return 0;
}

int CMainDlg::FetchServerInfo() {
  std::string address = WideToUtf8(GetCommonValue(L"ServerApiAddress"));
  GLobalData& g = GLobalData::GetInstance();
  // With both hosts known there is nothing to fetch, so repeated calls cost nothing and leave the
  // saved system context as it is.
  if (!g.GetUploadHost().empty() && !g.GetDownloadHost().empty()) return 0;
  CServerInfoFetch fetch;
  // MakeWebSession shows this 5 through ErrorCodeToText, so it is an error code and not just a
  // sign of failure.
  if (!fetch.Fetch(address)) return 5;
  g.InitGlobalData(g.IsUseHttps(), address, fetch.GetUploadBlockHost(), fetch.GetDownloadBlockHost());
  g.SetCrytoType(fetch.GetCryToType());
  g.SetPushServAddr(fetch.GetPushServAddr());
  // Stores the address in the form GLobalData holds it after InitGlobalData, for the next read of
  // this setting.
  SetCommonValue(L"ServerApiAddress", Utf8ToWide(g.GetApiHost()));

  SystemContext ctx;
  ctx.push_strategy = g.GetPushStrategy();
  ctx.topic_prefix = g.GetPushTopicPrefix();
  ctx.device_id = ClientContext::GetInstance().deviceId();
  char url[1024] = {0};
  server_api::make_url(url, sizeof url, address.c_str(), server_api::message_pop_list_api, g.IsUseHttps());
  ctx.message_url = url;
  // When MakeWebSession is the caller, this is the xid LoginPro took from the request, as the
  // session is cleared only after this function returns.
  ctx.user_id = CUserContext::GetInstance().getUserInfo().xid;
  std::string error;
  SaveSystemContext(ctx, error);
  return 0;
}

void CMainDlg::SaveUserTokens() {
  // Kept for the next automatic login: Base64 of the token, stored
  // encrypted by the settings layer.
  CUserContext& uc = CUserContext::GetInstance();
  const std::wstring token = Utf8ToWide(Base64Encode(uc.getToken()));
  const uint64_t expires = uc.GetTokenexpires();
  // The same token is kept under the user name, the e-mail address and the phone number, so it can
  // be found by whichever of them is typed. Those the account lacks are skipped.
  for (const std::string& name : {uc.getUserInfo().user_name, uc.getUserInfo().email, uc.getUserInfo().phone}) {
    if (name.empty()) continue;
    SetUserToken(Utf8ToWide(name), token);
    // An expiry time of 0 is not written.
    if (expires != 0) SetUserTokenExpireTime(Utf8ToWide(name), std::to_wstring(expires));
  }
  // The login form finds the remembered token under the name typed last.
  const std::wstring last = GetLastUser();
  if (!last.empty()) {
    SetUserToken(last, token);
    if (expires != 0) SetUserTokenExpireTime(last, std::to_wstring(expires));
  }
}

// ---------------------------------------------------------------- session

void CMainDlg::PostTokenWillExpire() {
  if (HWND hwnd = m_hWnd) PostMessage(hwnd, WM_UM_TOKEN_WILL_EXPIRE, 0, 0);
}

void CMainDlg::OnTokenWillWillExpires() {
  LogTools::LogPrintf("CMainDlg::OnTokenWillWillExpires开始调用，刷token");
  if (CUserContext::GetInstance().RefresToken("") != Err_None) {
    LogTools::LogPrintf("刷新Token失败");
    // Without a new token the session cannot go on, so the user is led to the account switch and
    // the services are told nothing.
    PostMessage(m_hWnd, WM_COMMAND, ID_CMD_SWITCH_ACCOUNT, 0);
    return;
  }
  LogTools::LogPrintf("刷新Token成功,开始更新后台进程账户信息");
  ServiceManager& sm = ServiceManager::GetInstance();
  for (int index : {SERVICE_DAEMON, SERVICE_TRANSFER, SERVICE_ONLINE_EDIT, SERVICE_MESSAGE}) sm.InitUserInfo(index);
}

// The client is connected to the port on record before user information and client context are
// handed over. An index without a case of its own skips the connecting but still gets both.
void CMainDlg::OnServiceInitialized(int index) {
  ServiceManager& sm = ServiceManager::GetInstance();
  switch (index) {
    case SERVICE_DAEMON:
    case SERVICE_MESSAGE:
    case SERVICE_ONLINE_EDIT:
      ServiceCaller(index)->connect(ReadServicePort(index));
      break;
    case SERVICE_TRANSFER:
      ServiceCallerOf(ClientService::Transfer).connect(ReadServicePort(index));
      sm.SetTransferServiceReady(true);
      SetTransferThreadCount();
      if (HWND transfers = GetWindowRegistry().Lookup(APP_WND_TRANSFERS))
        PostMessage(transfers, WM_UM_TRANSFER_SERVICE_READY, 0, 0);
      // Goes off once, from the message loop, so the hand-over of the session below comes before
      // DownloadWebTask looks for a waiting request.
      SetTimer(m_hWnd, TIMER_WEB_DOWNLOAD, 300, nullptr);
      break;
    default:
      break;
  }
  sm.InitUserInfo(index);
  sm.InitClientContext(index);
  if (index == SERVICE_DAEMON) {
    // From now on the notices can be had through the daemon: the message
    // centre loads them (it skips a load asked for before this).
    sm.SetDaemonHoldsSession(true);
    if (HWND messages = GetWindowRegistry().Lookup(APP_WND_MESSAGES))
      PostMessage(messages, WM_UM_RELOGIN_MSG_VIEW, 0, 0);
    if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER)) PostMessage(explorer, WM_UM_DAEMON_READY, 0, 0);
  }
  if (index == SERVICE_TRANSFER && GetWindowRegistry().Lookup(APP_WND_TRANSFERS) == nullptr) {
    // Without a transfer window to do it, the work starts here, now that the
    // service holds the session (the service starts it only once).
    sm.SetTransferStartedWithoutWindow(sm.TransferServiceGeneration());
    DefaultServiceCalls().Queue(ClientService::Transfer, Envelope("startCairnTransferService", Json::Value()), nullptr);
  }
}

void CMainDlg::SetTransferThreadCount() {
  // Only empty settings are filled in; a count already stored is kept.
  for (const wchar_t* key : {L"Thread_Upload", L"Thread_Download", L"Thread_Block_Upload", L"Thread_Block_Download"})
    if (GetCommonValue(key).empty()) SetCommonValue(key, L"2");
  Json::Value data(Json::objectValue);
  data["upload"] = 2;
  data["download"] = 2;
  // Text that does not start with a number is sent as 0: "8" gives 8, "abc" gives 0.
  data["upload_block_thread"] =
      static_cast<int>(std::wcstol(GetCommonValue(L"Thread_Block_Upload").c_str(), nullptr, 10));
  data["download_block_thread"] =
      static_cast<int>(std::wcstol(GetCommonValue(L"Thread_Block_Download").c_str(), nullptr, 10));
  DefaultServiceCalls().Queue(ClientService::Transfer, Envelope("set_tf_thread_count", data), nullptr);
}

void CMainDlg::OnServiceUnrecoverable(int index) {
  Box(FormatStringW(L"%s发生严重错误，无法恢复，请重新登录后再重试！", ServiceManager::DisplayName(index).c_str()),
      m_hWnd, 16);
}

// Owns the payload and frees it on return. Data that is missing, is no object or has no text under
// "msg" still brings up a box, with an empty text.
void CMainDlg::OnShowMsgBox(std::unique_ptr<Json::Value> owned) {
  std::string text;
  if (owned && owned->isObject() && (*owned)["msg"].isString()) text = (*owned)["msg"].asString();
  Box(Utf8ToWide(text), m_hWnd, 16);
}

// ---------------------------------------------------------------- messages

LRESULT CMainDlg::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COPYDATA: {
      // Takes over the record that OnHandOver sent, so lParam must be such a payload and not a
      // bare COPYDATASTRUCT. It is freed when this case ends, after the request has been handled.
      const std::unique_ptr<CopyDataRecord> record = TakePayload<CopyDataRecord>(lParam);
      if (record && record->cds.dwData == 0) return OnDownloadWebFile(&record->cds);
      return 0;
    }
    case WM_UM_LOGIN:
      return OnLogin(wParam);
    case WM_UM_RELOGIN:
      // Posted with wParam 0, so automatic login is allowed in this new run.
      PostMessage(m_hWnd, WM_UM_LOGIN, 0, 0);
      return 0;
    case WM_UM_SERVICE_INITIALIZED:
      OnServiceInitialized(static_cast<int>(wParam));
      return 0;
    case WM_UM_SERVICE_UNRECOVERABLE:
      OnServiceUnrecoverable(static_cast<int>(wParam));
      return 0;
    case WM_UM_SHOW_MSG_BOX:
      OnShowMsgBox(TakePayload<Json::Value>(lParam));
      return 0;
    case WM_UM_TOKEN_WILL_EXPIRE:
      // A notice that comes during a new login concerns the session being replaced, so it is
      // dropped.
      if (!m_reloginInProgress.load()) OnTokenWillWillExpires();
      return 0;
    case WM_TIMER:
      if (wParam == TIMER_WEB_DOWNLOAD) {
        // Win32 timers repeat until they are killed, so each of the two is killed before its work
        // starts and runs once.
        KillTimer(m_hWnd, TIMER_WEB_DOWNLOAD);
        DownloadWebTask();
      } else if (wParam == TIMER_FIRST_UPDATE_CHECK) {
        KillTimer(m_hWnd, TIMER_FIRST_UPDATE_CHECK);
        CheckUpdate();
      }
      return 0;
    case WM_UM_RESTART_APP:
      OnRestartApp();
      return 0;
    case WM_UM_UPDATE_AVAILABLE:
      if (m_seams.updateAvailable) m_seams.updateAvailable();
      return 0;
    case WM_UM_NO_UPDATE:
    case WM_UM_UPDATE_URL_EMPTY:
      // The exchange reads and clears the flag in one step. A check the user asked for gets one
      // answer, while the automatic one after the start stays silent.
      if (!m_manualUpdateCheck.exchange(false)) return 0;
      if (msg == WM_UM_NO_UPDATE) {
        // Good news: an OK box without the warning icon.
        const std::wstring text = Str(L"STR_DNOT_NEED_UPDATE_MSG");
        LogTools::WriteLogW(L"提示框：" + text, LogTools::LOG_WARN, COMMON_LOG);
        ShowMessageBoxEx(text, m_hWnd, Str(L"STR_APPNAME"), L"", L"", 0, 1);
      } else {
        Box(Str(L"STR_UPDATE_FAILED_SERVER_RUL_EMPTY"), m_hWnd, 0);
      }
      return 0;
    case WM_UM_WELCOME_CHECK:
      // An ordinary login has already made this check in OnLogin.
      if (m_webAutoLogin.load()) CheckWelcomePage();
      return 0;
    case WM_UM_CLIPBOARD_WATCH_ON:
      m_clipboardWatch = true;
      return 0;
    case WM_UM_CLIPBOARD_WATCH_OFF:
      m_clipboardWatch = false;
      return 0;
    case WM_DRAWCLIPBOARD:
      OnDrawClipboard();
      return 0;
    case WM_COMMAND:
      if (OnCommand(wParam)) return 0;
      break;
    case WM_SHOWWINDOW:
    case WM_UM_LOGIN_DONE:
      return 0;
    case WM_UM_TRAY_ICON_SHOWN:
      return m_tray != nullptr && m_tray->Shown() ? 1 : 0;
    case WM_UM_TRAY_ICON_GONE:
      // A hidden explorer could only come back from the icon.
      if (!(m_tray != nullptr && m_tray->Shown()) && m_seams.keepExplorerReachable) m_seams.keepExplorerReachable();
      return 0;
    default:
      // The tray message is known only at run time, so it cannot be a case label. Its lParam
      // carries the mouse message.
      if (msg == AppRegistered().trayMessage) {
        OnTrayMessage(static_cast<UINT>(lParam));
        return 0;
      }
      break;
  }
  return DefWindowProc(m_hWnd, msg, wParam, lParam);
}

bool CMainDlg::OnCommand(WPARAM wParam) {
  const UINT id = LOWORD(wParam);
  // For these two ids the high word must be 0. Win32 puts a notification code there, or 1 for an
  // accelerator key, and such messages go on to DefWindowProc.
  if ((id == ID_CMD_OK || id == ID_CMD_CANCEL) && HIWORD(wParam) != 0) return false;
  const CMainDlgSeams& seams = m_seams;
  switch (id) {
    case ID_CMD_OK:
      ::PostQuitMessage(0);
      LogTools::LogPrintf("CMainDlg::OnClickedOK调用结束");
      return true;
    case ID_CMD_CANCEL:
      OnClickedCancel();
      return true;
    case ID_CMD_SERVER_ADDRESS: {
      // Without a form the result is 2, which counts as cancelled: only 1 leads on to the login,
      // and everything else ends the program.
      const int result = seams.serverAddressForm ? seams.serverAddressForm(GetActiveWindow()) : 2;
      if (result == 1) {
        PostMessage(m_hWnd, WM_UM_LOGIN, 0, 0);
      } else {
        LogTools::LogPrintf("配置服务地址时取消，程序退出");
        PostMessage(m_hWnd, WM_COMMAND, ID_CMD_QUIT, 0);
      }
      return true;
    }
    case ID_CMD_QUIT:
      OnQuit();
      return true;
    case ID_CMD_SHOW_MAIN:
      OnShowMain();
      return true;
    case ID_CMD_OPEN_ACCOUNT_PAGE:
    case ID_CMD_OPEN_FEEDBACK_PAGE:
    case ID_CMD_OPEN_ARCHIVE_PAGE: {
      const int page = id == ID_CMD_OPEN_ACCOUNT_PAGE ? 0 : id == ID_CMD_OPEN_FEEDBACK_PAGE ? 1 : 2;
      // The task carries its own copy of the seam and the page number, so it does not touch the
      // dialog from the pool's thread.
      if (seams.openWebPage)
        m_pool.AsyncRun(L"COpenWebPageTask", [open = seams.openWebPage, page] { open(page); });
      else
        LogTools::LogPrintf("CMainDlg: no web pages in this build (page %d)", page);
      return true;
    }
    case ID_CMD_ABOUT:
      // An open form is found by its name and raised, so the command does not open a second one.
      if (CFormUI* f = CFormUI::FindFormByName(L"AboutDlg")) {
        f->BringToFront();
      } else if (seams.aboutForm) {
        SetForegroundWindow(m_hWnd);
        seams.aboutForm(m_hWnd);
      }
      return true;
    case ID_CMD_SETTINGS:
      if (CFormUI* f = CFormUI::FindFormByName(L"SettingDlg"))
        f->BringToFront();
      else if (seams.settingsForm)
        seams.settingsForm(GetActiveWindow());
      return true;
    case ID_CMD_CHECK_UPDATE:
      // Set before the timer so that the answer is shown to the user. The timer id is that of the
      // first automatic check: if that one is still waiting, its 30 seconds become 1 second and
      // one check serves both.
      m_manualUpdateCheck = true;
      SetTimer(m_hWnd, TIMER_FIRST_UPDATE_CHECK, 1000, nullptr);
      return true;
    case ID_CMD_OPEN_DOWNLOAD_DIR:
      OnOpenDownloadDir();
      return true;
    case ID_CMD_EXPORT_LOGS:
      m_pool.AddTask(std::make_shared<CExportLogTask>());
      return true;
    case ID_CMD_SWITCH_ACCOUNT:
      // Ignored while a new login is under way, so a failed token refresh and the user's own
      // command do not start the switch twice.
      if (!m_reloginInProgress.load()) OnSwtichAccount();
      return true;
    default:
      return false;
  }
}
