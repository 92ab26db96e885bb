#pragma once
// What the list view and the icon view of a file window are alike in: both
// keep the items as records (`Records`: a random-access container whose
// elements have `item`, a CairnInfoPtr, and `key`, the record's id in the
// list's virtual mode) and show them through the list's virtual mode, so the
// records' count, look-up by key, selection, cut marks, removal and the keys
// both answer (F5, Ctrl+X, Ctrl+C) are written once here. A view adds how it
// finds a record by id or name and what it drops with a record.
//
// Window thread only.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileViewRecords.h"
#include "FileViewRename.h"
#include "FileViewUI.h"
#include "ThumbnailImage.h"
#include "ui/UIlib.h"

struct ItemRights;

// What a view asks of the file window it lives in: the rights of a selection
// (the file-view control's rule), the warning box, the version history of a
// file, the picture viewer and the thumbnail loader. The window that makes a
// view hands them in with the view's constructor (CreateFileViewControl), so
// no view of the program is without them; a view given none posts no
// clipboard command and shows nothing.
struct FileViewHooks {
  std::function<void(const std::vector<FileItemInfo>&, ItemRights&)> selectionRights;
  std::function<void(const std::wstring& text)> warn;
  std::function<void(const CairnInfoPtr& file)> openHistory;
  // The pictures of a view, in view order, and the one double-clicked.
  std::function<void(const std::vector<CairnInfoPtr>& pictures, int index)> openPictures;
  // The icon view's thumbnail requests (none: no thumbnails).
  ThumbnailLoaderFn thumbnails;
};

template <class Records>
class CFileRecordViewUI : public DuiLib::CListUI,
                          public DuiLib::IListDataSourceUI,
                          public DuiLib::IDialogBuilderCallback,
                          public IFileViewUI {
 public:
  explicit CFileRecordViewUI(FileViewHooks hooks) : m_hooks(std::move(hooks)) { SetMultiSelect(true); }
  using DuiLib::CListUI::GetItemAt;
  using DuiLib::CListUI::SelectItem;

  // IFileViewUI
  void AddItem(const CairnInfoPtr& item) override { AddOrUpdateItem(item, false); }
  void InsertItemAt(const CairnInfoPtr& item, int index) override {
    if (item) InsertRecordAt(std::clamp(index, 0, GetItemCount()), item);
  }
  void RemoveItem(const CairnInfoPtr& item) override {
    if (!item) return;
    const int found = FindByIdOrName(*item);
    if (found >= 0) RemoveRecordAt(found);
  }
  bool HasOtherItemNamed(const CairnInfoPtr& item, const std::wstring& name) override {
    return fileview::HasOtherItemNamed(m_records, item, name);
  }
  void FocusView() override { SetFocus(); }
  bool IsEmpty() override { return m_records.empty(); }
  int GetItemCount() override { return static_cast<int>(m_records.size()); }
  CairnInfoPtr GetItemAt(int index) override {
    return index >= 0 && index < GetItemCount() ? m_records[index].item : nullptr;
  }
  void SelectItem(int index) override { fileview::SelectOnly(*this, index, GetItemCount()); }
  DuiLib::CControlUI* GetViewControl() override { return this; }
  void DimCutItems() override { fileview::SetCutMarks(*this, m_records, true); }
  void ClearCutMarks() override { fileview::SetCutMarks(*this, m_records, false); }

  // IListDataSourceUI (CreateRow and BindRow are the view's own)
  int GetRecordCount() const override { return static_cast<int>(m_records.size()); }
  uint64_t GetRecordId(int index) const override { return m_records[index].key; }
  int FindRecord(uint64_t id) const override { return fileview::IndexOfKey(m_records, m_index, m_indexDirty, id); }

 protected:
  // The first record of `item`'s id or, for a record without one, of its
  // name; -1 none.
  virtual int FindByIdOrName(const CairnInfo& item) const = 0;
  // Drops record `index` and whatever the view keeps for it.
  virtual void RemoveRecordAt(int index) = 0;
  // Inserts a new record of `item` at `index` (0 to the count).
  virtual void InsertRecordAt(int index, const CairnInfoPtr& item) = 0;

  // A key both views answer alike: F5 clicks the window's refresh button,
  // Ctrl+X and Ctrl+C post the cut or copy command of the selection. True
  // when `event` (a key press) was one of them.
  bool OnSharedKey(const DuiLib::TEventUI& event) {
    if (event.chKey == VK_F5) {
      if (DuiLib::CControlUI* refresh = m_pManager ? m_pManager->FindControl(L"btn_reflash") : nullptr)
        m_pManager->SendNotify(refresh, DUI_MSGTYPE_CLICK);
      return true;
    }
    if ((event.wKeyState & MK_CONTROL) != 0 && (event.chKey == 'X' || event.chKey == 'C')) {
      std::vector<FileItemInfo> items;
      static_cast<IFileViewUI*>(this)->GetSelectedItems(items);  // the view's records, not the list's indices
      fileview::PostClipboardCommand(m_hooks.selectionRights, items, m_hOwner, event.chKey == 'X');
      return true;
    }
    return false;
  }

  Records m_records;
  mutable std::unordered_map<uint64_t, int> m_index;  // key -> index, while not dirty
  mutable bool m_indexDirty = true;
  uint64_t m_nextKey = 1;
  uint64_t m_editKey = 0;  // the record being renamed, 0 none
  bool m_judging = false;  // a verdict's notification runs (a message box may take the focus)
  const FileViewHooks m_hooks;
};
