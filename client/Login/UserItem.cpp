/*
 * Runs one account row, whose delete button and text colour follow the pointer. DoInit looks up
 * the child controls and passes the button's enter and leave events to DoEvent, which keeps the
 * hover state for both.
 */
#include "UserItem.h"

using namespace DuiLib;

void CUserItem::DoInit() {
  m_del = static_cast<CButtonUI*>(FindSubControl(L"item_del"));
  m_tip = static_cast<CLabelUI*>(FindSubControl(L"item_tip"));
  m_user = static_cast<CLabelUI*>(FindSubControl(L"item_user"));
  // Text set before the label existed is applied now.
  if (m_user && !m_pendingText.empty()) m_user->SetText(m_pendingText);
  if (m_del) {
    // Moving onto the delete button must not end the row's hover state.
    m_del->OnEvent += [this](void* param) {
      auto* ev = static_cast<TEventUI*>(param);
      if (ev->Type == UIEVENT_MOUSEENTER || ev->Type == UIEVENT_MOUSELEAVE) DoEvent(*ev);
      return true;
    };
  }
}

void CUserItem::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_MOUSEENTER) {
    if (IsEnabled()) {
      if (m_del) m_del->SetVisible(true);
      if (m_user) m_user->SetTextColor(kHotTextColor);
      m_uButtonState |= UISTATE_HOT;
      Invalidate();
    }
    return;
  }
  if (event.Type == UIEVENT_MOUSELEAVE) {
    // The pointer has only moved onto the button, so the row stays hot; the button's own leave
    // event ends the hover later.
    if (m_del && m_del->IsVisible() && PtInRectUI(m_del->GetPos(), event.ptMouse)) return;
    if (m_del) m_del->SetVisible(false);
    if (m_user) m_user->SetTextColor(kTextColor);
    m_uButtonState &= ~UISTATE_HOT;
    Invalidate();
    return;
  }
  CListContainerElementUI::DoEvent(event);
}

void CUserItem::SetText(const CDuiString& text) {
  m_pendingText = text;
  if (m_user) m_user->SetText(text);
}

CDuiString CUserItem::GetText() const { return m_user ? m_user->GetText() : m_pendingText; }
