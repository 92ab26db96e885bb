/*
 * Builds the explorer's message tab button from a skin and turns clicks on it into a request to
 * show the messages. DoInit needs the paint manager, finds the dot and the option inside the built
 * row, and hands their notifications to Notify. The dot itself is switched from outside through
 * ShowDot.
 */
#include "MessageViewContainer.h"

#include "AppMessages.h"

using namespace DuiLib;

void* CMsgNumOption::GetInterface(const CDuiString& name) {
  if (name == L"MsgNumOption") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

void CMsgNumOption::DoInit() {
  CHorizontalLayoutUI::DoInit();
  // Once m_option is found a further DoInit stops here; otherwise it would build the row again and
  // add second handlers.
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
