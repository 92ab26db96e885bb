/*
 * Keeps an ordered list of child controls with up to two scroll bars, and places the children
 * stacked, in a line, in tiles or as tab pages. Layout runs through SetPos: ClientRect cuts insets
 * and bars off the item rectangle, the children are placed, and the line and tile layouts pass the
 * size they needed to ProcessScrollBar, which may show or hide a bar and lay out once more.
 * Scrolling ends in SetScrollPos, where the bars clamp the offset before SetPos reads it back.
 * List order is also stacking order, so hit tests go from the last child to the first.
 */
#include "ui/UIContainer.h"

#include "ui/UIManager.h"

namespace DuiLib {

namespace {
// FindControl stops at the first non-null result, so returning null turns the search into a walk
// over the whole subtree. pData must be the manager.
CControlUI* ReapProc(CControlUI* pControl, void* pData) {
  static_cast<CPaintManagerUI*>(pData)->ReapObjects(pControl);
  return nullptr;  // visit everything
}

// The lower bound wins when the bounds cross: Clamp(5, 10, 3) first gives 3, then 10. A control
// whose minimum exceeds its maximum therefore gets its minimum.
LONG Clamp(LONG v, LONG lo, LONG hi) { return std::max(lo, std::min(v, hi)); }

// Forgets a removed subtree in its manager (focus, hover, names, timers…).
void ReapSubtree(CControlUI* pControl) {
  // Must run while the subtree is still alive, since the walk calls into each control. A subtree
  // that has no manager has nothing to be forgotten by.
  CPaintManagerUI* pManager = pControl->GetManager();
  if (pManager != nullptr) pControl->FindControl(ReapProc, pManager, UIFIND_ALL);
}
}  // namespace

CContainerUI::CContainerUI() = default;

// Children are deleted only under auto destroy; otherwise whoever added them still owns them. The
// scroll bars belong to the container in either case and are not in m_items, so they are deleted
// separately.
CContainerUI::~CContainerUI() {
  for (CControlUI* p : m_items) {
    if (m_bAutoDestroy) delete p;
  }
  m_items.clear();
  delete m_pVerticalScrollBar;
  delete m_pHorizontalScrollBar;
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

// Each pointer is cast to the named type before it becomes void*, so the caller must cast it back
// to exactly that type; with several base classes the addresses can differ.
void* CContainerUI::GetInterface(const CDuiString& name) {
  if (name == L"IContainer") return static_cast<IContainerUI*>(this);
  if (name == L"Container") return static_cast<CContainerUI*>(this);
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
  if (iIndex < 0 || iIndex >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[iIndex];
}

// Linear search by address. Since AddAt refuses null, a null argument gives -1 like any control
// that is not a child here.
int CContainerUI::GetItemIndex(CControlUI* pControl) const {
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i] == pControl) return static_cast<int>(i);
  }
  return -1;
}

// iIndex is the position in the finished list. Moving A to 2 in [A, B, C] first leaves [B, C], and
// inserting at 2, now the end, gives [B, C, A].
bool CContainerUI::SetItemIndex(CControlUI* pControl, int iIndex) {
  int old = GetItemIndex(pControl);
  if (old < 0 || iIndex < 0 || iIndex >= static_cast<int>(m_items.size())) return false;
  m_items.erase(m_items.begin() + old);
  m_items.insert(m_items.begin() + iIndex, pControl);
  NeedUpdate();
  return true;
}

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, static_cast<int>(m_items.size())); }

// An index equal to the count appends. On false nothing was stored, so the caller keeps ownership
// of the control.
bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
  if (pControl == nullptr) return false;
  if (iIndex < 0 || iIndex > static_cast<int>(m_items.size())) return false;
  m_items.insert(m_items.begin() + iIndex, pControl);
  // Without a manager only the parent link is set. The subtree gets its manager later, when
  // SetManager on this container passes one down.
  if (m_pManager != nullptr)
    m_pManager->InitControls(pControl, this);
  else
    pControl->SetManager(nullptr, this, false);
  // A child added to a hidden container must take over the hidden state here, because SetVisible
  // hands it only to the children present at the time of the call.
  if (!IsVisible()) pControl->SetInternVisible(false);
  NeedUpdate();
  return true;
}

// The qualified calls stay on this class's own list even when a derived class overrides the index
// functions, so the index found and the index removed refer to the same vector.
bool CContainerUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  int i = CContainerUI::GetItemIndex(pControl);
  if (i < 0) return false;
  return CContainerUI::RemoveAt(i, bDoNotDestroy);
}

// The order matters: the child leaves the list first, then the manager forgets its subtree, and
// only then is it destroyed, so neither keeps a pointer to a deleted control.
bool CContainerUI::RemoveAt(int iIndex, bool bDoNotDestroy) {
  CControlUI* pControl = CContainerUI::GetItemAt(iIndex);
  if (pControl == nullptr) return false;
  m_items.erase(m_items.begin() + iIndex);
  ReapSubtree(pControl);
  // When the caller asks to keep the control, or auto destroy is off, ownership passes to the
  // caller.
  if (!bDoNotDestroy && m_bAutoDestroy) {
    // Delayed destruction needs a manager to hold the control; without one the child is deleted at
    // once even if the flag is set.
    if (m_bDelayedDestroy && m_pManager != nullptr)
      m_pManager->AddDelayedCleanup(pControl);
    else
      delete pControl;
  }
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  // The list is emptied before any child is destroyed, so code reached from a destructor or from
  // the manager finds an empty container instead of half-deleted entries.
  items.swap(m_items);
  for (CControlUI* p : items) {
    ReapSubtree(p);
    if (m_bAutoDestroy) {
      if (m_bDelayedDestroy && m_pManager != nullptr)
        m_pManager->AddDelayedCleanup(p);
      else
        delete p;
    }
  }
  NeedUpdate();
}

void CContainerUI::DoEvent(TEventUI& event) {
  // A container that takes no mouse input hands mouse events to its parent and does nothing with
  // them itself. The two marker values are exclusive bounds of the mouse event range.
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    if (m_pParent != nullptr) m_pParent->DoEvent(event);
    return;
  }
  // The wheel is consumed here only while a vertical bar is shown and enabled. Otherwise the event
  // goes on to the base class.
  if (event.Type == UIEVENT_SCROLLWHEEL && m_pVerticalScrollBar != nullptr && m_pVerticalScrollBar->IsVisible() &&
      m_pVerticalScrollBar->IsEnabled()) {
    ScrollByWheel(GET_WHEEL_DELTA_WPARAM(event.wParam));
    return;
  }
  CControlUI::DoEvent(event);
}

void CContainerUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  CControlUI::SetVisible(bVisible);
  // Children get IsVisible(), read after the base call, and not bVisible, so they follow the
  // container's resulting state rather than the request.
  for (CControlUI* p : m_items) p->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool bVisible) {
  CControlUI::SetInternVisible(bVisible);
  for (CControlUI* p : m_items) p->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool bEnable) { CControlUI::SetEnabled(bEnable); }

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  // The bars are not in m_items and need their own calls. The children are attached before the
  // container itself.
  for (CControlUI* p : m_items) p->SetManager(pManager, this, bInit);
  if (m_pVerticalScrollBar != nullptr) m_pVerticalScrollBar->SetManager(pManager, this, bInit);
  if (m_pHorizontalScrollBar != nullptr) m_pHorizontalScrollBar->SetManager(pManager, this, bInit);
  CControlUI::SetManager(pManager, pParent, bInit);
}

// Returns the first non-null result of Proc. A container that fails the visible or enabled test
// prunes its whole subtree. With UIFIND_HITTEST, pData must point to a POINT, because it is read
// as one here as well as passed to Proc.
CControlUI* CContainerUI::FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags) {
  if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible()) return nullptr;
  if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled()) return nullptr;
  if ((uFlags & UIFIND_HITTEST) != 0) {
    if (!PtInRectUI(m_rcItem, *static_cast<POINT*>(pData))) return nullptr;
    // With child mouse input off, the container answers for everything inside it: neither children
    // nor scroll bars are tried.
    if (!m_bMouseChildEnabled) {
      return IsMouseEnabled() ? Proc(this, pData) : nullptr;
    }
  }
  CControlUI* pResult = nullptr;
  if ((uFlags & UIFIND_ME_FIRST) != 0) {
    // In a hit test a container without mouse input is not a candidate itself, but the search
    // still goes on into its children.
    if ((uFlags & UIFIND_HITTEST) == 0 || IsMouseEnabled()) pResult = Proc(this, pData);
    if (pResult != nullptr) return pResult;
  }
  // Bars are tried before the items, so a bar wins over a child that lies under it.
  if (m_pVerticalScrollBar != nullptr) {
    pResult = m_pVerticalScrollBar->FindControl(Proc, pData, uFlags);
    if (pResult != nullptr) return pResult;
  }
  if (m_pHorizontalScrollBar != nullptr) {
    pResult = m_pHorizontalScrollBar->FindControl(Proc, pData, uFlags);
    if (pResult != nullptr) return pResult;
  }
  if ((uFlags & UIFIND_HITTEST) != 0) {
    // Only inside the client part; floats may lie anywhere in the item.
    RECT rc = ClientRect(m_rcItem);
    bool inClient = PtInRectUI(rc, *static_cast<POINT*>(pData));
    // Backwards, because later items lie on top and must be hit first.
    for (int i = static_cast<int>(m_items.size()) - 1; i >= 0; --i) {
      CControlUI* p = m_items[i];
      // A child scrolled partly out of the client area must not catch clicks in the inset or on
      // the bar strip, while a float is placed against the whole item and may lie there.
      if (!inClient && !p->IsFloat()) continue;
      pResult = p->FindControl(Proc, pData, uFlags);
      if (pResult != nullptr) return pResult;
    }
  } else if ((uFlags & UIFIND_TOP_FIRST) != 0) {
    for (int i = static_cast<int>(m_items.size()) - 1; i >= 0; --i) {
      pResult = m_items[i]->FindControl(Proc, pData, uFlags);
      if (pResult != nullptr) return pResult;
    }
  } else {
    for (CControlUI* p : m_items) {
      pResult = p->FindControl(Proc, pData, uFlags);
      if (pResult != nullptr) return pResult;
    }
  }
  // Without UIFIND_ME_FIRST the container is the last resort, tried after bars and children gave
  // nothing.
  if ((uFlags & UIFIND_ME_FIRST) == 0) {
    if ((uFlags & UIFIND_HITTEST) == 0 || IsMouseEnabled()) pResult = Proc(this, pData);
  }
  return pResult;
}

namespace {
struct NameSearch {
  const CDuiString* name;
};
CControlUI* FindByNameProc(CControlUI* pControl, void* pData) {
  auto* s = static_cast<NameSearch*>(pData);
  return pControl->GetName() == *s->name ? pControl : nullptr;
}
}  // namespace

// The container itself is part of the search, so it can be the result. Among controls with the
// same name the first one reached is returned, and null means none matched.
CControlUI* CContainerUI::FindSubControl(const CDuiString& name) {
  NameSearch s{&name};
  return FindControl(FindByNameProc, &s, UIFIND_ALL);
}

// EnableScrollBar sets both bars at once, so each scroll bar attribute passes the present state of
// the other bar along; otherwise setting one would delete the other.
void CContainerUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"inset")
    SetInset(ParseRect(value));
  else if (name == L"childpadding")
    SetChildPadding(static_cast<int>(ParseLong(value)));
  else if (name == L"childalign") {
    // An unknown value falls back to left here and to the top for childvalign, without an error.
    if (value == L"center")
      SetChildAlign(DT_CENTER);
    else if (value == L"right")
      SetChildAlign(DT_RIGHT);
    else
      SetChildAlign(DT_LEFT);
  } else if (name == L"childvalign") {
    if (value == L"vcenter")
      SetChildVAlign(DT_VCENTER);
    else if (value == L"bottom")
      SetChildVAlign(DT_BOTTOM);
    else
      SetChildVAlign(0);
  } else if (name == L"mousechild")
    SetMouseChildEnabled(ParseBool(value));
  else if (name == L"vscrollbar")
    EnableScrollBar(ParseBool(value), GetHorizontalScrollBar() != nullptr);
  else if (name == L"vscrollgutter")
    m_bKeepScrollGutter = ParseBool(value);
  else if (name == L"hscrollbar")
    EnableScrollBar(GetVerticalScrollBar() != nullptr, ParseBool(value));
  else if (name == L"autodestroy")
    SetAutoDestroy(ParseBool(value));
  else if (name == L"delayeddestroy")
    SetDelayedDestroy(ParseBool(value));
  else
    CControlUI::SetAttribute(name, value);
}

// The area left for children. For (0, 0, 200, 100) with an inset of 10 on each side and a shown
// vertical bar 12 thick, the result is (10, 10, 178, 90). The result is not clamped: a rectangle
// smaller than its insets comes out with a negative width or height, which callers must allow for.
RECT CContainerUI::ClientRect(RECT rc) const {
  rc.left += m_rcInset.left;
  rc.top += m_rcInset.top;
  rc.right -= m_rcInset.right;
  rc.bottom -= m_rcInset.bottom;
  // With the gutter kept, the width of a hidden bar is reserved too, so the children do not change
  // width when the bar comes and goes.
  if (m_pVerticalScrollBar != nullptr && (m_pVerticalScrollBar->IsVisible() || m_bKeepScrollGutter))
    rc.right -= m_pVerticalScrollBar->GetThickness();
  if (m_pHorizontalScrollBar != nullptr && m_pHorizontalScrollBar->IsVisible())
    rc.bottom -= m_pHorizontalScrollBar->GetThickness();
  return rc;
}

// The plain container gives each visible child that is not a float the full client rectangle, so
// they overlap. It neither reads the scroll offset nor calls ProcessScrollBar; that is left to the
// line and tile layouts.
void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CControlUI::SetPos(rc, bNeedInvalidate);
  if (m_items.empty()) return;
  RECT rcClient = ClientRect(m_rcItem);
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* p = m_items[i];
    if (!p->IsVisible()) continue;
    if (p->IsFloat())
      SetFloatPos(static_cast<int>(i));
    else
      p->SetPos(rcClient, false);
  }
}

// Returns the child only if it takes part in the flow. For a visible float it has the side effect
// of placing it, so a layout loop that skips null results has still positioned its floats.
CControlUI* CContainerUI::FlowChild(size_t i) {
  CControlUI* p = m_items[i];
  if (!p->IsVisible()) return nullptr;
  if (p->IsFloat()) {
    SetFloatPos(static_cast<int>(i));
    return nullptr;
  }
  return p;
}

void CContainerUI::SetFloatPos(int iIndex) {
  CControlUI* p = GetItemAt(iIndex);
  if (p == nullptr || !p->IsVisible() || !p->IsFloat()) return;
  // The offset counts from the item rectangle, not the client part, so insets and scrolling do not
  // move a float. With the item at (100, 50), an offset of (10, 20) and a size of 30 by 40 the
  // float gets (110, 70, 140, 110).
  SIZE xy = p->GetFixedXY();
  SIZE sz = {p->GetFixedWidth(), p->GetFixedHeight()};
  RECT rc = MakeRect(m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + sz.cx,
                     m_rcItem.top + xy.cy + sz.cy);
  p->SetPos(rc, false);
}

// ---------------------------------------------------------------- scrolling

namespace {

// One figure of each shown scroll bar (0 for a bar that is hidden or absent).
SIZE OfShownBars(const CScrollBarUI* horizontal, const CScrollBarUI* vertical, int (CScrollBarUI::*figure)() const) {
  SIZE sz{};
  // The vertical bar fills cy and the horizontal one cx. The zero for a hidden bar lets layouts
  // subtract the scroll position without testing for bars.
  if (vertical != nullptr && vertical->IsVisible()) sz.cy = (vertical->*figure)();
  if (horizontal != nullptr && horizontal->IsVisible()) sz.cx = (horizontal->*figure)();
  return sz;
}

}  // namespace

SIZE CContainerUI::GetScrollPos() const {
  return OfShownBars(m_pHorizontalScrollBar, m_pVerticalScrollBar, &CScrollBarUI::GetScrollPos);
}

SIZE CContainerUI::GetScrollRange() const {
  return OfShownBars(m_pHorizontalScrollBar, m_pVerticalScrollBar, &CScrollBarUI::GetScrollRange);
}

// Callers may pass any offset, since the bars clamp it.
void CContainerUI::SetScrollPos(SIZE szPos) {
  SIZE old = GetScrollPos();
  if (m_pVerticalScrollBar != nullptr && m_pVerticalScrollBar->IsVisible())
    m_pVerticalScrollBar->SetScrollPos(szPos.cy);
  if (m_pHorizontalScrollBar != nullptr && m_pHorizontalScrollBar->IsVisible())
    m_pHorizontalScrollBar->SetScrollPos(szPos.cx);
  SIZE now = GetScrollPos();
  // Compares what the bars accepted, not what was asked for. At position 100 of range 100, a
  // request for 130 stays at 100 and causes no layout and no notification.
  if (now.cx == old.cx && now.cy == old.cy) return;
  SetPos(m_rcItem, true);  // lay the children out at the new offset
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL, now.cy, now.cx);
}

// The result may fall below zero here; the bar brings it back to 0 in SetScrollPos. The same holds
// past the end in LineDown.
void CContainerUI::LineUp() {
  SIZE sz = GetScrollPos();
  int line = m_pVerticalScrollBar != nullptr ? m_pVerticalScrollBar->GetLineSize() : 8;
  sz.cy -= line;
  SetScrollPos(sz);
}
void CContainerUI::LineDown() {
  SIZE sz = GetScrollPos();
  int line = m_pVerticalScrollBar != nullptr ? m_pVerticalScrollBar->GetLineSize() : 8;
  sz.cy += line;
  SetScrollPos(sz);
}
// Turns a wheel delta into a vertical offset. A positive delta moves towards the start. One full
// WHEEL_DELTA moves kWheelLines lines, so with lines of 20 the step is kWheelLines * 20, and half
// a delta moves half of that.
void CContainerUI::ScrollByWheel(int delta) {
  if (delta == 0) return;
  const RECT client = ClientRect(m_rcItem);
  int line = GetWheelLineHeight();
  const int third = static_cast<int>(client.bottom - client.top) / kWheelLines;
  // Tall children are capped so that one notch moves no further than the visible height and skips
  // no content. The test avoids a cap of zero in a very low view.
  if (third > 0) line = std::min(line, third);
  // Applied after the cap, so the bar's line size wins over it. It also covers a container without
  // flow children, where the height is 0.
  line = std::max(line, m_pVerticalScrollBar != nullptr ? m_pVerticalScrollBar->GetLineSize() : 8);
  // Multiplying before dividing keeps the fine deltas of high-resolution wheels.
  const long step = static_cast<long>(kWheelLines) * line * delta / WHEEL_DELTA;
  SIZE sz = GetScrollPos();
  // A delta too small for a whole pixel still moves by one in its direction.
  sz.cy -= step != 0 ? step : (delta > 0 ? 1 : -1);
  SetScrollPos(sz);
}

// Takes the first visible child in the flow as typical of all. A height of 24 with padding 2 above
// and 2 below and a child gap of 4 gives 32. The height comes from the last layout.
int CContainerUI::GetWheelLineHeight() {
  for (CControlUI* p : m_items) {
    if (!p->IsVisible() || p->IsFloat()) continue;
    const RECT pad = p->GetPadding();
    return p->GetHeight() + pad.top + pad.bottom + m_iChildPadding;
  }
  return 0;
}

void CContainerUI::PageUp() {
  SIZE sz = GetScrollPos();
  RECT rc = ClientRect(m_rcItem);
  // Moves at least one pixel even if the client area has no height.
  sz.cy -= std::max<LONG>(1, rc.bottom - rc.top);
  SetScrollPos(sz);
}
void CContainerUI::PageDown() {
  SIZE sz = GetScrollPos();
  RECT rc = ClientRect(m_rcItem);
  sz.cy += std::max<LONG>(1, rc.bottom - rc.top);
  SetScrollPos(sz);
}
void CContainerUI::HomeUp() {
  SIZE sz = GetScrollPos();
  sz.cy = 0;
  SetScrollPos(sz);
}
void CContainerUI::EndDown() {
  SIZE sz = GetScrollPos();
  // The range is the largest offset the bar accepts, so this shows the end of the content. With
  // the bar hidden it is 0.
  sz.cy = GetScrollRange().cy;
  SetScrollPos(sz);
}
void CContainerUI::LineLeft() {
  SIZE sz = GetScrollPos();
  sz.cx -= 8;
  SetScrollPos(sz);
}
void CContainerUI::LineRight() {
  SIZE sz = GetScrollPos();
  sz.cx += 8;
  SetScrollPos(sz);
}

// Sets the wanted state of both bars. A bar that exists and stays wanted is left alone with its
// position.
void CContainerUI::EnableScrollBar(bool bEnableVertical, bool bEnableHorizontal) {
  // A new bar starts hidden: the next layout shows it when the content needs it.
  auto enable = [this](CScrollBarUI*& bar, bool on, bool horizontal) {
    if (on && bar == nullptr) {
      bar = new CScrollBarUI;
      if (horizontal) bar->SetHorizontal(true);
      // The bar scrolls nothing itself; it calls its owner, and without one its DoEvent ignores
      // all input.
      bar->SetOwner(this);
      bar->SetManager(m_pManager, nullptr, false);
      bar->SetVisible(false);
    } else if (!on && bar != nullptr) {
      delete bar;
      // Layouts and event code test the pointer for null to learn whether a bar exists, so it must
      // be cleared.
      bar = nullptr;
    }
  };
  enable(m_pVerticalScrollBar, bEnableVertical, false);
  enable(m_pHorizontalScrollBar, bEnableHorizontal, true);
  NeedUpdate();
}

// Shows, hides and places the bars according to the size the children needed. The caller must have
// laid out its children in rc first.
void CContainerUI::ProcessScrollBar(RECT rc, int cxRequired, int cyRequired) {
  // rc is the client rectangle the children were laid out in.
  bool relayout = false;
  if (m_pVerticalScrollBar != nullptr) {
    LONG view = rc.bottom - rc.top;
    bool need = cyRequired > view;
    if (need) {
      // The range is the part that does not fit: content of 500 in a view of 300 gives 200.
      // Setting it also pulls back a position that is now too far.
      m_pVerticalScrollBar->SetScrollRange(cyRequired - view);
      // The bar goes just outside rc, into the strip ClientRect leaves for it. When the bar is
      // only now appearing and no gutter is kept, rc has no such strip yet; the second layout
      // below corrects the place.
      m_pVerticalScrollBar->SetPos(
          MakeRect(rc.right, rc.top, rc.right + m_pVerticalScrollBar->GetThickness(), rc.bottom), false);
    }
    if (need != m_pVerticalScrollBar->IsVisible()) {
      // A hidden bar goes back to 0, so content that overflows again later starts at its
      // beginning.
      if (!need) m_pVerticalScrollBar->SetScrollPos(0);
      m_pVerticalScrollBar->SetVisible(need);
      relayout = true;
    }
  }
  if (m_pHorizontalScrollBar != nullptr) {
    LONG view = rc.right - rc.left;
    bool need = cxRequired > view;
    if (need) {
      m_pHorizontalScrollBar->SetScrollRange(cxRequired - view);
      m_pHorizontalScrollBar->SetPos(
          MakeRect(rc.left, rc.bottom, rc.right, rc.bottom + m_pHorizontalScrollBar->GetThickness()), false);
    }
    if (need != m_pHorizontalScrollBar->IsVisible()) {
      if (!need) m_pHorizontalScrollBar->SetScrollPos(0);
      m_pHorizontalScrollBar->SetVisible(need);
      relayout = true;
    }
  }
  // A bar that came or went changes the client rectangle, so the children need another layout.
  // SetPos ends up here again; the flag stops that inner call from starting a third pass, even if
  // it toggles a bar itself.
  if (relayout && !m_bScrollProcess) {
    m_bScrollProcess = true;
    SetPos(m_rcItem, false);
    m_bScrollProcess = false;
  }
}

// ---------------------------------------------------------------- layouts

DUI_DEFINE_CONTROL_CLASS(CVerticalLayoutUI, CContainerUI, L"VerticalLayoutUI", L"VerticalLayout")

namespace {
LONG ClampW(CControlUI* p, LONG cx) { return Clamp(cx, p->GetMinWidth(), p->GetMaxWidth()); }
LONG ClampH(CControlUI* p, LONG cy) { return Clamp(cy, p->GetMinHeight(), p->GetMaxHeight()); }

// One line of children, read along its main axis (y for a vertical layout,
// x for a horizontal one) and across it.
template <bool kVertical>
struct LineAxis {
  // Main and Cross return references, so SetLinePos can shrink a size in place as well as read it.
  static LONG& Main(SIZE& s) { return kVertical ? s.cy : s.cx; }
  static LONG& Cross(SIZE& s) { return kVertical ? s.cx : s.cy; }
  static LONG Lead(const RECT& r) { return kVertical ? r.top : r.left; }
  static LONG Trail(const RECT& r) { return kVertical ? r.bottom : r.right; }
  static LONG CrossLead(const RECT& r) { return kVertical ? r.left : r.top; }
  static LONG CrossTrail(const RECT& r) { return kVertical ? r.right : r.bottom; }
  static LONG ClampMain(CControlUI* p, LONG v) { return kVertical ? ClampH(p, v) : ClampW(p, v); }
  static LONG ClampCross(CControlUI* p, LONG v) { return kVertical ? ClampW(p, v) : ClampH(p, v); }
  // Turns line coordinates back into a rectangle. Main 10, cross 5 and lengths 30 and 100 give (5,
  // 10, 105, 40) in a column and (10, 5, 40, 105) in a row.
  static RECT Place(LONG main, LONG cross, LONG mainLen, LONG crossLen) {
    return kVertical ? MakeRect(cross, main, cross + crossLen, main + mainLen)
                     : MakeRect(main, cross, main + mainLen, cross + crossLen);
  }
};
}  // namespace

// Lays out a column or a row in three steps: measure the children, shrink them if the line is too
// short, then place them. A main size of 0 marks a flexible child, which shares the space left.
// With 300 available, a gap of 10 and children of 50, 0 and 0, the fixed part is 70 and each
// flexible child gets 115.
template <bool kVertical>
void CContainerUI::SetLinePos(RECT rc, bool bNeedInvalidate) {
  using A = LineAxis<kVertical>;
  CControlUI::SetPos(rc, bNeedInvalidate);
  rc = ClientRect(m_rcItem);
  SIZE avail = {rc.right - rc.left, rc.bottom - rc.top};
  // Only a column widens its children by the horizontal scroll range.
  if (kVertical && m_pHorizontalScrollBar != nullptr && m_pHorizontalScrollBar->IsVisible())
    avail.cx += m_pHorizontalScrollBar->GetScrollRange();

  int nAdjustables = 0;
  LONG fixed = 0;
  int nEstimate = 0;
  // Indexed like m_items, so the later steps can reuse the estimates. Entries of hidden and
  // floating children stay zero.
  std::vector<SIZE> sizes(m_items.size());
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* p = m_items[i];
    if (!p->IsVisible() || p->IsFloat()) continue;
    SIZE sz = p->EstimateSize(avail);
    sizes[i] = sz;
    RECT pad = p->GetPadding();
    if (A::Main(sz) == 0) {
      ++nAdjustables;
      // A flexible child adds only its padding to the fixed part; its length is decided later.
      fixed += A::Lead(pad) + A::Trail(pad);
    } else {
      fixed += A::ClampMain(p, A::Main(sz)) + A::Lead(pad) + A::Trail(pad);
    }
    ++nEstimate;
  }
  // Gaps lie between children only, so three children have two.
  if (nEstimate > 1) fixed += (nEstimate - 1) * m_iChildPadding;
  // A line shorter than its children (a window given less than its own
  // size): the children that name a minimum below their size give way, each
  // in proportion to how far it can, so that the fixed ones after them (a
  // title strip's buttons) stay inside. Children without a minimum keep
  // theirs, and a line that scrolls that way (a list) keeps every child's.
  const bool scrolls = (kVertical ? m_pVerticalScrollBar : m_pHorizontalScrollBar) != nullptr;
  if (!scrolls && fixed > A::Main(avail)) {
    // room is how far each child can shrink. With 100 available, children of 80 (minimum 40) and
    // 60 (minimum 50) overflow by 40. Their room is 40 and 10, so they give 32 and 8 and end at 48
    // and 52.
    std::vector<LONG> room(m_items.size(), 0);
    LONG total = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
      CControlUI* p = m_items[i];
      if (!p->IsVisible() || p->IsFloat() || A::Main(sizes[i]) == 0) continue;
      const LONG least = kVertical ? p->GetMinHeight() : p->GetMinWidth();
      // Clamped first, because fixed was summed from clamped sizes and the room must be measured
      // from the same ones.
      A::Main(sizes[i]) = A::ClampMain(p, A::Main(sizes[i]));
      if (least > 0 && A::Main(sizes[i]) > least) total += room[i] = A::Main(sizes[i]) - least;
    }
    // Never more than the children can give, so a line may still overflow once all are at their
    // minimum.
    const LONG take = std::min<LONG>(fixed - A::Main(avail), total);
    LONG given = 0;
    // The test of total also guards the division below when no child can shrink.
    for (size_t i = 0; i < m_items.size() && total > 0; ++i) {
      const LONG give = take * room[i] / total;
      A::Main(sizes[i]) -= give;
      room[i] -= give;
      given += give;
    }
    // What the rounding left, from the last child back.
    for (size_t i = m_items.size(); i-- > 0 && given < take;) {
      // Division rounds down. With room 10 and 5 and 7 to take, the shares are 4 and 2; the
      // missing 1 comes off the last child that has room left.
      const LONG give = std::min(room[i], take - given);
      A::Main(sizes[i]) -= give;
      given += give;
    }
    fixed -= take;
  }
  LONG expand = 0;
  // Flexible children get 0 rather than a negative length when the fixed part fills the line.
  if (nAdjustables > 0) expand = std::max<LONG>(0, (A::Main(avail) - fixed) / nAdjustables);

  // This container's own scroll bars move its children. Not the virtual
  // GetScrollPos: a list answers with its body's, and would move the body
  // itself by the body's offset on every layout after a scroll.
  SIZE scroll = CContainerUI::GetScrollPos();
  // Scrolling works by starting the line earlier by the offset.
  LONG pos = A::Lead(rc) - A::Main(scroll);
  // Only a row aligns a line of fixed-size children as a whole.
  if (!kVertical && nAdjustables == 0 && m_uChildAlign == DT_CENTER)
    pos += std::max<LONG>(0, (A::Main(avail) - fixed) / 2);
  else if (!kVertical && nAdjustables == 0 && m_uChildAlign == DT_RIGHT)
    pos += std::max<LONG>(0, A::Main(avail) - fixed);
  // A column uses childalign across its line. A row has used childalign along the line above, so
  // across it uses childvalign.
  const unsigned crossAlign = kVertical ? m_uChildAlign : m_uChildVAlign;
  const unsigned crossCenter = kVertical ? DT_CENTER : DT_VCENTER;
  const unsigned crossEnd = kVertical ? DT_RIGHT : DT_BOTTOM;
  SIZE needed = {0, 0};
  int placed = 0;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* p = FlowChild(i);
    if (p == nullptr) continue;
    RECT pad = p->GetPadding();
    SIZE sz = sizes[i];
    // The equal share is clamped per child, and what a limit adds or leaves over is not spread
    // over the others.
    LONG len = A::Main(sz) == 0 ? A::ClampMain(p, expand) : A::ClampMain(p, A::Main(sz));
    LONG room = A::Cross(avail) - A::CrossLead(pad) - A::CrossTrail(pad);
    // A cross size of 0 means the child fills the line's width.
    LONG across = A::ClampCross(p, A::Cross(sz) == 0 ? room : A::Cross(sz));
    // A filling child is cut to the room even below its minimum: with room for 80 and a minimum of
    // 100 it gets 80. A child with its own size may stick out and so call for a scroll bar.
    if (across > room && A::Cross(sz) == 0) across = room;
    LONG at = A::CrossLead(rc) + A::CrossLead(pad) - A::Cross(scroll);
    // Alignment applies only to children with their own cross size. Centring uses the whole
    // available width and ignores the padding.
    if (A::Cross(sz) != 0) {
      if (crossAlign == crossCenter)
        at = A::CrossLead(rc) + (A::Cross(avail) - across) / 2 - A::Cross(scroll);
      else if (crossAlign == crossEnd)
        at = A::CrossTrail(rc) - A::CrossTrail(pad) - across - A::Cross(scroll);
    }
    pos += A::Lead(pad);
    p->SetPos(A::Place(pos, at, len, across), false);
    pos += len + A::Trail(pad);
    A::Main(needed) += len + A::Lead(pad) + A::Trail(pad);
    A::Cross(needed) = std::max(A::Cross(needed), across + A::CrossLead(pad) + A::CrossTrail(pad));
    // Adds a gap after each child but the last. This relies on FlowChild accepting the same
    // children that were counted into nEstimate.
    if (++placed < nEstimate) {
      pos += m_iChildPadding;
      A::Main(needed) += m_iChildPadding;
    }
  }
  ProcessScrollBar(rc, static_cast<int>(needed.cx), static_cast<int>(needed.cy));
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) { SetLinePos<true>(rc, bNeedInvalidate); }

DUI_DEFINE_CONTROL_CLASS(CHorizontalLayoutUI, CContainerUI, L"HorizontalLayoutUI", L"HorizontalLayout")

void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) { SetLinePos<false>(rc, bNeedInvalidate); }

DUI_DEFINE_CONTROL_CLASS(CTileLayoutUI, CContainerUI, L"TileLayoutUI", L"TileLayout")

void CTileLayoutUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"itemsize")
    SetItemSize(ParseSize(value));
  else if (name == L"columns")
    SetColumns(static_cast<int>(ParseLong(value)));
  else
    CContainerUI::SetAttribute(name, value);
}

// Fills rows of equal cells from left to right. A row is collected first and placed by flushRow
// once its height, that of its tallest cell, is known.
void CTileLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CControlUI::SetPos(rc, bNeedInvalidate);
  rc = ClientRect(m_rcItem);
  LONG width = rc.right - rc.left;
  int columns = m_nColumns;
  LONG cellW = 0;
  // With an item width set and no column count, as many cells as fit are used. The gap is added to
  // the width because the last cell has none after it: width 320, items of 100 and a gap of 10
  // give 330 / 110 = 3 columns, and at least one is used.
  if (m_szItem.cx > 0) {
    if (columns <= 0)
      columns = static_cast<int>(std::max<LONG>(1, (width + m_iChildPadding) / (m_szItem.cx + m_iChildPadding)));
    cellW = m_szItem.cx;
  } else {
    if (columns <= 0) columns = 1;
    // Without an item width the columns share the width after the gaps: 320 in 3 columns with a
    // gap of 10 gives cells of 100.
    cellW = std::max<LONG>(0, (width - (columns - 1) * m_iChildPadding) / columns);
  }
  // The count in use is kept apart from m_nColumns, so an automatic count is worked out anew when
  // the width changes.
  m_nColumnsUsed = columns;

  SIZE scroll = GetScrollPos();
  LONG y = rc.top - scroll.cy;
  LONG cyNeeded = 0;
  int col = 0;
  LONG rowHeight = 0;
  std::vector<CControlUI*> row;
  auto flushRow = [&]() {
    if (row.empty()) return;
    // The gap goes before each row that follows earlier content, so none is left over below the
    // last.
    if (cyNeeded > 0) {
      y += m_iChildPadding;
      cyNeeded += m_iChildPadding;
    }
    LONG x = rc.left - scroll.cx;
    for (CControlUI* p : row) {
      RECT pad = p->GetPadding();
      SIZE sz = p->EstimateSize({cellW, rowHeight});
      // A child's own width is limited to the cell less its padding, and 0 fills that space. Its
      // own height is not limited to the row.
      LONG cx = sz.cx > 0 ? std::min(sz.cx, cellW - pad.left - pad.right) : cellW - pad.left - pad.right;
      LONG cy = sz.cy > 0 ? sz.cy : rowHeight - pad.top - pad.bottom;
      p->SetPos(MakeRect(x + pad.left, y + pad.top, x + pad.left + ClampW(p, cx), y + pad.top + ClampH(p, cy)), false);
      x += cellW + m_iChildPadding;
    }
    y += rowHeight;
    cyNeeded += rowHeight;
    row.clear();
    rowHeight = 0;
    col = 0;
  };
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* p = FlowChild(i);
    if (p == nullptr) continue;
    RECT pad = p->GetPadding();
    LONG h = m_szItem.cy;
    // Without an item height the child's estimate plus its padding counts towards the row's
    // height.
    if (h <= 0) h = p->EstimateSize({cellW, 0}).cy + pad.top + pad.bottom;
    rowHeight = std::max(rowHeight, h);
    row.push_back(p);
    if (++col == columns) flushRow();
  }
  // Places the last row if it is not full; flushRow does nothing when no row is open.
  flushRow();
  // The needed width is given as 0, because tiles wrap into more rows instead of scrolling
  // sideways.
  ProcessScrollBar(rc, 0, static_cast<int>(cyNeeded));
}

DUI_DEFINE_CONTROL_CLASS(CTabLayoutUI, CContainerUI, L"TabLayoutUI", L"TabLayout")

bool CTabLayoutUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

// The first visible page added becomes the current one without a notification. Pages added after
// that are hidden until they are selected.
bool CTabLayoutUI::AddAt(CControlUI* pControl, int iIndex) {
  if (!CContainerUI::AddAt(pControl, iIndex)) return false;
  if (m_iCurSel == -1 && pControl->IsVisible()) {
    m_iCurSel = GetItemIndex(pControl);
  } else {
    // A page inserted at or before the current one pushes it back: with page 1 current, inserting
    // at 0 makes it 2.
    if (iIndex <= m_iCurSel) ++m_iCurSel;
    pControl->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* pControl, bool bDoNotDestroy) {
  int index = GetItemIndex(pControl);
  if (index < 0) return false;
  if (!CContainerUI::RemoveAt(index, bDoNotDestroy)) return false;
  if (m_iCurSel == index) {
    // Must be cleared before selecting again. If page 0 was removed, SelectItem(0) would otherwise
    // take the new first page for the current one and return early, leaving it hidden.
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(0);
  } else if (m_iCurSel > index) {
    // Removing an earlier page moves the current one down by one without changing what is shown.
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

// Returns false for an index without a page. Selecting the current page succeeds but changes and
// sends nothing.
bool CTabLayoutUI::SelectItem(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return false;
  if (iIndex == m_iCurSel) return true;
  int old = m_iCurSel;
  // Stored before the notification, so a handler that asks for the selection gets the new page;
  // the old index is sent along.
  m_iCurSel = iIndex;
  for (int i = 0; i < GetCount(); ++i) m_items[i]->SetVisible(i == iIndex);
  NeedUpdate();
  if (m_pManager != nullptr) {
    m_pManager->SetNextTabControl();
    m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, m_iCurSel, old);
  }
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* pControl) {
  int i = GetItemIndex(pControl);
  return i >= 0 && SelectItem(i);
}

void CTabLayoutUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  // An index that has no page yet is ignored, so the attribute takes effect only if the page has
  // already been added.
  if (name == L"selectedid")
    SelectItem(static_cast<int>(ParseLong(value)));
  else
    CContainerUI::SetAttribute(name, value);
}

// Each visible page gets the whole client area less its own padding. Pages that are not selected
// are hidden and therefore skipped.
void CTabLayoutUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CControlUI::SetPos(rc, bNeedInvalidate);
  rc = ClientRect(m_rcItem);
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI* p = FlowChild(i);
    if (p == nullptr) continue;
    RECT pad = p->GetPadding();
    p->SetPos(MakeRect(rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom), false);
  }
}

// ---------------------------------------------------------------- scroll bar

DUI_DEFINE_CONTROL_CLASS(CScrollBarUI, CControlUI, L"ScrollBarUI", L"ScrollBar")

void CScrollBarUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"linesize")
    SetLineSize(static_cast<int>(ParseLong(value)));
  else if (name == L"range")
    SetScrollRange(static_cast<int>(ParseLong(value)));
  else if (name == L"hor")
    SetHorizontal(ParseBool(value));
  else if (name == L"thickness")
    m_nThickness = static_cast<int>(ParseLong(value));
  else if (name == L"thumbcolor")
    m_dwThumbColor = ParseColor(value);
  else if (name == L"thumbimage")
    m_sThumbImage = value;
  else
    CControlUI::SetAttribute(name, value);
}

// A negative range counts as 0. If the range shrinks below the position, the position follows it,
// without telling the owner.
void CScrollBarUI::SetScrollRange(int n) {
  m_nRange = std::max(0, n);
  if (m_nScrollPos > m_nRange) m_nScrollPos = m_nRange;
}

// Limited by the current range, so the range has to be set before a position that needs it.
void CScrollBarUI::SetScrollPos(int n) { m_nScrollPos = std::max(0, std::min(n, m_nRange)); }

// The thumb's share of the bar matches the visible share of the content. With length 200, range
// 200 and position 50, the thumb is 200 * 200 / 400 = 100 long, travels 100 and starts at 100 * 50
// / 200 = 25.
RECT CScrollBarUI::GetThumbRect() const {
  RECT rc = m_rcItem;
  LONG len = m_bHorizontal ? rc.right - rc.left : rc.bottom - rc.top;
  if (len <= 0) return rc;
  // The thumb is at least as long as the bar is thick, so it can still be grabbed with very long
  // content.
  LONG thumb = std::max<LONG>(m_nThickness, len * len / (len + std::max(1, m_nRange)));
  LONG travel = len - thumb;
  // With a range of 0 the thumb stays at the start, and the division is avoided.
  LONG offset = m_nRange > 0 ? travel * m_nScrollPos / m_nRange : 0;
  if (m_bHorizontal) {
    rc.left += offset;
    rc.right = rc.left + thumb;
  } else {
    rc.top += offset;
    rc.bottom = rc.top + thumb;
  }
  return rc;
}

// Turns mouse input into calls on the owner. The bar does not change its own position here; that
// comes back through the owner's SetScrollPos, which also moves the content.
void CScrollBarUI::DoEvent(TEventUI& event) {
  if (m_pOwner == nullptr) return;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    // The second press of a fast pair arrives as a double click and must count as a press, or
    // quick clicking would scroll only every other time.
    case UIEVENT_DBLCLICK: {
      RECT thumb = GetThumbRect();
      if (PtInRectUI(thumb, event.ptMouse)) {
        m_bDragging = true;
        m_ptLast = event.ptMouse;
      } else {
        // A press beside the thumb moves towards the pointer, by a page on a vertical bar and by a
        // line on a horizontal one.
        bool before = m_bHorizontal ? event.ptMouse.x < thumb.left : event.ptMouse.y < thumb.top;
        if (m_bHorizontal)
          before ? m_pOwner->LineLeft() : m_pOwner->LineRight();
        else
          before ? m_pOwner->PageUp() : m_pOwner->PageDown();
      }
      return;
    }
    case UIEVENT_MOUSEMOVE:
      if (m_bDragging) {
        LONG len = m_bHorizontal ? GetWidth() : GetHeight();
        RECT thumb = GetThumbRect();
        LONG thumbLen = m_bHorizontal ? thumb.right - thumb.left : thumb.bottom - thumb.top;
        // At least 1, since the thumb may fill the whole bar and travel is a divisor.
        LONG travel = std::max<LONG>(1, len - thumbLen);
        LONG delta = m_bHorizontal ? event.ptMouse.x - m_ptLast.x : event.ptMouse.y - m_ptLast.y;
        SIZE pos = m_pOwner->GetScrollPos();
        // Scales pointer movement to content: with a travel of 100 and a range of 200, 5 pixels
        // scroll by 10.
        LONG step = delta * m_nRange / travel;
        if (step != 0) {
          if (m_bHorizontal)
            pos.cx += step;
          else
            pos.cy += step;
          m_pOwner->SetScrollPos(pos);
          // The reference point moves only when a step was made, so small movements add up. With a
          // travel of 100 and a range of 10, 3 pixels give 0 and are kept until 10 pixels make a
          // step of 1.
          m_ptLast = event.ptMouse;
        }
      }
      return;
    case UIEVENT_BUTTONUP:
      m_bDragging = false;
      return;
    case UIEVENT_SCROLLWHEEL:
      // The wheel over the bar scrolls the owner just as it does over the content.
      m_pOwner->DoEvent(event);
      return;
    default:
      break;
  }
  CControlUI::DoEvent(event);
}

}  // namespace DuiLib
