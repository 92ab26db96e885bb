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
#include "http/HttpOutcome.h"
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

// What every login task shares: the final code and message, and the
// callback that reports them once. `Task` is the task itself (assigning a
// callback gives it back).
template <class Task>
class CLoginTaskOf : public CTaskBase {
 public:
  Task& operator=(LoginResultCallback cb) {
    m_notifier.SetCallback(std::move(cb));
    return static_cast<Task&>(*this);
  }

  ErrorNo Code() const { return m_code; }
  const std::string& Message() const { return m_message; }

 protected:
  // The pool's result of a run: 1 for a success, 0 otherwise.
  int Outcome() const { return m_code == Err_None ? 1 : 0; }

  ErrorNo m_code = Err_None;
  std::string m_message;
  CLoginResultNotifier m_notifier;
  // Told by the run's requests (Run holds its scope): what stood between
  // the program and the server, when something did.
  HttpOutcome::StatusNote m_pathNote;
};

class CLoginTask : public CLoginTaskOf<CLoginTask> {
 public:
  using CLoginTaskOf::operator=;
  // Password form.
  CLoginTask(std::string domain, std::string account, std::string password, int loginType);
  // Remembered-token form.
  CLoginTask(std::string account, std::string token, uint64_t expiry, int loginType);
  // Web-token form: the given agent text is sent instead of the program's.
  CLoginTask(std::string account, std::string token, int loginType, std::string agent);
  ~CLoginTask() override;

  int Run() override;
  std::wstring GetTaskDesc() override { return L"user login task"; }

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
};

class AdminLoginTask : public CLoginTaskOf<AdminLoginTask> {
 public:
  using CLoginTaskOf::operator=;
  // Password form (UTF-8): account, password, captcha answer, captcha id.
  AdminLoginTask(std::string account, std::string password, std::string captchaCode, std::string captchaId);
  // Second step: account, password, the one-time code, the checked token.
  struct SecondStep {};
  AdminLoginTask(SecondStep, std::string account, std::string password, std::string mfaCode, std::string checkedToken);
  ~AdminLoginTask() override;

  int Run() override;
  std::wstring GetTaskDesc() override { return L"超管登录任务"; }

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
};

class CIndifyCodeGetTask : public CLoginTaskOf<CIndifyCodeGetTask> {
 public:
  using CLoginTaskOf::operator=;
  // The longest captcha id taken (the id travels in a 20-byte field).
  static constexpr size_t kMaxIdLength = 19;

  int Run() override;

  // Valid after a successful run.
  const std::string& CaptchaId() const { return m_captchaId; }
  const std::wstring& PicturePath() const { return m_picturePath; }

 private:
  std::string m_captchaId;
  std::wstring m_picturePath;
};
