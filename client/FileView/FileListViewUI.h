#pragma once
// The list view of a file window: one line per item under a header with a
// check-all box and the name, time and size columns that the file window
// sorts by. The items are plain records kept here, shown through the list's
// virtual mode: a line control (CFileListItemUI) exists only for the lines
// in view, so a folder of tens of thousands of items costs records, not
// controls.
//
// Items are matched by id (both ids non-zero and equal) or, for records
// without an id (a folder being created), by their exact name: two items
// whose names differ only in letter case are two lines.
//
// Window thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileRecordViewUI.h"

class CFileListItemUI;

// A line's record: the item, the search keywords it highlights (hits of one
// search share one set) and its key.
struct FileListRow {
  CairnInfoPtr item;
  std::shared_ptr<const std::set<std::wstring>> keywords;
  uint64_t key = 0;
};

class CFileListViewUI : public CFileRecordViewUI<std::deque<FileListRow>> {
 public:
  static constexpr int kLineHeight = 40;
  static constexpr int kMatchedLineHeight = 62;

  explicit CFileListViewUI(FileViewHooks hooks);
  ~CFileListViewUI() override;
  DuiLib::LPCTSTR GetClass() const override { return L"FileListViewUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;

  // IFileViewUI
  void RemoveAllItems(bool notify) override;
  void GetSelectedItems(std::vector<FileItemInfo>& items) override;
  bool IsItemControl(DuiLib::CControlUI* control) override;
  void SetSortState(int sortBy, bool descending) override;
  int AddOrUpdateItem(const CairnInfoPtr& item, bool addNew) override;
  int PlaceItem(const CairnInfoPtr& item, int sortBy, bool descending) override;
  int UpdateItem(const CairnInfoPtr& item) override;
  void CreateNewFolderItem(const CairnInfoPtr& parent) override;
  void InsertNamedFolder(const CairnInfoPtr& parent, const std::wstring& name) override;
  void EnterEditMode(int index) override;
  void ShowHoverButtons(DuiLib::CControlUI* control, bool show) override;
  void ToggleCheckAll() override;
  void AppendItem(const CairnInfoPtr& item, const std::set<std::wstring>& keywords) override;
  void RequestMissingThumbnails() override {}

  // Many items at once, in the order given, after the current ones (one
  // layout for the whole batch).
  void AppendItems(const std::vector<CairnInfoPtr>& items);

  // State for the file window and tests.
  bool IsCheckAll() const { return m_checkAll; }
  int SortColumn() const { return m_sortBy; }
  bool SortDescending() const { return m_descending; }
  int EditRow() const;
  // The record a line control (or a control inside one) shows.
  CairnInfoPtr RecordOf(DuiLib::CControlUI* control);
  // The line control of record `index` while in view.
  CFileListItemUI* LineAt(int index);

  // IListDataSourceUI
  DuiLib::CControlUI* CreateRow() override;
  void BindRow(DuiLib::CControlUI* row, int index) override;
  // IDialogBuilderCallback ("FileListItem")
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;

  // ---- called by the line controls ----
  // The user ticked or unticked a line's box.
  void OnLineChecked(CFileListItemUI* line, bool checked);
  // The rename box of a line ended: accept (Enter, focus lost) or Esc.
  void OnLineRenameEnd(CFileListItemUI* line, bool accept);
  bool IsSyncingChecks() const { return m_syncingChecks; }
  // The version-history button of a line.
  void OnLineHistory(CFileListItemUI* line);

 private:
  using Row = FileListRow;
  Row MakeRow(const CairnInfoPtr& item, std::shared_ptr<const std::set<std::wstring>> keywords = nullptr);
  int FindByIdOrName(const CairnInfo& item) const override;
  // The id index (first line of each id) and the lines without an id.
  void Track(const Row& row, bool add);
  void SetRecord(Row& row, const CairnInfoPtr& item);
  int IndexOfKey(uint64_t key) const;
  void RecordsMoved();
  void Redraw(int index);
  void SetCheckAll(bool on);
  bool OnOwnNotify(void* param);
  void ApplyHeaderStyle(const wchar_t* name, const wchar_t* style);
  void UseMatchedLines(bool matched);
  void RemoveRecordAt(int index) override;
  void InsertRecordAt(int index, const CairnInfoPtr& item) override;

  std::unordered_map<uint64_t, uint64_t> m_byXid;  // id -> key of its first line
  int m_zeroIdRows = 0;
  bool m_checkAll = false;
  bool m_syncingChecks = false;
  bool m_matchedLines = false;
  int m_sortBy = 0;
  bool m_descending = false;
};
