#pragma once
// The interface of the two views of a file window (the icon view and the list
// view): the file window and the file-view control fill, select, rename and
// update items through it without knowing which view is showing.
//
// Threads: the window thread only. A view is a control of the window library;
// GetViewControl gives it, so that its owner can show, hide and lay it out and
// subscribe to its notifications. A view sends "itemselect" from its own
// control (the sender is GetViewControl()) whenever its selection changes.
//
// Lookup of an item by a view: a shown item matches a record when both ids are
// non-zero and equal (the list view never matches by a case-folded name).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CairnInfo.h"
#include "kernel/Message.h"

namespace DuiLib {
class CControlUI;
}

// One item as a view hands it out.
struct FileItemInfo {
  CairnInfoPtr item;
  int status = 1;  // the status the view keeps for the item (1 for every shown item)
};

class IFileViewUI {
 public:
  virtual ~IFileViewUI() = default;

  // Removes every item (the list view sends "itemselect" when `notify`).
  virtual void RemoveAllItems(bool notify) = 0;
  // AddOrUpdateItem(item, false).
  virtual void AddItem(const CairnInfoPtr& item) = 0;
  // Appends the selected items with a non-zero id: folders to `folders`,
  // files to `files`.
  // Both views split what GetSelectedItems gives.
  virtual void GetSelectedFilesAndFolders(std::vector<FileItemInfo>& files, std::vector<FileItemInfo>& folders);
  // Appends the selected items with a non-zero id (icon view: in view order;
  // list view: in selection order).
  virtual void GetSelectedItems(std::vector<FileItemInfo>& items) = 0;
  // True when `control` is one of the view's items or lies inside one.
  virtual bool IsItemControl(DuiLib::CControlUI* control) = 0;
  virtual void SetSortState(int sortBy, bool descending) = 0;
  virtual void RemoveItem(const CairnInfoPtr& item) = 0;
  // Updates the found item, or adds it after the others (always when
  // `addNew`), so a listing's pages keep the server's order; the list view
  // returns the row's index, the icon view 0.
  virtual int AddOrUpdateItem(const CairnInfoPtr& item, bool addNew) = 0;
  // An item that joins or changes outside a listing (an upload, a new
  // folder, a rename, a paste), in its place of the listing's order (1 name,
  // 2 size, 3 time; descending or not), the order the server sent the
  // listing in: the found one (its role kept, as UpdateItem keeps it) moves
  // there with its selection, a new one is inserted there; the index it took.
  virtual int PlaceItem(const CairnInfoPtr& item, int sortBy, bool descending) = 0;
  // Inserts `item` at `index` (0: first).
  virtual void InsertItemAt(const CairnInfoPtr& item, int index) = 0;
  // Re-shows the found item with the new record; its index, -1 when absent.
  virtual int UpdateItem(const CairnInfoPtr& item) = 0;
  // Adds a new folder with a unique default name in `parent` and starts
  // renaming it.
  virtual void CreateNewFolderItem(const CairnInfoPtr& parent) = 0;
  // Adds a folder named `name`, or warns when the name is taken.
  virtual void InsertNamedFolder(const CairnInfoPtr& parent, const std::wstring& name) = 0;
  virtual void EnterEditMode(int index) = 0;
  // True when an item other than `item` has the name `name`, ignoring case.
  virtual bool HasOtherItemNamed(const CairnInfoPtr& item, const std::wstring& name) = 0;
  virtual void FocusView() = 0;
  virtual bool IsEmpty() = 0;
  virtual void ShowHoverButtons(DuiLib::CControlUI* control, bool show) = 0;
  virtual void ToggleCheckAll() = 0;
  // Adds a new item at the end; search hits come this way, with the set of
  // keywords the list view highlights (the icon view ignores them).
  virtual void AppendItem(const CairnInfoPtr& item, const std::set<std::wstring>& keywords) = 0;
  // The number of items and the item at an index (nullptr outside).
  virtual int GetItemCount() = 0;
  virtual CairnInfoPtr GetItemAt(int index) = 0;
  // Selects only the item at `index` (the list view scrolls it into view).
  virtual void SelectItem(int index) = 0;
  // The icon view asks for the thumbnails of its picture tiles that are
  // neither loaded nor pending; the list view does nothing.
  virtual void RequestMissingThumbnails() = 0;
  // The view as a control of the window library.
  virtual DuiLib::CControlUI* GetViewControl() = 0;
  // Cut: the selected items are shown dimmed (their records' cut mark);
  // ClearCutMarks shows every item plainly again.
  virtual void DimCutItems() {}
  virtual void ClearCutMarks() {}

  // The window to which the view posts its clipboard commands.
  HWND m_hOwner = nullptr;
};
