#pragma once
// CWindowWnd: a window of the message kernel whose messages go to a virtual
// HandleMessage of the object.
#include <functional>

#include "ui/UIDefs.h"

namespace DuiLib {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
  HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT& rc) {
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  }
  void ShowWindow(bool bShow = true, bool bTakeFocus = true);
  // Runs a loop until the window is gone or Close ends it; answers Close's value.
  UINT ShowModal();
  void Close(UINT nRet = 1);
  void CenterWindow();
  LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
  void ResizeClient(int cx = -1, int cy = -1);

  virtual LPCTSTR GetWindowClassName() const { return L"CorvantaWindow"; }
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND) {}

  static CWindowWnd* FromHandle(HWND hWnd);

 protected:
  static LRESULT WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  HWND m_hWnd = nullptr;
  UINT m_nModalResult = 0;
  bool m_bModalRunning = false;
};

// One turn of the loop a popup (a drop box, a menu) runs while it is open:
// waits a little for the thread's next message and takes it, unless
// `endsBefore` says the message ends the popup (a press outside it), which
// is then left queued, so it reaches its own window ahead of the release
// that follows it. WM_QUIT ends the popup and is posted again for the outer
// loops. kIdle: nothing taken (look at the popup's state and come again).
enum class PopupTurn { kIdle, kTaken, kEnd };
PopupTurn TakePopupMessage(MSG& msg, const std::function<bool(const MSG&)>& endsBefore);

}  // namespace DuiLib
