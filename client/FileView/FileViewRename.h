#pragma once
// The in-place rename and new-folder steps the list view and the icon view
// share. A view keeps its items as records (`Records`: a random-access
// container whose elements have `item`, a CairnInfoPtr, and `key`, the
// record's id in the list's virtual mode) and shows some of them in item
// controls (a line or a tile: GetIndex, Record, BeginRename, EndRenameVisual,
// IsEditing, EditText, SetEditText). The view keeps which record is being
// renamed (`editKey`, 0 none). Window thread only.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CairnInfo.h"
#include "FileViewText.h"
#include "ui/UIlib.h"

namespace fileview {

// ---- the rename box of a line or a tile

// Readies the box once after building: at most 200 characters, hidden, its
// notifications to `onNotify`.
void InitRenameBox(DuiLib::CEditUI* edit, std::function<bool(void*)> onNotify);
// Shows the box over the name labels with `text`, focused, its text selected
// up to the extension of a file (all of it for a folder or a dot-file).
void ShowRenameBox(DuiLib::CEditUI* edit, DuiLib::CLabelUI* name, DuiLib::CLabelUI* nameSearch,
                   const std::wstring& text, bool isFile);
// How a notification of the visible box ends the rename: accept (Enter,
// focus lost), not (Esc), or nothing.
std::optional<bool> RenameEndOf(void* notification, DuiLib::CEditUI* edit);

// ---- the view's side

// "STR_FILE_NAME_EXIST" through the window's warning, or a message box.
void WarnNameExists(const std::function<void(const std::wstring&)>& warn, HWND owner);

// Whether a record carries exactly `name`.
template <class Records>
bool HasItemNamed(const Records& records, const std::wstring& name) {
  return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.item->name == name; });
}

// Whether a record other than `item` carries `name`, ignoring case.
template <class Records>
bool HasOtherItemNamed(const Records& records, const CairnInfoPtr& item, const std::wstring& name) {
  return std::any_of(records.begin(), records.end(),
                     [&](const auto& r) { return r.item != item && SameNameIgnoringCase(r.item->name, name); });
}

// Opens the rename box on record `index`, ending the one open elsewhere;
// `itemAt` gives the item control of a record in view (nullptr otherwise).
template <class View, class Records, class ItemAt>
void BeginRenameAt(View& view, const Records& records, int index, uint64_t& editKey, ItemAt itemAt) {
  const auto& record = records[index];
  if (editKey == record.key) return;
  if (editKey != 0) {
    const int old = view.FindRecord(editKey);
    if (auto* item = old >= 0 ? itemAt(old) : nullptr) item->EndRenameVisual();
  }
  editKey = record.key;
  view.EnsureVisible(index);
  auto* item = itemAt(index);
  if (item == nullptr) {
    view.SetPos(view.GetPos());  // bind the items in view now
    item = itemAt(index);
  }
  if (item != nullptr) item->BeginRename(record.item->name);
}

// The rename box of `item` ended (accept: Enter or focus lost; else Esc):
// the verdict on the typed name and what it does. `removeAt` drops a record
// (a folder being created that is not created); `showAccepted` shows the
// renamed record in its item. `judging` is set while a verdict's
// notification runs: a message box it shows takes the focus, which is not a
// new answer.
template <class Item, class Records, class RemoveAt, class ShowAccepted>
void EndRename(Item* item, bool accept, const Records& records, uint64_t& editKey, bool& judging,
               DuiLib::CPaintManagerUI* manager, RemoveAt removeAt, ShowAccepted showAccepted) {
  if (judging) return;
  const int index = item->GetIndex();
  CairnInfoPtr record = item->Record();
  if (index < 0 || index >= static_cast<int>(records.size()) || records[index].key != editKey || !record) {
    item->EndRenameVisual();
    return;
  }
  const bool placeholder = IsPlaceholder(*record);
  if (!accept) {
    editKey = 0;
    item->EndRenameVisual();
    // A folder that was being created is not created.
    if (placeholder) removeAt(index);
    return;
  }
  const std::wstring typed = item->EditText();
  const NameVerdict verdict = JudgeNewName(
      typed, record->name, placeholder, [&](const std::wstring& n) { return HasOtherItemNamed(records, record, n); });
  if (verdict == NameVerdict::Unchanged) {
    editKey = 0;
    item->EndRenameVisual();
    return;
  }
  judging = true;
  switch (verdict) {
    case NameVerdict::Accepted:
      record->name = TrimWhite(typed);
      editKey = 0;
      item->EndRenameVisual();
      showAccepted(item, record, index);
      break;
    case NameVerdict::TooLong:
      break;  // the typed name stays for the user to shorten
    default:
      item->SetEditText(record->name);
      break;
  }
  if (manager) manager->SendNotify(item, VerdictNotification(verdict));
  judging = false;
}

// Keeps an item's rename box in step with the record bound to it: before
// Show (`before`), a box left open from another record closes; after it,
// the record being renamed gets its box.
template <class Item>
void SyncRenameBox(Item* item, uint64_t key, uint64_t editKey, const std::wstring& name, bool before) {
  if (before) {
    if (item->IsEditing() && key != editKey) item->EndRenameVisual();
  } else if (key == editKey && !item->IsEditing()) {
    item->BeginRename(name);
  }
}

}  // namespace fileview
