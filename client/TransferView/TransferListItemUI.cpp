/*
 * Puts one task record into a line's controls and handles the line's Ctrl right-click.
 * InitControls looks the controls up by name and keeps their pointers, and must run before Show,
 * which writes a record into them and may run many times with different records. Because of that
 * reuse, Show compares the new values with what the line already displays, through the controls'
 * getters or through remembered values, and changes a control only where they differ. A control
 * that was not found stays null and Show passes over it.
 */
#include "TransferListItemUI.h"

#include "FileIconStyle.h"
#include "ShownName.h"
#include "StringHelper.h"
#include "TransferPageUI.h"
#include "VornHoldProgressUI.h"

using namespace tfview;

namespace {

std::wstring Text(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

void SetTextIfChanged(DuiLib::CControlUI* c, const std::wstring& text) {
  if (c != nullptr && c->GetText() != text) c->SetText(text);
}

void SetVisibleIfChanged(DuiLib::CControlUI* c, bool visible) {
  if (c != nullptr && c->IsVisible() != visible) c->SetVisible(visible);
}

}  // namespace

void* TransferListItemUI::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"TransferListItem") return this;
  return CListContainerElementUI::GetInterface(name);
}

void TransferListItemUI::DoEvent(DuiLib::TEventUI& event) {
  DuiLib::IListOwnerUI* owner = GetOwner();
  // The limit counts the selection before the click: with one line selected, Ctrl and the right
  // button on a second line make two, and the next such click goes to the base class instead.
  if (event.Type == DuiLib::UIEVENT_RBUTTONDOWN && (event.wKeyState & MK_CONTROL) != 0 && IsEnabled() &&
      IsMouseEnabled() && owner != nullptr && owner->IsMultiSelect() && owner->GetSelectItemCount() <= 1) {
    // The click notice goes out before the selection is toggled, so a handler called from it still
    // sees the old selection.
    if (DuiLib::CPaintManagerUI* pm = GetManager()) pm->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
    if (IsSelected())
      owner->UnSelectItem(GetIndex());
    else
      owner->SelectMultiItem(GetIndex(), true);
    Invalidate();
    return;
  }
  CListContainerElementUI::DoEvent(event);
}

DuiLib::CControlUI* TransferListItemUI::Part(const wchar_t* name) const {
  DuiLib::CPaintManagerUI* pm = GetManager();
  if (pm == nullptr) return nullptr;
  // The search starts at this line and not at the window's root, so equal names in other lines do
  // not get in the way.
  return pm->FindSubControlByName(const_cast<TransferListItemUI*>(this), name);
}

void TransferListItemUI::InitControls() {
  // GetInterface is asked first because the static_cast checks nothing: the pointer is cast only
  // to the class that was asked for by name.
  if (auto* c = Part(L"progress")) m_progress = static_cast<CVornHoldProgressUI*>(c->GetInterface(L"VornHoldProgress"));
  m_name = Part(L"down_name");
  m_size = Part(L"down_size");
  m_rest = Part(L"rest_time");
  if (auto* c = Part(L"state_speed_info")) m_state = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"));
  m_progressLayout = Part(L"progress_layout");
  m_icon = Part(L"file_ico");
  m_delete = Part(L"transfer_del");
  m_pauseResume = Part(L"btn_pause_resume");
  m_taskType = Part(L"tasktype");
  m_taskTypeSep = Part(L"tasktype_sep");
  m_openFolder = Part(L"open_folder");
}

void TransferListItemUI::Show(const TransferTask& t, int pageType) {
  m_id = t.id;
  const bool completed = pageType == PAGE_COMPLETE;
  // What depends only on the page type is set when the type changes. m_shownKind starts at -1, so
  // the first Show of a real page type gets in here. The fixed width and the disabled input are
  // not set back for another type, so a line should stay with one type of page.
  if (m_shownKind != pageType) {
    m_shownKind = pageType;
    SetVisibleIfChanged(m_taskType, completed);
    SetVisibleIfChanged(m_taskTypeSep, completed);
    SetVisibleIfChanged(m_progress, !completed);
    SetVisibleIfChanged(m_openFolder, completed);
    if (m_progressLayout != nullptr && completed) m_progressLayout->SetFixedWidth(150);
    if (completed) {
      if (m_icon != nullptr) m_icon->SetMouseEnabled(false);
      if (m_pauseResume != nullptr) {
        m_pauseResume->SetMouseEnabled(false);
        m_pauseResume->SetKeyboardEnabled(false);
      }
    }
  }

  const std::wstring name = ShownName(Utf8ToWide(t.name));
  SetTextIfChanged(m_name, name);
  if (m_name != nullptr && m_name->GetToolTip() != name) m_name->SetToolTip(name);
  // m_taskKindShown starts at -2, so the first completed record gets its style even when its kind
  // is 0, the upload mark.
  if (completed && m_taskType != nullptr && m_taskKindShown != t.ctaskType) {
    m_taskKindShown = t.ctaskType;
    m_taskType->ApplyStyle(t.ctaskType == 0 ? L"overlayUploadStyle" : L"overlayDownloadStyle");
  }
  std::wstring icon;
  // A folder takes its icon from the string table, and the suffix is added only to a base that was
  // found, so a missing entry gives an empty icon and not a lone suffix. Other tasks go by the
  // extension of the name as shown.
  if (t.fileType == 1) {
    icon = Text(L"ICON_SMALL_NEW");
    if (!icon.empty()) icon += Text(L"ICON_ORDINARY");
  } else {
    GetFileIconStyle(FILE_ICON_SMALL_NEW, icon, FileExtensionOf(name));
  }
  // m_iconShown starts empty, so an empty icon on the first record leaves the image the skin gave
  // the control.
  if (m_icon != nullptr && icon != m_iconShown) {
    m_iconShown = icon;
    m_icon->SetBkImage(icon);
  }

  if (completed) {
    // A completed task passes its full size for both halves of the pair, whatever transferSize was
    // last.
    SetTextIfChanged(m_size, FormatSizePair(t.fileSize, t.fileSize));
    // A folder has no size to show, and so nothing for the mark's separator
    // to stand between.
    SetVisibleIfChanged(m_size, t.fileType != 1);
    SetVisibleIfChanged(m_taskTypeSep, t.fileType != 1);
  } else {
    SetTextIfChanged(m_size, FormatSizePair(t.transferSize, t.fileSize));
  }
  SetTextIfChanged(m_rest, t.restText);
  // Without a time to show, the state text takes the room (error texts).
  SetVisibleIfChanged(m_rest, !completed && !t.restText.empty());
  if (m_state != nullptr) {
    SetTextIfChanged(m_state, t.stateText);
    if (m_state->GetToolTip() != t.stateTip) m_state->SetToolTip(t.stateTip);
    if (m_state->GetTextColor() != t.stateColor) m_state->SetTextColor(t.stateColor);
  }
  if (m_progress != nullptr && m_progress->GetValue() != t.barValue) m_progress->SetValue(t.barValue);

  // The button is restyled only when its state changes. Both visible cases call SetVisible(true)
  // because the default case may have hidden the button for an earlier state or an earlier record.
  if (m_pauseResume != nullptr && m_shownButton != t.buttonState) {
    m_shownButton = t.buttonState;
    switch (t.buttonState) {
      case BUTTON_RUNNING:
        m_pauseResume->SetVisible(true);
        m_pauseResume->ApplyStyle(L"overlayPauseStyle");
        m_pauseResume->SetToolTip(Text(L"STR_TASK_STATUS_PAUSED"));
        break;
      case BUTTON_PAUSED:
        m_pauseResume->SetVisible(true);
        m_pauseResume->ApplyStyle(L"overlayRunStyle");
        m_pauseResume->SetToolTip(Text(L"STR_TOOLTIP_START"));
        break;
      default:
        m_pauseResume->SetVisible(false);
        break;
    }
  }
}
