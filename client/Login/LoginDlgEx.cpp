/*
 * Runs the login window from the typed account to a saved session. Each attempt is a task on a
 * background thread; its callback does the slow saving there and posts the outcome to the window
 * thread, where OnLoginResult picks the next step. m_mode steers this: 0 is the user's login, 1
 * the administrator's, 2 the administrator's second step. When a factor is pending, a poller
 * thread waits for the QR code to be scanned and ends in the same OnLoginSuccess. Controls are
 * touched on the window thread, so background work carries its own copies of account and domain.
 */
#include "LoginDlgEx.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "AccountType.h"
#include "AppGlobals.h"
#include "AppMessages.h"
#include "AppSettings.h"
#include "ErrorText.h"
#include "FormText.h"
#include "GcContainer.h"
#include "ImageUI.h"
#include "LogTools.h"
#include "LoginTask.h"
#include "MessageBox.h"
#include "ProgramPool.h"
#include "QrEncode.h"
#include "StringHelper.h"
#include "SystemContext.h"
#include "ThreadGroup.h"
#include "Tools.h"
#include "UserItem.h"
#include "WebTokenCache.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "kernel/MessagePayload.h"
#include "session/AccountInfo.h"
#include "session/UserContext.h"
#include "win32/ShellOpen.h"

using namespace DuiLib;

namespace {

// Guards the message that one login form leaves for the next: it is set before a form closes and
// shown by InitWindow of the form that follows.
std::mutex g_pendingMutex;
std::wstring g_pendingMessage;

// Shared by all login forms of the process and replaced through SetRunner.
CWorkRunner g_runner;

constexpr int kQrModuleSize = 10;
// The poller goes on only while CheckFactorLogin gives this code; any other answer, 0 included,
// ends the loop.
constexpr int kQrWaiting = 2020;
constexpr std::chrono::milliseconds kQrPollPause{50};
constexpr std::chrono::milliseconds kQrPollEvery{1000};
constexpr int kQrExpired = 2001;

using form_text::Str;

void RunInBackground(std::function<void()> fn) {
  // The places are tried in turn and the first that takes the work ends the search, so it runs
  // once. The function is moved only into the last one, since the earlier ones may refuse it and
  // it is still needed then.
  if (g_runner.TryRun(fn)) return;
  if (RunOnProgramPool(fn, L"CLoginDlgEx::Run 登录任务")) return;
  // No controller (a form shown on its own): a thread of the program's own
  // group, which the program joins before it ends.
  CThreadGroup::Process().Start(std::move(fn));
}

std::wstring ModuleDir() {
  std::wstring dir = ClientContext::GetInstance().modulePath();
  // An empty path stays empty; a slash alone would turn relative names into names under the root.
  if (!dir.empty() && dir.back() != L'/') dir += L'/';
  return dir;
}

// Saves what a successful login leaves behind: the user's information and
// the context file of the other programs. Runs off the window thread.
bool SaveLoginContext(const std::string& account, const std::string& domain, std::string& message, int& code) {
  CUserContext& uc = CUserContext::GetInstance();
  const int loginType = GetAccountLoginType(Utf8ToWide(account));
  // Has to come first: the super_type test, the company name and the user id further down all read
  // what this call fetched.
  code = UserInfoFetch().FetchSessionUser();
  if (code != 0) {
    const std::wstring text = ErrorCodeToText(code);
    // Gives the form something to show even for a code that has no text.
    message = text.empty() ? "获取服务地址失败" : WideToUtf8(text);
    return false;
  }
  if (uc.getUserInfo().super_type == 2) {
    code = 5;
    message.clear();
    return false;
  }
  if (loginType == kLoginTypePhone) uc.updateUserInfo([&](UserInfo& info) { info.phone = account; });
  GLobalData& g = GLobalData::GetInstance();
  SystemContext ctx;
  // Logins that name no company (an administrator's, a web token's in a
  // fresh home) take the user's own from the server, so the task database
  // keeps one name from the first login on.
  const std::string company = domain.empty() ? WideToUtf8(uc.getUserInfo().domain_ident) : domain;
  ctx.push_strategy = g.GetPushStrategy();
  ctx.topic_prefix = g.GetPushTopicPrefix();
  ctx.device_id = ClientContext::GetInstance().deviceId();
  ctx.account = account;
  ctx.domain_id = company;
  ctx.message_url =
      server_api::make_url_string(WideToUtf8(GetIniAppSettings().GetItem(L"common", L"ServerApiAddress", L"", 1024)),
                                  server_api::message_pop_list_api, g.IsUseHttps());
  ctx.token = uc.getToken();
  ctx.user_id = uc.getUserInfo().xid;
  std::string error;
  // A context file that cannot be written makes the whole login count as not saved, with code 4
  // and the writer's own error text.
  if (!SaveSystemContext(ctx, error)) {
    code = 4;
    message = error;
    return false;
  }
  return true;
}

// Asks for the scene of the pending dual-factor login and writes its QR
// picture into Data/QRCode/. Runs off the window thread.
bool MakeQRCodeFile(std::wstring& path, int& errorCode) {
  // Stays 0 when the scene was fetched but the picture could not be drawn or written, so a caller
  // can tell that from a refusal that has a code.
  errorCode = 0;
  CUserContext& uc = CUserContext::GetInstance();
  const int code = uc.GetQRCodeString();
  if (code != 0) {
    errorCode = code;
    return false;
  }
  const std::wstring dir = ModuleDir() + L"Data/QRCode/";
  std::error_code ec;
  // The error_code form does not throw when the folder cannot be made.
  std::filesystem::create_directories(WideToUtf8(dir), ec);
  // Each picture gets a new name, so a refresh does not write over the file that the control was
  // given before.
  path = dir + Tools::CreateGuidStringW() + L".bmp";
  CQrSymbolWriter qr;
  // The steps depend on each other, and the && stops at the first that fails.
  return qr.QrEncodeSymbol(uc.GetQRCode()) && qr.QrRenderImage(kQrModuleSize) && qr.QrWriteBitmap(path);
}

// True for exactly eight U+0001 characters, a filler that stands in the password field. Notify
// clears it when the account name changes; a text of any other length or content is left alone.
bool IsMasked(const std::wstring& s) { return s.size() == 8 && s.find_first_not_of(L'\x01') == std::wstring::npos; }

}  // namespace

void SetPendingLoginMessage(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  g_pendingMessage = text;
}

std::wstring TakePendingLoginMessage() {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  std::wstring text;
  // The swap empties the store under the lock, so one message is taken once; a second call gets an
  // empty text.
  text.swap(g_pendingMessage);
  return text;
}

void CLoginDlgEx::SetRunner(Runner runner) { g_runner.Set(std::move(runner)); }

// The stop word of one QR-code poll: the poller waits on it between polls,
// so a stop ends the wait at once instead of at the next look.
struct CLoginDlgEx::Guard {
  void Stop() {
    {
      // The flag changes under the mutex, so a waiter cannot test it, miss the change and then go
      // to sleep for the full time.
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    woken.notify_all();
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  }
  // True when stopped before `until`.
  bool WaitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers wake-ups without a cause, and a stop that came before the wait ends it
    // at once.
    return woken.wait_until(lock, until, [this] { return stop; });
  }

 private:
  std::mutex mutex;
  std::condition_variable woken;
  bool stop = false;  // under mutex
};

CLoginDlgEx::CLoginDlgEx() = default;

// Queue's closures can keep a task alive after the form is gone, and the callbacks hold a pointer
// to the form. That is why they are emptied here and the poller is told to stop.
CLoginDlgEx::~CLoginDlgEx() {
  // A late answer of a task finds no callback.
  if (m_userTask) *m_userTask = nullptr;
  if (m_adminTask) *m_adminTask = nullptr;
  if (m_captchaTask) *m_captchaTask = nullptr;
  StopQRCodeGuard();
  // The password was kept for the whole life of the form, because a refresh of the QR code logs in
  // with it again.
  request_support::Wipe(m_qrPassword);
  if (m_reopen) {
    // The form is gone from the open-form list once its window is: the
    // controller may open a fresh one.
    if (HWND controller = GetWindowRegistry().Lookup(0)) ::PostMessage(controller, WM_UM_LOGIN, 0, 0);
  }
}

// Call this before the window is made: InitWindow looks at the token once and, when there is one,
// starts the login without a click.
void CLoginDlgEx::SetWebStart(const std::wstring& user, const std::string& token, const std::string& agent) {
  m_webUser = user;
  m_webToken = token;
  m_webAgent = agent;
}

// Gives the skin builder the two control classes of this form. Null says that the form has no
// class of that name.
CControlUI* CLoginDlgEx::CreateControl(LPCTSTR className) {
  const std::wstring name = className ? className : L"";
  if (name == L"UserItem") return new CUserItem();
  if (name == L"ImageUI") return new CImageUI();
  return nullptr;
}

// The visible part of the skin is itself the state; no flag is kept beside it. The cast is there
// because FindControl is not const.
bool CLoginDlgEx::IsFactorView() const {
  auto* part = const_cast<CPaintManagerUI&>(m_pm).FindControl(L"factor_part");
  return part && part->IsVisible();
}

void CLoginDlgEx::InitWindow() {
  // Prompts name string ids, as texts do.
  for (const wchar_t* n : {L"edituser", L"editpwd", L"editdomain", L"indifyCodeEdit"})
    if (auto* e = Ctl<CEditUI>(n)) e->SetPromptText(CStringResourceUI::Expand(e->GetPromptText()));
  const std::wstring logo = GetOemLoginLogo();
  if (!logo.empty() && std::filesystem::exists(WideToUtf8(logo)))
    if (auto* c = Ctl(L"logo")) c->SetBkImage(logo);
  // The user list and the remembered names go in first, because the automatic logins below read
  // the domain field.
  FillUserList();
  Ctl(L"editdomain")->SetText(GetLastUsedDns());
  const std::wstring lastUser = GetLastUser();
  Ctl(L"edituser")->SetText(lastUser);

  // A web token goes before the remembered login, so at most one task is started here.
  if (!m_webToken.empty()) {
    LoginByWebToken();
  } else if (!lastUser.empty() && GetCommonValue(L"AutoLogin") == L"1") {
    Ctl<CCheckBoxUI>(L"chkauto")->SetCheck(true, false);
    const int type = GetAccountLoginType(lastUser);
    // The remembered token is kept encrypted; decrypted, it is Base64.
    const std::string token = Base64Decode(WideToUtf8(GetUserToken(lastUser)));
    // With no kept token, or when automatic login is not allowed this time, the box stays ticked
    // and the user types the password.
    if (!token.empty() && m_autoLoginAllowed) {
      // A stored text that is no number gives an expiry of 0.
      const uint64_t expiry = std::strtoull(WideToUtf8(GetUserTokenExpireTime(lastUser)).c_str(), nullptr, 10);
      // Account and domain are set before MakeLoginCallback, which takes copies of both.
      m_loginAccount = WideToUtf8(lastUser);
      m_loginDomain = WideToUtf8(Ctl(L"editdomain")->GetText());
      m_userTask = std::make_shared<CLoginTask>(m_loginAccount, token, expiry, type);
      *m_userTask = MakeLoginCallback();
      DisableInput();
      Queue(m_userTask);
    } else {
      Ctl(L"editpwd")->SetText(L"");
    }
  }
  auto* combo = Ctl<CComboUI>(L"combouser");
  // A list without rows has nothing to drop down.
  if (combo && combo->GetCount() == 0) combo->SetEnabled(false);
  std::wstring version = FormatStringW(Str(L"STR_NAME_VERSION_FMT").c_str(),
                                       Utf8ToWide(ClientContext::GetInstance().clientVersion()).c_str());
  Ctl(L"titleversion")->SetText(version);
  ::SetWindowText(m_hWnd, Str(L"STR_APPNAME").c_str());
  // May change the window's size, so it runs before the window is centred.
  ApplyDefaultDomain();
  CenterWindow();
  const std::wstring pending = TakePendingLoginMessage();
  Ctl(L"errortip")->SetText(pending);
}

void CLoginDlgEx::FillUserList() {
  auto* combo = Ctl<CComboUI>(L"combouser");
  if (!combo) return;
  combo->RemoveAll();
  std::vector<std::wstring> users;
  EnumUsers(users, GetIniAppSettings());
  CDialogBuilder builder;
  for (const std::wstring& user : users) {
    // The skin file is parsed for the first row only; after that the loaded builder makes the
    // further rows from the same markup.
    CControlUI* built =
        builder.IsLoaded() ? builder.Create(this, &m_pm) : builder.Create(L"userlistitem.xml", L"", this, &m_pm);
    auto* item = dynamic_cast<CUserItem*>(built);
    // A skin that gives no CUserItem would fail for each further user as well, so the list ends
    // here and the login still works by typing.
    if (!item) {
      delete built;
      break;
    }
    combo->Add(item);
    item->SetText(user);
    if (auto* del = static_cast<CContainerUI*>(item)->FindSubControl(L"item_del")) {
      HWND hwnd = m_hWnd;
      // The deletion is posted, not done on the spot: it removes the row together with this
      // button, which must not go while its own notification is running.
      del->OnNotify += [this, hwnd, del](void* param) {
        auto* msg = static_cast<TNotifyUI*>(param);
        if (msg->sType == DUI_MSGTYPE_CLICK) PostCallToForm(hwnd, [this, del] { DeleteUserItem(del); });
        return true;
      };
    }
  }
}

// The button may be gone by the time the posted call runs, for example after two quick clicks. The
// pointer is therefore only compared with the buttons of rows still in the list, and without a
// match nothing happens.
void CLoginDlgEx::DeleteUserItem(CControlUI* button) {
  auto* combo = Ctl<CComboUI>(L"combouser");
  if (!combo) return;
  CUserItem* row = nullptr;
  for (int i = 0; i < combo->GetCount(); ++i) {
    auto* item = dynamic_cast<CUserItem*>(combo->GetItemAt(i));
    if (item && static_cast<CContainerUI*>(item)->FindSubControl(L"item_del") == button) row = item;
  }
  if (!row) return;
  // Type 1 asks with OK and Cancel; the result 1 is OK, and closing the box counts as Cancel.
  if (ShowMessageBox(Str(L"STR_DELETE_ACCOUNT_MSG"), m_hWnd, Str(L"STR_APPNAME"), 1) == 1) {
    // A copy, because the name is still needed after Remove has taken the row away.
    const std::wstring account = row->GetText();
    RemoveUser(account, GetIniAppSettings());
    combo->Remove(row);
    // The fields are emptied only when they show the deleted account; another name typed meanwhile
    // stays.
    if (Ctl(L"edituser")->GetText() == account) {
      Ctl(L"edituser")->SetText(L"");
      Ctl(L"editpwd")->SetText(L"");
    }
  }
  if (combo->GetCount() == 0) combo->SetEnabled(false);
}

// With a default domain the user is not asked for one: the row is hidden, spacers fill the gap and
// the window gets a smaller client area. Any stored value other than exactly "true" leaves the
// field in view.
void CLoginDlgEx::ApplyDefaultDomain() {
  if (GetCommonValue(L"default_domain") != L"true") {
    m_defaultDomain = false;
    return;
  }
  m_defaultDomain = true;
  Ctl(L"editdomain")->SetVisible(false);
  Ctl(L"domain_part")->SetVisible(false);
  for (const wchar_t* s : {L"space_1", L"space_2", L"space_3", L"space_4"}) Ctl(s)->SetVisible(true);
  Ctl(L"space_5")->SetFixedHeight(5);
  Ctl(L"space_6")->SetVisible(false);
  ResizeClient(600, 400);
  Ctl<CLabelUI>(L"errortip")->SetTextPadding({0, -2, 0, 0});
}

// Changes between user (0) and administrator (1) login and sets up the shared fields for each. The
// second step, mode 2, hides the switch, so it is not left this way.
void CLoginDlgEx::SwitchLoginType() {
  const bool toAdmin = m_mode == 0;
  m_mode = toAdmin ? 1 : 0;
  // Going back to the user login must not bring out a domain row that the default domain keeps
  // hidden.
  Ctl(L"domain_part")->SetVisible(!toAdmin && !m_defaultDomain);
  Ctl(L"combouser")->SetVisible(!toAdmin);
  Ctl(L"IndifyCode_part")->SetVisible(toAdmin);
  Ctl(L"space_0")->SetVisible(!toAdmin);
  Ctl(L"space_3")->SetVisible(toAdmin);
  Ctl(L"switch_login_type")->SetText(Str(toAdmin ? L"STR_SWTICH_TO_USER_LOGIN" : L"STR_SWTICH_TO_ADMIN_LOGIN"));
  // Each administrator attempt needs a captcha, so one is fetched as soon as the mode is entered.
  if (toAdmin) FetchIndifyCode();
  Ctl(L"edituser")->SetText(toAdmin ? GetCommonValue(L"Last_Admin") : GetLastUser());
  Ctl(L"errortip")->SetText(L"");
  Ctl<CEditUI>(L"edituser")
      ->SetPromptText(Str(toAdmin ? L"STR_PROMPT_INPUT_EMAIL" : L"STR_PROMPT_INPUT_USER_PHTOM_EMAIL"));
  Ctl(L"helpMsg")->SetText(Str(toAdmin ? L"STR_NO_ADIN_REGISTER" : L"STR_NO_USER_CONNECT_ADMIN"));
  Ctl(L"chkauto")->SetVisible(!toAdmin);
}

// Checks the user login only; DoLogin branches off to both administrator steps before it gets
// here. A hidden domain field is not tested, as the stored name is used in its place.
bool CLoginDlgEx::CheckInput() {
  if (!m_defaultDomain && Ctl(L"editdomain")->GetText().empty()) {
    ShowErrorTip(Str(L"STR_LOGIN_DOMAIN_EMPTY"));
    return false;
  }
  // The password rule: not empty, at most 128 characters.
  const std::wstring pwd = Ctl(L"editpwd")->GetText();
  // A password of 128 characters passes and one of 129 is refused, before anything is sent.
  if (pwd.empty() || pwd.size() > 128) {
    ShowErrorTip(Str(L"STR_LOGIN_PW_ILLEGAL"));
    return false;
  }
  return true;
}

// Reached by the button, by Enter as a window message and by the return notification of an edit
// field. The enabled state of the button is the lock between them: DisableInput closes it and
// EnableInput opens it when an answer allows another try.
void CLoginDlgEx::DoLogin() {
  Ctl(L"errortip")->SetText(L"");
  if (!Ctl(L"btnlogin")->IsEnabled()) return;  // one login at a time
  if (m_mode == 1) return DoAdminLogin();
  if (m_mode == 2) return DoMFALogin();
  if (!CheckInput()) return;
  const std::wstring account = Ctl(L"edituser")->GetText();
  const std::wstring password = Ctl(L"editpwd")->GetText();
  std::wstring domain = Ctl(L"editdomain")->GetText();
  if (m_defaultDomain) domain = GetCommonValue(L"domain_name");
  // The company the login went to names the task database: the default one
  // when the domain row is hidden (the hidden field is empty at the first
  // login in a fresh home).
  m_loginDomain = WideToUtf8(domain);
  // The remembered token goes before the attempt, so a login that fails is not followed by an
  // automatic one with the old token at the next start.
  SetUserToken(account, L"");
  const int type = GetAccountLoginType(account);
  DisableInput();
  m_loginAccount = WideToUtf8(account);
  // Kept in the form because RefreshQRCode has to log in again with it.
  m_qrPassword = WideToUtf8(password);
  // The domain goes to the server with this login; the callback gets the same one through
  // m_loginDomain, set above.
  m_userTask = std::make_shared<CLoginTask>(WideToUtf8(domain), m_loginAccount, m_qrPassword, type);
  *m_userTask = MakeLoginCallback();
  Queue(m_userTask);
}

void CLoginDlgEx::DoAdminLogin() {
  const std::wstring code = Ctl(L"indifyCodeEdit")->GetText();
  if (code.empty()) return ShowErrorTip(Str(L"STR_INDIFY_CODE_CANNOT_EMPTY"));
  // A code of 3 to 5 characters goes on. Others are refused here, without using up the captcha on
  // an attempt that cannot succeed.
  if (code.size() < 3 || code.size() > 5) return ShowErrorTip(Str(L"STR_INDIFY_CODE_ERROR"));
  DisableInput();
  // Kept for the second step, which sends the password again at a time when the field already
  // holds the one-time code.
  m_adminPassword = Ctl(L"editpwd")->GetText();
  m_loginAccount = WideToUtf8(Ctl(L"edituser")->GetText());
  m_loginDomain = WideToUtf8(Ctl(L"editdomain")->GetText());
  m_adminTask =
      std::make_shared<AdminLoginTask>(m_loginAccount, WideToUtf8(m_adminPassword), WideToUtf8(code), m_captchaId);
  *m_adminTask = MakeLoginCallback();
  Queue(m_adminTask);
}

// The second administrator step. The password field now holds the one-time code, the password
// comes from the first step, and m_checkedToken is what the server gave out when it accepted that
// step.
void CLoginDlgEx::DoMFALogin() {
  DisableInput();
  m_loginAccount = WideToUtf8(Ctl(L"edituser")->GetText());
  m_adminTask =
      std::make_shared<AdminLoginTask>(AdminLoginTask::SecondStep{}, m_loginAccount, WideToUtf8(m_adminPassword),
                                       WideToUtf8(Ctl(L"editpwd")->GetText()), m_checkedToken);
  *m_adminTask = MakeLoginCallback();
  Queue(m_adminTask);
}

// The web user may be empty. The callback then takes the name from the session and puts it into
// the account field, where OnLoginSuccess reads it.
void CLoginDlgEx::LoginByWebToken() {
  const int type = GetAccountLoginType(m_webUser);
  m_loginAccount = WideToUtf8(m_webUser);
  m_loginDomain = WideToUtf8(Ctl(L"editdomain")->GetText());
  m_userTask = std::make_shared<CLoginTask>(m_loginAccount, m_webToken, type, m_webAgent);
  *m_userTask = MakeLoginCallback();
  DisableInput();
  Queue(m_userTask);
}

void CLoginDlgEx::Queue(const std::shared_ptr<CTaskBase>& task) {
  // The closure shares ownership of the task, so the task lives until Run has returned, even if
  // the form has let go of it or started another.
  RunInBackground([task] { task->Run(); });
}

std::function<void(ErrorNo&, const std::string&)> CLoginDlgEx::MakeLoginCallback() {
  // Mode, account and domain are copied now, on the window thread. The callback runs later on
  // another thread, when the fields of the form may already have changed.
  const WindowAnswer hwnd(m_hWnd);
  const int mode = m_mode;
  const std::string account = m_loginAccount;
  const std::string domain = m_loginDomain;
  return [this, hwnd, mode, account, domain](ErrorNo& code, const std::string& message) {
    // On the task's thread: the slow parts of the answer, then the rest on
    // the window thread.
    bool saved = false;
    std::string saveMessage;
    CUserContext& uc = CUserContext::GetInstance();
    // Failures that leave the session and the remembered token as they are. For example, 22211 in
    // mode 1 is a call for the second step and not a refusal.
    const bool special = (code == 22211 && mode == 1) || (code == 22203 && mode == 2) ||
                         ((code == 21012 || code == 21013 || code == 21014) && mode == 1);
    // A web start names no user: the token's own is the account.
    const std::string who = code == 0 && account.empty() ? uc.getUsrName() : account;
    // While a factor is pending the login is only half done, so nothing is saved yet; the QR
    // poller saves the context itself once the scan is confirmed.
    if (code == 0 && !uc.IsUseFactor()) {
      int saveCode = 0;
      saved = SaveLoginContext(who, domain, saveMessage, saveCode);
    } else if (code != 0 && !special) {
      uc.Clear();
      if (!uc.getUsrName().empty()) SetUserToken(Utf8ToWide(uc.getUsrName()), L"");
    }
    // The code comes by reference from the task, so the posted call, which runs later, gets a
    // copy.
    const int c = code;
    const bool named = who != account;
    PostCallToForm(hwnd, [this, c, message, saved, saveMessage, named, who] {
      if (named) Ctl(L"edituser")->SetText(Utf8ToWide(who));  // the account the form remembers
      OnLoginResult(c, message, saved, saveMessage);
    });
  };
}

// Chooses the next step on the window thread. The special codes are tested before the general
// ones: 22211 in mode 1 would otherwise be shown as an error and fetch a new captcha. The factor
// test comes only after all failures, since it asks about a session that exists.
void CLoginDlgEx::OnLoginResult(int code, const std::string& message, bool saved, const std::string& saveMessage) {
  if (code == 22211 && m_mode == 1) {
    EnableInput();
    if (m_adminTask) {
      // Taken over before the message that changes the form, because DoMFALogin sends this token
      // with the one-time code.
      m_checkedToken = m_adminTask->Result().checked_token;
      m_authMethod = m_adminTask->Result().auth_method;
    }
    ::PostMessage(m_hWnd, WM_UM_LOGIN_NEED_MFA, 0, 0);
  } else if ((code == 22203 || code == 22213) && m_mode == 2) {
    // Too many wrong codes, or the second step has expired: it cannot go on.
    EnableInput();
    ShowErrorTip(Utf8ToWide(message));
    ::PostMessage(m_hWnd, WM_UM_LOGIN_MFA_FAILED, 0, 0);
  } else if (code != 0 && m_mode == 1) {
    // The console uses a captcha up with every attempt, right or wrong: the
    // next attempt needs a new one at once.
    EnableInput();
    ShowErrorTip(Utf8ToWide(message));
    if (auto* answer = Ctl(L"indifyCodeEdit")) answer->SetText(L"");
    FetchIndifyCode();
  } else if (code != 0) {
    EnableInput();
    ShowErrorTip(Utf8ToWide(message));
  } else if (CUserContext::GetInstance().IsUseFactor()) {
    StartFactorLogin();
  } else {
    OnLoginSuccess(saved, saveMessage);
  }
}

// The common end of password, web token and QR logins. It stores what the next start needs and
// closes the form.
void CLoginDlgEx::OnLoginSuccess(bool saved, const std::string& saveMessage) {
  const bool factor = IsFactorView();
  // The server accepted the login, but the context could not be saved. The form stays open and
  // none of the account settings below are written.
  if (!saved) {
    if (factor) {
      SetPendingLoginMessage(Utf8ToWide(saveMessage));
    } else {
      EnableInput();
      ShowErrorTip(Utf8ToWide(saveMessage));
    }
    return;
  }
  const std::wstring account = Ctl(L"edituser")->GetText();
  const std::wstring domain =
      Ctl(L"editdomain")->IsVisible() ? Ctl(L"editdomain")->GetText() : GetCommonValue(L"domain_name");
  if (m_mode != 0) {
    // An administrator's name is kept apart from the user's last name, and automatic login is
    // turned off, as it works with a user's token.
    SetCommonValue(L"AutoLogin", L"0");
    SetCommonValue(L"Last_Admin", account);
    // The control lets go of the picture before its file is deleted.
    Ctl<CImageUI>(L"indifyCodePic")->SetImageFile(L"", false);
    if (!m_captchaPath.empty()) std::filesystem::remove(WideToUtf8(m_captchaPath));
    m_captchaPath.clear();
  } else {
    SetCommonValue(L"last_used_dns", domain);
    SetLastUser(account, GetIniAppSettings());
    // DoLogin reads this name back when the domain row is hidden.
    SetCommonValue(L"domain_name", domain);
    SetCommonValue(L"AutoLogin", Ctl<CCheckBoxUI>(L"chkauto")->GetCheck() ? L"1" : L"0");
    // Web-started downloads of this web token use the session it opened.
    if (!m_webToken.empty()) SetCachedWebToken(m_webToken, CUserContext::GetInstance().getToken());
  }
  SetCommonValue(L"ServerApiAddress", Utf8ToWide(GLobalData::GetInstance().GetApiHost()));
  // 1 tells the caller that there is a session; the exits that ask for a new form or another
  // server end with -1.
  EndModal(1);
}

void CLoginDlgEx::FetchIndifyCode() {
  // A request still under way loses its callback, so its older picture cannot take the place of
  // the newer one.
  if (m_captchaTask) *m_captchaTask = nullptr;
  auto task = std::make_shared<CIndifyCodeGetTask>();
  m_captchaTask = task;
  const WindowAnswer hwnd(m_hWnd);
  // The callback is stored in the task itself. A shared pointer in it would make the task own
  // itself and it would not be freed.
  std::weak_ptr<CIndifyCodeGetTask> weak = task;
  *task = [this, hwnd, weak](ErrorNo& code, const std::string&) {
    auto t = weak.lock();
    if (!t) return;
    const int c = code;
    std::wstring picture = t->PicturePath();
    std::string id = t->CaptchaId();
    PostCallToForm(hwnd, [this, c, picture, id] { OnIndifyCodeResult(c, picture, id); });
  };
  Queue(task);
}

void CLoginDlgEx::OnIndifyCodeResult(int code, const std::wstring& picture, const std::string& id) {
  // A failed fetch changes nothing: the picture, its id and its file stay together as they were.
  if (code != 0) return;
  Ctl<CImageUI>(L"indifyCodePic")->SetImageFile(picture, false);
  m_captchaId = id;
  // The old file goes only after the control shows the new picture, and not when both have the
  // same path.
  if (!m_captchaPath.empty() && m_captchaPath != picture) std::filesystem::remove(WideToUtf8(m_captchaPath));
  m_captchaPath = picture;
}

void CLoginDlgEx::EnterMFAMode() { ShowMFAMode(true); }

void CLoginDlgEx::LeaveMFAMode() { ShowMFAMode(false); }

// Turns the administrator form into the one for the second step and back. Leaving it leads to mode
// 1, not to the user login.
void CLoginDlgEx::ShowMFAMode(bool mfa) {
  m_mode = mfa ? 2 : 1;
  Ctl(L"IndifyCode_part")->SetVisible(!mfa);
  Ctl(L"space_0")->SetVisible(true);
  Ctl(L"space_3")->SetVisible(!mfa);
  Ctl<CEditUI>(L"edituser")->SetReadOnly(true);
  Ctl(L"forgetPwd")->SetVisible(!mfa);
  Ctl(L"switch_login_type")->SetVisible(!mfa);
  // The field changes its meaning between password and one-time code, so the old content must not
  // be sent as the other. The code is shown in clear, the password is not.
  Ctl(L"editpwd")->SetText(L"");
  Ctl<CEditUI>(L"editpwd")->SetPasswordMode(!mfa);
  Ctl<CEditUI>(L"editpwd")->SetPromptText(Str(mfa ? L"STR_PROMPT_INPUT_MFA_CODE" : L"STR_PROMPT_INPUT_PWD"));
}

// Besides stopping edits, this closes the lock that DoLogin tests on the button.
void CLoginDlgEx::DisableInput() {
  for (const wchar_t* n : {L"btnlogin", L"edituser", L"editpwd", L"editdomain"}) Ctl(n)->SetEnabled(false);
  Ctl(L"btnlogin")->SetText(Str(L"STR_LOGIN_RUNNING"));
}

void CLoginDlgEx::EnableInput() {
  for (const wchar_t* n : {L"btnlogin", L"edituser", L"editpwd", L"editdomain"}) Ctl(n)->SetEnabled(true);
  Ctl(L"btnlogin")->SetText(Str(L"STR_LOGIN"));
}

// Also throws away a message waiting for the next form, so that form does not show outdated news.
// A text meant to outlive this form must therefore be stored after the last call of this method.
void CLoginDlgEx::ShowErrorTip(const std::wstring& text) {
  if (auto* tip = Ctl(L"errortip")) tip->SetText(text);
  TakePendingLoginMessage();
}

void CLoginDlgEx::OnForgetPassword() {
  if (m_mode == 1) {
    win32::ShellOpen(GetConsoleServiceUrl() + "/retrieve.html");
    return;
  }
  std::string site = WideToUtf8(GetCommonValue(L"web_site"));
  // Both tests ask for a match at position 0. A stored site that begins with two slashes gets only
  // the scheme and its colon in front.
  if (site.rfind("http:", 0) != 0 && site.rfind("https", 0) != 0)
    site = (GLobalData::GetInstance().IsUseHttps() ? "https:" : "http:") + site;
  win32::ShellOpen(site + server_api::forget_password_api);
}

void CLoginDlgEx::OnRegister() {
  // The console's registration page, coming back to the web client's sign-up.
  std::string web = WideToUtf8(GetCommonValue(L"web_site"));
  if (web.rfind("http", 0) != 0) web = "http:" + web;
  // The return address is encoded because it travels as one query value, and its own colons and
  // slashes must not be read as part of the outer address.
  win32::ShellOpen(GetConsoleServiceUrl() + "/register/register?callback=" + UrlEncode(web + "/account/signup"));
}

void CLoginDlgEx::OnResetServer() {
  // Cuts off a user login under way, so that its answer does not act on a form that is closing.
  if (m_userTask) *m_userTask = nullptr;
  if (HWND controller = GetWindowRegistry().Lookup(0)) ::PostMessage(controller, WM_COMMAND, ID_CMD_SERVER_ADDRESS, 0);
  EndModal(-1);
}

// Only sets a mark. The destructor posts the request, which is why callers can use this after
// EndModal.
void CLoginDlgEx::ReopenLogin() { m_reopen = true; }

// ---- dual factor ------------------------------------------------------------

void CLoginDlgEx::ShowFactorView() {
  Ctl(L"input_part")->SetVisible(false);
  Ctl(L"factor_part")->SetVisible(true);
  Ctl(L"combouser")->SetVisible(false);
  Ctl(L"QRCodePic")->SetVisible(true);
  Ctl(L"btnback")->SetVisible(true);
  Ctl(L"RESET_IP")->SetVisible(false);
  Ctl(L"titleversion")->SetVisible(false);
}

// The poller starts only when there is a picture to scan. Without one the form closes, and a fresh
// form shows the text of code 8000.
void CLoginDlgEx::StartFactorLogin() {
  ShowFactorView();
  if (CreateQRCodeImage()) {
    StartQRCodeGuard();
    return;
  }
  SetPendingLoginMessage(ErrorCodeToText(8000));
  EndModal(-1);
  ReopenLogin();
}

bool CLoginDlgEx::CreateQRCodeImage() {
  // The old picture goes first, so a failure does not leave an outdated code on show for scanning.
  Ctl<CImageUI>(L"QRCodePic")->SetImageFile(L"", false);
  std::wstring path;
  int error = 0;
  if (!MakeQRCodeFile(path, error)) {
    if (error != 0) ShowErrorTip(ErrorCodeToText(error));
    return false;
  }
  Ctl<CImageUI>(L"QRCodePic")->SetImageFile(path, false);
  return true;
}

// Takes the guard and the thread out of the form under the lock, then stops and joins outside it.
// A second call finds nothing to do, so it does no harm to stop twice.
void CLoginDlgEx::StopQRCodeGuard() {
  std::shared_ptr<Guard> guard;
  std::shared_ptr<std::thread> thread;
  {
    std::lock_guard<std::mutex> lock(m_guardMutex);
    guard = std::move(m_guard);
    // The thread sits in a shared pointer because std::function needs a closure that can be
    // copied, and std::thread cannot be.
    if (m_guardThread.joinable()) thread = std::make_shared<std::thread>(std::move(m_guardThread));
  }
  if (guard) guard->Stop();
  // The guard may be inside a long poll: it is joined elsewhere, never here.
  if (thread) RunInBackground([thread] { thread->join(); });
}

// Starts a new poller after ending the old one. The guard is shared by the thread, the form and
// the posted answer, so each of them can still ask about the stop when the others are gone.
void CLoginDlgEx::StartQRCodeGuard() {
  StopQRCodeGuard();
  auto guard = std::make_shared<Guard>();
  const WindowAnswer hwnd(m_hWnd);
  std::string account = m_loginAccount, domain = m_loginDomain;
  std::thread t([this, guard, hwnd, account, domain] {
    try {
      CUserContext& uc = CUserContext::GetInstance();
      int code;
      for (;;) {
        // A stop leaves the loop as an exception, caught below and logged. It is tested on both
        // sides of the poll, because the poll can take long.
        if (guard->Stopped()) throw std::runtime_error("interrupted");
        // Counted from the start of the poll: one answered after 20 ms is repeated at 1000 ms, one
        // that took 30 s at 30,050 ms.
        const auto polled = std::chrono::steady_clock::now();
        code = uc.CheckFactorLogin();
        if (guard->Stopped()) throw std::runtime_error("interrupted");
        if (code != kQrWaiting) break;
        // 50 ms after a long poll; a server that answers at once is asked
        // again a second after the last poll began, not ten times a second.
        const auto next = std::max(std::chrono::steady_clock::now() + kQrPollPause, polled + kQrPollEvery);
        if (guard->WaitUntil(next)) throw std::runtime_error("interrupted");
      }
      bool saved = false;
      std::string saveMessage;
      if (code == 0) {
        LogTools::LogPrintf("QRCodeGuard扫码登陆进入");
        int saveCode = 0;
        // Done on this thread because it asks the server and writes a file, which would hold up
        // the window.
        saved = SaveLoginContext(account, domain, saveMessage, saveCode);
      }
      // Saving can take a while too, so the stop is asked for once more before an answer is
      // posted.
      if (guard->Stopped()) throw std::runtime_error("interrupted");
      PostCallToForm(hwnd, [this, guard, code, saved, saveMessage] {
        if (guard->Stopped()) return;  // an answer after the guard was stopped
        OnGuardResult(code);
        // OnGuardResult does nothing for code 0, so just one of the two calls acts.
        if (code == 0) OnLoginSuccess(saved, saveMessage);
      });
    } catch (const std::runtime_error&) {
      LogTools::LogPrintf("QRCodeGuard退出");
    } catch (...) {
      LogTools::LogPrintf("QRCodeGuard退出,未知异常！");
    }
  });
  // The thread may already be running at this point; it works with its own guard pointer and does
  // not read these fields.
  std::lock_guard<std::mutex> lock(m_guardMutex);
  m_guard = guard;
  // The stop at the top has emptied this field; assigning to a std::thread that is still joinable
  // would end the program.
  m_guardThread = std::move(t);
}

// An expired code leaves the view open, and the user can ask for a new picture. Any other failure
// closes the form and opens a fresh one that shows the text.
void CLoginDlgEx::OnGuardResult(int code) {
  if (code == kQrExpired) {
    ShowErrorTip(Str(L"QRCODE_EXPIRATION"));
  } else if (code != 0) {
    SetPendingLoginMessage(ErrorCodeToText(code));
    EndModal(-1);
    ReopenLogin();
  }
}

void CLoginDlgEx::RefreshQRCode() {
  // Notify ignores further clicks on the refresh button until the posted answer clears this.
  m_qrRefreshBusy = true;
  ShowErrorTip(Str(L"REFRESH_QRCODE_LOADING"));
  // The old poller is told to stop before the new login starts, since both work on the one
  // CUserContext.
  StopQRCodeGuard();
  const WindowAnswer hwnd(m_hWnd);
  const int mode = m_mode;
  const std::string password = m_qrPassword;
  std::string account = m_loginAccount;
  std::string domain = m_loginDomain;
  const bool defaultDomain = m_defaultDomain;
  RunInBackground([this, hwnd, mode, password, account, domain, defaultDomain] {
    CUserContext& uc = CUserContext::GetInstance();
    int code;
    // A new picture needs a new login. The administrator's repeats it with the login text kept in
    // the container, the user's with the password kept in the form.
    if (mode != 0) {
      std::string loginToken;
      GetGcContainer()->GetString(GC_ID_ADMIN_LOGIN_TEXT, loginToken);
      code = uc.AdminLogin(loginToken);
    } else {
      // The session forgets the password once it was sent: give it again.
      std::string message;
      uc.setLoginInfo(defaultDomain ? WideToUtf8(GetCommonValue(L"domain_name")) : domain, account, password,
                      GetAccountLoginType(Utf8ToWide(account)));
      code = uc.Login(WideToUtf8(GetIniAppSettings().GetItem(L"common", L"ServerApiAddress", L"", 1024)),
                      GLobalData::GetInstance().IsUseHttps(), message);
    }
    std::wstring path;
    // Starts as the login's code; MakeQRCodeFile puts its own in place only when the login worked
    // and the && reaches it.
    int error = code;
    const bool made = code == 0 && MakeQRCodeFile(path, error);
    PostCallToForm(hwnd, [this, code, made, path, error] {
      // After a failed login no new poller starts; the tip shows why, and the refresh button works
      // again.
      if (code != 0) {
        ShowErrorTip(ErrorCodeToText(code));
      } else {
        if (made)
          Ctl<CImageUI>(L"QRCodePic")->SetImageFile(path, false);
        else if (error != 0)
          ShowErrorTip(ErrorCodeToText(error));
        StartQRCodeGuard();
        // Clears the loading text after success only, so an error shown just above stays readable.
        if (made) ShowErrorTip(L"");
      }
      m_qrRefreshBusy = false;
    });
  });
}

// ---- messages -----------------------------------------------------------------

bool CLoginDlgEx::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (uMsg == WM_KEYDOWN && wParam == VK_RETURN) {
    DoLogin();
    lRes = 0;
    return true;
  }
  if (uMsg == WM_UM_IMAGE_CLICKED) {
    // The QR picture is a CImageUI as well and posts the same message, so a click fetches a
    // captcha only in the administrator's first step.
    if (!IsFactorView() && m_mode == 1) FetchIndifyCode();
    lRes = 0;
    return true;
  }
  if (uMsg == WM_UM_LOGIN_NEED_MFA) {
    EnterMFAMode();
    return true;
  }
  if (uMsg == WM_UM_LOGIN_MFA_FAILED) {
    LeaveMFAMode();
    return true;
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

void CLoginDlgEx::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring name = msg.pSender->GetName();
  const std::wstring& type = msg.sType;
  if (type == DUI_MSGTYPE_CLICK) {
    if (name == L"btnback") {
      EndModal(-1);
      ReopenLogin();
    } else if (name == L"QRRefresh") {
      if (!m_qrRefreshBusy) RefreshQRCode();
    } else if (name == L"btnclose") {
      LogTools::WriteLogW(L"登陆时退出", 3);
      // With a controller the close button ends the whole program; a form shown on its own just
      // closes.
      if (HWND controller = GetWindowRegistry().Lookup(0))
        ::PostMessage(controller, WM_COMMAND, ID_CMD_QUIT, 0);
      else
        Close();
    } else if (name == L"btnlogin") {
      DoLogin();
    } else if (name == L"forgetPwd") {
      OnForgetPassword();
    } else if (name == L"RESET_IP") {
      OnResetServer();
    } else if (name == L"switch_login_type") {
      SwitchLoginType();
    }
  } else if (type == DUI_MSGTYPE_ITEMSELECT && name == L"combouser") {
    auto* combo = static_cast<CComboUI*>(msg.pSender);
    if (CControlUI* row = combo->GetItemAt(combo->GetCurSel())) Ctl(L"edituser")->SetText(row->GetText());
    // The choice is dropped after use, so picking the same user again counts as a new selection.
    combo->UnSelectItem(combo->GetCurSel());
  } else if (type == DUI_MSGTYPE_TEXTCHANGED && name == L"edituser") {
    // The filler belongs to the account that was there before, so it goes when the name is edited;
    // a password really typed stays.
    if (IsMasked(Ctl(L"editpwd")->GetText())) Ctl(L"editpwd")->SetText(L"");
  } else if (type == DUI_MSGTYPE_LINK && name == L"helpMsg") {
    OnRegister();
  } else if (type == DUI_MSGTYPE_SETFOCUS && (name == L"editpwd" || name == L"edituser" || name == L"indifyCodeEdit")) {
    // The whole text is selected on focus, so typing replaces it.
    static_cast<CEditUI*>(msg.pSender)->SetSelAll();
  } else if (type == DUI_MSGTYPE_RETURN) {
    DoLogin();
  }
}
