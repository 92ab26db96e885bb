#pragma once
// Basic types of the window library: geometry, events, notifications, the
// notifier and message-filter interfaces, and the constants controls share.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/UIWin32.h"

using DWORD = ::DWORD;

namespace DuiLib {

using CDuiString = std::wstring;
using LPCTSTR = const wchar_t*;

class CControlUI;
class CPaintManagerUI;

// Rectangle helpers on the kernel's RECT (right and bottom are exclusive).
inline bool IsRectEmptyUI(const RECT& rc) { return rc.right <= rc.left || rc.bottom <= rc.top; }
inline bool PtInRectUI(const RECT& rc, POINT pt) {
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}
inline RECT MakeRect(LONG l, LONG t, LONG r, LONG b) {
  RECT rc;
  rc.left = l;
  rc.top = t;
  rc.right = r;
  rc.bottom = b;
  return rc;
}
inline bool IntersectRectUI(RECT& out, const RECT& a, const RECT& b) {
  out.left = std::max(a.left, b.left);
  out.top = std::max(a.top, b.top);
  out.right = std::min(a.right, b.right);
  out.bottom = std::min(a.bottom, b.bottom);
  if (IsRectEmptyUI(out)) {
    out = MakeRect(0, 0, 0, 0);
    return false;
  }
  return true;
}
inline bool EqualRectUI(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Control event types. The numbers are part of the interface: derived
// controls compare them (button down is 13, right button down 15, double click 16).
enum EVENTTYPE_UI {
  UIEVENT__FIRST = 1,
  UIEVENT__KEYBEGIN,
  UIEVENT_KEYDOWN,
  UIEVENT_KEYUP,
  UIEVENT_CHAR,
  UIEVENT_SYSKEY,
  UIEVENT__KEYEND,
  UIEVENT__MOUSEBEGIN,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSEHOVER,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_DBLCLICK,
  UIEVENT_CONTEXTMENU,
  UIEVENT_SCROLLWHEEL,
  UIEVENT__MOUSEEND,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETFOCUS,
  UIEVENT_WINDOWSIZE,
  UIEVENT_SETCURSOR,
  UIEVENT_TIMER,
  UIEVENT_NOTIFY,
  UIEVENT_COMMAND,
  UIEVENT__LAST,
};

// FindControl flags.
constexpr unsigned UIFIND_ALL = 0x00000000;
constexpr unsigned UIFIND_VISIBLE = 0x00000001;
constexpr unsigned UIFIND_ENABLED = 0x00000002;
constexpr unsigned UIFIND_HITTEST = 0x00000004;
constexpr unsigned UIFIND_UPDATETEST = 0x00000008;
constexpr unsigned UIFIND_TOP_FIRST = 0x00000010;
constexpr unsigned UIFIND_ME_FIRST = 0x80000000;

// Control flags (GetControlFlags).
constexpr unsigned UIFLAG_TABSTOP = 0x00000001;
constexpr unsigned UIFLAG_SETCURSOR = 0x00000002;
constexpr unsigned UIFLAG_WANTRETURN = 0x00000004;

// Button states.
constexpr unsigned UISTATE_FOCUSED = 0x00000001;
constexpr unsigned UISTATE_SELECTED = 0x00000002;
constexpr unsigned UISTATE_DISABLED = 0x00000004;
constexpr unsigned UISTATE_HOT = 0x00000008;
constexpr unsigned UISTATE_PUSHED = 0x00000010;
constexpr unsigned UISTATE_READONLY = 0x00000020;
constexpr unsigned UISTATE_CAPTURED = 0x00000040;

// Text styles (the GDI DrawText flags controls store).
constexpr unsigned DT_LEFT = 0x0000;
constexpr unsigned DT_CENTER = 0x0001;
constexpr unsigned DT_RIGHT = 0x0002;
constexpr unsigned DT_VCENTER = 0x0004;
constexpr unsigned DT_BOTTOM = 0x0008;
constexpr unsigned DT_WORDBREAK = 0x0010;
constexpr unsigned DT_SINGLELINE = 0x0020;
constexpr unsigned DT_EXPANDTABS = 0x0040;
constexpr unsigned DT_NOCLIP = 0x0100;
constexpr unsigned DT_CALCRECT = 0x0400;
constexpr unsigned DT_NOPREFIX = 0x0800;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;

// Key state bits carried in TEventUI::wKeyState.
constexpr unsigned UI_MK_LBUTTON = 0x0001;
constexpr unsigned UI_MK_RBUTTON = 0x0002;
constexpr unsigned UI_MK_SHIFT = 0x0004;
constexpr unsigned UI_MK_CONTROL = 0x0008;
constexpr unsigned UI_MK_ALT = 0x0020;

// Notification type texts.
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_ITEMCLICK L"itemclick"
#define DUI_MSGTYPE_ITEMDBCLICK L"itemdbclick"
#define DUI_MSGTYPE_ITEMACTIVATE L"itemactivate"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_RETURN L"return"
#define DUI_MSGTYPE_ESC L"esc"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_MENU L"menu"
#define DUI_MSGTYPE_LINK L"link"
#define DUI_MSGTYPE_HEADERCLICK L"headerclick"
#define DUI_MSGTYPE_WINDOWINIT L"windowinit"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_SCROLL L"scroll"
#define DUI_MSGTYPE_DROPDOWN L"dropdown"
#define DUI_MSGTYPE_ITEMEXPAND L"itemexpand"
#define DUI_MSGTYPE_ITEMCOLLAPSE L"itemcollapse"
#define DUI_MSGTYPE_TABSELECT L"tabselect"
#define DUI_MSGTYPE_VALUECHANGED L"valuechanged"

struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  uint32_t dwTimestamp = 0;
  POINT ptMouse{};
  wchar_t chKey = 0;
  uint16_t wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  uint32_t dwTimestamp = 0;
  POINT ptMouse{};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class ITranslateAccelerator {
 public:
  virtual ~ITranslateAccelerator() = default;
  virtual LRESULT TranslateAccelerator(MSG* pMsg) = 0;
};

// Delegates: a control's OnNotify / OnEvent / OnInit / OnSize lists.
// A handler answers false to stop the event there.
class CEventSource {
 public:
  using Handler = std::function<bool(void*)>;
  // Returns a token for Remove.
  int operator+=(Handler h) {
    handlers_.push_back({++next_, std::move(h)});
    return next_;
  }
  void Remove(int token);
  explicit operator bool() const { return !handlers_.empty(); }
  bool operator()(void* param);

 private:
  std::vector<std::pair<int, Handler>> handlers_;
  int next_ = 0;
};

// Attribute value parsing shared by controls and the builder.
uint32_t ParseColor(const CDuiString& value);  // "#AARRGGBB", "#RRGGBB", "0x…"
RECT ParseRect(const CDuiString& value);       // "l,t,r,b"
SIZE ParseSize(const CDuiString& value);       // "cx,cy"
bool ParseBool(const CDuiString& value);       // "true"
LONG ParseLong(const CDuiString& value);
// Splits an attribute list `name="value" name2='value2'` (the style and
// nested attribute syntax). Quotes may be " or '.
std::vector<std::pair<CDuiString, CDuiString>> ParseAttributeList(const CDuiString& list);

}  // namespace DuiLib
