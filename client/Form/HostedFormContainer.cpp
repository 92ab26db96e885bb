/*
 * Keeps a separate form lined up with the area of a layout control. DoInit makes the form and
 * registers the control as a message filter; after that a layout change and a move of the owner
 * window both end in SetPos, which turns the control's client coordinates into screen ones. Code
 * here reaches the form's window through HostedWindow, which tests the handle first.
 */
#include "HostedFormContainer.h"

CHostedFormContainer::~CHostedFormContainer() {
  // A filter left registered would be called after its control is gone.
  if (m_filtering && GetManager() != nullptr) GetManager()->RemoveMessageFilter(this);
  if (HWND wnd = HostedWindow()) ::DestroyWindow(wnd);
}

void* CHostedFormContainer::GetInterface(const DuiLib::CDuiString& name) {
  if (name == m_interfaceName) return this;
  return CContainerUI::GetInterface(name);
}

void CHostedFormContainer::DoInit() {
  CContainerUI::DoInit();
  // Both steps have a guard, so a repeated DoInit neither makes a second form nor adds the filter
  // twice.
  if (m_hosted == nullptr && GetManager() != nullptr) {
    m_hosted = CreateHosted(GetManager()->GetPaintWindow(), GetPos());
    if (m_hosted != nullptr) m_hostedWnd = m_hosted->GetHWND();
  }
  if (!m_filtering && GetManager() != nullptr) m_filtering = GetManager()->AddMessageFilter(this);
}

void CHostedFormContainer::SetPos(RECT rc, bool bNeedInvalidate) {
  CContainerUI::SetPos(rc, bNeedInvalidate);
  const HWND hosted = HostedWindow();
  if (hosted == nullptr || GetManager() == nullptr) return;
  HWND owner = GetManager()->GetPaintWindow();
  POINT tl{rc.left, rc.top};
  ::ClientToScreen(owner, &tl);
  // Null while another program is in front; the form then takes the branch that leaves the window
  // order alone.
  const HWND active = ::GetActiveWindow();
  // Put after its owner, the form (an owned window) goes right above it.
  if (m_rules.raiseOverOwner && (active == hosted || active == owner))
    ::SetWindowPos(hosted, owner, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top, m_rules.raiseFlags);
  else
    ::SetWindowPos(hosted, nullptr, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top, SWP_NOACTIVATE | SWP_NOZORDER);
}

void CHostedFormContainer::DoEvent(DuiLib::TEventUI& event) {
  switch (event.Type) {
    case DuiLib::UIEVENT_SETFOCUS:
      if (HWND wnd = HostedWindow()) ::SetFocus(wnd);
      return;
    case DuiLib::UIEVENT_SETCURSOR:
      if (IsEnabled()) return;
      break;
    case DuiLib::UIEVENT_KEYDOWN:
    case DuiLib::UIEVENT_KEYUP:
    case DuiLib::UIEVENT_CHAR:
    case DuiLib::UIEVENT_MOUSEMOVE:
    case DuiLib::UIEVENT_MOUSEENTER:
    case DuiLib::UIEVENT_MOUSELEAVE:
    case DuiLib::UIEVENT_BUTTONDOWN:
    case DuiLib::UIEVENT_BUTTONUP:
    case DuiLib::UIEVENT_DBLCLICK:
      return;  // the form has its own
    default:
      if (m_rules.alsoOwnEvent != 0 && event.Type == m_rules.alsoOwnEvent) return;
      break;
  }
  CContainerUI::DoEvent(event);
}

LRESULT CHostedFormContainer::MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) {
  // The client coordinates stay the same, but they give new screen positions once the owner has
  // moved.
  if (uMsg == WM_MOVE) SetPos(GetPos(), false);  // follow the owner
  bHandled = false;
  return 0;
}
