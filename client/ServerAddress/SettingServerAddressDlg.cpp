#include "SettingServerAddressDlg.h"

#include <strings.h>

#include <mutex>

#include "AppGlobals.h"
#include "AppSettings.h"
#include "ErrorText.h"
#include "FormText.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "PlatformSettings.h"
#include "StringHelper.h"
#include "ThreadGroup.h"
#include "context/ClientContext.h"
#include "http/HttpRequests.h"
#include "http/RequestSupport.h"
#include "operations/ServerInfoFetch.h"

namespace {

// Without a stored language the reader's default is the system's locale id
// (simplified Chinese, never 1 or 2).
constexpr int kSystemDefaultLocaleId = 2052;
constexpr int kMbIconError = 0x10;

CWorkRunner g_runner;

using form_text::Str;

struct LanguageLabels {
  const wchar_t* domainName;
  const wchar_t* address;
  const wchar_t* language;
  const wchar_t* ok;
  const wchar_t* cancel;
  const wchar_t* title;
  const wchar_t* closeTip;
  const wchar_t* connecting;
};

// 0 simplified Chinese, 1 traditional Chinese, 2 English.
const LanguageLabels kLabels[3] = {
    {L" 域名配置：", L"服务器地址：", L"语言：", L"确 定", L"退 出", L"设置", L"关闭", L"尝试连接服务器中..."},
    {L" 域名配置：", L"服務器地址：", L"語言：", L"確 定", L"退 出", L"設置", L"關閉", L"嘗試連接服務器中..."},
    {L" Domain configuration:", L"Server address:", L"Language:", L"Ok", L"Exit", L"Setting", L"Colse",
     L"Trying to connect to the server ..."},
};

void PostText(const WindowAnswer& form, const std::wstring& text) {
  form.Post(SettingServerAddressDlg::WM_UM_ADDR_ERROR, 0, std::make_unique<std::wstring>(text));
}

void RunWorker(std::function<void()> work) {
  if (g_runner.TryRun(work)) return;
  CThreadGroup::Process().Start(std::move(work));
}

// The login logo of the platform answer, with the error text the form shows
// when it cannot be had; true when stored (or when there is none).
bool FetchLogo(const std::wstring& address, const std::string& logoUrl, const std::wstring& path, std::wstring& error) {
  const std::string file = WideToUtf8(path);
  ::unlink(file.c_str());
  const std::string url = LogoUrlFor(address, logoUrl);
  if (url.empty()) return true;
  CHttpGetRequest request;
  ErrorNo rc = request.requestURL(url.c_str(), 500);
  if (rc != Err_None) {
    error = ErrorCodeToText(static_cast<int>(rc));
    return false;
  }
  if (!request.write_file(path)) {
    error = Str(L"STR_SAVE_LOGO_FAIL");
    return false;
  }
  return true;
}

}  // namespace

SettingServerAddressDlg::SettingServerAddressDlg(int errorCode, std::wstring errorText)
    : m_errorText(std::move(errorText)) {
  if (errorCode != 0 && m_errorText.empty()) m_errorText = ErrorCodeToText(errorCode);
}

void SettingServerAddressDlg::SetRunner(Runner runner) { g_runner.Set(std::move(runner)); }

int SettingServerAddressDlg::Run(int errorCode, HWND owner, std::wstring errorText) {
  auto* dlg = new SettingServerAddressDlg(errorCode, std::move(errorText));
  const int result = dlg->DoModal(owner != nullptr ? owner : ::GetActiveWindow(), L"设置服务地址");
  // At the start the program may end right after it, with no loop left.
  CFormUI::FreeAfterModal(dlg, result);
  return result;
}

std::wstring SettingServerAddressDlg::StoredAddressOf(const std::wstring& typed) {
  // Paths are appended to the address: one copied from a browser loses the
  // slashes (and spaces) it ends with.
  const std::string narrow = request_support::TrimAddress(WideToUtf8(typed));
  const std::wstring address = Utf8ToWide(narrow);
  if (strncasecmp(narrow.c_str(), "https://", 8) == 0 || strncasecmp(narrow.c_str(), "http://", 7) == 0) return address;
  return L"//" + address;
}

int SettingServerAddressDlg::NormalisedLanguage(int stored) { return stored == 1 || stored == 2 ? stored : 0; }

void SettingServerAddressDlg::InitWindow() {
  m_address = FindControl<DuiLib::CEditUI>(L"address");
  m_domainName = FindControl<DuiLib::CEditUI>(L"domain_name");
  m_errorTip = FindControl<DuiLib::CLabelUI>(L"errortip");
  m_language = FindControl<DuiLib::CComboUI>(L"comblanguage");
  m_languageShown = FindControl(L"editlanguge");

  std::wstring stored = GetServerAddress();
  if (stored.size() > 2 && stored.compare(0, 2, L"//") == 0) stored = stored.substr(2);
  if (m_address) m_address->SetText(stored);
  if (!m_errorText.empty() && m_errorTip) {
    m_errorTip->SetText(m_errorText);
    m_errorTip->SetVisible(true);
  }
  // The form compares against what the stored value stands for, so an
  // unchanged choice never asks for a restart.
  m_languageAtOpen =
      NormalisedLanguage(GetIniAppSettings().GetItem(L"common", L"last_language", kSystemDefaultLocaleId));
  if (m_language) {
    m_language->ClearSelection();
    // Reported as "itemselect", like a user's choice: the labels follow.
    m_language->SelectItem(m_languageAtOpen);
  }
  ::SetWindowText(m_hWnd, L"设置服务地址");
  CenterWindow();
}

void SettingServerAddressDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const DuiLib::CDuiString name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"btnclose" || name == L"btncancel") {
      if (!IsBusy()) EndModal(2);
    } else if (name == L"btnok") {
      if (!IsBusy()) OnOK();
    }
  } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT && name == L"comblanguage") {
    OnLanguageSelect();
  }
}

void SettingServerAddressDlg::OnLanguageSelect() {
  if (m_language == nullptr) return;
  int chosen = m_language->GetCurSel();
  // Cleared, so that choosing the same entry again is reported again.
  m_language->ClearSelection();
  if (chosen != 1 && chosen != 2) chosen = 0;
  m_chosenLanguage = chosen;
  SetLabels(chosen);
}

void SettingServerAddressDlg::SetLabels(int language) {
  const LanguageLabels& l = kLabels[language];
  auto set = [this](const wchar_t* control, const std::wstring& text) {
    if (DuiLib::CControlUI* c = FindControl(control)) c->SetText(text);
  };
  set(L"editlanguge", language == 0 ? Str(L"STR_CHINESE_SIMPLE") : (language == 1 ? L"繁體中文" : L"English"));
  set(L"domain_name_text", l.domainName);
  set(L"address_text", l.address);
  set(L"languge_text", l.language);
  set(L"btnok", l.ok);
  set(L"btncancel", l.cancel);
  set(L"title", l.title);
  if (DuiLib::CControlUI* c = FindControl(L"btnclose")) c->SetToolTip(l.closeTip);
}

void SettingServerAddressDlg::OnOK() {
  const std::wstring typed =
      m_address ? Utf8ToWide(request_support::TrimAddress(WideToUtf8(std::wstring(m_address->GetText()))))
                : std::wstring();
  if (typed.empty()) {
    ShowMessageBox(Str(L"STR_ADDRESS_OR_PORT_EMPTY"), m_hWnd, Str(L"STR_APPNAME"), kMbIconError);
    return;
  }
  if (m_errorTip) {
    m_errorTip->SetText(kLabels[m_chosenLanguage].connecting);
    m_errorTip->SetVisible(true);
  }
  // Busy from the click on, so a second click cannot start a second worker.
  m_busy->store(true);
  const WindowAnswer form(m_hWnd);
  auto busy = m_busy;
  RunWorker([form, typed, busy] { initialize_resource_thread(form, typed, busy); });
}

void SettingServerAddressDlg::initialize_resource_thread(WindowAnswer form, std::wstring typed,
                                                         std::shared_ptr<std::atomic<bool>> busy) {
  busy->store(true);
  form.Post(WM_UM_ADDR_BUSY);
  auto idle = [&] {
    form.Post(WM_UM_ADDR_IDLE);
    busy->store(false);
  };
  if (typed.empty()) {
    idle();
    return;
  }
  const std::wstring address = StoredAddressOf(typed);
  PlatformFetch fetch;
  // The user reads the language's text of the code, or what stood in the
  // way (an untrusted certificate with its host and why, a proxy's refusal
  // with its status); the detail is logged.
  std::wstring text;
  const int rc = RunSayingWhy([&] { return static_cast<int>(fetch.ExcuteGetInfo(WideToUtf8(address))); }, text);
  if (rc != Err_None) {
    LogTools::WriteLogW(text + L"can't get platform config (" + std::to_wstring(rc) + L")");
    PostText(form, text);
    idle();
    return;
  }
  const std::wstring logo = ClientContext::GetInstance().modulePath() + L"login_logo.png";
  std::wstring logoError;
  if (!FetchLogo(address, fetch.windows_logo, logo, logoError)) {
    LogTools::WriteLogW(L"can't get logo file: " + logoError);
    PostText(form, FormatStringW(Str(L"STR_GET_LOGO_FAIL_FMT").c_str(), logoError.c_str()));
    idle();
  }
  SetCommonValue(L"ServerAddress", address);
  StorePlatformSettings(fetch, logo);
  form.Post(WM_UM_ADDR_DONE);
}

LRESULT SettingServerAddressDlg::OnErrorText(LPARAM lParam) {
  const std::unique_ptr<std::wstring> text = TakePayload<std::wstring>(lParam);
  if (text == nullptr) return 0;
  if (m_errorTip) {
    m_errorTip->SetText(*text);
    m_errorTip->SetVisible(true);
  }
  return 1;
}

void SettingServerAddressDlg::OnResourceReady() {
  if (m_chosenLanguage != m_languageAtOpen) {
    GetIniAppSettings().SetItem(L"common", L"last_language", m_chosenLanguage);
    // Before the controller exists (a start-up form) this reaches no window:
    // the new language then takes effect at the next start.
    if (HWND controller = GetWindowRegistry().Lookup(0)) ::PostMessage(controller, WM_UM_RESTART_APP, 0, 0);
  }
  EndModal(1);
}

bool SettingServerAddressDlg::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  switch (uMsg) {
    case WM_UM_ADDR_ERROR:
      lRes = OnErrorText(lParam);
      return true;
    case WM_UM_ADDR_DONE:
      OnResourceReady();
      lRes = 0;
      return true;
    case WM_UM_ADDR_BUSY:
      m_busy->store(true);
      ::EnableWindow(m_hWnd, FALSE);
      lRes = 0;
      return true;
    case WM_UM_ADDR_IDLE:
      m_busy->store(false);
      ::EnableWindow(m_hWnd, TRUE);
      lRes = 0;
      return true;
    default:
      return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
  }
}
