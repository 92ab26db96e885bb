// The list's virtual mode: row controls only for the records in view, bound
// to records as they come into view, and the selection kept by record.
#include <algorithm>

#include "ui/UIList.h"
#include "ui/UIManager.h"

namespace DuiLib {

namespace {

IListItemUI* ListItemOf(CControlUI* p) {
  return p != nullptr ? static_cast<IListItemUI*>(p->GetInterface(L"ListItem")) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- body: rows in view

void CListBodyUI::SetPos(RECT rc, bool bNeedInvalidate) {
  if (m_pOwner != nullptr && m_pOwner->IsVirtual())
    SetVirtualPos(rc, bNeedInvalidate);
  else
    CVerticalLayoutUI::SetPos(rc, bNeedInvalidate);
}

// Works out the size of one cell, the records on a line and the size of the whole content for the
// given room. A set item height wins; without one the first row control is asked, and failing that
// the list's font decides. A contentW of 0 means that nothing sticks out sideways.
CListBodyUI::Geometry CListBodyUI::Measure(const RECT& client, int count) {
  Geometry g;
  const LONG width = std::max<LONG>(0, client.right - client.left);
  const SIZE item = m_pOwner->GetItemSize();
  LONG cellH = item.cy;
  if (cellH <= 0) {
    // As tall as a row asks to be: one row control is made for asking.
    if (m_items.empty()) {
      // The source may return null here. The height then comes from the font below.
      if (CControlUI* row = m_pOwner->GetDataSource()->CreateRow()) {
        // Naming CContainerUI skips the overrides of the derived classes, so the row goes into
        // m_items by the plain container code.
        CContainerUI::AddAt(row, 0);
        if (IListItemUI* it = ListItemOf(row)) it->SetOwner(m_pOwner);
        row->SetInternVisible(false);
        // m_aBound runs parallel to m_items: entry k is the record shown by row k, or -1 for none.
        // It has to grow with the rows.
        m_aBound.assign(m_items.size(), -1);
      }
    }
    if (!m_items.empty()) {
      RECT pad = m_items[0]->GetPadding();
      // The row's own top and bottom padding is added because PlaceVirtualRows takes it off the
      // cell again when it places the row.
      cellH = m_items[0]->EstimateSize({width, 0}).cy + pad.top + pad.bottom;
    }
    if (cellH <= 0) {
      TFontInfo* f = m_pManager != nullptr ? m_pManager->GetFontInfo(m_pOwner->GetListInfo()->nFont) : nullptr;
      cellH = (f != nullptr ? f->tmHeight : 16) + 8;
    }
  }
  g.cellH = cellH;
  if (m_pOwner->GetLayout() == EListLayoutUI::Tiles) {
    g.cellW = item.cx > 0 ? item.cx : width;
    // The pitch is kept at 1 or more because it is divided by below. With a width of 500, tiles of
    // 120 and a gap of 10, the pitch is 130 and (500 + 10) / 130 gives 3 tiles; the gap is added
    // to the width since the last tile needs none after it.
    const LONG pitch = std::max<LONG>(1, g.cellW + m_iChildPadding);
    g.perLine = static_cast<int>(std::max<LONG>(1, (width + m_iChildPadding) / pitch));
    g.contentW = g.cellW > width ? g.cellW : 0;
  } else {
    g.cellW = std::max(width, item.cx);
    g.contentW = item.cx;
  }
  // Rounds up to whole lines: 10 records at 3 per line give (10 + 2) / 3 = 4. With cells 20 high
  // and a gap of 5 the content is 4 * 20 + 3 * 5 = 95 high.
  const long lines = count > 0 ? (static_cast<long>(count) + g.perLine - 1) / g.perLine : 0;
  g.contentH = lines > 0 ? lines * g.cellH + (lines - 1) * m_iChildPadding : 0;
  return g;
}

// The order matters: the scroll bars are settled first, then the room and cells are measured
// again, then a waiting record is scrolled to, and only then are rows bound, because
// PlaceVirtualRows reads the scroll position.
void CListBodyUI::SetVirtualPos(RECT rc, bool bNeedInvalidate) {
  CControlUI::SetPos(rc, bNeedInvalidate);
  const int count = std::max(0, m_pOwner->GetDataSource()->GetRecordCount());
  RECT client = ClientRect(m_rcItem);
  Geometry g = Measure(client, count);
  // A scroll bar coming or going changes the room: measure again after it.
  ProcessScrollBar(client, static_cast<int>(g.contentW), static_cast<int>(g.contentH));
  client = ClientRect(m_rcItem);
  g = Measure(client, count);
  m_nPerLine = g.perLine;
  const bool scrolled = ScrollPendingIntoView(client, g);
  PlaceVirtualRows(client, g, count);
  // Sent after the rows are placed, so a listener that asks for a bound row gets the new ones.
  if (scrolled && m_pManager != nullptr) {
    const SIZE now = GetScrollPos();
    m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL, now.cy, now.cx);
  }
}

// Finds the range of records [first, end) that touches the view, makes sure there are enough row
// controls, shares them out and moves them into place. Row controls are reused and not removed
// here, so their number follows the largest view so far and not the record count.
void CListBodyUI::PlaceVirtualRows(const RECT& client, const Geometry& g, int count) {
  // Someone changed the row controls behind the list's back: bind all anew.
  if (m_aBound.size() != m_items.size()) m_aBound.assign(m_items.size(), -1);
  const SIZE scroll = GetScrollPos();
  const LONG step = std::max<LONG>(1, g.cellH + m_iChildPadding);
  const LONG viewH = client.bottom - client.top;
  int first = 0, end = 0;
  if (count > 0 && viewH > 0) {
    // With a step of 25, a scroll position of 60, a view 100 high and 3 per line, the lines are 60
    // / 25 = 2 to 159 / 25 = 6, so first is 6 and end is 21. Lines only partly in view are
    // included.
    const long firstLine = scroll.cy / step;
    const long lastLine = (scroll.cy + viewH - 1) / step;
    first = static_cast<int>(std::min<long>(count, firstLine * g.perLine));
    end = static_cast<int>(std::min<long>(count, (lastLine + 1) * g.perLine));
  }
  const size_t need = static_cast<size_t>(end - first);
  IListDataSourceUI* source = m_pOwner->GetDataSource();
  while (m_items.size() < need) {
    CControlUI* row = source->CreateRow();
    // A source that makes no more rows leaves fewer controls than records in view. The binding
    // loop below then stops when the spare rows run out.
    if (row == nullptr) break;
    CContainerUI::AddAt(row, static_cast<int>(m_items.size()));
    if (IListItemUI* it = ListItemOf(row)) it->SetOwner(m_pOwner);
    m_aBound.push_back(-1);
  }
  // Rows that still show a record in view keep it; the others take the
  // records that came into view, and the rest are hidden.
  std::vector<char> shown(need, 0);
  std::vector<size_t> spare;
  for (size_t k = 0; k < m_items.size(); ++k) {
    const int b = m_aBound[k];
    // The shown test lets just one row keep a record; a second row bound to the same one becomes
    // spare.
    if (b >= first && b < end && shown[b - first] == 0) {
      shown[b - first] = 1;
    } else {
      m_aBound[k] = -1;
      spare.push_back(k);
    }
  }
  size_t next = 0;
  for (int rec = first; rec < end && next < spare.size(); ++rec) {
    if (shown[rec - first] == 0) Bind(spare[next++], rec);
  }
  for (; next < spare.size(); ++next) {
    CControlUI* p = m_items[spare[next]];
    if (p->IsVisible()) p->SetInternVisible(false);
  }
  for (size_t k = 0; k < m_items.size(); ++k) {
    const int rec = m_aBound[k];
    if (rec < 0) continue;
    CControlUI* p = m_items[k];
    const LONG line = rec / g.perLine, column = rec % g.perLine;
    const LONG top = client.top + line * step - scroll.cy;
    const LONG left = client.left + column * (g.cellW + m_iChildPadding) - scroll.cx;
    const RECT pad = p->GetPadding();
    p->SetPos(MakeRect(left + pad.left, top + pad.top, left + g.cellW - pad.right, top + g.cellH - pad.bottom), false);
  }
}

// Makes one row control show one record. Index, enabled state and selection are set before
// BindRow, so the source fills a row that already has them. A disabled record is shown unselected
// even if the list holds it as selected.
void CListBodyUI::Bind(size_t slot, int record) {
  CControlUI* p = m_items[slot];
  m_aBound[slot] = record;
  if (!p->IsVisible()) p->SetInternVisible(true);
  IListDataSourceUI* source = m_pOwner->GetDataSource();
  const bool enabled = source->IsRecordEnabled(record);
  p->SetEnabled(enabled);
  if (IListItemUI* it = ListItemOf(p)) {
    it->SetIndex(record);
    it->SelectMulti(enabled && m_pOwner->IsRecordSelected(record));
  }
  source->BindRow(p, record);
}

// Null means the record has no row at the moment, which is normal for one out of view.
CControlUI* CListBodyUI::GetBoundRow(int record) const {
  if (record < 0) return nullptr;
  for (size_t k = 0; k < m_aBound.size() && k < m_items.size(); ++k) {
    if (m_aBound[k] == record) return m_items[k];
  }
  return nullptr;
}

// Gives -1 both for a control that is not a row of this list and for a row that shows no record.
int CListBodyUI::GetBoundRecord(const CControlUI* row) const {
  for (size_t k = 0; k < m_aBound.size() && k < m_items.size(); ++k) {
    if (m_items[k] == row) return m_aBound[k];
  }
  return -1;
}

void CListBodyUI::EnsureRecordVisible(int record) {
  IListDataSourceUI* source = m_pOwner->GetDataSource();
  if (record < 0 || record >= source->GetRecordCount()) return;
  // The scroll bars are those of the last layout, which may be of other
  // records: the layout runs first and scrolls the record into view (a
  // hidden list does so when it is shown).
  m_visibleId = source->GetRecordId(record);
  m_bVisiblePending = true;
  if (IsVisible() && !IsRectEmptyUI(m_rcItem))
    SetPos(m_rcItem, true);
  else
    NeedUpdate();
}

// Scrolls the record waiting to be in view into it, with the scroll bar of
// this layout; true when it moved.
bool CListBodyUI::ScrollPendingIntoView(const RECT& client, const Geometry& g) {
  const LONG viewH = client.bottom - client.top;
  // A view without height leaves the request waiting for a later layout. Once there is room the
  // request is used up, even if the record has gone by then.
  if (!m_bVisiblePending || viewH <= 0) return false;
  m_bVisiblePending = false;
  const int record = m_pOwner->GetDataSource()->FindRecord(m_visibleId);
  if (record < 0 || m_pVerticalScrollBar == nullptr || !m_pVerticalScrollBar->IsVisible()) return false;
  const LONG step = std::max<LONG>(1, g.cellH + m_iChildPadding);
  const LONG top = (record / g.perLine) * step;
  const LONG bottom = top + g.cellH;
  const int pos = m_pVerticalScrollBar->GetScrollPos();
  // Moves no further than needed. With a view 100 high, cells of 20 and a step of 25, record 8
  // spans 200 to 220 at one per line: from position 0 the list scrolls to 120, from 210 it scrolls
  // back to 200.
  if (top < pos)
    m_pVerticalScrollBar->SetScrollPos(static_cast<int>(top));
  else if (bottom > pos + viewH)
    m_pVerticalScrollBar->SetScrollPos(static_cast<int>(bottom - viewH));
  else
    return false;
  return true;
}

int CListBodyUI::GetWheelLineHeight() {
  if (m_pOwner == nullptr || !m_pOwner->IsVirtual()) return CVerticalLayoutUI::GetWheelLineHeight();
  const Geometry g = Measure(ClientRect(m_rcItem), m_pOwner->GetDataSource()->GetRecordCount());
  return static_cast<int>(g.cellH) + m_iChildPadding;
}

// The row controls stay, but at the next layout they count as spare, so each record in view goes
// through Bind again.
void CListBodyUI::UnbindRows() {
  std::fill(m_aBound.begin(), m_aBound.end(), -1);
  NeedUpdate();
}

void CListBodyUI::RebindRecords(int first, int count) {
  if (count <= 0) return;
  // Added as long, which keeps a large count from overflowing int where long is the wider type.
  const long last = static_cast<long>(first) + count;  // one past
  const int records = m_pOwner->GetDataSource()->GetRecordCount();
  for (size_t k = 0; k < m_aBound.size() && k < m_items.size(); ++k) {
    const int rec = m_aBound[k];
    if (rec < first || rec >= last) continue;
    if (rec >= records) {
      // The owner should have said the count changed: bind all at the next layout.
      UnbindRows();
      return;
    }
    Bind(k, rec);
    m_items[k]->Invalidate();
  }
}

void CListBodyUI::DropRows() {
  CContainerUI::RemoveAll();
  m_aBound.clear();
  if (m_pVerticalScrollBar != nullptr) m_pVerticalScrollBar->SetScrollPos(0);
  if (m_pHorizontalScrollBar != nullptr) m_pHorizontalScrollBar->SetScrollPos(0);
}

// Brings the rows on screen in line with the list's selection without binding them again. Rows
// whose state is already right are left alone.
void CListBodyUI::RefreshSelection() {
  IListDataSourceUI* source = m_pOwner->GetDataSource();
  for (size_t k = 0; k < m_aBound.size() && k < m_items.size(); ++k) {
    const int rec = m_aBound[k];
    IListItemUI* it = rec >= 0 ? ListItemOf(m_items[k]) : nullptr;
    if (it == nullptr) continue;
    const bool selected = m_pOwner->IsRecordSelected(rec) && source->IsRecordEnabled(rec);
    if (it->IsSelected() != selected) it->SelectMulti(selected);
  }
}

// ---------------------------------------------------------------- list: the source

void CListUI::SetDataSource(IListDataSourceUI* pSource, EListLayoutUI layout) {
  // Runs while the old source and layout are still set; the new ones are stored only after the old
  // rows are gone.
  RemoveAll();  // the rows (or row controls) and the selection
  m_pSource = pSource;
  m_eLayout = layout;
  m_iSortColumn = -1;
  m_bSortAscending = true;
  NeedUpdate();
}

void CListUI::SetItemSize(SIZE sz) {
  // Negative sizes become 0, which Measure reads as not set.
  m_szItem = SIZE{std::max<LONG>(0, sz.cx), std::max<LONG>(0, sz.cy)};
  NeedUpdate();
}

// Carries the selection over a change of the records by id. If the selected records move from
// indices 2 and 5 to 9 and 0, the selection becomes 9, 0 in the same order; records that are gone
// drop out.
void CListUI::NotifyDataChanged() {
  if (m_pSource == nullptr) return;
  // Must come before SetVirtualSelection: that refreshes the bound rows, whose record numbers are
  // still those from before the change.
  m_pList->UnbindRows();
  const int count = m_pSource->GetRecordCount();
  auto find = [&](uint64_t id) {
    const int i = m_pSource->FindRecord(id);
    return i >= 0 && i < count ? i : -1;
  };
  std::vector<int> kept;
  for (uint64_t id : m_aSelIds) {
    const int i = find(id);
    if (i >= 0) kept.push_back(i);
  }
  const bool dropped = kept.size() != m_aSelIds.size();
  int cur = m_iCurSel >= 0 ? find(m_curId) : -1;
  // When the current record is gone the last surviving selected one takes its place, and a lost
  // anchor falls back to the current record.
  if (cur < 0 && !kept.empty()) cur = kept.back();
  int anchor = m_iAnchor >= 0 ? find(m_anchorId) : -1;
  if (anchor < 0) anchor = cur;
  const int old = m_iCurSel;
  SetVirtualSelection(std::move(kept), cur, anchor);
  NeedUpdate();
  // The rows are laid out and bound again at the next paint; nothing else
  // may ask for one (a record changed while nothing else on the window did).
  Invalidate();
  // A mere change of order sends nothing; only a selected record that disappeared does. The old
  // index sent along dates from before the change.
  if (dropped && m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
}

void CListUI::NotifyRecordsChanged(int first, int count) {
  // Records out of view need no work, since they are bound afresh when they come into view.
  if (m_pSource != nullptr) m_pList->RebindRecords(first, count);
}

bool CListUI::SortBy(int column, bool ascending) {
  // If the source declines, the remembered column and direction stay as they were.
  if (m_pSource == nullptr || !m_pSource->SortRecords(column, ascending)) return false;
  m_iSortColumn = column;
  m_bSortAscending = ascending;
  NotifyDataChanged();
  if (m_iCurSel >= 0) EnsureVisible(m_iCurSel);
  return true;
}

void CListUI::OnHeaderItemClick(CControlUI* pHeaderItem) {
  if (m_pSource == nullptr || m_pHeader == nullptr) return;
  const int column = m_pHeader->GetItemIndex(pHeaderItem);
  if (column < 0) return;
  // A click on the sorted column turns the direction round; another column starts ascending.
  SortBy(column, column == m_iSortColumn ? !m_bSortAscending : true);
}

// ---------------------------------------------------------------- list: selection by record

bool CListUI::CanSelectRecord(int iIndex) const {
  // The range is tested first, so the source is only asked about indices it has.
  return m_pSource != nullptr && iIndex >= 0 && iIndex < m_pSource->GetRecordCount() &&
         m_pSource->IsRecordEnabled(iIndex);
}

// Replaces the whole selection. m_aSelItems holds the indices in the order selected, m_aSelIds the
// ids at the same positions, and m_selSet the same indices for quick lookup; the three have to
// change together. No current record or anchor is -1, with 0 as its id.
void CListUI::SetVirtualSelection(std::vector<int> indices, int cur, int anchor) {
  m_aSelItems = std::move(indices);
  m_aSelIds.clear();
  m_aSelIds.reserve(m_aSelItems.size());
  m_selSet.clear();
  for (int i : m_aSelItems) {
    m_aSelIds.push_back(m_pSource->GetRecordId(i));
    m_selSet.insert(i);
  }
  m_iCurSel = cur;
  m_iAnchor = anchor;
  m_curId = cur >= 0 ? m_pSource->GetRecordId(cur) : 0;
  m_anchorId = anchor >= 0 ? m_pSource->GetRecordId(anchor) : 0;
  m_pList->RefreshSelection();
}

bool CListUI::SelectRecord(int iIndex, bool bTakeFocus, bool bTriggerEvent) {
  if (!CanSelectRecord(iIndex)) return false;
  const int old = m_iCurSel;
  // Compared before the selection is replaced, so selecting the sole selected record again sends
  // no event.
  const bool same = m_aSelItems.size() == 1 && m_aSelItems[0] == iIndex;
  SetVirtualSelection({iIndex}, iIndex, iIndex);
  EnsureVisible(iIndex);
  // The list takes the focus: its row controls come and go as it scrolls.
  if (bTakeFocus) SetFocus();
  if (bTriggerEvent && !same && m_pManager != nullptr)
    m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}

bool CListUI::SelectMoreRecord(int iIndex, bool bTakeFocus) {
  if (!m_bMultiSel) return SelectRecord(iIndex, bTakeFocus, true);
  if (!CanSelectRecord(iIndex)) return false;
  // Already selected counts as success, but the current record and the anchor stay put and nothing
  // is sent.
  if (m_selSet.count(iIndex) != 0) return true;
  const int old = m_iCurSel;
  const uint64_t id = m_pSource->GetRecordId(iIndex);
  m_aSelItems.push_back(iIndex);
  m_aSelIds.push_back(id);
  m_selSet.insert(iIndex);
  m_iCurSel = m_iAnchor = iIndex;
  m_curId = m_anchorId = id;
  m_pList->RefreshSelection();
  EnsureVisible(iIndex);
  if (bTakeFocus) SetFocus();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(iIndex), old);
  return true;
}

bool CListUI::UnSelectRecord(int iIndex) {
  auto it = std::find(m_aSelItems.begin(), m_aSelItems.end(), iIndex);
  if (it == m_aSelItems.end()) return false;
  // The position is taken before the erase invalidates the iterator, to remove the matching id.
  const auto at = it - m_aSelItems.begin();
  m_aSelItems.erase(it);
  m_aSelIds.erase(m_aSelIds.begin() + at);
  m_selSet.erase(iIndex);
  const int old = m_iCurSel;
  // Only removing the current record moves it, to the one selected last among the rest, or to -1.
  if (m_iCurSel == iIndex) {
    m_iCurSel = m_aSelItems.empty() ? -1 : m_aSelItems.back();
    m_curId = m_aSelIds.empty() ? 0 : m_aSelIds.back();
  }
  m_pList->RefreshSelection();
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
  return true;
}

bool CListUI::SelectRecordRange(int iFrom, int iTo) {
  if (!m_bMultiSel) return SelectRecord(iTo, false, true);
  const int count = m_pSource->GetRecordCount();
  if (iFrom < 0 || iFrom >= count || iTo < 0 || iTo >= count) return false;
  const int old = m_iCurSel;
  // From the anchor towards the clicked record, so the order reads as selected.
  std::vector<int> range;
  const int step = iTo >= iFrom ? 1 : -1;
  // The end is tested inside the loop, so one loop serves both directions and a range of one
  // record. From 5 to 2 it gives 5, 4, 3, 2, less the disabled ones.
  for (int i = iFrom;; i += step) {
    if (m_pSource->IsRecordEnabled(i)) range.push_back(i);
    if (i == iTo) break;
  }
  SetVirtualSelection(std::move(range), iTo, iFrom);
  EnsureVisible(iTo);
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, iTo, old);
  return true;
}

void CListUI::SelectAllRecords() {
  if (!m_bMultiSel) return;
  // What is selected already keeps its place in front. With 4, 1 selected out of five enabled
  // records the order becomes 4, 1, 0, 2, 3 and record 3 is current.
  std::vector<int> order = m_aSelItems;
  const int count = m_pSource->GetRecordCount();
  for (int i = 0; i < count; ++i) {
    if (m_selSet.count(i) == 0 && m_pSource->IsRecordEnabled(i)) order.push_back(i);
  }
  const int old = m_iCurSel;
  const int cur = order.empty() ? -1 : order.back();
  SetVirtualSelection(std::move(order), cur, m_iAnchor);
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, m_iCurSel, old);
}

}  // namespace DuiLib
