#pragma once
// What the list view and the icon view do alike with their records (`Records`:
// a random-access container whose elements have `item`, a CairnInfoPtr, and
// `key`, the record's id in the list's virtual mode): the key table, the
// look-up by id or name, the selection, the cut marks and the copy/cut keys.
// Window thread only.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "FileViewUI.h"
#include "ui/UIlib.h"

struct ItemRights;

namespace fileview {

// The index of the record with `key` (-1 none); `table` is rebuilt first
// while `dirty` (records came, went or moved).
template <class Records>
int IndexOfKey(const Records& records, std::unordered_map<uint64_t, int>& table, bool& dirty, uint64_t key) {
  if (dirty) {
    table.clear();
    table.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) table[records[i].key] = static_cast<int>(i);
    dirty = false;
  }
  auto it = table.find(key);
  return it == table.end() ? -1 : it->second;
}

// `items` split into the files and the folders, in their order.
inline void SplitFilesAndFolders(const std::vector<FileItemInfo>& items, std::vector<FileItemInfo>& files,
                                 std::vector<FileItemInfo>& folders) {
  for (const auto& i : items) (i.item->is_folder == 1 ? folders : files).push_back(i);
}

// The first record of `item`'s id or, either id missing, of its exact name;
// -1 none. The views' look-up when their id table cannot answer.
template <class Records>
int ScanByIdOrName(const Records& records, const CairnInfo& item) {
  for (size_t i = 0; i < records.size(); ++i) {
    const CairnInfo& r = *records[i].item;
    if (item.xid != 0 && r.xid != 0) {
      if (item.xid == r.xid) return static_cast<int>(i);
    } else if (item.name == r.name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Appends the records at `indices`, in that order, that have an id.
template <class Records>
void AppendSelected(const Records& records, const std::vector<int>& indices, std::vector<FileItemInfo>& items) {
  for (int index : indices) {
    if (index < 0 || index >= static_cast<int>(records.size())) continue;
    const CairnInfoPtr& r = records[index].item;
    if (r->xid != 0) items.push_back(FileItemInfo{r, 1});
  }
}

// Selects only the item at `index` of `count` and scrolls it into view (a
// hidden list when it is shown); a shown list takes the focus.
inline void SelectOnly(DuiLib::CListUI& list, int index, int count) {
  if (index < 0 || index >= count) return;
  list.SelectItem(index, list.IsVisible());
}

// Marks the selected records cut (dimmed) or clears every cut mark, and
// redraws the items in view.
template <class Records>
void SetCutMarks(DuiLib::CListUI& list, Records& records, bool selectedOnly) {
  if (selectedOnly) {
    for (int index : list.GetSelectedItems())
      if (index >= 0 && index < static_cast<int>(records.size())) records[index].item->cut_mark = 1;
  } else {
    for (auto& r : records) r.item->cut_mark = 0;
  }
  if (!records.empty()) list.NotifyRecordsChanged(0, static_cast<int>(records.size()));
}

// The order of a folder's listing as the file service sends it, for an item
// that joins the view later: folders before files, then by name (1; ASCII
// letters without case, then exactly), size (2) or modification time (3),
// ties by id; descending reverses all but the folders-first rule.
bool SortsBefore(const CairnInfo& a, const CairnInfo& b, int sortBy, bool descending);

// Where `item` joins `records` kept in that order: after the ones it does
// not sort before.
template <class Records>
int OrderedPosition(const Records& records, const CairnInfo& item, int sortBy, bool descending) {
  const auto at = std::upper_bound(records.begin(), records.end(), item, [&](const CairnInfo& v, const auto& r) {
    return SortsBefore(v, *r.item, sortBy, descending);
  });
  return static_cast<int>(at - records.begin());
}

// Ctrl+X / Ctrl+C: posts the window's cut or copy command when the rights of
// the selection (the window's rule; none: nothing) allow it.
void PostClipboardCommand(const std::function<void(const std::vector<FileItemInfo>&, ItemRights&)>& selectionRights,
                          const std::vector<FileItemInfo>& selection, HWND owner, bool cut);

}  // namespace fileview
