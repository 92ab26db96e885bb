#pragma once
// The login tasks of the login form. Each login road is one task run on the
// controller's pool: the user login (password, remembered token, or a token
// handed over by a web page), the administrator login of the cloud console
// (password with captcha, then an optional one-time code), and the captcha
// fetch. A task calls the core library, writes the session facts and reports
// once through its callback, on the task's thread.
//
// Callbacks may be replaced (or emptied, to drop a late result) from any
// thread while the task runs. Passwords, tokens and codes never reach a log.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "TaskBase.h"
#include "http/ErrorNo.h"
#include "session/NetCore.h"

// Code and message (UTF-8); the message is empty on success.
using LoginResultCallback = std::function<void(ErrorNo&, const std::string&)>;

// Base address of the cloud console's captcha and login service:
// common/"console_service" of config.ini, else the account web service's.
std::string GetConsoleServiceUrl();

// Process-wide retry counters shown after a wrong login (code 2003): they
// start at 4, count down to 0 and are set to 4 again by a successful login
// of their kind.
std::atomic<int>& UserLoginRetryCounter();
std::atomic<int>& AdminLoginRetryCounter();

// The ring-fenced callback member shared by every login task.
class CLoginResultNotifier {
 public:
  void SetCallback(LoginResultCallback cb);
  // Calls the callback (when one is set) with the final code and message.
  void Notify(ErrorNo code, const std::string& message);

 private:
  std::mutex m_mutex;
  LoginResultCallback m_callback;
};

class CLoginTask : public CTaskBase {
 public:
  // Password form.
  CLoginTask(std::string domain, std::string account, std::string password, int loginType);
  // Remembered-token form.
  CLoginTask(std::string account, std::string token, uint64_t expiry, int loginType);
  // Web-token form: the given agent text is sent instead of the program's.
  CLoginTask(std::string account, std::string token, int loginType, std::string agent);
  ~CLoginTask() override;

  CLoginTask& operator=(LoginResultCallback cb) {
    m_notifier.SetCallback(std::move(cb));
    return *this;
  }
  int Run() override;
  std::wstring GetTaskDesc() override { return L"user login task"; }

  ErrorNo Code() const { return m_code; }
  const std::string& Message() const { return m_message; }
  int LoginType() const { return m_loginType; }
  bool ByToken() const { return m_byToken; }

 private:
  void _Login();
  void _LoginByLastToken();

  std::string m_domain;
  std::string m_account;
  std::string m_password;
  bool m_byToken = false;
  uint64_t m_expiry = 0;
  std::string m_token;
  int m_loginType = 0;
  bool m_useAgent = false;
  std::string m_agent;
  ErrorNo m_code = Err_None;
  std::string m_message;
  CLoginResultNotifier m_notifier;
};

// Adds two function objects to the task base (kept for the tasks of the
// network kind; both released with the task).
class CNetTaskBase : public CTaskBase {
 public:
  ~CNetTaskBase() override = default;

 protected:
  std::function<void()> m_onStart;
  std::function<void()> m_onStop;
};

class AdminLoginTask : public CNetTaskBase {
 public:
  // Password form (UTF-8): account, password, captcha answer, captcha id.
  AdminLoginTask(std::string account, std::string password, std::string captchaCode, std::string captchaId);
  // Second step: account, password, the one-time code, the checked token.
  struct SecondStep {};
  AdminLoginTask(SecondStep, std::string account, std::string password, std::string mfaCode, std::string checkedToken);
  ~AdminLoginTask() override;

  AdminLoginTask& operator=(LoginResultCallback cb) {
    m_notifier.SetCallback(std::move(cb));
    return *this;
  }
  int Run() override;
  std::wstring GetTaskDesc() override { return L"超管登录任务"; }

  ErrorNo Code() const { return m_code; }
  const std::string& Message() const { return m_message; }
  // The console's answer (checked token and auth method after 22211).
  const VRCloudLoginResultData& Result() const { return m_result; }

 private:
  void _Login();
  void _MFALogin();

  std::string m_account;
  std::string m_password;
  std::string m_mfaCode;
  std::string m_checkedToken;
  std::string m_captchaCode;
  std::string m_captchaId;
  VRCloudLoginResultData m_result;
  bool m_secondStep = false;
  ErrorNo m_code = Err_None;
  std::string m_message;
  CLoginResultNotifier m_notifier;
};

class CIndifyCodeGetTask : public CNetTaskBase {
 public:
  // The longest captcha id taken (the id travels in a 20-byte field).
  static constexpr size_t kMaxIdLength = 19;

  CIndifyCodeGetTask& operator=(LoginResultCallback cb) {
    m_notifier.SetCallback(std::move(cb));
    return *this;
  }
  int Run() override;

  // Valid after a successful run.
  const std::string& CaptchaId() const { return m_captchaId; }
  const std::wstring& PicturePath() const { return m_picturePath; }
  ErrorNo Code() const { return m_code; }

 private:
  std::string m_captchaId;
  std::wstring m_picturePath;
  ErrorNo m_code = Err_None;
  CLoginResultNotifier m_notifier;
};
