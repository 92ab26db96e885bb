/*
 * Keeps the list's records in a deque and lets the virtual list build, fill and reuse line
 * controls for the visible part. A change to the records passes through Track, which keeps the id
 * index, and then RecordsMoved or Redraw, which tells the list to call BindRow again where needed.
 * Each record gets a key that stays with it when its position changes; selection, look-up and the
 * running rename all rest on that key. Order matters: m_indexDirty has to be set after a
 * structural change before Track looks up a position. Line controls report ticks and finished
 * renames back here.
 */
#include "FileListViewUI.h"

#include <algorithm>

#include "AppMessages.h"
#include "FileListItemUI.h"
#include "FileViewControl.h"
#include "FileViewRecords.h"
#include "FileViewRename.h"
#include "FileViewText.h"
#include "LogTools.h"
#include "SkinRow.h"

using namespace DuiLib;

CFileListViewUI::CFileListViewUI(FileViewHooks hooks) : CFileRecordViewUI(std::move(hooks)) {
  SetDataSource(this);
  SetItemSize({0, kLineHeight});
}

// Detached first because the records are destroyed before the CListUI base, whose teardown could
// otherwise still ask this object for rows.
CFileListViewUI::~CFileListViewUI() { SetDataSource(nullptr); }

void* CFileListViewUI::GetInterface(const CDuiString& name) {
  if (name == L"FileListView") return this;
  return CListUI::GetInterface(name);
}

void CFileListViewUI::DoInit() {
  CListUI::DoInit();
  OnNotify += [this](void* p) { return OnOwnNotify(p); };
  m_checkAll = true;  // so that the header is drawn unticked
  SetCheckAll(false);
}

// Keeps the header box in step with the selection: 3 of 3 selected ticks it, 2 of 3 unticks it,
// and an empty list (0 of 0) stays unticked because of the test for more than zero.
bool CFileListViewUI::OnOwnNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (msg->sType == DUI_MSGTYPE_ITEMSELECT) {
    const int selected = GetSelectItemCount();
    SetCheckAll(selected > 0 && selected == GetItemCount());
  }
  return true;
}

// ---------------------------------------------------------------- records

CFileListViewUI::Row CFileListViewUI::MakeRow(const CairnInfoPtr& item,
                                              std::shared_ptr<const std::set<std::wstring>> keywords) {
  Row r;
  r.item = item;
  r.keywords = std::move(keywords);
  // Keys start at 1 and the counter is not reset when the list is emptied, so 0 can mean "no
  // record" in m_editKey and an old key cannot match a newer record.
  r.key = m_nextKey++;
  return r;
}

// The id index serves only while no line lacks an id. Once one does, an item that arrives with an
// id may belong to that line by name, which m_byXid cannot tell, so the records are scanned
// instead.
int CFileListViewUI::FindByIdOrName(const CairnInfo& item) const {
  // By id; a record without one (a folder being named) by its exact name.
  if (item.xid != 0 && m_zeroIdRows == 0) {
    auto it = m_byXid.find(item.xid);
    return it == m_byXid.end() ? -1 : FindRecord(it->second);
  }
  return fileview::ScanByIdOrName(m_records, item);
}

// Has to run while row.item still holds the id being added or removed. For an add, the row must
// already be in m_records, since its position is compared with that of the line now indexed.
void CFileListViewUI::Track(const Row& row, bool add) {
  const uint64_t xid = row.item->xid;
  if (xid == 0) {
    m_zeroIdRows += add ? 1 : -1;
    return;
  }
  if (add) {
    // With id 7 indexed to a line at position 3, inserting another line of id 7 at position 0
    // moves the entry to the new key; appending one at the end leaves it alone.
    auto [it, fresh] = m_byXid.emplace(xid, row.key);
    // The line nearer the top is the first one of its id.
    if (!fresh && FindRecord(row.key) < FindRecord(it->second)) it->second = row.key;
    return;
  }
  auto it = m_byXid.find(xid);
  // A later duplicate is not the indexed line, so its removal leaves the entry as it is.
  if (it == m_byXid.end() || it->second != row.key) return;
  m_byXid.erase(it);
  // The indexed line goes away, so the next one of the same id from the top takes over. This walks
  // the records, so removing an indexed line costs time in proportion to their number.
  for (const Row& other : m_records)
    if (other.key != row.key && other.item->xid == xid) {
      m_byXid.emplace(xid, other.key);
      break;
    }
}

// The old id is taken out before the item is swapped, because Track reads the id from the row. The
// key is untouched, so selection and rename stay with the line.
void CFileListViewUI::SetRecord(Row& row, const CairnInfoPtr& item) {
  Track(row, false);
  row.item = item;
  Track(row, true);
}

int CFileListViewUI::IndexOfKey(uint64_t key) const { return key == 0 ? -1 : FindRecord(key); }

// For changes in the number or order of records; a record replaced in place needs only Redraw. The
// index is marked stale before the list is told, so look-ups made during the notification see the
// new positions.
void CFileListViewUI::RecordsMoved() {
  m_indexDirty = true;
  NotifyDataChanged();
}

void CFileListViewUI::Redraw(int index) {
  if (index >= 0) NotifyRecordsChanged(index, 1);
}

void CFileListViewUI::RemoveAllItems(bool notify) {
  m_records.clear();
  m_byXid.clear();
  m_zeroIdRows = 0;
  m_editKey = 0;
  UseMatchedLines(false);
  // Needed even after UseMatchedLines, which returns early when the plain lines were already in
  // use.
  CListUI::RemoveAll();
  RecordsMoved();
  SetCheckAll(false);
  if (notify && m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT);
}

// Only the line controls are dropped, not the records. The flag is set first because CreateRow
// reads it to choose the skin, and the line height changes with it, 40 to 62 or back.
void CFileListViewUI::UseMatchedLines(bool matched) {
  if (m_matchedLines == matched) return;
  m_matchedLines = matched;
  // The lines are built again from the other skin.
  CListUI::RemoveAll();
  SetItemSize({0, matched ? kMatchedLineHeight : kLineHeight});
}

// With addNew no look-up is made, so a second line with the same id can arise. Returns the line's
// index, or -1 for a null item.
int CFileListViewUI::AddOrUpdateItem(const CairnInfoPtr& item, bool addNew) {
  if (!item) return -1;
  const int found = addNew ? -1 : FindByIdOrName(*item);
  if (found < 0) {
    m_records.push_back(MakeRow(item));
    m_indexDirty = true;
    Track(m_records.back(), true);
    RecordsMoved();
    return GetItemCount() - 1;
  }
  Row& row = m_records[found];
  // The caller's object is changed here: it takes the lock mark of the record it replaces, and
  // also its time when its own is 0.
  item->locked = row.item->locked;
  if (item->mtime == 0) item->mtime = row.item->mtime;
  // The folder being named has received its id, so its rename is over; clearing the key before
  // Redraw keeps BindRow from treating the line as still being edited.
  if (row.item->xid == 0 && item->xid != 0 && m_editKey == row.key) m_editKey = 0;
  SetRecord(row, item);
  row.keywords.reset();
  Redraw(found);
  return found;
}

// Moves an existing line to its sorted place or adds a new one there, relying on the records being
// in that order already. Rights come from the line already shown, overwriting those in the passed
// item.
int CFileListViewUI::PlaceItem(const CairnInfoPtr& item, int sortBy, bool descending) {
  if (!item) return -1;
  const int found = FindByIdOrName(*item);
  Row row;
  if (found >= 0) {
    // Must come before the move, which empties the row's item pointer that Track reads.
    Track(m_records[found], false);
    row = std::move(m_records[found]);
    m_records.erase(m_records.begin() + found);
    m_indexDirty = true;
    item->role_level = row.item->role_level;
    item->role_mask = row.item->role_mask;
    if (item->mtime == 0) item->mtime = row.item->mtime;
    // A folder that was being named is named now.
    if (row.item->xid == 0 && item->xid != 0 && m_editKey == row.key) m_editKey = 0;
    row.item = item;
    row.keywords.reset();
  } else {
    row = MakeRow(item);
  }
  // The key stays with the record, so its selection follows it.
  const int at = fileview::OrderedPosition(m_records, *item, sortBy, descending);
  m_records.insert(m_records.begin() + at, std::move(row));
  m_indexDirty = true;
  Track(m_records[at], true);
  RecordsMoved();
  return at;
}

// The index is not checked here and must lie between 0 and the record count; InsertItemAt clamps
// it for outside callers.
void CFileListViewUI::InsertRecordAt(int index, const CairnInfoPtr& item) {
  m_records.insert(m_records.begin() + index, MakeRow(item));
  m_indexDirty = true;
  Track(m_records[index], true);
  RecordsMoved();
}

void CFileListViewUI::AppendItem(const CairnInfoPtr& item, const std::set<std::wstring>& keywords) {
  if (!item) return;
  // One hit with passages switches the whole view to the taller lines, and they stay until
  // RemoveAllItems.
  if (item->match_count > 0) UseMatchedLines(true);
  std::shared_ptr<const std::set<std::wstring>> words;
  if (!keywords.empty()) {
    // Hits of one search share one set.
    if (!m_records.empty() && m_records.back().keywords && *m_records.back().keywords == keywords)
      words = m_records.back().keywords;
    else
      words = std::make_shared<const std::set<std::wstring>>(keywords);
  }
  m_records.push_back(MakeRow(item, std::move(words)));
  m_indexDirty = true;
  Track(m_records.back(), true);
  RecordsMoved();
}

// Null entries are skipped and no look-up is made for lines that already exist, so the caller has
// to avoid unwanted duplicates.
void CFileListViewUI::AppendItems(const std::vector<CairnInfoPtr>& items) {
  m_indexDirty = true;
  for (const auto& item : items)
    if (item) {
      m_records.push_back(MakeRow(item));
      Track(m_records.back(), true);
    }
  RecordsMoved();
}

// Never adds a line: an unknown item gives -1. The rights shown so far win over those in the
// passed item, and search highlighting is dropped.
int CFileListViewUI::UpdateItem(const CairnInfoPtr& item) {
  if (!item) return -1;
  const int found = FindByIdOrName(*item);
  if (found < 0) return -1;
  Row& row = m_records[found];
  item->role_level = row.item->role_level;
  item->role_mask = row.item->role_mask;
  if (item->mtime == 0) item->mtime = row.item->mtime;
  SetRecord(row, item);
  row.keywords.reset();
  Redraw(found);
  return found;
}

void CFileListViewUI::RemoveRecordAt(int index) {
  if (m_records[index].key == m_editKey) m_editKey = 0;
  // Before the erase, since it is handed a reference to the row that the erase would invalidate.
  Track(m_records[index], false);
  m_records.erase(m_records.begin() + index);
  // The selection follows its records; the removed one drops out of it.
  RecordsMoved();
}

// ---------------------------------------------------------------- selection

void CFileListViewUI::GetSelectedItems(std::vector<FileItemInfo>& items) {
  fileview::AppendSelected(m_records, CListUI::GetSelectedItems(), items);
}

// Changes only the flag and the picture in header item 0, never the selection, so the selection
// handler can call it without starting a loop.
void CFileListViewUI::SetCheckAll(bool on) {
  if (on == m_checkAll) return;
  m_checkAll = on;
  if (m_pHeader != nullptr && m_pHeader->GetCount() > 0)
    m_pHeader->GetItemAt(0)->ApplyStyle(on ? L"header_checkbox_style" : L"header_checkbox_uncheck_style");
}

void CFileListViewUI::ToggleCheckAll() {
  const bool on = !m_checkAll;
  if (on) {
    SetCheckAll(true);
    SelectAllItems();
    return;
  }
  SetCheckAll(false);
  // Lets line controls tell, through IsSyncingChecks, that their boxes change because of the view
  // and not by a user's click.
  m_syncingChecks = true;
  UnSelectAllItems();
  m_syncingChecks = false;
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(-1));
}

// The header box is unticked first. If this tick completes the selection, say the fifth of 5
// lines, the select notification ticks it again in OnOwnNotify.
void CFileListViewUI::OnLineChecked(CFileListItemUI* line, bool checked) {
  const int index = line->GetIndex();
  if (index < 0 || index >= GetItemCount()) return;
  SetCheckAll(false);
  if (checked)
    SelectMultiItem(index, false);
  else
    UnSelectItem(index);
}

// ---------------------------------------------------------------- header

void CFileListViewUI::ApplyHeaderStyle(const wchar_t* name, const wchar_t* style) {
  if (m_pHeader == nullptr) return;
  for (int i = 0; i < m_pHeader->GetCount(); ++i) {
    CControlUI* c = m_pHeader->GetItemAt(i);
    if (c->GetName() == name) c->ApplyStyle(style);
  }
}

void CFileListViewUI::SetSortState(int sortBy, bool descending) {
  m_sortBy = sortBy;
  m_descending = descending;
  if (m_pHeader == nullptr) return;
  // Skips the check-all box at 0 and the last header item: with 5 items, 1 to 3 are reset. Only
  // the header is drawn here; the records keep their order.
  for (int i = 1; i + 1 < m_pHeader->GetCount(); ++i) m_pHeader->GetItemAt(i)->ApplyStyle(L"header_default_style");
  const wchar_t* name = sortBy == 1   ? L"header_filename"
                        : sortBy == 2 ? L"header_filesize"
                        : sortBy == 3 ? L"header_time"
                                      : nullptr;
  if (name != nullptr) ApplyHeaderStyle(name, descending ? L"header_sort_desc_style" : L"header_sort_style");
}

// ---------------------------------------------------------------- new folders and renaming

void CFileListViewUI::CreateNewFolderItem(const CairnInfoPtr& parent) {
  // One folder is named at a time.
  const int editing = IndexOfKey(m_editKey);
  if (editing >= 0 && fileview::IsPlaceholder(*m_records[editing].item)) {
    SelectItem(editing);
    return;
  }
  const std::wstring name =
      fileview::NewFolderName([this](const std::wstring& n) { return fileview::HasItemNamed(m_records, n); });
  InsertRecordAt(0, fileview::NewFolderRecord(parent, name, parent ? parent->role_level : 6));
  // Forces a layout now, so that the new top line can have a control before EnterEditMode looks
  // for one through LineAt.
  SetPos(GetPos());
  SelectItem(0);
  EnterEditMode(0);
}

void CFileListViewUI::InsertNamedFolder(const CairnInfoPtr& parent, const std::wstring& name) {
  if (fileview::HasItemNamed(m_records, name)) {
    fileview::WarnNameExists(m_hooks.warn, m_hOwner);
    return;
  }
  InsertRecordAt(0, fileview::NewFolderRecord(parent, name, 6));
  SetPos(GetPos());
  SelectItem(0);
}

int CFileListViewUI::EditRow() const { return IndexOfKey(m_editKey); }

// A negative index means the current selection; if there is none either, the call is logged and
// dropped.
void CFileListViewUI::EnterEditMode(int index) {
  if (index < 0) index = GetCurSel();
  if (index >= GetItemCount()) return;
  if (index < 0) {
    LogTools::LogPrintf("CFileListViewUI::EnterEditMode异常，pItem == NULL");
    return;
  }
  fileview::BeginRenameAt(*this, m_records, index, m_editKey, [this](int i) { return LineAt(i); });
}

// The view supplies what is its own: how a record is removed, and how a line is shown again with
// its keywords. m_judging goes along because a message box can take the focus, and losing focus
// also ends a rename.
void CFileListViewUI::OnLineRenameEnd(CFileListItemUI* line, bool accept) {
  fileview::EndRename(
      line, accept, m_records, m_editKey, m_judging, m_pManager, [this](int index) { RemoveRecordAt(index); },
      [this](CFileListItemUI* shown, const CairnInfoPtr& record, int index) {
        shown->Show(record, m_records[index].keywords);
      });
}

// ---------------------------------------------------------------- lines

CFileListItemUI* CFileListViewUI::LineAt(int index) {
  CControlUI* c = CListUI::GetItemAt(index);
  return c != nullptr ? static_cast<CFileListItemUI*>(c->GetInterface(L"FileListItemUI")) : nullptr;
}

CairnInfoPtr CFileListViewUI::RecordOf(CControlUI* control) {
  for (CControlUI* c = control; c != nullptr && c != this; c = c->GetParent()) {
    if (auto* line = static_cast<CFileListItemUI*>(c->GetInterface(L"FileListItemUI"))) return line->Record();
  }
  return nullptr;
}

bool CFileListViewUI::IsItemControl(CControlUI* control) {
  for (CControlUI* c = control; c != nullptr && c != this; c = c->GetParent())
    if (std::wstring(c->GetClass()) == L"FileListItemUI") return true;
  return false;
}

void CFileListViewUI::ShowHoverButtons(CControlUI* control, bool show) {
  auto* target = control != nullptr ? static_cast<CFileListItemUI*>(control->GetInterface(L"FileListItemUI")) : nullptr;
  if (target == nullptr) return;
  // Covers the existing line controls only. Hiding the others first leaves at most one line with
  // buttons; a control that is not a line changes nothing.
  for (int i = 0; i < m_pList->GetCount(); ++i) {
    auto* line = static_cast<CFileListItemUI*>(m_pList->GetItemAt(i)->GetInterface(L"FileListItemUI"));
    if (line != nullptr && line != target) line->ShowHoverButtons(false);
  }
  target->ShowHoverButtons(show);
}

void CFileListViewUI::OnLineHistory(CFileListItemUI* line) {
  if (m_hooks.openHistory && line->Record()) m_hooks.openHistory(line->Record());
}

CControlUI* CFileListViewUI::CreateControl(LPCTSTR pstrClass) {
  if (std::wstring(pstrClass) == L"FileListItem") return new CFileListItemUI(this);
  return nullptr;
}

CControlUI* CFileListViewUI::CreateRow() {
  return BuildSkinRow<CFileListItemUI>(m_matchedLines ? L"filelistitemMatched.xml" : L"filelistitem.xml",
                                       L"FileListItemUI", this);
}

// The control may have shown another record before, perhaps the one being renamed, so the rename
// box is synchronised by key both before and after Show.
void CFileListViewUI::BindRow(CControlUI* row, int index) {
  auto* line = static_cast<CFileListItemUI*>(row->GetInterface(L"FileListItemUI"));
  if (line == nullptr || index < 0 || index >= GetItemCount()) return;
  const Row& r = m_records[index];
  fileview::SyncRenameBox(line, r.key, m_editKey, r.item->name, true);
  line->Show(r.item, r.keywords);
  fileview::SyncRenameBox(line, r.key, m_editKey, r.item->name, false);
}

// ---------------------------------------------------------------- keys

void CFileListViewUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_KEYDOWN && IsEnabled()) {
    if (event.chKey == VK_F2) {
      if (GetSelectItemCount() == 1 && m_pManager) m_pManager->SendNotify(this, L"f2_rename");
      // F2 is consumed even when zero or several lines are selected; the view only announces the
      // wish and does not open the rename box here.
      return;
    }
    if (OnSharedKey(event)) return;
  }
  CListUI::DoEvent(event);
}
