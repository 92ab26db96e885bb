#pragma once
// Lists with a header, list elements, the combo box and the tree view.
#include <cstdint>
#include <unordered_set>

#include "ui/UICommonControls.h"
#include "ui/UIContainer.h"

namespace DuiLib {

constexpr int UILIST_MAX_COLUMNS = 32;

struct TListInfoUI {
  int nColumns = 0;
  RECT rcColumn[UILIST_MAX_COLUMNS]{};
  int nFont = -1;
  unsigned uTextStyle = DT_VCENTER | DT_SINGLELINE;
  RECT rcTextPadding{};
  uint32_t dwTextColor = 0;
  uint32_t dwBkColor = 0;
  CDuiString sBkImage;
  bool bAlternateBk = false;
  uint32_t dwSelectedTextColor = 0;
  uint32_t dwSelectedBkColor = 0;
  CDuiString sSelectedImage;
  uint32_t dwHotTextColor = 0;
  uint32_t dwHotBkColor = 0;
  CDuiString sHotImage;
  uint32_t dwDisabledTextColor = 0;
  uint32_t dwDisabledBkColor = 0;
  uint32_t dwLineColor = 0;
  bool bShowHtml = false;
  bool bMultiExpandable = false;
};

class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  virtual TListInfoUI* GetListInfo() = 0;
  virtual int GetCurSel() const = 0;
  virtual bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) = 0;
  virtual bool SelectMultiItem(int iIndex, bool bTakeFocus = false) = 0;
  virtual bool UnSelectItem(int iIndex, bool bOthers = false) = 0;
  virtual bool SelectRange(int iFrom, int iTo) = 0;
  virtual bool IsMultiSelect() const = 0;
  virtual int GetSelectItemCount() const = 0;
  virtual int GetAnchor() const = 0;
  virtual void DoEvent(TEventUI& event) = 0;
  virtual bool ExpandItem(int, bool = true) { return false; }
  virtual int GetExpandedItem() const { return -1; }
};

class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int iIndex) = 0;
  virtual IListOwnerUI* GetOwner() = 0;
  virtual void SetOwner(CControlUI* pOwner) = 0;
  virtual bool IsSelected() const = 0;
  virtual bool Select(bool bSelect = true, bool bTriggerEvent = true) = 0;
  // Changes the state without asking the owner (the owner's own bookkeeping).
  virtual bool SelectMulti(bool bSelect = true) = 0;
  virtual bool IsExpanded() const = 0;
  virtual bool Expand(bool bExpand = true) = 0;
};

// ---------------------------------------------------------------- virtual mode
//
// A list in virtual mode shows records its owner keeps, as plain data and as
// many as it likes, through a few row controls: only the rows in view have a
// control, and as the list scrolls the same controls are bound to the records
// coming into view. The owner supplies the records through
// IListDataSourceUI (CListUI::SetDataSource); the list keeps the selection,
// the keyboard and mouse handling, scrolling and the header.
//
// Layouts (EListLayoutUI):
//  - Rows: one record a line, each line as tall as the item size's cy (0: the
//    height the first row control asks for), rows following the header's
//    columns like any list row. A detailed file list, the transfer list.
//  - Tiles: cells of the item size, as many a line as the width holds,
//    wrapped. An icon or tile grid. Up and Down move by a line of cells, Left
//    and Right by one.
//
// Indices: in virtual mode every index the list takes or gives is a record
// index: GetCurSel, SelectItem and the other selection calls,
// GetSelectedItems, a row's GetIndex, the wParam of "itemselect". GetCount()
// is the number of records; GetItemAt(i) is the row control bound to record
// i while it is in view, else null. Rows cannot be added, moved or removed
// (Add and the others answer false; header items still go to the header);
// RemoveAll drops the row controls and the selection, not the records.
//
// Selection is kept by record id (GetRecordId) as well as by index, so it
// follows its records when they move: after NotifyDataChanged the selected
// records are looked up again (FindRecord) and those gone are dropped (the
// list then sends "itemselect"). With the default ids (the index itself) a
// selection stays on its indices.
//
// Threads: the list and every call it makes to the source belong to the
// window thread. The owner changes its records on that thread (other threads
// post the change to it) and, before the window is laid out or painted
// again, calls NotifyDataChanged when records came, went or moved, or
// NotifyRecordsChanged when only what some records show changed. Between the
// change and the call the source must still answer for the old indices (the
// list never asks for an index at or beyond GetRecordCount()).
//
// Lifetime: the source outlives the list, or is detached first
// (SetDataSource(nullptr)). The row controls are the list's.
enum class EListLayoutUI { Rows, Tiles };

class IListDataSourceUI {
 public:
  virtual ~IListDataSourceUI() = default;
  virtual int GetRecordCount() const = 0;
  // A new row control. For clicks and selection to reach the list it is a
  // list row (CListContainerElementUI, CListTextElementUI,
  // CListLabelElementUI or a class of them); the list takes it over. Called
  // until there are enough for the rows in view plus a line.
  virtual CControlUI* CreateRow() = 0;
  // Shows record `index` in `row` (made by CreateRow; it may have shown
  // another record before). The list has set the row's index, enabled and
  // selected state already.
  virtual void BindRow(CControlUI* row, int index) = 0;
  // A stable id of record `index`: the selection follows it.
  virtual uint64_t GetRecordId(int index) const { return static_cast<uint64_t>(index); }
  // The index of the record with `id`; -1 when it is gone.
  virtual int FindRecord(uint64_t id) const {
    return id < static_cast<uint64_t>(GetRecordCount()) ? static_cast<int>(id) : -1;
  }
  // False: the record is shown disabled and cannot be selected.
  virtual bool IsRecordEnabled(int) const { return true; }
  // Sorts the records by header column `column` (a click on its header
  // item, or CListUI::SortBy); false when that column does not sort. The
  // list then tells itself the data changed.
  virtual bool SortRecords(int /*column*/, bool /*ascending*/) { return false; }
};

class CListHeaderItemUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  unsigned GetControlFlags() const override { return UIFLAG_SETCURSOR; }
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  void PaintText(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;

  bool IsDragable() const { return m_bDragable; }
  void SetDragable(bool b) { m_bDragable = b; }
  int GetSepWidth() const { return m_iSepWidth; }
  void SetSepWidth(int n) { m_iSepWidth = n; }

 protected:
  bool m_bDragable = true;
  int m_iSepWidth = 4;
  bool m_bDragging = false;
  POINT m_ptLast{};
  unsigned m_uTextStyle = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  RECT m_rcTextPadding{};
  int m_iFont = -1;
  uint32_t m_dwTextColor = 0;
  uint32_t m_dwSepColor = 0;
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  SIZE EstimateSize(SIZE szAvailable) override;
};

class CListBodyUI : public CVerticalLayoutUI {
 public:
  explicit CListBodyUI(class CListUI* pOwner) : m_pOwner(pOwner) {}
  LPCTSTR GetClass() const override;
  void SetScrollPos(SIZE szPos) override;
  void DoEvent(TEventUI& event) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  // A row (virtual mode: a line of cells), what the wheel scrolls by.
  int GetWheelLineHeight() override;

  // Virtual mode: the row control bound to a record (null when out of
  // view), the record of a row control (-1 when none), how many cells a line
  // holds, the row to scroll into view, and forgetting the bindings (every
  // row is bound again at the next layout).
  CControlUI* GetBoundRow(int record) const;
  int GetBoundRecord(const CControlUI* row) const;
  int GetItemsPerLine() const { return m_nPerLine; }
  void EnsureRecordVisible(int record);
  void UnbindRows();
  // Binds again the rows in view that show records first..first+count-1.
  void RebindRecords(int first, int count);
  // Drops the row controls (a new source, or back to ordinary rows).
  void DropRows();
  // Sets each bound row's selected state from the list's selection.
  void RefreshSelection();

 protected:
  struct Geometry {
    int perLine = 1;
    LONG cellW = 0, cellH = 0;
    LONG contentW = 0, contentH = 0;
  };
  Geometry Measure(const RECT& client, int count);
  void SetVirtualPos(RECT rc, bool bNeedInvalidate);
  void PlaceVirtualRows(const RECT& client, const Geometry& g, int count);
  bool ScrollPendingIntoView(const RECT& client, const Geometry& g);
  void Bind(size_t slot, int record);

  class CListUI* m_pOwner;
  std::vector<int> m_aBound;  // virtual mode: the record of each row control, -1 none
  int m_nPerLine = 1;
  // Virtual mode: the id of the record to scroll into view at the next
  // layout, while pending (the layout the records need has not run yet, or
  // the list is hidden).
  uint64_t m_visibleId = 0;
  bool m_bVisiblePending = false;
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
 public:
  CListUI();
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  unsigned GetControlFlags() const override { return UIFLAG_TABSTOP; }

  // Items live in the body; the header is added through Add too. In virtual
  // mode indices are record indices (see IListDataSourceUI above).
  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  CListHeaderUI* GetHeader() const { return m_pHeader; }
  CContainerUI* GetList() const { return m_pList; }
  TListInfoUI* GetListInfo() override { return &m_ListInfo; }

  // Selection. The selected indices are kept in the order they were selected.
  int GetCurSel() const override { return m_iCurSel; }
  bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) override;
  bool SelectMultiItem(int iIndex, bool bTakeFocus = false) override;
  bool UnSelectItem(int iIndex, bool bOthers = false) override;
  bool SelectRange(int iFrom, int iTo) override;
  void SelectAllItems();
  void UnSelectAllItems();
  bool IsMultiSelect() const override { return m_bMultiSel; }
  void SetMultiSelect(bool b);
  int GetSelectItemCount() const override { return static_cast<int>(m_aSelItems.size()); }
  // The index selected after the one at nItem in selection order (-1: the first); -1 at the end.
  int GetNextSelItem(int nItem) const;
  const std::vector<int>& GetSelectedItems() const { return m_aSelItems; }
  int GetAnchor() const override { return m_iAnchor; }
  void EnsureVisible(int iIndex);

  // Scrolling goes to the body.
  SIZE GetScrollPos() const override;
  SIZE GetScrollRange() const override;
  void SetScrollPos(SIZE szPos) override;
  void LineUp() override;
  void LineDown() override;
  void PageUp() override;
  void PageDown() override;
  void HomeUp() override;
  void EndDown() override;
  void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false) override;
  CScrollBarUI* GetVerticalScrollBar() const override;
  CScrollBarUI* GetHorizontalScrollBar() const override;

  void SetItemBkColor(uint32_t c) { m_ListInfo.dwBkColor = c; }
  void SetItemTextColor(uint32_t c) { m_ListInfo.dwTextColor = c; }
  void SetItemBkImage(const CDuiString& s) { m_ListInfo.sBkImage = s; }
  void SetAlternateBk(bool b) { m_ListInfo.bAlternateBk = b; }
  void SetItemLineColor(uint32_t c) { m_ListInfo.dwLineColor = c; }
  void SetSelectedItemBkColor(uint32_t c) { m_ListInfo.dwSelectedBkColor = c; }

  // Virtual mode. A source turns it on (the rows the list had are removed),
  // null turns it off; the selection starts empty either way.
  void SetDataSource(IListDataSourceUI* pSource, EListLayoutUI layout = EListLayoutUI::Rows);
  IListDataSourceUI* GetDataSource() const { return m_pSource; }
  bool IsVirtual() const { return m_pSource != nullptr; }
  EListLayoutUI GetLayout() const { return m_eLayout; }
  // Rows: cy is the line height (0: what the first row control asks for), cx
  // a width wider than the view to scroll across (0: the view's). Tiles: the
  // cell. Skin attribute "itemsize".
  SIZE GetItemSize() const { return m_szItem; }
  void SetItemSize(SIZE sz);
  // Cells in a line after the last layout (1 for rows).
  int GetItemsPerLine() const { return m_pList->GetItemsPerLine(); }
  // Records came, went or moved: the selection follows its records (by id),
  // the rows in view are bound again.
  void NotifyDataChanged();
  // What records first..first+count-1 show changed: the rows in view among
  // them are bound again now.
  void NotifyRecordsChanged(int first, int count);
  // Asks the source to sort by a header column (a header click does this
  // too, turning the order round on a second click of the same column).
  bool SortBy(int column, bool ascending);
  int GetSortColumn() const { return m_iSortColumn; }
  bool IsSortAscending() const { return m_bSortAscending; }
  // A header item of this list was clicked (not on its separator).
  void OnHeaderItemClick(CControlUI* pHeaderItem);
  // Selection state of a record in virtual mode.
  bool IsRecordSelected(int iIndex) const { return m_selSet.count(iIndex) != 0; }

 protected:
  void ReindexFrom(int iIndex);
  void OnItemRemoved(int iIndex);
  // Virtual mode's selection: by record index, each with its id.
  bool CanSelectRecord(int iIndex) const;
  void SetVirtualSelection(std::vector<int> indices, int cur, int anchor);
  bool SelectRecord(int iIndex, bool bTakeFocus, bool bTriggerEvent);
  bool SelectMoreRecord(int iIndex, bool bTakeFocus);
  bool UnSelectRecord(int iIndex);
  bool SelectRecordRange(int iFrom, int iTo);
  void SelectAllRecords();

  IListDataSourceUI* m_pSource = nullptr;
  EListLayoutUI m_eLayout = EListLayoutUI::Rows;
  SIZE m_szItem{};
  int m_iSortColumn = -1;
  bool m_bSortAscending = true;
  std::vector<uint64_t> m_aSelIds;   // virtual mode: the ids of m_aSelItems
  std::unordered_set<int> m_selSet;  // virtual mode: m_aSelItems as a set
  uint64_t m_curId = 0;
  uint64_t m_anchorId = 0;
  bool m_bMultiSel = false;
  bool m_bSelecting = false;
  int m_iCurSel = -1;
  int m_iAnchor = -1;
  std::vector<int> m_aSelItems;
  CListBodyUI* m_pList = nullptr;
  CListHeaderUI* m_pHeader = nullptr;
  TListInfoUI m_ListInfo;
};

// Shared behaviour of list rows: selection on clicks, activation, menus.
// Base is the control the row is: a plain control or a row of controls.
template <class Base>
class CListItemBaseUI : public Base, public IListItemUI {
 public:
  unsigned GetControlFlags() const override { return UIFLAG_WANTRETURN; }
  void SetEnabled(bool bEnable = true) override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  int GetIndex() const override { return m_iIndex; }
  void SetIndex(int i) override { m_iIndex = i; }
  IListOwnerUI* GetOwner() override { return m_pOwner; }
  void SetOwner(CControlUI* pOwner) override;
  bool IsSelected() const override { return m_bSelected; }
  bool Select(bool bSelect = true, bool bTriggerEvent = true) override;
  bool SelectMulti(bool bSelect = true) override;
  bool IsExpanded() const override { return false; }
  bool Expand(bool = true) override { return false; }
  bool IsHot() const { return (m_uButtonState & UISTATE_HOT) != 0; }

 protected:
  int m_iIndex = -1;
  bool m_bSelected = false;
  unsigned m_uButtonState = 0;
  IListOwnerUI* m_pOwner = nullptr;
};
extern template class CListItemBaseUI<CControlUI>;
extern template class CListItemBaseUI<CHorizontalLayoutUI>;

class CListElementUI : public CListItemBaseUI<CControlUI> {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;
};

class CListLabelElementUI : public CListElementUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  void PaintText(cairo_t* cr) override;
};

// A row of column texts (one text per header column).
class CListTextElementUI : public CListLabelElementUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  CDuiString GetText(int iIndex) const;
  void SetText(int iIndex, const CDuiString& text);
  using CListLabelElementUI::GetText;
  using CListLabelElementUI::SetText;
  // Column rectangles of the last layout (from the header).
  RECT GetColumnRect(int iIndex) const;
  void PaintText(cairo_t* cr) override;

 protected:
  std::vector<CDuiString> m_aTexts;
};

// A row that is a container of controls (built from a row skin).
class CListContainerElementUI : public CListItemBaseUI<CHorizontalLayoutUI> {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  // Lays the children out; with header columns they follow the columns.
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;
  bool IsAlignToColumns() const { return m_bAlignColumns; }
  void SetAlignToColumns(bool b) {
    m_bAlignColumns = b;
    NeedUpdate();
  }

 protected:
  bool m_bAlignColumns = true;
};

class CComboWnd;
class CComboUI;
// Opens a combo's drop box and runs it until it closes (Activate does this).
void RunComboDropDown(CComboUI* pOwner);

// A drop-down choice of label items. A press (or Activate) opens the drop
// box: a popup window below the combo (above it when there is no room) that
// lists the items and runs until an item is clicked, Return or Escape is
// pressed, a press lands outside it (the press still reaches its window), the
// combo's window stops being the foreground one, or the program quits (the
// WM_QUIT is posted again). Keys and the wheel also move the selection
// without it.
class CComboUI : public CContainerUI, public IListOwnerUI {
 public:
  ~CComboUI() override;
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  unsigned GetControlFlags() const override { return IsKeyboardEnabled() && IsEnabled() ? UIFLAG_TABSTOP : 0; }
  CDuiString GetText() const override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;
  bool Activate() override;
  void DoEvent(TEventUI& event) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  // The closed box: background, the selected item's text and an arrow.
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;
  void PaintText(cairo_t* cr) override;

  TListInfoUI* GetListInfo() override { return &m_ListInfo; }
  int GetCurSel() const override { return m_iCurSel; }
  bool SelectItem(int iIndex, bool bTakeFocus = false, bool bTriggerEvent = true) override;
  bool SelectMultiItem(int iIndex, bool bTakeFocus = false) override { return SelectItem(iIndex, bTakeFocus); }
  bool UnSelectItem(int iIndex, bool bOthers = false) override;
  bool SelectRange(int, int iTo) override { return SelectItem(iTo); }
  bool IsMultiSelect() const override { return false; }
  int GetSelectItemCount() const override { return m_iCurSel >= 0 ? 1 : 0; }
  int GetAnchor() const override { return m_iCurSel; }
  // Clears the selection without a notification.
  void ClearSelection();
  // The open drop box's window (null while closed).
  HWND GetDropWindow() const;
  // Greatest height of the drop box ("dropboxsize" attribute, "w,h").
  int GetDropBoxHeight() const { return m_nDropBoxHeight; }
  // Least width of the drop box ("dropboxsize"'s w; 0: the combo's). The box
  // is never narrower than the combo nor than its widest item.
  int GetDropBoxWidth() const { return m_nDropBoxWidth; }
  // "dropboxalign": "left" (default) puts the box's left edge under the
  // combo's, "right" its right edge under the combo's (a combo that is the
  // arrow at the end of a field drops the list under the whole field). Either
  // way the box is kept inside the monitor's work area.
  bool IsDropBoxRightAligned() const { return m_bDropBoxRight; }
  // The size the drop box opens with, from the current layout.
  SIZE MeasureDropBox();
  // The width an item needs to show all of itself in the drop box.
  int GetItemWidth(CControlUI* item);

 protected:
  friend class CComboWnd;
  friend void RunComboDropDown(CComboUI* pOwner);
  CComboWnd* m_pWindow = nullptr;
  int m_nDropBoxHeight = 150;
  int m_nDropBoxWidth = 0;
  bool m_bDropBoxRight = false;
  int m_iCurSel = -1;
  TListInfoUI m_ListInfo;
  RECT m_rcTextPadding{};
};

}  // namespace DuiLib
