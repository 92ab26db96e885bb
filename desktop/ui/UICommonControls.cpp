/*
 * Implements text-based controls in which each class handles the attributes and events it knows
 * and hands the rest to its base class. Input arrives through DoEvent, changes state kept on the
 * control and calls Invalidate for a redraw, while results such as a click, a link hit or an edit
 * leave through the manager's SendNotify. Sizing is a separate path: EstimateSize measures the
 * text, and the label keeps that result until its text changes. A control can exist before it has
 * a manager, so code that needs m_pManager tests it first.
 */
#include "ui/UICommonControls.h"

#include <algorithm>

#include "ui/UIManager.h"
#include "ui/UIRender.h"
#include "ui/UIResource.h"
#include "ui/UISurface.h"

namespace DuiLib {

// ---------------------------------------------------------------- label

CLabelUI::CLabelUI() = default;

DUI_DEFINE_CONTROL_CLASS(CLabelUI, CControlUI, L"LabelUI", L"Label")

void CLabelUI::SetText(const CDuiString& text) {
  // Setting the same text again keeps the measured size and causes no relayout or redraw.
  if (m_sText == text) return;
  m_sText = text;
  // A zeroed cache means "not measured yet" to EstimateSize. Without this reset an auto-width
  // label would keep the width of its old text. A width that follows the text can also move the
  // neighbours, so that case goes to the parent instead of just redrawing.
  m_cxyCache = {};
  if (m_bAutoCalcWidth)
    NeedParentUpdate();
  else
    Invalidate();
}

// Lays the text out without drawing it and returns the space it takes, padding included. The
// padding comes off the width before the layout and goes back on afterwards: with maxWidth 200 and
// 10 on each side the text wraps at 180, and a result 150 wide is reported as 170.
SIZE CLabelUI::MeasureText(int maxWidth) const {
  const RECT pad = GetTextPaddingInEffect();
  // The clamp keeps padding wider than maxWidth from producing a negative width. The 9999 is
  // simply ample height, which the layout replaces with the real one.
  RECT rc = MakeRect(0, 0, std::max(0, static_cast<int>(maxWidth - pad.left - pad.right)), 9999);
  unsigned style = m_uTextStyle | DT_CALCRECT;
  if (m_bShowHtml) {
    // A link capacity of zero goes with the two null link arrays, since only the size is wanted
    // here.
    int n = 0;
    CRenderEngine::DrawHtmlText(nullptr, m_pManager, rc, m_sText, 0, nullptr, nullptr, n, style, m_iFont);
  } else {
    CRenderEngine::DrawText(nullptr, m_pManager, rc, m_sText, 0, m_iFont, style);
  }
  return {rc.right - rc.left + pad.left + pad.right, rc.bottom - rc.top + pad.top + pad.bottom};
}

SIZE CLabelUI::EstimateSize(SIZE szAvailable) {
  SIZE sz = m_cxyFixed;
  if (m_bAutoCalcWidth) {
    // Measuring against 9999 gives the width of the text before any wrapping to the available
    // space, so the cached value does not depend on szAvailable.
    if (m_cxyCache.cx == 0 && m_cxyCache.cy == 0) m_cxyCache = MeasureText(9999);
    sz.cx = m_cxyCache.cx;
  }
  if (sz.cy == 0) {
    // The height of wrapped text depends on its width, so the width has to be settled first: the
    // fixed or measured one if there is one, otherwise what the parent offers.
    if ((m_uTextStyle & DT_WORDBREAK) != 0 && (m_uTextStyle & DT_SINGLELINE) == 0) {
      LONG width = sz.cx > 0 ? sz.cx : szAvailable.cx;
      sz.cy = MeasureText(static_cast<int>(width)).cy;
    } else {
      // A single line needs no text layout. Its height is the font height plus 4 plus the vertical
      // padding: with no font found and padding of 3 above and below, that is 16 + 4 + 6 = 26.
      TFontInfo* font = m_pManager != nullptr ? m_pManager->GetFontInfo(m_iFont) : nullptr;
      int line = font != nullptr ? font->tmHeight : 16;
      sz.cy = line + 4 + m_rcTextPadding.top + m_rcTextPadding.bottom;
    }
  }
  return sz;
}

void CLabelUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"align") {
    // Both bits are cleared first because DT_LEFT is zero: a value naming neither center nor right
    // ends up left aligned, and an earlier setting cannot linger beside the new one.
    m_uTextStyle &= ~(DT_CENTER | DT_RIGHT);
    if (value.find(L"center") != CDuiString::npos)
      m_uTextStyle |= DT_CENTER;
    else if (value.find(L"right") != CDuiString::npos)
      m_uTextStyle |= DT_RIGHT;
  } else if (name == L"valign") {
    // DT_TOP is zero as well, so a value that matches nothing below means top.
    m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
    if (value.find(L"vcenter") != CDuiString::npos || value.find(L"center") != CDuiString::npos)
      m_uTextStyle |= DT_VCENTER;
    else if (value.find(L"bottom") != CDuiString::npos)
      m_uTextStyle |= DT_BOTTOM;
  } else if (name == L"endellipsis") {
    if (ParseBool(value))
      m_uTextStyle |= DT_END_ELLIPSIS;
    else
      m_uTextStyle &= ~DT_END_ELLIPSIS;
  } else if (name == L"wordbreak" || name == L"multiline") {
    if (ParseBool(value)) {
      // The two flags are switched as a pair. EstimateSize takes its wrapping branch only when
      // DT_WORDBREAK is set and DT_SINGLELINE is not.
      m_uTextStyle |= DT_WORDBREAK;
      m_uTextStyle &= ~DT_SINGLELINE;
    } else {
      m_uTextStyle &= ~DT_WORDBREAK;
      m_uTextStyle |= DT_SINGLELINE;
    }
  } else if (name == L"font") {
    SetFont(static_cast<int>(ParseLong(value)));
  } else if (name == L"textcolor") {
    SetTextColor(ParseColor(value));
  } else if (name == L"disabledtextcolor") {
    SetDisabledTextColor(ParseColor(value));
  } else if (name == L"textpadding") {
    SetTextPadding(ParseRect(value));
  } else if (name == L"showhtml") {
    SetShowHtml(ParseBool(value));
  } else if (name == L"autocalcwidth") {
    SetAutoCalcWidth(ParseBool(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::DoEvent(TEventUI& event) { CControlUI::DoEvent(event); }

// ---------------------------------------------------------------- text

CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

DUI_DEFINE_CONTROL_CLASS(CTextUI, CLabelUI, L"TextUI", L"Text")

unsigned CTextUI::GetControlFlags() const { return (IsEnabled() && m_nLinks > 0) ? UIFLAG_SETCURSOR : 0; }

// Takes the index that DUI_MSGTYPE_LINK carries in its wParam. The result points into this
// control's own array, which the next SetText or SetPos can refill, so copy the string if it must
// outlive that.
CDuiString* CTextUI::GetLinkContent(int iIndex) {
  if (iIndex < 0 || iIndex >= m_nLinks) return nullptr;
  return &m_sLinks[iIndex];
}

void CTextUI::SetText(const CDuiString& text) {
  // The base call has to come first, because UpdateLinks reads the stored text.
  CLabelUI::SetText(text);
  UpdateLinks();
}

// Link rectangles are computed from m_rcItem, so they go stale whenever the control moves or is
// resized and must be found again.
void CTextUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CLabelUI::SetPos(rc, bNeedInvalidate);
  UpdateLinks();
}

void CTextUI::UpdateLinks() {
  // Dropping the count first leaves plain or empty text with no links to hit, even if the arrays
  // still hold old entries.
  m_nLinks = 0;
  if (m_sText.empty() || !m_bShowHtml) return;
  FindLinks(m_sText, m_uTextStyle);
}

// Runs the HTML layout with no device context just to collect the link rectangles and their
// contents. A control that has no area yet gets no links; the SetPos that gives it one searches
// again.
void CTextUI::FindLinks(const CDuiString& text, unsigned style) {
  m_nLinks = 0;
  if (IsRectEmptyUI(m_rcItem)) return;
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.top += m_rcTextPadding.top;
  rc.right -= m_rcTextPadding.right;
  rc.bottom -= m_rcTextPadding.bottom;
  // Goes in as the capacity of both link arrays and comes back as the number of links found.
  int n = kMaxLinks;
  CRenderEngine::DrawHtmlText(nullptr, m_pManager, rc, text, 0, m_rcLinks, m_sLinks, n, style, m_iFont);
  m_nLinks = n;
}

// Returns the first link containing the point, or -1. The same index is valid for m_sLinks, as
// both arrays are filled together.
int CTextUI::HitTestLink(POINT pt) const {
  for (int i = 0; i < m_nLinks; ++i) {
    if (PtInRectUI(m_rcLinks[i], pt)) return i;
  }
  return -1;
}

SIZE CTextUI::EstimateSize(SIZE szAvailable) {
  // With both sides fixed there is nothing to measure, so the text layout is skipped.
  if (m_cxyFixed.cx > 0 && m_cxyFixed.cy > 0) return m_cxyFixed;
  SIZE sz = m_cxyFixed;
  LONG width = std::max<LONG>(szAvailable.cx, m_cxyFixed.cx);
  SIZE text = MeasureText(static_cast<int>(width));
  if (sz.cy == 0) sz.cy = text.cy;
  if (m_bAutoCalcWidth) sz.cx = text.cx;
  return sz;
}

void CTextUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CLabelUI::DoEvent(event);
    return;
  }
  if (event.Type == UIEVENT_SETCURSOR) return;
  // A press on a link is consumed here and does not reach the base class; the notification goes
  // out on release.
  if (event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK) {
    if (IsEnabled() && HitTestLink(event.ptMouse) >= 0) return;
  }
  if (event.Type == UIEVENT_BUTTONUP && IsEnabled()) {
    int link = HitTestLink(event.ptMouse);
    if (link >= 0) {
      if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_LINK, static_cast<WPARAM>(link));
      return;
    }
  }
  if (event.Type == UIEVENT_MOUSEMOVE) {
    int link = IsEnabled() ? HitTestLink(event.ptMouse) : -1;
    // Mouse moves arrive constantly, so a redraw is requested only when the pointer enters, leaves
    // or changes links.
    if (link != m_nHoverLink) {
      m_nHoverLink = link;
      Invalidate();
    }
    if (link >= 0) return;
  }
  if (event.Type == UIEVENT_MOUSELEAVE && m_nHoverLink >= 0) {
    m_nHoverLink = -1;
    Invalidate();
  }
  CLabelUI::DoEvent(event);
}

// ---------------------------------------------------------------- button

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

DUI_DEFINE_CONTROL_CLASS(CButtonUI, CLabelUI, L"ButtonUI", L"Button")

unsigned CButtonUI::GetControlFlags() const {
  return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0);
}

// The base class can refuse, in which case no click is sent. COptionUI::Activate calls this before
// it changes its selection, so listeners are sent the click ahead of the selection change.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::SetEnabled(bool bEnable) {
  CControlUI::SetEnabled(bEnable);
  // Clearing the state also drops UISTATE_CAPTURED, so a button disabled while held down does not
  // activate when the mouse is released.
  if (!IsEnabled()) m_uButtonState = 0;
}

// A click is tracked with two flags. The press sets PUSHED and CAPTURED; while CAPTURED is set,
// moving out of the button clears PUSHED and moving back restores it; the release clears both and
// activates only if the pointer is inside. Dragging off before letting go therefore cancels the
// click.
void CButtonUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CLabelUI::DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      CLabelUI::DoEvent(event);
      return;
    case UIEVENT_KEYDOWN:
      if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
        Activate();
        return;
      }
      break;
    // A double click counts as another press, so the second of two quick clicks activates the
    // button too.
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (PtInRectUI(m_rcItem, event.ptMouse) && IsEnabled()) {
        m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      if ((m_uButtonState & UISTATE_CAPTURED) != 0) {
        if (PtInRectUI(m_rcItem, event.ptMouse))
          m_uButtonState |= UISTATE_PUSHED;
        else
          m_uButtonState &= ~UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      if ((m_uButtonState & UISTATE_CAPTURED) != 0) {
        // The flags are cleared before Activate, so the button is already released when the click
        // notification goes out.
        m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (PtInRectUI(m_rcItem, event.ptMouse)) Activate();
      }
      return;
    case UIEVENT_CONTEXTMENU:
      if (IsContextMenuUsed() && m_pManager != nullptr)
        m_pManager->SendNotify(this, DUI_MSGTYPE_MENU, event.wParam, event.lParam);
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      if (IsEnabled()) {
        m_uButtonState &= ~UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_SETCURSOR:
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"normalimage")
    SetNormalImage(value);
  else if (name == L"hotimage")
    SetHotImage(value);
  else if (name == L"pushedimage")
    SetPushedImage(value);
  else if (name == L"focusedimage")
    m_sFocusedImage = value;
  else if (name == L"disabledimage")
    SetDisabledImage(value);
  else if (name == L"foreimage")
    m_sForeImage = value;
  else if (name == L"hotforeimage")
    m_sHotForeImage = value;
  else if (name == L"hottextcolor")
    SetHotTextColor(ParseColor(value));
  else if (name == L"pushedtextcolor")
    SetPushedTextColor(ParseColor(value));
  else if (name == L"focusedtextcolor")
    m_dwFocusedTextColor = ParseColor(value);
  else if (name == L"hotbkcolor")
    SetHotBkColor(ParseColor(value));
  else if (name == L"disabledbkcolor")
    SetDisabledBkColor(ParseColor(value));
  else if (name == L"disabledbordercolor")
    SetDisabledBorderColor(ParseColor(value));
  else
    CLabelUI::SetAttribute(name, value);
}

// ---------------------------------------------------------------- option

COptionUI::~COptionUI() {
  // The manager's group list holds plain pointers, so an option has to take itself out before it
  // is destroyed.
  if (!m_sGroupName.empty() && m_pManager != nullptr) m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

DUI_DEFINE_CONTROL_CLASS(COptionUI, CButtonUI, L"OptionUI", L"Option")

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  // The old group must be left before the base call, while m_pManager still names the manager that
  // holds it. Joining happens afterwards, on the new manager, and only when bInit is set.
  if (m_pManager != nullptr && m_pManager != pManager && !m_sGroupName.empty())
    m_pManager->RemoveOptionGroup(m_sGroupName, this);
  CButtonUI::SetManager(pManager, pParent, bInit);
  if (bInit && !m_sGroupName.empty() && m_pManager != nullptr) m_pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetGroup(const CDuiString& group) {
  if (group == m_sGroupName) return;
  if (!m_sGroupName.empty() && m_pManager != nullptr) m_pManager->RemoveOptionGroup(m_sGroupName, this);
  m_sGroupName = group;
  if (!m_sGroupName.empty() && m_pManager != nullptr) m_pManager->AddOptionGroup(m_sGroupName, this);
  // Applies the current state again so that an already selected option deselects the others in the
  // group it just joined. This works because Selected goes through the group even when its own
  // state does not change.
  Selected(m_bSelected, false);
}

// Keeps at most one option selected in a group. If A is selected and B is being selected, A is
// deselected and notifies first, then B notifies. The nested call passes false, which skips the
// group loop, so the recursion stops after one level.
void COptionUI::Selected(bool bSelected, bool bSendNotify) {
  bool changed = m_bSelected != bSelected;
  m_bSelected = bSelected;
  if (m_bSelected && !m_sGroupName.empty() && m_pManager != nullptr) {
    std::vector<CControlUI*>* group = m_pManager->GetOptionGroup(m_sGroupName);
    if (group != nullptr) {
      // Loops over a copy because each deselection may send a notification, and a handler that
      // adds or removes options would otherwise invalidate the iteration.
      std::vector<CControlUI*> members = *group;
      for (CControlUI* p : members) {
        auto* option = static_cast<COptionUI*>(p->GetInterface(L"Option"));
        if (option != nullptr && option != this && option->IsSelected()) option->Selected(false, bSendNotify);
      }
    }
  }
  if (!changed) return;
  Invalidate();
  if (bSendNotify && m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  // A grouped option can only be switched on by the user; it goes off when another member is
  // chosen. Activating it while selected still sends the click but no DUI_MSGTYPE_SELECTCHANGED.
  // An option without a group toggles.
  if (!m_sGroupName.empty())
    Selected(true);
  else
    Selected(!m_bSelected);
  return true;
}

void COptionUI::SetEnabled(bool bEnable) {
  CControlUI::SetEnabled(bEnable);
  if (!IsEnabled()) m_uButtonState = 0;
}

void COptionUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  // "group" and "selected" may come in either order, since SetGroup reapplies the selection.
  // Neither sends a notification.
  if (name == L"group")
    SetGroup(value);
  else if (name == L"selected")
    Selected(ParseBool(value), false);
  else if (name == L"selectedimage")
    SetSelectedImage(value);
  else if (name == L"selectedhotimage")
    m_sSelectedHotImage = value;
  else if (name == L"selectedforeimage")
    m_sSelectedForeImage = value;
  else if (name == L"selectedbkcolor")
    SetSelectedBkColor(ParseColor(value));
  else if (name == L"selectedtextcolor")
    SetSelectedTextColor(ParseColor(value));
  else
    CButtonUI::SetAttribute(name, value);
}

DUI_DEFINE_CONTROL_CLASS(CCheckBoxUI, COptionUI, L"CheckBoxUI", L"CheckBox")

// ---------------------------------------------------------------- progress

DUI_DEFINE_CONTROL_CLASS(CProgressUI, CLabelUI, L"ProgressUI", L"Progress")

void CProgressUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"foreimage")
    SetForeImage(value);
  else if (name == L"hor")
    SetHorizontal(ParseBool(value));
  else if (name == L"min")
    SetMinValue(static_cast<int>(ParseLong(value)));
  else if (name == L"max")
    SetMaxValue(static_cast<int>(ParseLong(value)));
  else if (name == L"value")
    SetValue(static_cast<int>(ParseLong(value)));
  else if (name == L"isstretchfore")
    SetStretchForeImage(ParseBool(value));
  else if (name == L"forecolor")
    SetForeColor(ParseColor(value));
  else
    CLabelUI::SetAttribute(name, value);
}

// Returns the filled part relative to the control's own top left corner. With a range of 0 to 200
// and value 50, a bar 300 wide gives right = 50 * 300 / 200 = 75. A vertical bar 100 high gives
// top = 100 * 150 / 200 = 75, so it fills from the bottom up.
RECT CProgressUI::GetForeRect() const {
  int mn = m_nMin;
  // An empty or reversed range is treated as one step wide, which keeps the divisions below from
  // dividing by zero.
  int mx = m_nMax <= mn ? mn + 1 : m_nMax;
  int value = std::max(mn, std::min(m_nValue, mx));
  LONG w = GetWidth(), h = GetHeight();
  RECT rc{};
  if (m_bHorizontal) {
    // The product is formed in 64 bits, as a large range times the width could overflow an int.
    rc.right = static_cast<LONG>(static_cast<long long>(value - mn) * w / (mx - mn));
    rc.bottom = h;
  } else {
    rc.top = static_cast<LONG>(static_cast<long long>(h) * (mx - value) / (mx - mn));
    rc.right = w;
    rc.bottom = h;
  }
  return rc;
}

// ---------------------------------------------------------------- edit

CEditUI::CEditUI() {
  m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
  SetBkColor(0xFFFFFFFF);
}

DUI_DEFINE_CONTROL_CLASS(CEditUI, CLabelUI, L"EditUI", L"Edit")

unsigned CEditUI::GetControlFlags() const {
  if (!IsEnabled()) return CControlUI::GetControlFlags();
  return UIFLAG_SETCURSOR | UIFLAG_TABSTOP;
}

void CEditUI::SetText(const CDuiString& text) {
  CDuiString t = text;
  // A limit of 0 means no limit.
  if (m_uMaxChar > 0 && t.size() > m_uMaxChar) t.resize(m_uMaxChar);
  CLabelUI::SetText(t);
  // The old caret and anchor could lie beyond the new text, so the selection collapses to its end.
  m_nCaret = m_nSelAnchor = static_cast<LONG>(m_sText.size());
}

void CEditUI::SetEnabled(bool bEnable) { CControlUI::SetEnabled(bEnable); }

void CEditUI::SetMaxChar(unsigned n) {
  m_uMaxChar = n;
  // Lowering the limit cuts existing text at once, and going through SetText also moves the caret
  // to the new end.
  if (m_uMaxChar > 0 && m_sText.size() > m_uMaxChar) SetText(m_sText.substr(0, m_uMaxChar));
}

CDuiString CEditUI::GetDisplayText() const {
  // The prompt shows only while the box is empty and unfocused. In password mode there is one mask
  // character per real one, so positions in the displayed text match those in m_sText.
  if (m_sText.empty() && !IsFocused()) return m_sPromptText;
  if (m_bPasswordMode) return CDuiString(m_sText.size(), m_cPasswordChar);
  return m_sText;
}

// A negative or too large end means the end of the text: with 5 characters, SetSel(1, -1) selects
// from 1 to 5. An end before the start gives a backward selection, so SetSel(4, 2) puts the anchor
// at 4 and the caret at 2.
void CEditUI::SetSel(LONG nStartChar, LONG nEndChar) {
  LONG len = static_cast<LONG>(m_sText.size());
  if (nEndChar < 0 || nEndChar > len) nEndChar = len;
  nStartChar = std::max<LONG>(0, std::min(nStartChar, len));
  m_nSelAnchor = nStartChar;
  m_nCaret = std::max(nStartChar, nEndChar);
  if (nEndChar < nStartChar) {
    m_nSelAnchor = nStartChar;
    m_nCaret = nEndChar;
  }
  Invalidate();
}

CDuiString CEditUI::GetSelText() const { return m_sText.substr(GetSelStart(), GetSelEnd() - GetSelStart()); }

void CEditUI::SetReplaceSel(const CDuiString& text) { ReplaceSelection(text, false); }

// Typing, pasting, cutting and deleting all change the text here, so the digit filter and the
// length limit are applied in one place. An empty insert deletes the selection.
void CEditUI::ReplaceSelection(const CDuiString& text, bool bNotify) {
  LONG start = GetSelStart(), end = GetSelEnd();
  CDuiString insert = text;
  if (m_bNumberOnly) {
    insert.erase(std::remove_if(insert.begin(), insert.end(), [](wchar_t c) { return c < L'0' || c > L'9'; }),
                 insert.end());
  }
  if (m_uMaxChar > 0) {
    // Selected characters are about to go, so they count as room: with a limit of 10, 8 characters
    // and 3 selected, 5 stay and 5 may be inserted. The inner min stops the unsigned subtraction
    // from wrapping below zero.
    size_t room = m_uMaxChar - std::min<size_t>(m_uMaxChar, m_sText.size() - (end - start));
    if (insert.size() > room) insert.resize(room);
  }
  if (insert.empty() && start == end) return;
  m_sText.replace(start, end - start, insert);
  m_nCaret = m_nSelAnchor = start + static_cast<LONG>(insert.size());
  // The text was edited in place rather than through CLabelUI::SetText, so the measured size has
  // to be dropped here.
  m_cxyCache = {};
  Invalidate();
  if (bNotify && m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

void CEditUI::Copy() {
  // Masked text must not reach the clipboard in readable form. Read-only text may still be copied.
  if (m_bPasswordMode || GetSelStart() == GetSelEnd()) return;
  SetClipboardText(GetSelText());
}

void CEditUI::Cut() {
  if (m_bPasswordMode || m_bReadOnly || !IsEnabled() || GetSelStart() == GetSelEnd()) return;
  // If the clipboard cannot be set the text stays, otherwise the cut characters would be lost.
  if (!SetClipboardText(GetSelText())) return;
  ReplaceSelection(CDuiString(), true);
}

void CEditUI::Paste() {
  if (m_bReadOnly || !IsEnabled()) return;
  CDuiString text;
  if (!GetClipboardText(text)) return;
  // One line: what follows the first line break stays out, as do the
  // control characters that typing cannot enter either.
  const size_t lineEnd = text.find_first_of(L"\r\n");
  if (lineEnd != CDuiString::npos) text.resize(lineEnd);
  text.erase(std::remove_if(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; }), text.end());
  // Stops here when filtering leaves nothing, because an empty insert would delete the current
  // selection.
  if (text.empty()) return;
  ReplaceSelection(text, true);
}

int CEditUI::CaretHeight() const {
  TFontInfo* font = m_pManager != nullptr ? m_pManager->GetFontInfo(m_iFont) : nullptr;
  return font != nullptr && font->tmHeight > 0 ? font->tmHeight : 16;
}

// Clamps the position, so callers can pass the caret plus or minus one without checking the ends.
// With bExtend the anchor stays put and the selection grows or shrinks from it.
void CEditUI::MoveCaret(LONG pos, bool bExtend) {
  pos = std::max<LONG>(0, std::min(pos, static_cast<LONG>(m_sText.size())));
  m_nCaret = pos;
  if (!bExtend) m_nSelAnchor = pos;
  Invalidate();
}

void CEditUI::DoEvent(TEventUI& event) {
  if (!IsMouseEnabled() && event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND) {
    CLabelUI::DoEvent(event);
    return;
  }
  bool shift = (event.wKeyState & MK_SHIFT) != 0;
  bool ctrl = (event.wKeyState & MK_CONTROL) != 0;
  switch (event.Type) {
    case UIEVENT_SETCURSOR:
      return;
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      // The caret goes with the focus (PaintText places it while the box
      // has it).
      if (event.Type == UIEVENT_KILLFOCUS && m_pManager != nullptr && m_pManager->GetPaintWindow() != nullptr &&
          GetCaretRect(nullptr) == m_pManager->GetPaintWindow())
        DestroyCaret();
      CLabelUI::DoEvent(event);
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (IsEnabled()) {
        if (event.Type == UIEVENT_DBLCLICK)
          SetSelAll();
        else
          MoveCaret(static_cast<LONG>(m_sText.size()), shift);
      }
      return;
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE:
      return;
    case UIEVENT_KEYDOWN:
      if (!IsEnabled()) return;
      switch (event.chKey) {
        case VK_RETURN:
          if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
          return;
        case VK_ESCAPE:
          if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_ESC);
          return;
        case VK_LEFT:
          // Without Shift, an arrow key first collapses a selection to the matching edge: with 2
          // to 4 selected, Left goes to 2 and Right to 4, and no further step is taken.
          if (!shift && GetSelStart() != GetSelEnd())
            MoveCaret(GetSelStart(), false);
          else
            MoveCaret(m_nCaret - 1, shift);
          return;
        case VK_RIGHT:
          if (!shift && GetSelStart() != GetSelEnd())
            MoveCaret(GetSelEnd(), false);
          else
            MoveCaret(m_nCaret + 1, shift);
          return;
        case VK_HOME:
          MoveCaret(0, shift);
          return;
        case VK_END:
          MoveCaret(static_cast<LONG>(m_sText.size()), shift);
          return;
        case VK_BACK:
          if (m_bReadOnly) return;
          // With nothing selected, the character before the caret is selected and then removed
          // like any selection: a caret at 3 sets the anchor to 2. At position 0 there is nothing
          // to delete.
          if (GetSelStart() == GetSelEnd()) {
            if (m_nCaret == 0) return;
            m_nSelAnchor = m_nCaret - 1;
          }
          ReplaceSelection(CDuiString(), true);
          return;
        case VK_INSERT:
          if (ctrl && !shift)
            Copy();
          else if (shift && !ctrl)
            Paste();
          return;
        case VK_DELETE:
          if (shift && !ctrl) {
            Cut();
            return;
          }
          if (m_bReadOnly) return;
          // Mirrors Backspace by selecting the character after the caret, and does nothing at the
          // end of the text.
          if (GetSelStart() == GetSelEnd()) {
            if (m_nCaret >= static_cast<LONG>(m_sText.size())) return;
            m_nSelAnchor = m_nCaret + 1;
          }
          ReplaceSelection(CDuiString(), true);
          return;
        // The letter shortcuts act only with Ctrl; otherwise the key goes on to the base class and
        // the letter itself is inserted by UIEVENT_CHAR.
        case 'A':
          if (ctrl) {
            SetSelAll();
            return;
          }
          break;
        case 'C':
          if (ctrl) {
            Copy();
            return;
          }
          break;
        case 'X':
          if (ctrl) {
            Cut();
            return;
          }
          break;
        case 'V':
          if (ctrl) {
            Paste();
            return;
          }
          break;
        default:
          break;
      }
      CLabelUI::DoEvent(event);
      return;
    case UIEVENT_CHAR:
      if (!IsEnabled() || m_bReadOnly || ctrl) return;
      if (event.chKey < 0x20 || event.chKey == 0x7F) return;  // control keys come as key downs
      ReplaceSelection(CDuiString(1, event.chKey), true);
      return;
    default:
      break;
  }
  CLabelUI::DoEvent(event);
}

void CEditUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  // An empty "passwordchar" falls back to an asterisk, which also avoids reading the first
  // character of an empty string.
  if (name == L"readonly")
    SetReadOnly(ParseBool(value));
  else if (name == L"numberonly")
    SetNumberOnly(ParseBool(value));
  else if (name == L"password")
    SetPasswordMode(ParseBool(value));
  else if (name == L"passwordchar")
    SetPasswordChar(value.empty() ? L'*' : value[0]);
  else if (name == L"maxchar")
    SetMaxChar(static_cast<unsigned>(ParseLong(value)));
  else if (name == L"prompttext")
    SetPromptText(CStringResourceUI::Expand(value));
  else if (name == L"prompttextcolor")
    m_dwPromptTextColor = ParseColor(value);
  else
    CLabelUI::SetAttribute(name, value);
}

}  // namespace DuiLib
