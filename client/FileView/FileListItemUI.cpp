/*
 * Draws one file or folder record as a line of the list view and passes the user's actions on.
 * InitControls finds the skin's parts once, and Show can then be called again for each new record
 * or keyword set. Checkbox, history and rename events go to m_view, while subscribing is sent as a
 * notification through the paint manager. m_editing and m_searchHit together decide whether the
 * rename box, the plain name or the highlighted name is visible.
 */
#include "FileListItemUI.h"

#include "FileListViewUI.h"
#include "FileViewRename.h"
#include "FileViewText.h"
#include "ShownName.h"
#include "StringHelper.h"
#include "Tools.h"

using namespace DuiLib;

void* CFileListItemUI::GetInterface(const CDuiString& name) {
  if (name == L"FileListItemUI") return this;
  return CListContainerElementUI::GetInterface(name);
}

// Call it once, after the row is built and in a manager, because Part finds nothing before that.
// Every part is optional, so the other methods test each pointer before use.
void CFileListItemUI::InitControls() {
  m_icon = Part(L"fileIcon");
  m_lock = Part(L"lockIcon");
  FindNameParts(L"fileName", L"fileName_Search");
  if (auto* c = Part(L"firstMatchContent")) m_firstMatch = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
  m_time = Part(L"modifyTime");
  m_size = Part(L"fileSize");
  if (auto* c = Part(L"subscribe")) m_subscribe = static_cast<CButtonUI*>(c->GetInterface(L"Button"));
  m_role = Part(L"role");
  if (auto* c = Part(L"filehistory")) m_history = static_cast<CButtonUI*>(c->GetInterface(L"Button"));
  if (auto* c = Part(L"file_checkbox")) m_check = static_cast<CCheckBoxUI*>(c->GetInterface(L"CheckBox"));
  for (CControlUI* c :
       {static_cast<CControlUI*>(m_subscribe), static_cast<CControlUI*>(m_history), static_cast<CControlUI*>(m_check)})
    if (c != nullptr) c->OnNotify += [this](void* p) { return OnPartNotify(p); };
  if (m_subscribe) m_subscribe->SetVisible(false);
  if (m_history) m_history->SetVisible(false);
}

void CFileListItemUI::OnRenameEnd(bool accept) {
  if (m_view != nullptr) m_view->OnLineRenameEnd(this, accept);
}

bool CFileListItemUI::OnPartNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (m_view == nullptr) return true;
  if (msg->pSender == m_check && msg->sType == DUI_MSGTYPE_SELECTCHANGED) {
    // While the view itself is setting checkboxes, the change is not the user's and must not be
    // reported back as a new selection.
    if (!m_view->IsSyncingChecks()) m_view->OnLineChecked(this, m_check->IsSelected());
    return true;
  }
  if (msg->sType != DUI_MSGTYPE_CLICK || !m_item) return true;
  if (msg->pSender == m_subscribe && m_pManager != nullptr) {
    // The message names the action wanted, the opposite of the present state: a record with
    // subscribe 1 sends "unsubscribe_msg". The line is the sender, not the button, so the receiver
    // can tell which record is meant.
    m_pManager->SendNotify(this, m_item->subscribe == 1 ? L"unsubscribe_msg" : L"subscribe_msg");
  } else if (msg->pSender == m_history) {
    m_view->OnLineHistory(this);
  }
  return true;
}

bool CFileListItemUI::Activate() {
  // Refusing here keeps the item from being opened while its name is being edited.
  if (m_editing) return false;
  return CListContainerElementUI::Activate();
}

void CFileListItemUI::SyncCheck() {
  // Stops when box and line already agree, so repeated calls change nothing.
  if (m_check == nullptr || m_check->IsSelected() == IsSelected()) return;
  m_settingCheck = true;
  m_check->Selected(IsSelected(), false);
  m_settingCheck = false;
}

void CFileListItemUI::DoEvent(TEventUI& event) {
  if (m_view == nullptr) {
    CListContainerElementUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_MOUSEENTER:
      // The base class goes first so that the hot state is up to date before the buttons are
      // shown.
      CListContainerElementUI::DoEvent(event);
      if (IsEnabled()) m_view->ShowHoverButtons(this, true);
      return;
    case UIEVENT_MOUSELEAVE: {
      CListContainerElementUI::DoEvent(event);
      auto inside = [&](CControlUI* c) {
        return c != nullptr && c->IsVisible() && PtInRectUI(c->GetPos(), event.ptMouse);
      };
      // Moving onto one of the line's own buttons also counts as leaving the line. Hiding them
      // then would take the button away from under the pointer.
      if (!inside(m_subscribe) && !inside(m_history)) m_view->ShowHoverButtons(this, false);
      return;
    }
    default:
      CListContainerElementUI::DoEvent(event);
  }
}

void CFileListItemUI::Show(const CairnInfoPtr& item, const std::shared_ptr<const std::set<std::wstring>>& keywords) {
  m_item = item;
  m_keywords = keywords;
  // With a null record the controls keep their earlier texts, but clicks on the buttons are
  // ignored because m_item is empty.
  if (!item) return;
  const CairnInfo& r = *item;
  const std::wstring role = fileview::RoleText(r.role_level);
  if (m_role) m_role->SetText(role);
  if (m_icon) {
    std::wstring icon = fileview::ListIconOf(r);
    if (r.cut_mark != 0) icon = fileview::CutIconName(icon);
    // The picture is set only when it differs, which spares needless work when the same record is
    // shown again.
    if (m_icon->GetBkImage() != icon) m_icon->SetBkImage(icon);
    m_icon->SetToolTip(role);
  }
  if (m_size) m_size->SetText(r.is_folder == 1 ? std::wstring() : Tools::FormatSizeW(r.xsize));
  if (m_time) m_time->SetText(fileview::TimeText(r.mtime));
  m_searchHit = false;
  // The search label takes markup, so a plain name is escaped to keep characters such as "<"
  // literal.
  std::wstring shown = DuiLib::EscapeHtmlText(ShownName(r.name));
  const bool hasKeywords = keywords && !keywords->empty();
  if (hasKeywords) {
    // The highlighted name that came with the record wins; the keywords are marked locally only
    // when it is empty.
    shown = !r.highlight_name.empty() ? fileview::EmToMarkup(ShownName(r.highlight_name))
                                      : fileview::HighlightKeywords(ShownName(r.name), *keywords);
    m_searchHit = true;
  }
  if (m_firstMatch) {
    const bool matched = r.match_count > 0;
    m_firstMatch->SetText(matched ? fileview::EmToMarkup(r.highlight_first) : std::wstring());
    m_firstMatch->SetVisible(matched);
    // A content match alone also selects the search label: with no keywords and match_count 2, it
    // shows the escaped name without highlighting.
    if (matched) m_searchHit = true;
  }
  if (m_name) {
    m_name->SetText(ShownName(r.name));
    m_name->SetToolTip(ShownName(r.name));
  }
  if (m_nameSearch) {
    m_nameSearch->SetText(shown);
    m_nameSearch->SetToolTip(ShownName(r.name));
  }
  // ShowNameLabels hides the rename box, so a refresh during a rename must leave it alone or the
  // user would lose the box while typing.
  if (!m_editing) ShowNameLabels();
  if (m_lock) m_lock->SetVisible(r.locked == 1);
  if (m_subscribe) {
    const bool subscribed = r.subscribe == 1;
    m_subscribe->SetNormalImage(subscribed ? L"image/subscribe.png" : L"image/unsubscribe.png");
    m_subscribe->SetToolTip(fileview::UiText(subscribed ? L"STR_TOOLTIP_UNSUBSCRIBE" : L"STR_TOOLTIP_SUBSCRIBE"));
  }
  // The new record may be of another kind than the last, so the buttons are decided afresh for a
  // line already under the pointer.
  ShowHoverButtons(IsHot());
}

void CFileListItemUI::ShowNameLabels() {
  if (m_edit) m_edit->SetVisible(false);
  // The two labels are never visible together, since both follow the same flag.
  if (m_name) m_name->SetVisible(!m_searchHit);
  if (m_nameSearch) m_nameSearch->SetVisible(m_searchHit);
}

void CFileListItemUI::ShowHoverButtons(bool show) {
  const bool folder = m_item && m_item->is_folder == 1;
  // Subscribing is offered on shared folders only, and history on files whose role_level is above
  // 1. A file at level 1 therefore shows neither button, even under the pointer.
  if (m_subscribe) m_subscribe->SetVisible(show && folder && m_item->is_share == 1);
  if (m_history) m_history->SetVisible(show && m_item && !folder && m_item->role_level > 1);
}

void CFileListItemUI::EndRenameVisual() {
  // Cleared before the box is hidden, because hiding a focused box can raise a lost-focus notice,
  // which OnEditNotify then ignores.
  m_editing = false;
  ShowNameLabels();
}
