#include "MainDlg.h"

#include <json/json.h>

#include <vector>

#include "AppGlobals.h"
#include "AppSettings.h"
#include "FormUI.h"
#include "LoginDlgEx.h"
#include "session/UserContext.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "SysHelp.h"
#include "session/ClientContext.h"
#include "win32/JsonText.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

CMainDlg::CMainDlg(win32::SingleInstance* instance) : m_instance(instance) {}

CMainDlg::~CMainDlg() { m_pool.ExitAll(); }

LRESULT CMainDlg::CALLBACK_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CMainDlg*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

bool CMainDlg::Create() {
  // Hidden and never shown: no WS_VISIBLE.
  m_hWnd = CreateWindowWithProc(&CMainDlg::CALLBACK_WndProc, reinterpret_cast<LONG_PTR>(this), L"对话框", 0, 0, 0, 0,
                                320, 200, nullptr, nullptr);
  if (!m_hWnd) return false;
  SendMessage(m_hWnd, WM_INITDIALOG, 0, 0);
  return true;
}

void CMainDlg::Destroy() {
  if (!m_hWnd) return;
  if (m_instance) m_instance->StopListening();
  RemoveProp(m_hWnd, L"CorvantaApp");
  GetWindowRegistry().Unregister(APP_WND_MAIN_DLG, m_hWnd);
  DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

bool CMainDlg::PostTask(const CTaskPtr& task) { return m_pool.AddTask(task); }

BOOL CMainDlg::OnInitDialog() {
  GetWindowRegistry().Register(APP_WND_MAIN_DLG, m_hWnd);
  SysHelp::AllowWindowMessages(WM_COMMAND);
  SysHelp::AllowWindowMessages(WM_COPYDATA);
  PostMessage(m_hWnd, WM_UM_LOGIN, 0, 0);
  const std::string module = WideToUtf8(ClientContext::GetInstance().modulePath());
  for (const char* sub : {"Data/thumbnail_img", "Data/download", "Data/temp", "Data/QRCode", "Data/cache"})
    win32::MakeDirs(module + sub, 0700);
  SetProp(m_hWnd, L"CorvantaApp", reinterpret_cast<HANDLE>(1));
  // Later starts of the program reach this window through the channel.
  if (m_instance && !m_instance->Listen([this](const std::string& m) { OnHandOver(m); }))
    LOG_ERROR_LINE("the single-instance channel cannot listen; later starts cannot hand over");
  return TRUE;
}

void CMainDlg::OnHandOver(const std::string& message) {
  HWND hwnd = m_hWnd;
  if (!hwnd) return;
  const std::string prefix = kHandOverWebPrefix;
  if (message.compare(0, prefix.size(), prefix) == 0) {
    // Delivered the way a window of another process would get it: sent, so
    // the record lives exactly as long as the window procedure needs it.
    std::wstring text = Utf8ToWide(message.substr(prefix.size()));
    COPYDATASTRUCT cds{0, static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), text.data()};
    ULONG_PTR result = 0;
    // Short: a window thread that is closing the channel (and so joins this
    // thread) does not answer; the request is then dropped with the window.
    SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 3000, &result);
  } else if (message == kHandOverActivate) {
    LogTools::LogPrintf("收到激活请求，显示主界面");
    PostMessage(hwnd, WM_COMMAND, ID_CMD_SHOW_MAIN, 0);
  }
}

LRESULT CMainDlg::OnDownloadWebFile(const COPYDATASTRUCT* data) {
  m_webAutoLogin = false;
  if (!data || !data->lpData || data->cbData < sizeof(wchar_t)) return 0;
  const auto* chars = static_cast<const wchar_t*>(data->lpData);
  std::wstring text(chars, data->cbData / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  LogTools::WriteLogW(L"接收到Web文件下载请求：" + text, LogTools::LOG_WARN, COMMON_LOG);
  // Any local program of the user can start us with a request: one that is
  // not a request object is dropped here.
  Json::Value request;
  if (!jsontext::ParseStrict(WideToUtf8(text), request) || !request.isObject() || !request["file"].isObject()) {
    LogTools::LogPrintf("Web文件下载请求无法解析，已忽略");
    return 0;
  }
  // Nothing is downloaded from here: the request waits until a user is
  // logged in, and the download step checks it and asks the user first.
  LogTools::LogPrintf("打开登录界面，使用Web文件下载参数自动登录");
  GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, WideToUtf8(text));
  PostMessage(m_hWnd, WM_COMMAND, ID_CMD_SHOW_MAIN, 0);
  return 0;
}

LRESULT CMainDlg::LoginPro(WPARAM wParam) {
  // A second request while the form is open brings it to the front.
  if (CFormUI* open = CFormUI::FindFormByName(L"LoginDlgEx")) {
    open->BringToFront();
    return 1;
  }
  auto* dlg = new CLoginDlgEx();
  dlg->SetAutoLoginAllowed(wParam != 1);
  const int result = dlg->DoModal(nullptr, L"");
  if (result == -1 && dlg->GetHWND() == nullptr) delete dlg;
  if (result != 1) return 1;
  SaveUserTokens();
  LogTools::LogPrintf("登录成功");
  PostMessage(m_hWnd, WM_UM_LOGIN_DONE, 0, 0);
  return 0;
}

void CMainDlg::SaveUserTokens() {
  // Kept for the next automatic login: Base64 of the token, stored
  // encrypted by the settings layer.
  CUserContext& uc = CUserContext::GetInstance();
  const std::wstring token = Utf8ToWide(Base64Encode(uc.getToken()));
  const std::wstring expiry = std::to_wstring(uc.GetTokenexpires());
  for (const std::string& name : {uc.getUserInfo().user_name, uc.getUserInfo().email, uc.getUserInfo().phone}) {
    if (name.empty()) continue;
    SetUserToken(Utf8ToWide(name), token);
    SetUserTokenExpireTime(Utf8ToWide(name), expiry);
  }
  const std::wstring last = GetLastUser();
  if (!last.empty()) {
    SetUserToken(last, token);
    SetUserTokenExpireTime(last, expiry);
  }
}

LRESULT CMainDlg::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (cds && cds->dwData == 0) return OnDownloadWebFile(cds);
      return 0;
    }
    case WM_UM_LOGIN:
      return LoginPro(wParam);
    case WM_COMMAND:
      if (LOWORD(wParam) == ID_CMD_QUIT) {
        // Quit from the login form: the open forms end, then the loop.
        std::vector<CFormUI*> forms(CFormUI::GetFormList().begin(), CFormUI::GetFormList().end());
        for (CFormUI* f : forms) f->Close();
        ::PostQuitMessage(0);
        return 0;
      }
      break;
    case WM_SHOWWINDOW:
    case WM_UM_LOGIN_DONE:
      return 0;
    default:
      break;
  }
  return DefWindowProc(m_hWnd, msg, wParam, lParam);
}
