/*
 * Ties a C++ object to a kernel window by keeping the object's pointer in the window's user data.
 * The static procedure reads that pointer back for each message and calls the object's virtual
 * HandleMessage; messages that find no pointer get default handling. Destruction, from either
 * side, cuts this link before the object may go away. The modal loop and Close cooperate through
 * two fields, the running flag and the result, while popups pump messages one turn at a time.
 */
#include "ui/UIWindow.h"

#include <algorithm>

#include "kernel/Display.h"
#include "kernel/Monitor.h"
#include "ui/UIManager.h"
#include "ui/UIPopupWnd.h"

namespace DuiLib {

// The user data is cleared first, so messages sent by DestroyWindow cannot reach virtual methods
// of an object whose derived part is already gone. OnFinalMessage is therefore not called on this
// path.
CWindowWnd::~CWindowWnd() {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
    ::SetWindowLongPtr(m_hWnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hWnd);
  }
}

// The cast is unchecked, so the user data must hold a CWindowWnd pointer or zero.
CWindowWnd* CWindowWnd::FromHandle(HWND hWnd) {
  return reinterpret_cast<CWindowWnd*>(::GetWindowLongPtr(hWnd, GWLP_USERDATA));
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx,
                        int cy) {
  m_hWnd =
      ::CreateWindowWithProc(&CWindowWnd::WndProc, reinterpret_cast<LONG_PTR>(this),
                             pstrName != nullptr ? pstrName : L"", dwStyle, dwExStyle, x, y, cx, cy, hwndParent, this);
  return m_hWnd;
}

LRESULT CWindowWnd::WndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = FromHandle(hWnd);
  if (self == nullptr) return ::DefWindowProc(hWnd, uMsg, wParam, lParam);
  // Create stores the handle only after the kernel call returns, yet handlers such as the popup's
  // WM_CREATE already need it.
  if (self->m_hWnd == nullptr) self->m_hWnd = hWnd;  // messages sent during creation
  // The object is unlinked and its handle cleared before OnFinalMessage, and nothing touches it
  // afterwards, so an override may delete it: the destructor then finds no window to destroy.
  if (uMsg == WM_NCDESTROY) {
    LRESULT r = self->HandleMessage(uMsg, wParam, lParam);
    ::SetWindowLongPtr(hWnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hWnd);
    return r;
  }
  return self->HandleMessage(uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A press on the caption or a size border: the display moves or sizes the
  // borderless window with the pointer.
  if (uMsg == WM_NCLBUTTONDOWN && display::BeginMoveSize(m_hWnd, static_cast<LRESULT>(wParam))) return 0;
  return ::DefWindowProc(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
  if (m_hWnd == nullptr) return;
  ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
  if (m_hWnd == nullptr) return 0;
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  // Only an owner that was enabled is disabled and later restored; one already disabled by an
  // outer modal window stays so.
  bool disabledOwner = owner != nullptr && ::IsWindowEnabled(owner);
  if (disabledOwner) ::EnableWindow(owner, FALSE);
  ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  m_bModalRunning = true;
  // A window destroyed without Close makes ShowModal return 0.
  m_nModalResult = 0;
  MSG msg{};
  // The handle is copied because WM_NCDESTROY sets m_hWnd to null while the loop still has to test
  // it.
  HWND self = m_hWnd;
  while (m_bModalRunning && ::IsWindow(self)) {
    BOOL r = ::GetMessage(&msg, nullptr, 0, 0);
    if (r == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop must see it too
      break;
    }
    if (r < 0) break;
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessage(&msg);
    }
  }
  m_bModalRunning = false;
  // The owner is enabled before the window is destroyed, since a disabled window cannot take
  // activation back.
  if (disabledOwner) ::EnableWindow(owner, TRUE);
  if (::IsWindow(self)) ::DestroyWindow(self);
  return m_nModalResult;
}

void CWindowWnd::Close(UINT nRet) {
  m_nModalResult = nRet;
  // In a modal run the window is left for ShowModal to destroy. GetMessage blocks and the flag is
  // tested only between messages, hence the posted WM_NULL.
  if (m_bModalRunning) {
    m_bModalRunning = false;
    if (m_hWnd != nullptr) ::PostMessage(m_hWnd, WM_NULL, 0, 0);  // wake the loop
    return;
  }
  if (m_hWnd != nullptr) ::PostMessage(m_hWnd, WM_CLOSE, nRet, 0);
}

void CWindowWnd::CenterWindow(HWND over) {
  if (m_hWnd == nullptr) return;
  RECT rc{};
  ::GetWindowRect(m_hWnd, &rc);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfo(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT work = mi.rcWork;
  RECT area = work;
  if (over == nullptr || !::IsWindow(over)) {
    over = ::GetWindow(m_hWnd, GW_OWNER);
    if (over != nullptr && !::IsWindowVisible(over)) over = nullptr;
  }
  if (over != nullptr) ::GetWindowRect(over, &area);
  // No larger than the work area, and within it: a window wider than a
  // small screen would open with its sides cut off.
  const int w = std::min<int>(rc.right - rc.left, work.right - work.left);
  const int h = std::min<int>(rc.bottom - rc.top, work.bottom - work.top);
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  // With a work area from 0 to 1280, an owner from 900 to 1300 and a width of 600, x is 900 + (400
  // - 600) / 2 = 800, then limited to 1280 - 600 = 680.
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  const bool sameSize = w == rc.right - rc.left && h == rc.bottom - rc.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | (sameSize ? UINT{SWP_NOSIZE} : 0u));
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, uMsg, wParam, lParam) != FALSE;
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rc{};
  if (m_hWnd == nullptr || !::GetClientRect(m_hWnd, &rc)) return;
  // A client rectangle starts at 0,0, so right and bottom are its width and height; -1 keeps the
  // current value.
  if (cx != -1) rc.right = cx;
  if (cy != -1) rc.bottom = cy;
  RECT wr{};
  ::GetWindowRect(m_hWnd, &wr);
  ::MoveWindow(m_hWnd, wr.left, wr.top, rc.right, rc.bottom, TRUE);
}

LRESULT CPopupWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  constexpr LRESULT kMouseNoActivate = 3;
  if (uMsg == WM_CREATE) {
    m_pm.Init(m_hWnd);
    return 0;
  }
  if (uMsg == WM_MOUSEACTIVATE) return kMouseNoActivate;
  LRESULT lRes = 0;
  // PopupMessage gets the first chance, then the paint manager, then the base class; the first to
  // answer true ends the chain with its lRes.
  if (PopupMessage(uMsg, wParam, lParam, lRes)) return lRes;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Looks at the next message before removing it, so one that ends the popup stays queued for the
// outer loop. On kTaken the message is in msg and the caller must dispatch it; WM_QUIT is posted
// again so that outer loops end too.
PopupTurn TakePopupMessage(MSG& msg, const std::function<bool(const MSG&)>& endsBefore) {
  if (!::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    ::WaitMessageTimeout(10);
    return PopupTurn::kIdle;
  }
  if (endsBefore(msg)) return PopupTurn::kEnd;
  if (!::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return PopupTurn::kIdle;
  if (msg.message == WM_QUIT) {
    ::PostQuitMessage(static_cast<int>(msg.wParam));
    return PopupTurn::kEnd;
  }
  return PopupTurn::kTaken;
}

}  // namespace DuiLib
