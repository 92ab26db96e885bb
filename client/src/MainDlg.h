#pragma once
// The hidden controller window of the interface program (window id 0). What
// start-up needs of it: it is created hidden by the application module,
// registers itself in the window registry, takes what a later start of the
// program hands over (an activation, or a web-started download request as
// WM_COPYDATA with data tag 0), posts itself the first login message and owns
// the controller's task pool. The login sequence and the commands are added
// by the Parts that build on it.
#include <atomic>
#include <memory>
#include <string>

#include "ThreadPoolV2.h"
#include "win32/Message.h"

namespace win32 {
class SingleInstance;
}

constexpr UINT WM_UM_LOGIN = 1038;
constexpr UINT WM_UM_LOGIN_DONE = 1103;
// Controller commands that start-up uses.
constexpr UINT ID_CMD_SHOW_MAIN = 1115;
constexpr UINT ID_CMD_QUIT = 1114;

class CMainDlg {
 public:
  // `instance` is the single-instance channel the dialog listens on while its
  // window lives (may be null: then nothing is handed over).
  explicit CMainDlg(win32::SingleInstance* instance);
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
  // Shows the login form; 0 when logged in, 1 otherwise.
  LRESULT LoginPro(WPARAM wParam);
  // Remembers the session token for the next automatic login.
  void SaveUserTokens();

 private:
  static LRESULT CALLBACK_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  BOOL OnInitDialog();
  // Runs on the single-instance channel's thread.
  void OnHandOver(const std::string& message);

  HWND m_hWnd = nullptr;
  win32::SingleInstance* m_instance;
  CThreadPoolV2 m_pool{2};
  std::atomic<bool> m_webAutoLogin{false};
};

// What a later start sends over the single-instance channel.
inline constexpr char kHandOverActivate[] = "activate";
inline constexpr char kHandOverWebPrefix[] = "web_large:";
