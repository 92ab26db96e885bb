#pragma once
// CWindowWnd: a window of the message kernel whose messages go to a virtual
// HandleMessage of the object.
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
  // Centres the window over `over` (by default its owner while that is
  // shown, else the work area: the screen less a window manager's panels),
  // kept within the work area and no larger than it.
  void CenterWindow(HWND over = nullptr);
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

}  // namespace DuiLib
