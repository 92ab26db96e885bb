#include "TFViewContainer.h"

#include "AppGlobals.h"
#include "AppMessages.h"

CTFViewContainer::~CTFViewContainer() {
  if (m_filtering && GetManager() != nullptr) GetManager()->RemoveMessageFilter(this);
  if (m_view != nullptr && m_view->GetHWND() != nullptr) ::DestroyWindow(m_view->GetHWND());
}

void* CTFViewContainer::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"TFViewContainer") return this;
  return CContainerUI::GetInterface(name);
}

void CTFViewContainer::DoInit() {
  CContainerUI::DoInit();
  if (m_view == nullptr && GetManager() != nullptr) {
    auto* view = new TransferView();
    if (view->CreateHidden(GetManager()->GetPaintWindow(), GetPos())) m_view = view;
    else delete view;  // no window: the form is still ours
  }
  if (!m_filtering && GetManager() != nullptr) m_filtering = GetManager()->AddMessageFilter(this);
}

void CTFViewContainer::SetPos(RECT rc, bool bNeedInvalidate) {
  CContainerUI::SetPos(rc, bNeedInvalidate);
  if (m_view == nullptr || m_view->GetHWND() == nullptr || GetManager() == nullptr) return;
  HWND explorer = GetManager()->GetPaintWindow();
  POINT tl{rc.left, rc.top};
  ::ClientToScreen(explorer, &tl);
  const HWND active = ::GetActiveWindow();
  if (active == m_view->GetHWND() || active == explorer)
    ::SetWindowPos(m_view->GetHWND(), explorer, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top, SWP_NOACTIVATE);
  else
    ::SetWindowPos(m_view->GetHWND(), nullptr, tl.x, tl.y, rc.right - rc.left, rc.bottom - rc.top,
                   SWP_NOACTIVATE | SWP_NOZORDER);
}

void CTFViewContainer::DoEvent(DuiLib::TEventUI& event) {
  switch (event.Type) {
    case DuiLib::UIEVENT_SETFOCUS:
      if (m_view != nullptr && m_view->GetHWND() != nullptr) ::SetFocus(m_view->GetHWND());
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
    case DuiLib::UIEVENT_RBUTTONDOWN:
    case DuiLib::UIEVENT_DBLCLICK:
      return;  // the transfer window has its own
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

LRESULT CTFViewContainer::MessageHandler(UINT uMsg, WPARAM, LPARAM, bool& bHandled) {
  if (uMsg == WM_MOVE) SetPos(GetPos(), false);  // follow the explorer
  bHandled = false;
  return 0;
}

void CTFViewContainer::ShowTransferView(bool show) {
  m_shown = show;
  if (m_view != nullptr && m_view->GetHWND() != nullptr) m_view->ShowAndSelectTab(show);
  SetVisible(show);
  if (show)
    if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER)) PostMessage(explorer, WM_UM_SELECTION_COUNT, 0, 0);
}

void* CTransferNumOption::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"TransferNumOption") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

void CTransferNumOption::DoInit() {
  CHorizontalLayoutUI::DoInit();
  DuiLib::CDialogBuilder builder;
  if (DuiLib::CControlUI* built = builder.Create(L"tf_overlap_btn.xml", L"", nullptr, GetManager(), this)) {
    if (built->GetParent() == nullptr) Add(built);
  }
  if (GetManager() != nullptr)
    if (auto* c = GetManager()->FindSubControlByName(this, L"tf_count_overlap_btn"))
      m_label = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"));
  SetCount(m_count);
}

void CTransferNumOption::DoEvent(DuiLib::TEventUI& event) {
  if (event.Type == DuiLib::UIEVENT_BUTTONUP && GetManager() != nullptr) {
    PostMessage(GetManager()->GetPaintWindow(), WM_UM_TF_BADGE_CLICK, 0, 0);
    return;
  }
  CHorizontalLayoutUI::DoEvent(event);
}

void CTransferNumOption::SetCount(int n) {
  m_count = n;
  if (m_label == nullptr) return;
  m_label->SetText(n >= 100 ? std::wstring(L"99+") : std::to_wstring(n));
  m_label->SetBkImage(n < 10 ? L"image_new/msg/msg1.png" : L"image_new/msg/msg2.png");
  // A round mark for one digit, a wider one for two and for "99+".
  m_label->SetFixedWidth(n < 10 ? 18 : 30);
  m_label->SetTextPadding(RECT{n >= 100 ? 1 : 0, 0, 0, 0});
}
