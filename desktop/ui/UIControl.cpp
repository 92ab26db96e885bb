/*
 * Holds the base behaviour of a control: its rectangle, size limits, visibility, focus, events and
 * attributes. Setters that affect layout mark the parent through NeedParentUpdate, and a later
 * SetPos stores the new rectangle and clears the mark. Events enter through Event, pass the
 * OnEvent hook, and reach DoEvent, which handles a few types and hands the rest up the parent
 * chain. Attribute lists and styles end in SetAttribute, which turns text into calls to the
 * setters. Most links to the window go through m_pManager, which may be null.
 */
#include "ui/UIControl.h"

#include "ui/UIManager.h"
#include "ui/UIResource.h"

namespace DuiLib {

CControlUI::CControlUI() = default;

// Derived parts are already destroyed here, so a virtual call made on this object from OnDestroy
// or the manager reaches CControlUI's own version.
CControlUI::~CControlUI() {
  if (OnDestroy) OnDestroy(this);
  if (m_pManager != nullptr) m_pManager->ReapObjects(this);
}

LPCTSTR CControlUI::GetClass() const { return L"ControlUI"; }

// The result is a CControlUI pointer turned into void*, so the caller must cast it back to exactly
// CControlUI*.
void* CControlUI::GetInterface(const CDuiString& name) {
  if (name == L"Control") return this;
  return nullptr;
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  // Both pointers are stored before Init, because the init hooks may use them. With a null parent
  // Init is not called, even if bInit is true.
  m_pManager = pManager;
  m_pParent = pParent;
  if (bInit && m_pParent != nullptr) Init();
}

void CControlUI::SetText(const CDuiString& text) {
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate) {
  // An inverted rectangle collapses to zero size: left 50 and right 30 give right 50.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  bool changed = !EqualRectUI(rc, m_rcItem);
  m_rcItem = rc;
  // Cleared even when the rectangle is unchanged, since being placed is what ends a pending
  // update.
  m_bUpdateNeeded = false;
  if (bNeedInvalidate && changed) Invalidate();
  // Fires for a plain move as well as for a change of size.
  if (changed && OnSize) OnSize(this);
}

void CControlUI::SetLength(LONG& field, int value) {
  // A negative length leaves the old value in place; zero is accepted.
  if (value < 0) return;
  field = value;
  NeedParentUpdate();
}
void CControlUI::SetFixedWidth(int cx) { SetLength(m_cxyFixed.cx, cx); }
void CControlUI::SetFixedHeight(int cy) { SetLength(m_cxyFixed.cy, cy); }
void CControlUI::SetMinWidth(int cx) { SetLength(m_cxyMin.cx, cx); }
void CControlUI::SetMaxWidth(int cx) { SetLength(m_cxyMax.cx, cx); }
void CControlUI::SetMinHeight(int cy) { SetLength(m_cxyMin.cy, cy); }
void CControlUI::SetMaxHeight(int cy) { SetLength(m_cxyMax.cy, cy); }

SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

void CControlUI::SetVisible(bool bVisible) {
  if (m_bVisible == bVisible) return;
  // Taken before the flag changes, so the parent is laid out again only if the IsVisible() result
  // really flips.
  bool wasVisible = IsVisible();
  m_bVisible = bVisible;
  if (m_bFocused && !bVisible) m_bFocused = false;
  if (!bVisible && m_pManager != nullptr && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
  if (IsVisible() != wasVisible) NeedParentUpdate();
}

// Unlike SetVisible, this asks for no new layout; the caller has to see to that.
void CControlUI::SetInternVisible(bool bVisible) {
  m_bInternVisible = bVisible;
  if (!bVisible && m_pManager != nullptr && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool bEnable) {
  if (m_bEnabled == bEnable) return;
  m_bEnabled = bEnable;
  // A disabled control (or container) keeps no focus: keys would go nowhere.
  if (!bEnable && m_pManager != nullptr) m_pManager->DropFocusWithin(this);
  Invalidate();
}

void CControlUI::SetFocus() {
  if (m_pManager != nullptr) m_pManager->SetFocus(this);
}

// Each flag set in uFlags is a filter that can end the search before Proc runs. With
// UIFIND_HITTEST, pData must point to a POINT, and Proc receives that same pointer.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags) {
  if ((uFlags & UIFIND_VISIBLE) != 0 && !IsVisible()) return nullptr;
  if ((uFlags & UIFIND_ENABLED) != 0 && !IsEnabled()) return nullptr;
  if ((uFlags & UIFIND_HITTEST) != 0 && (!m_bMouseEnabled || !PtInRectUI(m_rcItem, *static_cast<POINT*>(pData))))
    return nullptr;
  if ((uFlags & UIFIND_UPDATETEST) != 0 && !m_bUpdateNeeded) return nullptr;
  return Proc(this, pData);
}

void CControlUI::Invalidate() {
  if (m_pManager != nullptr && !IsRectEmptyUI(m_rcItem)) m_pManager->Invalidate(m_rcItem);
}

// A layout runs without invalidating what it moves: the area whose layout
// changes is invalidated here, or a control that was hidden, shown or
// resized would stay on the screen as it was until something else paints.
void CControlUI::NeedUpdate() {
  // A hidden control is neither marked nor repainted, and the manager isn't told from here.
  if (!IsVisible()) return;
  m_bUpdateNeeded = true;
  Invalidate();
  if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
  if (m_pParent != nullptr) {
    m_pParent->NeedUpdate();
  } else {
    NeedUpdate();
  }
  // Needed because NeedUpdate returns early for a hidden control, for instance a parentless one
  // that has just been hidden.
  if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

void CControlUI::Init() {
  if (m_bInited) return;
  // Set before the hooks run, so a nested Init call returns at once instead of running them twice.
  m_bInited = true;
  DoInit();
  if (OnInit) OnInit(this);
}

void CControlUI::Event(TEventUI& event) {
  // A false result from OnEvent ends the event here, bubbling included. Bubbled events go straight
  // to the parent's DoEvent, so the parent's OnEvent isn't asked about them.
  if (OnEvent && !OnEvent(&event)) return;
  DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_SETCURSOR) return;
  if (event.Type == UIEVENT_SETFOCUS) {
    m_bFocused = true;
    Invalidate();
    return;
  }
  if (event.Type == UIEVENT_KILLFOCUS) {
    m_bFocused = false;
    Invalidate();
    return;
  }
  if (event.Type == UIEVENT_TIMER) {
    if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
    return;
  }
  // Without the context menu flag the event falls through and goes to the parent.
  if (event.Type == UIEVENT_CONTEXTMENU && IsContextMenuUsed()) {
    if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
    return;
  }
  // Everything else bubbles to the parent.
  if (m_pParent != nullptr) m_pParent->DoEvent(event);
}

// The nearest non-empty name wins, starting with this control and walking up; the result is empty
// if no ancestor has one.
CDuiString CControlUI::GetVirtualWnd() const {
  if (!m_sVirtualWnd.empty()) return m_sVirtualWnd;
  if (m_pParent != nullptr) return m_pParent->GetVirtualWnd();
  return CDuiString();
}

bool CControlUI::ApplyStyle(const CDuiString& styleName) {
  // Styles are looked up in the manager, so a "style" attribute has no effect until SetManager has
  // supplied one.
  if (m_pManager == nullptr) return false;
  CDuiString attrs = m_pManager->GetStyle(styleName);
  if (attrs.empty()) return false;
  ApplyAttributeList(attrs);
  return true;
}

CControlUI* CControlUI::ApplyAttributeList(const CDuiString& list) {
  for (auto& kv : ParseAttributeList(list)) SetAttribute(kv.first, kv.second);
  return this;
}

void CControlUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  // Right and bottom are edges, not sizes: 10,20,110,50 places the control at 10,20 with width 100
  // and height 30.
  if (name == L"pos") {
    RECT rc = ParseRect(value);
    SetFixedXY({rc.left, rc.top});
    SetFixedWidth(rc.right - rc.left);
    SetFixedHeight(rc.bottom - rc.top);
  } else if (name == L"padding") {
    SetPadding(ParseRect(value));
  } else if (name == L"bkcolor" || name == L"bkcolor1") {
    SetBkColor(ParseColor(value));
  } else if (name == L"bkcolor2") {
    SetBkColor2(ParseColor(value));
  } else if (name == L"bkcolor3") {
    m_dwBackColor3 = ParseColor(value);
  } else if (name == L"bordercolor") {
    SetBorderColor(ParseColor(value));
  } else if (name == L"focusbordercolor") {
    SetFocusBorderColor(ParseColor(value));
  } else if (name == L"bordersize") {
    // A comma selects the form with one size per side; a single number goes to the overload taking
    // an int.
    if (value.find(L',') == CDuiString::npos)
      SetBorderSize(static_cast<int>(ParseLong(value)));
    else
      SetBorderSize(ParseRect(value));
  } else if (name == L"borderround") {
    SetBorderRound(ParseSize(value));
  } else if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"width") {
    SetFixedWidth(static_cast<int>(ParseLong(value)));
  } else if (name == L"height") {
    SetFixedHeight(static_cast<int>(ParseLong(value)));
  } else if (name == L"minwidth") {
    SetMinWidth(static_cast<int>(ParseLong(value)));
  } else if (name == L"minheight") {
    SetMinHeight(static_cast<int>(ParseLong(value)));
  } else if (name == L"maxwidth") {
    SetMaxWidth(static_cast<int>(ParseLong(value)));
  } else if (name == L"maxheight") {
    SetMaxHeight(static_cast<int>(ParseLong(value)));
  } else if (name == L"name") {
    SetName(value);
  } else if (name == L"text") {
    SetText(CStringResourceUI::Expand(value));
  } else if (name == L"tooltip") {
    SetToolTip(CStringResourceUI::Expand(value));
  } else if (name == L"userdata") {
    SetUserData(value);
  } else if (name == L"tag") {
    SetTag(static_cast<uintptr_t>(ParseLong(value)));
  } else if (name == L"enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == L"mouse") {
    SetMouseEnabled(ParseBool(value));
  } else if (name == L"keyboard") {
    SetKeyboardEnabled(ParseBool(value));
  } else if (name == L"taborder") {
    SetTabOrder(static_cast<int>(ParseLong(value)));
  } else if (name == L"visible") {
    SetVisible(ParseBool(value));
  } else if (name == L"float") {
    SetFloat(ParseBool(value));
  } else if (name == L"menu") {
    SetContextMenuUsed(ParseBool(value));
  } else if (name == L"virtualwnd") {
    SetVirtualWnd(value);
  } else if (name == L"style") {
    ApplyStyle(value);
  }
}

}  // namespace DuiLib
