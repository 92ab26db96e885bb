#pragma once
// The hidden controller window of the interface program (window id 0). It is
// created hidden by the application module, registers itself in the window
// registry, takes what a later start of the program hands over (an
// activation, or a web-started download request as WM_COPYDATA with data
// tag 0), and owns the controller's task pool.
//
// Its first private message (WM_UM_LOGIN) runs the login sequence: the login
// form (or a web-start session), the transfer key, the session callbacks,
// the program's own RPC server, the service programs and their supervisor,
// the RPC clients of every service, the hand-over of the session, the saved
// tokens and the explorer window. Afterwards it takes what the services and
// the session report (a service announced itself, a service was given up, a
// message box request, the token is about to expire).
//
// Every handler runs on the window thread. The session callbacks run on the
// core library's threads and only post.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "AppMessages.h"
#include "FileViewSession.h"
#include "MainDlgSeams.h"
#include "ThreadPoolV2.h"
#include "kernel/Message.h"

namespace win32 {
class SingleInstance;
}
class CTrayIcon;
namespace clipwatch {
class ClipboardWatch;
}

// Timers.
constexpr UINT_PTR TIMER_FIRST_UPDATE_CHECK = 1154;
constexpr UINT_PTR TIMER_WEB_DOWNLOAD = 1156;

// The request of a web-started session or download.
struct WebDownloadUsrInfo {
  std::string token;
  uint64_t user_xid = 0;
  std::string agent;
  Json::Value file;
  int type = 0;  // 0: log in through the login form with the web token
  int64_t domain_id = 0;
};

class CMainDlg {
 public:
  // `instance` is the single-instance channel the dialog listens on while its
  // window lives (may be null: then nothing is handed over); `seams` are the
  // windows built elsewhere, fixed for the dialog's life.
  explicit CMainDlg(win32::SingleInstance* instance, CMainDlgSeams seams = {});
  ~CMainDlg();
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // Makes the hidden window and runs OnInitDialog. False when the window
  // could not be made.
  bool Create();
  HWND GetHWND() const { return m_hWnd; }
  // Leaves the window registry, stops listening and destroys the window
  // (window thread).
  void Destroy();

  // Adds a task to the controller's pool (2 threads).
  bool PostTask(const CTaskPtr& task);
  CThreadPoolV2& Pool() { return m_pool; }

  // Handler of WM_COPYDATA with data tag 0: the request text of a later start.
  LRESULT OnDownloadWebFile(const COPYDATASTRUCT* data);
  // The login sequence; 0 after a completed login, 1 otherwise.
  LRESULT OnLogin(WPARAM wParam);
  // The login form, or the session of a web start; 0 when logged in.
  LRESULT LoginPro(WPARAM wParam);
  // 0 parsed, 1 not.
  static int ParseWebDownloadUsrInfo(const std::string& text, WebDownloadUsrInfo& info);
  // 0 success, 5 when the server information cannot be fetched.
  int FetchServerInfo();
  // Remembers the session token for the next automatic login.
  void SaveUserTokens();
  // 1089: refresh the token and hand it to the services.
  void OnTokenWillWillExpires();
  // The session callbacks: post 1089 to the dialog (any thread).
  void PostTokenWillExpire();
  // 1083: a service announced itself.
  void OnServiceInitialized(int index);
  // "set_tf_thread_count" to the transfer service.
  void SetTransferThreadCount();

  // Commands, timers and housekeeping.
  void OnQuit();
  // The clipboard changed: its text goes to the explorer while watched.
  void OnDrawClipboard();
  void OnClickedCancel();
  void OnShowMain();
  void OnSwtichAccount();
  void OnRestartApp();
  void OnOpenDownloadDir();
  void CheckUpdate();
  void OnUpdateResult(int code, const std::string& package);
  void CheckWelcomePage();
  // After an administrator login: asks the account service whether the
  // cloud-console account is certified (on the pool); one that is not has
  // the explorer show its certification notice (1094).
  void CheckAccountCertification();
  void OnTrayMessage(UINT mouseMessage);
  CTrayIcon* Tray() { return m_tray.get(); }

  // Web-started downloads: timer 1156, the parse and the pool task. True
  // when the text could not be parsed.
  void DownloadWebTask();
  bool AsyncWebDownloadTask(const std::string& text);
  void RunWebDownloadTask(const WebDownloadUsrInfo& info, const FileViewSession& session);

  bool WebAutoLogin() const { return m_webAutoLogin.load(); }
  bool ReloginInProgress() const { return m_reloginInProgress.load(); }
  bool ClipboardWatch() const { return m_clipboardWatch.load(); }

 private:
  static LRESULT CALLBACK_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // WM_COMMAND; true when the command is one of the controller's.
  bool OnCommand(WPARAM wParam);
  BOOL OnInitDialog();
  // Runs on the single-instance channel's thread.
  void OnHandOver(const std::string& message);
  // The session of a web start without login form; 0 when made.
  LRESULT MakeWebSession(const WebDownloadUsrInfo& info);
  // A web start that made no session of the account it names: whatever it
  // put into the session goes, and so does its request.
  void DropWebStart();
  void OnServiceUnrecoverable(int index);
  void OnShowMsgBox(std::unique_ptr<Json::Value> data);

  HWND m_hWnd = nullptr;
  win32::SingleInstance* m_instance;
  const CMainDlgSeams m_seams;
  CThreadPoolV2 m_pool{2};
  std::atomic<bool> m_webAutoLogin{false};
  bool m_adminLogin = false;  // the last login was an administrator's (window thread)
  std::atomic<bool> m_reloginInProgress{false};
  std::atomic<bool> m_clipboardWatch{true};
  std::atomic<bool> m_manualUpdateCheck{false};
  std::unique_ptr<CTrayIcon> m_tray;
  std::unique_ptr<clipwatch::ClipboardWatch> m_clipWatch;
};

// What a later start sends over the single-instance channel.
inline constexpr char kHandOverActivate[] = "activate";
inline constexpr char kHandOverWebPrefix[] = "web_large:";
