#include "LoginTask.h"

#include <strings.h>

#include <cctype>

#include "AppSettings.h"
#include "ErrorText.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "SystemContext.h"
#include "Tools.h"
#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/ServerInfoFetch.h"
#include "session/AccountInfo.h"
#include "session/UserContext.h"
#include "ui/UIResource.h"

namespace {

constexpr int kRetryStart = 4;
constexpr const char* kHostsFailed = "获取服务地址失败";

std::string ApiHostSetting() {
  return WideToUtf8(GetIniAppSettings().GetItem(L"common", L"ServerApiAddress", L"", 1024));
}

// Fetches the server information of the API host and sets up GLobalData.
// `always`: also when the block hosts are known already.
bool ServerHostsStep(const std::string& apiHost, bool always) {
  GLobalData& g = GLobalData::GetInstance();
  if (!always && !g.GetUploadHost().empty() && !g.GetDownloadHost().empty()) return true;
  CServerInfoFetch fetch;
  std::string host = apiHost;
  if (!fetch.Fetch(host)) return false;
  g.InitGlobalData(g.IsUseHttps(), host, fetch.GetUploadBlockHost(), fetch.GetDownloadBlockHost());
  g.SetCrytoType(fetch.GetCryToType());
  g.SetPushServAddr(fetch.GetPushServAddr());
  return true;
}

// The text of a failed login; for 2003 the attempts left follow while any
// are left. The counter goes on down past 0: once the last attempt has been
// announced, the next failure says only what went wrong (the file service
// locks the account by then).
std::wstring FailureText(ErrorNo code, std::atomic<int>& counter) {
  std::wstring text = ErrorCodeToText(code);
  if (code == 2003) {
    const int left = counter.fetch_sub(1);
    if (left >= 0) text += FormatStringW(DuiLib::CStringResourceUI::GetString(L"STR_ERROR_RETRY_TIMES").c_str(), left);
  }
  return text;
}

// A certificate the program does not trust or a proxy's refusal met on the
// way (`note`) is what the user reads instead of the step's own failure,
// with its host and why or the proxy's status; false when nothing stood in
// the way.
bool PathRefused(const HttpOutcome::StatusNote& note, ErrorNo& code, std::string& message) {
  const HttpOutcome::PathRefusal path = note.Path();
  if (path.code == Err_None) return false;
  code = path.code;
  message = WideToUtf8(PathRefusalText(path));
  return true;
}

// A page of the server's own where its answer was due (one that came over a
// connection verified for the server, `note`: a maintenance page) is what
// the user reads, as the server not answering normally (13); false when no
// such page came.
bool ServerPageMet(const HttpOutcome::StatusNote& note, ErrorNo& code, std::string& message) {
  if (note.Answers().serverPages == 0) return false;
  code = Err_Server_Unknown;
  message = WideToUtf8(DuiLib::CStringResourceUI::GetString(L"STR_SERVER_PAGE"));
  return true;
}

bool SaveContext(const std::string& account, const std::string& domain, std::string& error) {
  GLobalData& g = GLobalData::GetInstance();
  CUserContext& uc = CUserContext::GetInstance();
  SystemContext ctx;
  ctx.push_strategy = g.GetPushStrategy();
  ctx.topic_prefix = g.GetPushTopicPrefix();
  ctx.device_id = ClientContext::GetInstance().deviceId();
  ctx.account = account;
  // Without a company named (a login by token), the user's own from the
  // server: the task database keeps one name.
  ctx.domain_id = domain.empty() ? WideToUtf8(uc.getUserInfo().domain_ident) : domain;
  ctx.message_url = server_api::make_url_string(ApiHostSetting(), server_api::message_pop_list_api, g.IsUseHttps());
  ctx.token = uc.getToken();
  ctx.user_id = uc.getUserInfo().xid;
  return SaveSystemContext(ctx, error);
}

}  // namespace

std::string GetConsoleServiceUrl() {
  std::string url = WideToUtf8(GetIniAppSettings().GetItem(L"common", L"console_service", L"", 1024));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? NetCore::GetAccountServiceUrl() : url;
}

std::atomic<int>& UserLoginRetryCounter() {
  static std::atomic<int> counter{kRetryStart};
  return counter;
}

std::atomic<int>& AdminLoginRetryCounter() {
  static std::atomic<int> counter{kRetryStart};
  return counter;
}

void CLoginResultNotifier::SetCallback(LoginResultCallback cb) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_callback = std::move(cb);
}

void CLoginResultNotifier::Notify(ErrorNo code, const std::string& message) {
  LoginResultCallback cb;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    cb = m_callback;
  }
  if (cb) cb(code, message);
}

// ---- CLoginTask ------------------------------------------------------------

CLoginTask::CLoginTask(std::string domain, std::string account, std::string password, int loginType)
    : m_domain(std::move(domain)),
      m_account(std::move(account)),
      m_password(std::move(password)),
      m_loginType(loginType) {}

CLoginTask::CLoginTask(std::string account, std::string token, uint64_t expiry, int loginType)
    : m_account(std::move(account)),
      m_byToken(true),
      m_expiry(expiry),
      m_token(std::move(token)),
      m_loginType(loginType) {}

CLoginTask::CLoginTask(std::string account, std::string token, int loginType, std::string agent)
    : m_account(std::move(account)),
      m_byToken(true),
      m_token(std::move(token)),
      m_loginType(loginType),
      m_useAgent(true),
      m_agent(std::move(agent)) {
  // The token itself stays out of the log.
  LogTools::LogPrintf("Web登录客户端构造:token:%s,agent:%s", m_token.empty() ? "(empty)" : "(hidden)", m_agent.c_str());
}

CLoginTask::~CLoginTask() {
  request_support::Wipe(m_password);
  request_support::Wipe(m_token);
}

int CLoginTask::Run() {
  OnBegin();
  m_pathNote.Clear();
  HttpOutcome::StatusNoteScope noted(&m_pathNote);
  if (m_byToken) {
    _LoginByLastToken();
  } else {
    _Login();
  }
  return Outcome();
}

void CLoginTask::_Login() {
  const std::string apiHost = ApiHostSetting();
  if (!ServerHostsStep(apiHost, false)) {
    if (!PathRefused(m_pathNote, m_code, m_message) && !ServerPageMet(m_pathNote, m_code, m_message)) {
      m_code = Err_Failded;
      m_message = kHostsFailed;
    }
  } else {
    const bool hasAt = m_account.find('@') != std::string::npos;
    CUserContext& uc = CUserContext::GetInstance();
    std::string serverMessage;
    uc.setLoginInfo(m_domain, m_account, m_password, m_loginType);
    m_code = uc.Login(apiHost, GLobalData::GetInstance().IsUseHttps(), serverMessage);
    if (m_code != Err_None && ((hasAt && m_loginType == 0) || m_loginType == 2)) {
      m_loginType = m_loginType == 2 ? 0 : 1;
      uc.setLoginInfo(m_domain, m_account, m_password, m_loginType);
      m_code = uc.Login(apiHost, GLobalData::GetInstance().IsUseHttps(), serverMessage);
    }
    if (m_code != Err_None && !PathRefused(m_pathNote, m_code, m_message) &&
        !ServerPageMet(m_pathNote, m_code, m_message)) {
      const std::wstring text = FailureText(m_code, UserLoginRetryCounter());
      m_message = text.empty() ? "登录失败" : WideToUtf8(text);
    } else if (m_code == Err_None) {
      UserLoginRetryCounter() = kRetryStart;
    }
  }
  request_support::Wipe(m_password);
  if (m_code != Err_None) LOG_ERROR_LINE_AT(m_message, __FILE__, "CLoginTask::_Login");
  m_notifier.Notify(m_code, m_message);
}

void CLoginTask::_LoginByLastToken() {
  const std::string apiHost = ApiHostSetting();
  const std::string agent = m_useAgent ? m_agent : GLobalData::GetInstance().GetUserAgent();
  CUserContext& uc = CUserContext::GetInstance();
  if (!ServerHostsStep(apiHost, true)) {
    if (!PathRefused(m_pathNote, m_code, m_message) && !ServerPageMet(m_pathNote, m_code, m_message)) {
      m_code = Err_Failded;
      m_message = kHostsFailed;
    }
  } else {
    const ErrorNo code = uc.LoginByLastToken(m_token, m_expiry, m_loginType, agent);
    if (code != Err_None &&
        (PathRefused(m_pathNote, m_code, m_message) || ServerPageMet(m_pathNote, m_code, m_message))) {
      // Neither the token nor the account is at fault.
    } else if (code == 2009) {
      m_code = code;
      m_message = "账户被锁定";
    } else if (code == 2001) {
      m_code = code;
      m_message = "由于长时间未登录，需要手动登录";
    } else if (code != Err_None) {
      m_code = Err_Failded;
      m_message = "自动登录失败";
    } else if (UserInfoFetch().FetchSessionUser() != Err_None) {
      m_code = Err_Failded;
      m_message = "获取用户信息失败";
    } else if (m_loginType == 0 && !m_account.empty() && strcasecmp(m_account.c_str(), uc.getUsrName().c_str()) != 0) {
      m_code = static_cast<ErrorNo>(2001);
      m_message = "账号信息已过期，需重新登录";
      LogTools::LogPrintf("auto login user name:%s,but user info by token get name is:%s", m_account.c_str(),
                          uc.getUsrName().c_str());
    } else {
      // A web start names no user: the token decides whose session it is
      // (the controller holds it against the request's account).
      if (m_account.empty()) m_account = uc.getUsrName();
      if (m_loginType == 2) uc.updateUserInfo([&](UserInfo& info) { info.phone = m_account; });
      std::string error;
      if (!SaveContext(m_account, m_domain, error)) {
        m_code = static_cast<ErrorNo>(4);
        m_message = error;
      }
    }
  }
  if (m_code != Err_None) LOG_ERROR_LINE_AT(m_message, __FILE__, "CLoginTask::_LoginByLastToken");
  m_notifier.Notify(m_code, m_message);
}

// ---- AdminLoginTask -----------------------------------------------------------

AdminLoginTask::AdminLoginTask(std::string account, std::string password, std::string captchaCode,
                               std::string captchaId)
    : m_account(std::move(account)),
      m_password(std::move(password)),
      m_captchaCode(std::move(captchaCode)),
      m_captchaId(std::move(captchaId)) {}

AdminLoginTask::AdminLoginTask(SecondStep, std::string account, std::string password, std::string mfaCode,
                               std::string checkedToken)
    : m_account(std::move(account)),
      m_password(std::move(password)),
      m_mfaCode(std::move(mfaCode)),
      m_checkedToken(std::move(checkedToken)),
      m_secondStep(true) {}

AdminLoginTask::~AdminLoginTask() {
  request_support::Wipe(m_password);
  request_support::Wipe(m_mfaCode);
}

int AdminLoginTask::Run() {
  OnBegin();
  m_pathNote.Clear();
  HttpOutcome::StatusNoteScope noted(&m_pathNote);
  if (m_secondStep) {
    _MFALogin();
  } else {
    _Login();
  }
  return Outcome();
}

void AdminLoginTask::_Login() {
  if (!ServerHostsStep(ApiHostSetting(), false)) {
    if (!PathRefused(m_pathNote, m_code, m_message) && !ServerPageMet(m_pathNote, m_code, m_message)) {
      m_code = Err_Failded;
      m_message = kHostsFailed;
    }
  } else {
    const std::string url = GetConsoleServiceUrl() + "/i/passport/app/login_tokens";
    m_code = NetCore::LoginVrcloudAdmin(url.c_str(), m_account, m_password, m_captchaCode, m_captchaId, m_result);
    if (m_code != Err_None &&
        (PathRefused(m_pathNote, m_code, m_message) || ServerPageMet(m_pathNote, m_code, m_message))) {
      // Said as what stood in the way, or as the server's own page.
    } else if (m_code != Err_None) {
      const std::wstring text = ErrorCodeToText(m_code);
      m_message = text.empty() ? m_result.message : WideToUtf8(text);
    } else {
      m_code = CUserContext::GetInstance().AdminLogin(m_result.login_token);
      if (m_code == Err_None) {
        GetGcContainer()->SetString(GC_ID_ADMIN_LOGIN_TEXT, m_result.login_token);
        AdminLoginRetryCounter() = kRetryStart;
      } else {
        m_message = WideToUtf8(FailureText(m_code, AdminLoginRetryCounter()));
      }
    }
  }
  if (m_code != Err_None) LOG_ERROR_LINE_AT(m_message, __FILE__, "AdminLoginTask::_Login");
  m_notifier.Notify(m_code, m_message);
}

void AdminLoginTask::_MFALogin() {
  const std::string url = GetConsoleServiceUrl() + "/i/passport/app/login_tokens";
  m_code = NetCore::LoginVrcloudByMFA(url.c_str(), m_account, m_password, m_checkedToken, m_mfaCode, m_result);
  if (m_code != Err_None &&
      (PathRefused(m_pathNote, m_code, m_message) || ServerPageMet(m_pathNote, m_code, m_message))) {
    // Said as what stood in the way, or as the server's own page.
  } else if (m_code != Err_None) {
    const std::wstring text = ErrorCodeToText(m_code);
    m_message = text.empty() ? m_result.message : WideToUtf8(text);
  } else {
    CUserContext& uc = CUserContext::GetInstance();
    m_code = uc.AdminLogin(m_result.login_token);
    if (m_code == Err_None) {
      m_code = UserInfoFetch().FetchSessionUser();
      GetGcContainer()->SetString(GC_ID_ADMIN_LOGIN_TEXT, m_result.login_token);
      if (m_code == Err_None) {
        std::string error;
        if (!SaveContext(m_account, WideToUtf8(uc.getUserInfo().domain_ident), error)) {
          m_code = static_cast<ErrorNo>(4);
          m_message = error;
        }
      }
    }
    if (m_code != Err_None && m_message.empty()) m_message = WideToUtf8(ErrorCodeToText(m_code));
  }
  if (m_code != Err_None) LOG_ERROR_LINE_AT(m_message, __FILE__, "AdminLoginTask::_MFALogin");
  m_notifier.Notify(m_code, m_message);
}

// ---- CIndifyCodeGetTask -----------------------------------------------------------

namespace {
// A captcha id goes into a URL path: only short ids of plain characters.
bool IsPlainCaptchaId(const std::string& id) {
  if (id.empty() || id.size() > CIndifyCodeGetTask::kMaxIdLength) return false;
  for (unsigned char c : id)
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  return true;
}
}  // namespace

int CIndifyCodeGetTask::Run() {
  m_captchaId.clear();
  const std::string base = GetConsoleServiceUrl();
  std::string id;
  m_code = NetCore::MakeVrcloudIndifyCode((base + "/i/captcha/app/captchas").c_str(), id);
  if (m_code == Err_None && !IsPlainCaptchaId(id)) m_code = static_cast<ErrorNo>(14);
  if (m_code == Err_None) {
    // The file name is ours, not the server's id.
    std::wstring dir = ClientContext::GetInstance().modulePath();
    if (!dir.empty() && dir.back() != L'/') dir += L'/';
    m_picturePath = dir + L"Data/" + Tools::CreateGuidStringW() + L".png";
    m_code = NetCore::GetVrcloudIndifyPicture((base + "/i/captcha/app/images/" + id).c_str(), m_picturePath);
    if (m_code == Err_None) m_captchaId = id;
  }
  m_message.clear();
  if (m_code != Err_None) {
    m_message = WideToUtf8(ErrorCodeToText(m_code));
    LOG_ERROR_LINE_AT(m_message, __FILE__, "CIndifyCodeGetTask::Run");
  }
  m_notifier.Notify(m_code, m_message);
  return Outcome();
}
