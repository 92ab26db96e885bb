#include "MessageViewContainer.h"

#include "AppMessages.h"

using namespace DuiLib;

CMessageViewContainer::~CMessageViewContainer() {
  if (m_filtering && GetManager() != nullptr) GetManager()->RemoveMessageFilter(this);
  if (m_view != nullptr && m_view->GetHWND() != nullptr) ::DestroyWindow(m_view->GetHWND());
}

void* CMessageViewContainer::GetInterface(const CDuiString& name) {
  if (name == L"MessageViewContainer") return this;
  return CContainerUI::GetInterface(name);
}

void CMessageViewContainer::DoInit() {
  CContainerUI::DoInit();
  if (m_view == nullptr && GetManager() != nullptr) {
    auto* view = new CMessageViewWnd();
    if (view->CreateHidden(GetManager()->GetPaintWindow(), GetPos())) m_view = view;
    else delete view;  // no window: the form is still ours
  }
  if (!m_filtering && GetManager() != nullptr) m_filtering = GetManager()->AddMessageFilter(this);
}

void CMessageViewContainer::SetPos(RECT rc, bool bNeedInvalidate) {
  CContainerUI::SetPos(rc, bNeedInvalidate);
  if (m_view == nullptr || m_view->GetHWND() == nullptr || GetManager() == nullptr) return;
  HWND explorer = GetManager()->GetPaintWindow();
  POINT tl{rc.left, rc.top};
  ::ClientToScreen(explorer, &tl);
  ::SetWindowPos(m_view->GetHWND(), nullptr, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

void CMessageViewContainer::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
      if (m_view != nullptr && m_view->GetHWND() != nullptr) ::SetFocus(m_view->GetHWND());
      return;
    case UIEVENT_SETCURSOR:
      if (IsEnabled()) return;
      break;
    case UIEVENT_KEYDOWN:
    case UIEVENT_KEYUP:
    case UIEVENT_CHAR:
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_BUTTONUP:
    case UIEVENT_RBUTTONDOWN:
    case UIEVENT_DBLCLICK:
      return;  // the message window has its own
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

LRESULT CMessageViewContainer::MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) {
  if (uMsg == WM_MOVE) SetPos(GetPos(), false);  // follow the explorer
  bHandled = false;
  return 0;
}

void* CMsgNumOption::GetInterface(const CDuiString& name) {
  if (name == L"MsgNumOption") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

void CMsgNumOption::DoInit() {
  CHorizontalLayoutUI::DoInit();
  if (GetManager() == nullptr || m_option != nullptr) return;
  CDialogBuilder builder;
  if (CControlUI* built = builder.Create(L"msg_overlap_btn.xml", L"", nullptr, GetManager(), this))
    if (built->GetParent() == nullptr) Add(built);
  m_dot = GetManager()->FindSubControlByName(this, L"msg_count_overlap_btn");
  m_option = GetManager()->FindSubControlByName(this, L"msglist_option");
  for (CControlUI* c : {m_dot, m_option})
    if (c != nullptr)
      c->OnNotify += [this](void* param) {
        Notify(*static_cast<TNotifyUI*>(param));
        return true;
      };
}

void CMsgNumOption::Notify(const TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && GetManager() != nullptr)
    ::PostMessage(GetManager()->GetPaintWindow(), WM_UM_SHOW_MSG_VIEW, 0, 0);
}

void CMsgNumOption::ShowDot(bool show) {
  if (m_dot != nullptr) m_dot->SetVisible(show);
}

bool CMsgNumOption::IsDotShown() const { return m_dot != nullptr && m_dot->IsVisible(); }

bool MessageViewHasUnread(const CMessageViewWnd& view) {
  return view.HasNewMessages() || view.GetSystemUnreadCount() > 0 || view.GetCompanyUnreadCount() > 0;
}
