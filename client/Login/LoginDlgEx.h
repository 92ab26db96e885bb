#pragma once
// CLoginDlgEx: the login form, through which every session starts. Three
// modes: 0 user login (account, password, company domain, automatic login
// by a remembered token), 1 administrator login of the cloud console
// (account, password, captcha), 2 its second step (one-time code). A
// password login the server answers with "DualFactor" switches the form to
// its QR-code view, where a guard thread polls until the login is confirmed.
//
// Threads: every login and captcha task runs on the controller's pool (or on
// a thread of the form's own when there is no controller, as in tests); its
// result, and every answer of the guard thread, is posted to the form's
// window and handled there. Only the window thread touches controls. The
// form never waits for the guard thread: closing it stops the guard, whose
// poll answer after that is dropped, and the join happens off the window
// thread.
//
// Modal results: 1 logged in; -1 server address, back, or a failed QR step
// (a fresh form is then asked for with WM_UM_LOGIN to the controller); 2
// closed.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FormUI.h"
#include "WorkRunner.h"
#include "http/ErrorNo.h"

class CLoginTask;
class AdminLoginTask;
class CIndifyCodeGetTask;
class CTaskBase;

// Text shown in "errortip" by the next login form (set before one closes).
void SetPendingLoginMessage(const std::wstring& text);
std::wstring TakePendingLoginMessage();

class CLoginDlgEx : public CFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  static constexpr UINT WM_UM_LOGIN_NEED_MFA = 1091;
  static constexpr UINT WM_UM_LOGIN_MFA_FAILED = 1092;

  CLoginDlgEx();
  ~CLoginDlgEx() override;

  // Inputs, set before the form is shown.
  void SetAutoLoginAllowed(bool allowed) { m_autoLoginAllowed = allowed; }
  void SetWebStart(const std::wstring& user, const std::string& token, const std::string& agent);

  DuiLib::CDuiString GetFormName() const override { return L"LoginDlgEx"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"logindlgEx.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;

  int Mode() const { return m_mode; }
  bool IsDefaultDomain() const { return m_defaultDomain; }
  bool IsFactorView() const;
  const std::wstring& CaptchaPicture() const { return m_captchaPath; }
  const std::string& CaptchaId() const { return m_captchaId; }

  // Runs background work: the controller's pool when there is one, else a
  // thread of this process (tests and a program without controller). Tests
  // may also replace it.
  using Runner = CWorkRunner::Runner;
  static void SetRunner(Runner runner);

  void DoLogin();
  void SwitchLoginType();
  void FetchIndifyCode();
  void RefreshQRCode();

 private:
  struct Guard;

  void FillUserList();
  void DeleteUserItem(DuiLib::CControlUI* button);
  void ApplyDefaultDomain();
  bool CheckInput();
  void DoAdminLogin();
  void DoMFALogin();
  void LoginByWebToken();
  void DisableInput();
  void EnableInput();
  void ShowErrorTip(const std::wstring& text);
  void EnterMFAMode();
  void LeaveMFAMode();
  // The second step of an administrator login (the MFA code) or the password.
  void ShowMFAMode(bool mfa);
  void OnForgetPassword();
  void OnRegister();
  void OnResetServer();
  // A task's answer, on the window thread; `saved`/`saveMessage` are the
  // result of saving the login context, made on the task's thread.
  void OnLoginResult(int code, const std::string& message, bool saved, const std::string& saveMessage);
  void OnIndifyCodeResult(int code, const std::wstring& picture, const std::string& id);
  void OnLoginSuccess(bool saved, const std::string& saveMessage);
  void StartFactorLogin();
  void ShowFactorView();
  bool CreateQRCodeImage();
  void StartQRCodeGuard();
  void StopQRCodeGuard();
  void OnGuardResult(int code);
  void ReopenLogin();
  void Queue(const std::shared_ptr<CTaskBase>& task);
  // Makes the callback of a login task: saves the login context on the
  // task's thread when the login succeeded, then posts the answer here.
  std::function<void(ErrorNo&, const std::string&)> MakeLoginCallback();

  template <class T = DuiLib::CControlUI>
  T* Ctl(const wchar_t* name) {
    return static_cast<T*>(m_pm.FindControl(name));
  }

  int m_mode = 0;
  bool m_defaultDomain = false;
  bool m_autoLoginAllowed = true;
  std::wstring m_webUser;
  std::string m_webToken;
  std::string m_webAgent;
  std::shared_ptr<CLoginTask> m_userTask;
  std::shared_ptr<AdminLoginTask> m_adminTask;
  std::shared_ptr<CIndifyCodeGetTask> m_captchaTask;
  std::string m_captchaId;
  std::wstring m_captchaPath;
  std::string m_checkedToken;
  std::string m_authMethod;
  std::wstring m_adminPassword;
  // What the running login saves after success (taken when it started).
  std::string m_loginAccount;
  std::string m_loginDomain;
  // The typed password of a user login, kept (in memory only) while the QR
  // view may refresh its scene with a new login.
  std::string m_qrPassword;
  std::atomic<bool> m_qrRefreshBusy{false};
  std::shared_ptr<Guard> m_guard;
  std::thread m_guardThread;
  std::mutex m_guardMutex;  // m_guard and m_guardThread
  bool m_reopen = false;
};
