/*
 * Shows or hides the transfer view's container and draws the small button with the transfer count.
 * The count is kept apart from its label, so it can be set before the layout is built. Clicks and
 * visibility changes reach other windows as posted messages.
 */
#include "TFViewContainer.h"

#include "AppGlobals.h"
#include "AppMessages.h"

void CTFViewContainer::ShowTransferView(bool show) {
  m_shown = show;
  // The view may be absent or have no window yet; the container's own state and visibility change
  // all the same.
  if (TransferView* view = View(); view != nullptr && view->GetHWND() != nullptr) view->ShowAndSelectTab(show);
  SetVisible(show);
  if (show)
    if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
      PostMessage(explorer, WM_UM_SELECTION_COUNT, 0, 0);
}

void* CTransferNumOption::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"TransferNumOption") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

void CTransferNumOption::DoInit() {
  CHorizontalLayoutUI::DoInit();
  DuiLib::CDialogBuilder builder;
  if (DuiLib::CControlUI* built = builder.Create(L"tf_overlap_btn.xml", L"", nullptr, GetManager(), this)) {
    // The builder is given this control as parent and may have attached the result already; adding
    // it again would list it twice.
    if (built->GetParent() == nullptr) Add(built);
  }
  if (GetManager() != nullptr)
    if (auto* c = GetManager()->FindSubControlByName(this, L"tf_count_overlap_btn"))
      m_label = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"));
  // Shows a count that was set while there was no label.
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
