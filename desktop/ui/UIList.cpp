/*
 * Builds a list from a header, whose items set the columns, and a scrolling body that holds the
 * rows, and adds a combo that owns its items through the same interfaces. Row events pass through
 * RowEvent to the owner's selection calls, and the owner marks rows back through Select and
 * SelectMulti. Selection is kept as row indices in the order of selecting, so inserting or
 * removing rows must renumber both rows and selection. Layout copies the header's column edges
 * into m_ListInfo, from which the rows place their cells. In virtual mode indices name records of
 * a source, and many calls branch to record versions.
 */
#include "ui/UIList.h"

#include "ui/UIManager.h"
#include "ui/UIRender.h"

namespace DuiLib {

// ---------------------------------------------------------------- header

DUI_DEFINE_CONTROL_CLASS(CListHeaderUI, CHorizontalLayoutUI, L"ListHeaderUI", L"ListHeader")
SIZE CListHeaderUI::EstimateSize(SIZE szAvailable) {
  // Without a fixed height the header is as tall as its tallest item; with no items it stays at 0.
  SIZE sz = m_cxyFixed;
  if (sz.cy == 0 && !m_items.empty()) {
    for (CControlUI* p : m_items) sz.cy = std::max(sz.cy, p->EstimateSize(szAvailable).cy);
  }
  return sz;
}

DUI_DEFINE_CONTROL_CLASS(CListHeaderItemUI, CContainerUI, L"ListHeaderItemUI", L"ListHeaderItem")

SIZE CListHeaderItemUI::EstimateSize(SIZE) {
  SIZE sz = m_cxyFixed;
  if (sz.cy == 0) {
    TFontInfo* f = m_pManager != nullptr ? m_pManager->GetFontInfo(m_iFont) : nullptr;
    // The 14 is spare room around the text line: with no font found, the height is 16 + 14 = 30.
    sz.cy = (f != nullptr ? f->tmHeight : 16) + 14;
  }
  return sz;
}

void CListHeaderItemUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"dragable")
    SetDragable(ParseBool(value));
  else if (name == L"sepwidth")
    SetSepWidth(static_cast<int>(ParseLong(value)));
  else if (name == L"font")
    m_iFont = static_cast<int>(ParseLong(value));
  else if (name == L"textcolor")
    m_dwTextColor = ParseColor(value);
  else if (name == L"sepcolor")
    m_dwSepColor = ParseColor(value);
  else if (name == L"align") {
    // The column's title: "left", "center" (default) or "right".
    m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    // A value other than left or right, a misspelt one included, gives a centred title.
    m_uTextStyle |= value == L"left" ? DT_LEFT : value == L"right" ? DT_RIGHT : DT_CENTER;
  } else if (name == L"textpadding")
    m_rcTextPadding = ParseRect(value);
  else
    CContainerUI::SetAttribute(name, value);
}

void CListHeaderItemUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CContainerUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK: {
      if (!IsEnabled()) return;
      RECT sep = m_rcItem;
      // The grab strip is the last m_iSepWidth pixels of the item: an item from 0 to 100 with a
      // width of 4 is dragged from 96 on. Presses elsewhere count as header clicks.
      sep.left = sep.right - m_iSepWidth;
      if (m_bDragable && m_iSepWidth > 0 && PtInRectUI(sep, event.ptMouse)) {
        m_bDragging = true;
        m_ptLast = event.ptMouse;
      } else {
        if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_HEADERCLICK);
        // A list in virtual mode sorts its records by the clicked column.
        CControlUI* header = GetParent();
        CControlUI* list = header != nullptr ? header->GetParent() : nullptr;
        // GetInterface returns a void pointer, so the cast must name the exact type that
        // CListUI::GetInterface converted to for this name.
        auto* owner = list != nullptr ? static_cast<CListUI*>(list->GetInterface(L"List")) : nullptr;
        // The notification above goes out for presses and double clicks alike, but the owner is
        // called for presses only.
        if (owner != nullptr && event.Type == UIEVENT_BUTTONDOWN) owner->OnHeaderItemClick(this);
      }
      return;
    }
    case UIEVENT_MOUSEMOVE:
      if (m_bDragging) {
        // The width grows by the pointer's travel since the last accepted move: 100 wide, from x =
        // 98 to 105, gives 107. A width of 8 or less is refused and m_ptLast stays put, so the
        // pointer must come back over that distance before the column changes again.
        LONG width = GetWidth() + event.ptMouse.x - m_ptLast.x;
        if (width > 8) {
          SetFixedWidth(static_cast<int>(width));
          m_ptLast = event.ptMouse;
        }
      }
      return;
    case UIEVENT_BUTTONUP:
      m_bDragging = false;
      return;
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}

// ---------------------------------------------------------------- body

LPCTSTR CListBodyUI::GetClass() const { return L"ListBodyUI"; }

// The header is shifted only in CListUI::SetPos, so scrolling the body has to ask the list for a
// new layout.
void CListBodyUI::SetScrollPos(SIZE szPos) {
  CVerticalLayoutUI::SetScrollPos(szPos);
  if (m_pOwner != nullptr && m_pOwner->GetHeader() != nullptr) {
    // The header follows horizontal scrolling.
    m_pOwner->NeedUpdate();
  }
}

// Events on the body's empty area are handled by the list, which keeps key handling and selection
// in one place. Only the wheel stays with the body, which does the scrolling.
void CListBodyUI::DoEvent(TEventUI& event) {
  if (m_pOwner != nullptr && event.Type != UIEVENT_SCROLLWHEEL) {
    m_pOwner->DoEvent(event);
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

// ---------------------------------------------------------------- list

CListUI::CListUI() {
  m_pList = new CListBodyUI(this);
  m_pHeader = new CListHeaderUI;
  // The qualified calls place the two parts in the layout itself. CListUI::AddAt would take the
  // body for a row and ignore a header that is already m_pHeader.
  CVerticalLayoutUI::AddAt(m_pHeader, 0);
  CVerticalLayoutUI::AddAt(m_pList, 1);
  m_pList->EnableScrollBar(true, false);
  m_ListInfo.dwSelectedBkColor = 0xFFBAE4FF;
}

LPCTSTR CListUI::GetClass() const { return L"ListUI"; }

// The result is a void pointer, so each name stands for one exact type. With several base classes
// the addresses can differ, and casting the IListOwner result to CListUI would be wrong.
void* CListUI::GetInterface(const CDuiString& name) {
  if (name == L"List") return static_cast<CListUI*>(this);
  if (name == L"IList" || name == L"IListOwner") return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}

CControlUI* CListUI::GetItemAt(int iIndex) const {
  // In virtual mode the index is a record number and the answer is the row control bound to it, so
  // callers test the result for null.
  if (IsVirtual()) return m_pList->GetBoundRow(iIndex);
  return m_pList->GetItemAt(iIndex);
}
int CListUI::GetItemIndex(CControlUI* pControl) const {
  // The two built-in parts answer with their place in the outer layout; other controls answer with
  // a row or record number. The two ranges overlap, so an index of 0 is not always the first row.
  if (pControl == m_pHeader || pControl == m_pList) return CVerticalLayoutUI::GetItemIndex(pControl);
  if (IsVirtual()) return m_pList->GetBoundRecord(pControl);
  return m_pList->GetItemIndex(pControl);
}
int CListUI::GetCount() const {
  if (IsVirtual()) return std::max(0, m_pSource->GetRecordCount());
  return m_pList->GetCount();
}

bool CListUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  if (IsVirtual()) return false;  // the source orders its records
  int old = m_pList->GetItemIndex(pControl);
  if (old < 0 || !m_pList->SetItemIndex(pControl, iIndex)) return false;
  UnSelectAllItems();
  // Rows before the lower position keep their numbers: a move from 5 to 2 renumbers from 2 on.
  ReindexFrom(std::min(old, iIndex));
  return true;
}

// Each row carries its own index, which RowEvent passes to the selection calls, so this must run
// after every change of row order. Children without the ListItem interface are skipped but still
// use up a number.
void CListUI::ReindexFrom(int iIndex) {
  for (int i = std::max(0, iIndex); i < m_pList->GetCount(); ++i) {
    auto* item = static_cast<IListItemUI*>(m_pList->GetItemAt(i)->GetInterface(L"ListItem"));
    if (item != nullptr) item->SetIndex(i);
  }
}

bool CListUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

// Sorts children by interface: a header replaces the built-in one, header items become columns,
// and the rest become rows. The header cases come before the virtual test, so a virtual list still
// accepts columns.
bool CListUI::AddAt(CControlUI* pControl, int iIndex) {
  if (pControl == nullptr) return false;
  if (pControl->GetInterface(L"ListHeader") != nullptr) {
    // A header from the skin replaces the built-in one.
    if (m_pHeader != pControl) {
      // The base version is named because CListUI::Remove refuses the header.
      CVerticalLayoutUI::Remove(m_pHeader, false);
      m_pHeader = static_cast<CListHeaderUI*>(pControl);
      return CVerticalLayoutUI::AddAt(pControl, 0);
    }
    return true;
  }
  if (pControl->GetInterface(L"ListHeaderItem") != nullptr) return m_pHeader->Add(pControl);
  if (IsVirtual()) return false;  // rows come from the source
  if (!m_pList->AddAt(pControl, iIndex)) return false;
  auto* item = static_cast<IListItemUI*>(pControl->GetInterface(L"ListItem"));
  if (item != nullptr) item->SetOwner(this);
  // The count already includes the new row. Inserting at 1 among three rows gives 1 < 3, so the
  // rows from 1 on are renumbered and a selection of {0, 2} becomes {0, 3}. A row added at the end
  // shifts nothing and only needs its own index.
  if (iIndex < GetCount() - 1) {
    ReindexFrom(iIndex);
    // Selected indices at or after the insertion point move down by one.
    for (int& s : m_aSelItems) {
      if (s >= iIndex) ++s;
    }
    if (m_iCurSel >= iIndex) ++m_iCurSel;
    if (m_iAnchor >= iIndex) ++m_iAnchor;
  } else if (item != nullptr) {
    item->SetIndex(iIndex);
  }
  return true;
}

// Expects the row to be gone from the body already, since ReindexFrom reads the rows as they now
// stand. Removing row 3 from a selection of {1, 3, 4} leaves {1, 3}, where 3 is the former row 4.
void CListUI::OnItemRemoved(int iIndex) {
  std::vector<int> kept;
  for (int s : m_aSelItems) {
    if (s == iIndex) continue;
    kept.push_back(s > iIndex ? s - 1 : s);
  }
  m_aSelItems.swap(kept);
  // The replacement comes from the selection after renumbering, so it is already a valid new index
  // and must not be lowered again. The anchor below falls back to this value, which may be -1.
  if (m_iCurSel == iIndex)
    m_iCurSel = m_aSelItems.empty() ? -1 : m_aSelItems.back();
  else if (m_iCurSel > iIndex)
    --m_iCurSel;
  if (m_iAnchor == iIndex)
    m_iAnchor = m_iCurSel;
  else if (m_iAnchor > iIndex)
    --m_iAnchor;
  ReindexFrom(iIndex);
}

bool CListUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  if (pControl == m_pHeader || pControl == m_pList) return false;
  int i = IsVirtual() ? -1 : m_pList->GetItemIndex(pControl);
  // A control that is not a row may still be a column, so the header gets the call. In virtual
  // mode i is always -1, and only columns can be removed this way.
  if (i < 0) return m_pHeader->Remove(pControl, bDoNotDestroy);
  return RemoveAt(i, bDoNotDestroy);
}

bool CListUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  if (IsVirtual()) return false;  // the source removes its records
  if (!m_pList->RemoveAt(iIndex, bDoNotDestroy)) return false;
  OnItemRemoved(iIndex);
  return true;
}

void CListUI::RemoveAll() {
  // Selection state goes first, so no index is left pointing at rows that are being removed.
  m_aSelItems.clear();
  m_aSelIds.clear();
  m_selSet.clear();
  m_iCurSel = -1;
  m_iAnchor = -1;
  if (IsVirtual())
    m_pList->DropRows();
  else
    m_pList->RemoveAll();
}

// Layout runs in steps that depend on each other: place header and body, shift the header by the
// scroll position, read the columns from the header, then lay the body out again with those
// columns.
void CListUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // A header without columns takes no room.
  if (m_pHeader != nullptr) m_pHeader->SetInternVisible(IsVisible() && m_pHeader->GetCount() > 0);
  CVerticalLayoutUI::SetPos(rc, bNeedInvalidate);
  if (m_pHeader == nullptr) return;
  // The header follows the body's horizontal scrolling, over the body's
  // whole width.
  const SIZE scroll = m_pList->GetScrollPos();
  if (m_pHeader->IsVisible() && scroll.cx != 0) {
    RECT rcHeader = m_pHeader->GetPos();
    // The header is moved left by the scroll offset and widened by the scroll range. With a header
    // from 0 to 200, a range of 100 and an offset of 30, it runs from -30 to 270, which is the
    // full content width of 300.
    rcHeader.left -= scroll.cx;
    rcHeader.right += m_pList->GetScrollRange().cx - scroll.cx;
    m_pHeader->SetPos(rcHeader, false);
  }
  // Columns come from the header items.
  m_ListInfo.nColumns = std::min(m_pHeader->GetCount(), UILIST_MAX_COLUMNS);
  if (!m_pHeader->IsVisible()) {
    for (int i = 0; i < m_ListInfo.nColumns; ++i) {
      // A hidden header still gives the columns their widths.
      CControlUI* p = m_pHeader->GetItemAt(i);
      SIZE sz = p->EstimateSize({GetWidth(), 0});
      // With no header on screen the columns are stacked from the list's left edge: widths of 80
      // and 120 starting at 10 give 10 to 90 and 90 to 210.
      LONG left = i == 0 ? m_rcItem.left : m_ListInfo.rcColumn[i - 1].right;
      m_ListInfo.rcColumn[i] = MakeRect(left, m_rcItem.top, left + sz.cx, m_rcItem.bottom);
    }
  } else {
    for (int i = 0; i < m_ListInfo.nColumns; ++i) {
      RECT rcCol = m_pHeader->GetItemAt(i)->GetPos();
      m_ListInfo.rcColumn[i] = MakeRect(rcCol.left, m_rcItem.top, rcCol.right, m_rcItem.bottom);
    }
  }
  // The rows laid out above may have used stale columns: lay the body out again.
  if (m_ListInfo.nColumns > 0) m_pList->SetPos(m_pList->GetPos(), false);
}

void CListUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CVerticalLayoutUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_KEYDOWN: {
      bool shift = (event.wKeyState & MK_SHIFT) != 0;
      // A target of -1 means the key moves nothing; the event then goes on to the base class.
      int target = -1;
      // Tiles: up and down by a line of cells, left and right by one.
      const bool tiles = IsVirtual() && m_eLayout == EListLayoutUI::Tiles;
      // Outside tile layout a line is one row. GetItemsPerLine is held to at least 1 so that up
      // and down still move.
      const int line = tiles ? std::max(1, GetItemsPerLine()) : 1;
      switch (event.chKey) {
        case VK_UP:
          target = std::max(0, m_iCurSel - line);
          break;
        case VK_DOWN:
          // With no selection the first item is taken. In tiles of four per line, down from 5 goes
          // to 9, or to 7 if there are only eight items.
          target = std::min(GetCount() - 1, m_iCurSel < 0 ? 0 : m_iCurSel + line);
          break;
        case VK_LEFT:
          if (tiles) target = std::max(0, m_iCurSel - 1);
          break;
        case VK_RIGHT:
          if (tiles) target = std::min(GetCount() - 1, m_iCurSel + 1);
          break;
        case VK_HOME:
          target = 0;
          break;
        case VK_END:
          target = GetCount() - 1;
          break;
        case VK_PRIOR:
          // Page keys only scroll; the selection stays where it is.
          PageUp();
          return;
        case VK_NEXT:
          PageDown();
          return;
        case VK_RETURN:
          if (m_iCurSel >= 0 && GetItemAt(m_iCurSel) != nullptr) GetItemAt(m_iCurSel)->Activate();
          return;
        case 'A':
          if ((event.wKeyState & MK_CONTROL) != 0 && m_bMultiSel) {
            SelectAllItems();
            return;
          }
          break;
        default:
          break;
      }
      // In an empty list up and home still give 0, while down and end give -1, so the count has to
      // be tested as well.
      if (target >= 0 && GetCount() > 0) {
        // SelectRange sets the anchor to its first argument again, so repeated Shift presses grow
        // or shrink the range from the same starting row.
        if (shift && m_bMultiSel && m_iAnchor >= 0)
          SelectRange(m_iAnchor, target);
        else
          SelectItem(target, true);
        return;
      }
      break;
    }
    case UIEVENT_SCROLLWHEEL:
      m_pList->ScrollByWheel(GET_WHEEL_DELTA_WPARAM(event.wParam));
      return;
    default:
      break;
  }
  CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"header")
    m_pHeader->SetVisible(value != L"hidden");
  else if (name == L"multiselect")
    SetMultiSelect(ParseBool(value));
  else if (name == L"itemfont")
    m_ListInfo.nFont = static_cast<int>(ParseLong(value));
  else if (name == L"itemalign") {
    // Both flags are cleared first, so a value other than center or right leaves neither set.
    m_ListInfo.uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (value == L"center")
      m_ListInfo.uTextStyle |= DT_CENTER;
    else if (value == L"right")
      m_ListInfo.uTextStyle |= DT_RIGHT;
  } else if (name == L"itemtextpadding")
    m_ListInfo.rcTextPadding = ParseRect(value);
  else if (name == L"itemtextcolor")
    m_ListInfo.dwTextColor = ParseColor(value);
  else if (name == L"itembkcolor")
    m_ListInfo.dwBkColor = ParseColor(value);
  else if (name == L"itembkimage")
    m_ListInfo.sBkImage = value;
  else if (name == L"itemaltbk")
    m_ListInfo.bAlternateBk = ParseBool(value);
  else if (name == L"itemselectedtextcolor")
    m_ListInfo.dwSelectedTextColor = ParseColor(value);
  else if (name == L"itemselectedbkcolor")
    m_ListInfo.dwSelectedBkColor = ParseColor(value);
  else if (name == L"itemselectedimage")
    m_ListInfo.sSelectedImage = value;
  else if (name == L"itemhottextcolor")
    m_ListInfo.dwHotTextColor = ParseColor(value);
  else if (name == L"itemhotbkcolor")
    m_ListInfo.dwHotBkColor = ParseColor(value);
  else if (name == L"itemhotimage")
    m_ListInfo.sHotImage = value;
  else if (name == L"itemdisabledtextcolor")
    m_ListInfo.dwDisabledTextColor = ParseColor(value);
  else if (name == L"itemdisabledbkcolor")
    m_ListInfo.dwDisabledBkColor = ParseColor(value);
  else if (name == L"itemlinecolor")
    m_ListInfo.dwLineColor = ParseColor(value);
  else if (name == L"itemshowhtml")
    m_ListInfo.bShowHtml = ParseBool(value);
  else if (name == L"vscrollbar")
    m_pList->EnableScrollBar(ParseBool(value), GetHorizontalScrollBar() != nullptr);
  else if (name == L"hscrollbar")
    m_pList->EnableScrollBar(GetVerticalScrollBar() != nullptr, ParseBool(value));
  else if (name == L"inset" || name == L"childpadding" || name == L"vscrollgutter")
    m_pList->SetAttribute(name, value);
  else if (name == L"itemsize")
    SetItemSize(ParseSize(value));
  else
    CVerticalLayoutUI::SetAttribute(name, value);
}

void CListUI::SetMultiSelect(bool b) {
  m_bMultiSel = b;
  // Leaving multiple selection cuts several selected rows down to the current one.
  if (!b && m_aSelItems.size() > 1) SelectItem(m_iCurSel);
}

// Makes one row the whole selection, the current row and the anchor. It fails for a missing or
// disabled row and for one without the ListItem interface, leaving the selection as it was.
bool CListUI::SelectItem(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
  if (IsVirtual()) return SelectRecord(iIndex, bTakeFocus, bTriggerEvent);
  if (m_bSelecting) return true;  // an item's Select calling back
  CControlUI* pControl = GetItemAt(iIndex);
  if (pControl == nullptr) return false;
  auto* item = static_cast<IListItemUI*>(pControl->GetInterface(L"ListItem"));
  if (item == nullptr || !pControl->IsEnabled()) return false;
  int old = m_iCurSel;
  // Selecting the row that is already the only selected one still scrolls and may take focus, but
  // sends no notification.
  bool same = m_aSelItems.size() == 1 && m_aSelItems[0] == iIndex;
  // Select on a row calls SelectItem on its owner. While this flag is set that inner call returns
  // at once; without it the two would call each other and the inner call would change the
  // selection halfway through.
  m_bSelecting = true;
  for (int s : std::vector<int>(m_aSelItems)) {
    if (s == iIndex) continue;
    CControlUI* p = GetItemAt(s);
    auto* other = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
    if (other != nullptr) other->Select(false, false);
  }
  // When the call started in the row's own Select, the row is already marked and is not asked
  // again.
  bool ok = item->IsSelected() || item->Select(true, false);
  if (!item->IsSelected()) item->SelectMulti(true);
  m_bSelecting = false;
  if (!ok) return false;
  m_aSelItems.assign(1, iIndex);
  m_iCurSel = iIndex;
  m_iAnchor = iIndex;
  EnsureVisible(iIndex);
  if (bTakeFocus) pControl->SetFocus();
  if (bTriggerEvent && !same && m_pManager != nullptr)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}

// Adds a row to the selection and makes it both current row and anchor. With single selection it
// acts as SelectItem.
bool CListUI::SelectMultiItem(int iIndex, bool bTakeFocus) {
  if (IsVirtual()) return SelectMoreRecord(iIndex, bTakeFocus);
  if (!m_bMultiSel) return SelectItem(iIndex, bTakeFocus);
  CControlUI* pControl = GetItemAt(iIndex);
  if (pControl == nullptr || !pControl->IsEnabled()) return false;
  auto* item = static_cast<IListItemUI*>(pControl->GetInterface(L"ListItem"));
  if (item == nullptr) return false;
  // A row that is already selected counts as success, but neither the current row nor the order
  // changes and no notification is sent.
  if (std::find(m_aSelItems.begin(), m_aSelItems.end(), iIndex) != m_aSelItems.end()) return true;
  if (!item->SelectMulti(true)) return false;
  int old = m_iCurSel;
  m_aSelItems.push_back(iIndex);
  m_iCurSel = iIndex;
  m_iAnchor = iIndex;
  EnsureVisible(iIndex);
  if (bTakeFocus) pControl->SetFocus();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}

// With bOthers set, iIndex is the row to spare and the others are released; otherwise iIndex
// itself is released. For ordinary rows each release sends its own notification, while the virtual
// branch sends one for the whole change.
bool CListUI::UnSelectItem(int iIndex, bool bOthers) {
  if (IsVirtual() && bOthers) {
    const bool kept = m_selSet.count(iIndex) != 0;
    const int old = m_iCurSel;
    SetVirtualSelection(kept ? std::vector<int>{iIndex} : std::vector<int>{}, kept ? iIndex : -1, m_iAnchor);
    if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
    return true;
  }
  if (IsVirtual()) return UnSelectRecord(iIndex);
  if (bOthers) {
    // The loop runs over a copy because each inner call erases from m_aSelItems.
    for (int s : std::vector<int>(m_aSelItems)) {
      if (s != iIndex) UnSelectItem(s, false);
    }
    return true;
  }
  auto it = std::find(m_aSelItems.begin(), m_aSelItems.end(), iIndex);
  if (it == m_aSelItems.end()) return false;
  m_aSelItems.erase(it);
  CControlUI* p = GetItemAt(iIndex);
  auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
  if (item != nullptr) item->SelectMulti(false);
  int old = m_iCurSel;
  // The most recently selected row that is left becomes current: releasing 7 from {2, 5, 7} makes
  // 5 current.
  if (m_iCurSel == iIndex) m_iCurSel = m_aSelItems.empty() ? -1 : m_aSelItems.back();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
  return true;
}

// Replaces the selection with the rows between two indices, both included. Indices outside the
// list are refused before anything changes.
bool CListUI::SelectRange(int iFrom, int iTo) {
  if (IsVirtual()) return SelectRecordRange(iFrom, iTo);
  if (!m_bMultiSel) return SelectItem(iTo);
  if (iFrom < 0 || iFrom >= GetCount() || iTo < 0 || iTo >= GetCount()) return false;
  int old = m_iCurSel;
  for (int s : std::vector<int>(m_aSelItems)) {
    CControlUI* p = GetItemAt(s);
    auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
    if (item != nullptr) item->SelectMulti(false);
  }
  m_aSelItems.clear();
  // From the anchor towards the clicked row, so the order reads as selected.
  int step = iTo >= iFrom ? 1 : -1;
  // The exit test comes after the row is handled, so the loop works in both directions and
  // includes iTo: from 5 to 2 selects {5, 4, 3, 2}. The bounds check above makes sure iTo is
  // reached.
  for (int i = iFrom;; i += step) {
    CControlUI* p = GetItemAt(i);
    auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
    if (item != nullptr && p->IsEnabled() && item->SelectMulti(true)) m_aSelItems.push_back(i);
    if (i == iTo) break;
  }
  // iTo becomes current even if it was disabled and left out of the selection, and the anchor
  // stays at iFrom for the next extension.
  m_iCurSel = iTo;
  m_iAnchor = iFrom;
  EnsureVisible(iTo);
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, iTo, old);
  return true;
}

void CListUI::SelectAllItems() {
  if (IsVirtual()) {
    SelectAllRecords();
    return;
  }
  if (!m_bMultiSel) return;
  // Rows already selected keep their place at the front and the others follow: with row 3 selected
  // out of five, the order becomes {3, 0, 1, 2, 4} and 4 is current.
  std::vector<int> order = m_aSelItems;
  for (int i = 0; i < GetCount(); ++i) {
    if (std::find(order.begin(), order.end(), i) != order.end()) continue;
    CControlUI* p = GetItemAt(i);
    auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
    if (item != nullptr && p->IsEnabled() && item->SelectMulti(true)) order.push_back(i);
  }
  m_aSelItems.swap(order);
  int old = m_iCurSel;
  m_iCurSel = m_aSelItems.empty() ? -1 : m_aSelItems.back();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
}

// Unlike UnSelectItem, the loop over ordinary rows sends no notification. The anchor goes too, so
// the next Shift click selects a single row.
void CListUI::UnSelectAllItems() {
  if (IsVirtual()) {
    SetVirtualSelection({}, -1, -1);
    return;
  }
  for (int s : m_aSelItems) {
    CControlUI* p = GetItemAt(s);
    auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
    if (item != nullptr) item->SelectMulti(false);
  }
  m_aSelItems.clear();
  m_iCurSel = -1;
  m_iAnchor = -1;
}

// Steps through the selection in the order of selecting, not by row number. Start with -1 and pass
// each result back: for {3, 0} the answers are 3, 0 and then -1. An index that is not selected
// also gives -1.
int CListUI::GetNextSelItem(int nItem) const {
  if (m_aSelItems.empty()) return -1;
  if (nItem < 0) return m_aSelItems.front();
  auto it = std::find(m_aSelItems.begin(), m_aSelItems.end(), nItem);
  if (it == m_aSelItems.end() || ++it == m_aSelItems.end()) return -1;
  return *it;
}

// Scrolls by the least amount that shows the row: with a list from 0 to 100 and a row from 110 to
// 130, the position moves on by 30. An empty body rectangle means there is no layout to scroll
// against yet.
void CListUI::EnsureVisible(int iIndex) {
  if (IsVirtual()) {
    m_pList->EnsureRecordVisible(iIndex);
    return;
  }
  CControlUI* p = GetItemAt(iIndex);
  if (p == nullptr || IsRectEmptyUI(m_pList->GetPos())) return;
  RECT rcItem = p->GetPos();
  RECT rcList = m_pList->GetPos();
  if (rcItem.top >= rcList.top && rcItem.bottom <= rcList.bottom) return;
  SIZE pos = m_pList->GetScrollPos();
  if (rcItem.top < rcList.top)
    pos.cy -= rcList.top - rcItem.top;
  else
    pos.cy += rcItem.bottom - rcList.bottom;
  m_pList->SetScrollPos(pos);
}

// Scrolling belongs to the body alone, so the header keeps its vertical place. These calls only
// pass through.
SIZE CListUI::GetScrollPos() const { return m_pList->GetScrollPos(); }
SIZE CListUI::GetScrollRange() const { return m_pList->GetScrollRange(); }
void CListUI::SetScrollPos(SIZE szPos) { m_pList->SetScrollPos(szPos); }
void CListUI::LineUp() { m_pList->LineUp(); }
void CListUI::LineDown() { m_pList->LineDown(); }
void CListUI::PageUp() { m_pList->PageUp(); }
void CListUI::PageDown() { m_pList->PageDown(); }
void CListUI::HomeUp() { m_pList->HomeUp(); }
void CListUI::EndDown() { m_pList->EndDown(); }
void CListUI::EnableScrollBar(bool bEnableVertical, bool bEnableHorizontal) {
  m_pList->EnableScrollBar(bEnableVertical, bEnableHorizontal);
}
CScrollBarUI* CListUI::GetVerticalScrollBar() const { return m_pList->GetVerticalScrollBar(); }
CScrollBarUI* CListUI::GetHorizontalScrollBar() const { return m_pList->GetHorizontalScrollBar(); }

// ---------------------------------------------------------------- shared row behaviour

namespace {

// Mouse and key handling common to every row kind.
// Returns true when the event was consumed.
bool RowEvent(CControlUI* self, IListItemUI* item, IListOwnerUI* owner, unsigned& state, TEventUI& event) {
  CPaintManagerUI* pManager = self->GetManager();
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN: {
      if (!self->IsEnabled()) return true;
      // The click notification is sent before the selection calls below, and also when the row has
      // no owner.
      if (pManager != nullptr) pManager->SendNotify(self, DUI_MSGTYPE_ITEMCLICK);
      if (owner == nullptr) return true;
      bool ctrl = (event.wKeyState & MK_CONTROL) != 0;
      bool shift = (event.wKeyState & MK_SHIFT) != 0;
      int index = item->GetIndex();
      if (event.Type == UIEVENT_RBUTTONDOWN) {
        // A right click keeps a selection it falls inside (for the menu).
        if (!item->IsSelected()) owner->SelectItem(index, true);
        return true;
      }
      // Ctrl is tested first, so Ctrl with Shift toggles a single row. Shift needs an anchor to
      // extend from; without one, or in a single-selection list, the click selects just this row.
      if (ctrl && owner->IsMultiSelect()) {
        if (item->IsSelected())
          owner->UnSelectItem(index);
        else
          owner->SelectMultiItem(index, true);
      } else if (shift && owner->IsMultiSelect() && owner->GetAnchor() >= 0) {
        owner->SelectRange(owner->GetAnchor(), index);
      } else {
        owner->SelectItem(index, true);
      }
      return true;
    }
    case UIEVENT_DBLCLICK:
      if (!self->IsEnabled()) return true;
      if (pManager != nullptr) pManager->SendNotify(self, DUI_MSGTYPE_ITEMDBCLICK);
      self->Activate();
      return true;
    case UIEVENT_KEYDOWN:
      // Enter activates the row that received the key. Other keys go to the owner, because moving
      // through the list starts from its current row.
      if (event.chKey == VK_RETURN && self->IsEnabled()) {
        self->Activate();
        return true;
      }
      if (owner != nullptr) owner->DoEvent(event);
      return true;
    case UIEVENT_SCROLLWHEEL:
      if (owner != nullptr) owner->DoEvent(event);
      return true;
    case UIEVENT_CONTEXTMENU:
      if (self->IsContextMenuUsed() && pManager != nullptr) {
        pManager->SendNotify(self, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
        return true;
      }
      if (owner != nullptr) owner->DoEvent(event);
      return true;
    case UIEVENT_MOUSEENTER:
      // Only an enabled row turns hot, but leaving clears the bit in every case, so a row disabled
      // in between does not keep it.
      if (self->IsEnabled()) state |= UISTATE_HOT;
      self->Invalidate();
      return true;
    case UIEVENT_MOUSELEAVE:
      state &= ~UISTATE_HOT;
      self->Invalidate();
      return true;
    // Releases and moves are consumed here, so the row's base class does not act on them.
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEMOVE:
      return true;
    default:
      return false;
  }
}

// Both CListUI and CComboUI answer to this name, so a row works in either without knowing which.
// The result is null for null or for a control that does not own rows.
IListOwnerUI* OwnerOf(CControlUI* pOwner) {
  return pOwner != nullptr ? static_cast<IListOwnerUI*>(pOwner->GetInterface(L"IListOwner")) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- list rows

template <class Base>
void CListItemBaseUI<Base>::SetOwner(CControlUI* pOwner) {
  m_pOwner = OwnerOf(pOwner);
}
template <class Base>
void CListItemBaseUI<Base>::SetEnabled(bool bEnable) {
  Base::SetEnabled(bEnable);
  // A row disabled under the mouse would otherwise keep its hot bit until the pointer leaves.
  if (!this->IsEnabled()) m_uButtonState = 0;
}
template <class Base>
bool CListItemBaseUI<Base>::Activate() {
  if (!CControlUI::Activate()) return false;
  if (this->m_pManager != nullptr) this->m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMACTIVATE);
  return true;
}
// Selects the row on its own account and tells the owner, which then releases the others. Asking
// for the state it already has succeeds without a call to the owner.
template <class Base>
bool CListItemBaseUI<Base>::Select(bool bSelect, bool bTriggerEvent) {
  if (!this->IsEnabled()) return false;
  if (bSelect == m_bSelected) return true;
  m_bSelected = bSelect;
  // The flag is set before this call so that CListUI::SelectItem finds the row already selected
  // and does not call back. Deselecting does not reach the owner.
  if (bSelect && m_pOwner != nullptr) m_pOwner->SelectItem(m_iIndex, false, bTriggerEvent);
  this->Invalidate();
  return true;
}
// Changes only the row's own mark and never calls the owner, which makes it the call for owners
// that keep the index list themselves. A disabled row cannot be marked but can still be released.
template <class Base>
bool CListItemBaseUI<Base>::SelectMulti(bool bSelect) {
  if (!this->IsEnabled() && bSelect) return false;
  m_bSelected = bSelect;
  this->Invalidate();
  return true;
}
template <class Base>
void CListItemBaseUI<Base>::DoEvent(TEventUI& event) {
  // A row with the mouse switched off hands mouse events to its owner instead of handling them.
  if (!this->IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    if (m_pOwner != nullptr) m_pOwner->DoEvent(event);
    return;
  }
  if (RowEvent(this, this, m_pOwner, m_uButtonState, event)) return;
  Base::DoEvent(event);
}
// The selected attribute may be set before the row has an owner. Then only the flag changes, and
// CComboUI::AddAt reads that flag when the item is added.
template <class Base>
void CListItemBaseUI<Base>::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"selected")
    Select(ParseBool(value));
  else
    Base::SetAttribute(name, value);
}

// The member bodies live in this source file, so both base variants are instantiated here for
// other files to link to. A row type with a new base needs its own line.
template class CListItemBaseUI<CControlUI>;
template class CListItemBaseUI<CHorizontalLayoutUI>;

// ---------------------------------------------------------------- list element

LPCTSTR CListElementUI::GetClass() const { return L"ListElementUI"; }
void* CListElementUI::GetInterface(const CDuiString& name) {
  if (name == L"ListItem") return static_cast<IListItemUI*>(this);
  if (name == L"ListElement") return static_cast<CListElementUI*>(this);
  return CControlUI::GetInterface(name);
}

DUI_DEFINE_CONTROL_CLASS(CListLabelElementUI, CListElementUI, L"ListLabelElementUI", L"ListLabelElement")
SIZE CListLabelElementUI::EstimateSize(SIZE) {
  SIZE sz = m_cxyFixed;
  if (sz.cy == 0) {
    // The row height follows the owner's item font, with -1 standing in when there is no owner.
    // With no font found the height is 16 + 8 = 24.
    int font = m_pOwner != nullptr ? m_pOwner->GetListInfo()->nFont : -1;
    TFontInfo* f = m_pManager != nullptr ? m_pManager->GetFontInfo(font) : nullptr;
    sz.cy = (f != nullptr ? f->tmHeight : 16) + 8;
  }
  return sz;
}

DUI_DEFINE_CONTROL_CLASS(CListTextElementUI, CListLabelElementUI, L"ListTextElementUI", L"ListTextElement")
CDuiString CListTextElementUI::GetText(int iIndex) const {
  if (iIndex < 0 || iIndex >= static_cast<int>(m_aTexts.size())) return CDuiString();
  return m_aTexts[iIndex];
}
void CListTextElementUI::SetText(int iIndex, const CDuiString& text) {
  if (iIndex < 0 || iIndex >= UILIST_MAX_COLUMNS) return;
  // Storage grows only as far as needed: setting column 3 of an empty row makes four entries, the
  // first three empty. The limit above keeps it within the column maximum.
  if (static_cast<int>(m_aTexts.size()) <= iIndex) m_aTexts.resize(iIndex + 1);
  m_aTexts[iIndex] = text;
  Invalidate();
}
// Left and right come from the shared columns, top and bottom from this row. The result is empty
// without an owner or for a column that does not exist.
RECT CListTextElementUI::GetColumnRect(int iIndex) const {
  if (m_pOwner == nullptr) return RECT{};
  TListInfoUI* info = m_pOwner->GetListInfo();
  if (iIndex < 0 || iIndex >= info->nColumns) return RECT{};
  return MakeRect(info->rcColumn[iIndex].left, m_rcItem.top, info->rcColumn[iIndex].right, m_rcItem.bottom);
}

// ---------------------------------------------------------------- container element

LPCTSTR CListContainerElementUI::GetClass() const { return L"ListContainerElementUI"; }
void* CListContainerElementUI::GetInterface(const CDuiString& name) {
  if (name == L"ListItem") return static_cast<IListItemUI*>(this);
  if (name == L"ListContainerElement") return static_cast<CListContainerElementUI*>(this);
  return CHorizontalLayoutUI::GetInterface(name);
}
void CListContainerElementUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"aligncolumns")
    SetAlignToColumns(ParseBool(value));
  else
    CListItemBaseUI::SetAttribute(name, value);
}
// The normal layout runs first to settle the vertical places; then only the left and right edges
// are replaced by those of the columns. Children beyond the last column keep the place the normal
// layout gave them.
void CListContainerElementUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CHorizontalLayoutUI::SetPos(rc, bNeedInvalidate);
  if (!m_bAlignColumns || m_pOwner == nullptr) return;
  TListInfoUI* info = m_pOwner->GetListInfo();
  if (info->nColumns <= 0) return;
  int column = 0;
  for (CControlUI* p : m_items) {
    // Hidden and floating children use up no column, so the next visible child takes it.
    if (!p->IsVisible() || p->IsFloat()) continue;
    if (column >= info->nColumns) break;
    RECT pad = p->GetPadding();
    RECT r = p->GetPos();
    // A child's padding is kept inside the column: a column from 100 to 200 with padding of 4 and
    // 6 gives 104 to 194.
    r.left = info->rcColumn[column].left + pad.left;
    r.right = info->rcColumn[column].right - pad.right;
    p->SetPos(r, false);
    ++column;
  }
}

// ---------------------------------------------------------------- combo

LPCTSTR CComboUI::GetClass() const { return L"ComboUI"; }
void* CComboUI::GetInterface(const CDuiString& name) {
  if (name == L"Combo") return static_cast<CComboUI*>(this);
  if (name == L"IListOwner") return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}
CDuiString CComboUI::GetText() const {
  CControlUI* p = GetItemAt(m_iCurSel);
  return p != nullptr ? p->GetText() : CDuiString();
}
bool CComboUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }
bool CComboUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CContainerUI::AddAt(pControl, iIndex)) return false;
  auto* item = static_cast<IListItemUI*>(pControl->GetInterface(L"ListItem"));
  if (item != nullptr) item->SetOwner(this);
  for (int i = iIndex; i < GetCount(); ++i) {
    auto* it = static_cast<IListItemUI*>(GetItemAt(i)->GetInterface(L"ListItem"));
    if (it != nullptr) it->SetIndex(i);
  }
  // A choice at or after the new item moves with it: inserting at 0 turns choice 2 into 3. With no
  // choice the index stays -1.
  if (m_iCurSel >= iIndex && GetCount() > 1) ++m_iCurSel;
  // An item built as selected becomes the choice.
  if (item != nullptr && item->IsSelected() && m_iCurSel != iIndex) {
    // The earlier choice was already shifted above, so this index finds the right item to release.
    // SelectMulti is used because it does not call back into the combo.
    int old = m_iCurSel;
    m_iCurSel = iIndex;
    auto* prev = old >= 0 && GetItemAt(old) != nullptr
                     ? static_cast<IListItemUI*>(GetItemAt(old)->GetInterface(L"ListItem"))
                     : nullptr;
    if (prev != nullptr) prev->SelectMulti(false);
  }
  return true;
}
bool CComboUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  int i = GetItemIndex(pControl);
  return i >= 0 && RemoveAt(i, bDoNotDestroy);
}
bool CComboUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  if (!CContainerUI::RemoveAt(iIndex, bDoNotDestroy)) return false;
  for (int i = iIndex; i < GetCount(); ++i) {
    auto* it = static_cast<IListItemUI*>(GetItemAt(i)->GetInterface(L"ListItem"));
    if (it != nullptr) it->SetIndex(i);
  }
  // Removing the chosen item leaves the combo without a choice; no neighbour takes its place.
  if (m_iCurSel == iIndex)
    m_iCurSel = -1;
  else if (m_iCurSel > iIndex)
    --m_iCurSel;
  return true;
}
void CComboUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}
void CComboUI::ClearSelection() {
  CControlUI* p = GetItemAt(m_iCurSel);
  auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
  // Clears the mark and the choice without sending a notification.
  if (item != nullptr) item->SelectMulti(false);
  m_iCurSel = -1;
  Invalidate();
}
// The focus argument is ignored. Choosing the current item again succeeds silently, and a missing
// or disabled item is refused with the old choice kept.
bool CComboUI::SelectItem(int iIndex, bool, bool bTriggerEvent) {
  if (iIndex == m_iCurSel) return true;
  CControlUI* p = GetItemAt(iIndex);
  auto* item = p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
  if (item == nullptr || !p->IsEnabled()) return false;
  int old = m_iCurSel;
  CControlUI* pOld = GetItemAt(old);
  auto* oldItem = pOld != nullptr ? static_cast<IListItemUI*>(pOld->GetInterface(L"ListItem")) : nullptr;
  if (oldItem != nullptr) oldItem->SelectMulti(false);
  // Select would call this method again through the owner, so both items are marked with
  // SelectMulti.
  item->SelectMulti(true);
  m_iCurSel = iIndex;
  Invalidate();
  if (bTriggerEvent && m_pManager != nullptr)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}
bool CComboUI::UnSelectItem(int iIndex, bool) {
  if (iIndex != m_iCurSel) return false;
  ClearSelection();
  return true;
}
bool CComboUI::Activate() {
  if (!CControlUI::Activate()) return false;
  // A window that already exists means the drop box is open, so a second activation does not start
  // another.
  if (m_pWindow != nullptr) return true;
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
  RunComboDropDown(this);
  return true;
}
void CComboUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CContainerUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
      if (IsEnabled()) Activate();
      return;
    case UIEVENT_KEYDOWN:
      if (event.chKey == VK_UP)
        SelectItem(std::max(0, m_iCurSel - 1));
      else if (event.chKey == VK_DOWN)
        SelectItem(std::min(GetCount() - 1, m_iCurSel + 1));
      else if (event.chKey == VK_HOME)
        SelectItem(0);
      else if (event.chKey == VK_END)
        SelectItem(GetCount() - 1);
      else
        break;
      return;
    case UIEVENT_SCROLLWHEEL:
      // Only the sign of the wheel delta counts: one event moves the choice by one item, however
      // large the turn.
      if (GET_WHEEL_DELTA_WPARAM(event.wParam) > 0)
        SelectItem(std::max(0, m_iCurSel - 1));
      else
        SelectItem(std::min(GetCount() - 1, m_iCurSel + 1));
      return;
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      Invalidate();
      return;
    default:
      break;
  }
  CContainerUI::DoEvent(event);
}
void CComboUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // The items live in the drop box, not inside the combo.
  CControlUI::SetPos(rc, bNeedInvalidate);
}
// A hit test stops at the combo itself, since its items are not laid out inside it. Other searches
// still go through the items.
CControlUI* CComboUI::FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags) {
  if ((uFlags & UIFIND_HITTEST) != 0) return CControlUI::FindControl(Proc, pData, uFlags);
  return CContainerUI::FindControl(Proc, pData, uFlags);
}
void CComboUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"textpadding")
    m_rcTextPadding = ParseRect(value);
  else if (name == L"itemfont")
    m_ListInfo.nFont = static_cast<int>(ParseLong(value));
  else if (name == L"itemtextcolor")
    m_ListInfo.dwTextColor = ParseColor(value);
  else if (name == L"itemselectedbkcolor")
    m_ListInfo.dwSelectedBkColor = ParseColor(value);
  else if (name == L"itemselectedtextcolor")
    m_ListInfo.dwSelectedTextColor = ParseColor(value);
  else if (name == L"itemhotbkcolor")
    m_ListInfo.dwHotBkColor = ParseColor(value);
  else if (name == L"itemtextpadding")
    m_ListInfo.rcTextPadding = ParseRect(value);
  else if (name == L"dropboxsize") {
    const SIZE sz = ParseSize(value);
    m_nDropBoxWidth = static_cast<int>(sz.cx);
    m_nDropBoxHeight = static_cast<int>(sz.cy);
  } else if (name == L"dropboxalign")
    m_bDropBoxRight = value == L"right";
  else
    CContainerUI::SetAttribute(name, value);
}

}  // namespace DuiLib
