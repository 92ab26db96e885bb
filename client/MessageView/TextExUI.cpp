/*
 * Measures and paints a label that wraps its text, plain or as markup with links. A layout asks
 * EstimateSize for the size; PaintText then draws inside the padding and records the links, whose
 * count decides whether GetControlFlags asks for the cursor. SetText and SetAttribute drop the
 * cached size when it may no longer hold.
 */
#include "TextExUI.h"

#include <algorithm>

using namespace DuiLib;

CTextExUI::CTextExUI() {
  m_rcTextPadding = MakeRect(2, 0, 2, 0);
  m_uTextStyle = DT_WORDBREAK;
}

void* CTextExUI::GetInterface(const CDuiString& name) {
  if (name == L"TextEx") return this;
  return CLabelUI::GetInterface(name);
}

unsigned CTextExUI::GetControlFlags() const { return IsEnabled() && m_nLinks > 0 ? UIFLAG_SETCURSOR : 0; }

void CTextExUI::SetText(const CDuiString& text) {
  // A new text needs a new measure, even for the same room.
  if (text != m_sText) m_szCachedFor = {-1, -1};
  CLabelUI::SetText(text);
}

// An attribute may change the font, padding or fixed size the cached measure rests on, so each
// call drops it.
void CTextExUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  m_szCachedFor = {-1, -1};
  CLabelUI::SetAttribute(name, value);
}

SIZE CTextExUI::EstimateSize(SIZE szAvailable) {
  if (szAvailable.cx == m_szCachedFor.cx && szAvailable.cy == m_szCachedFor.cy) return m_szCached;
  const LONG width = std::max<LONG>(szAvailable.cx, m_cxyFixed.cx);
  // With 200 available and the default padding of 2 a side, the text is laid out from 2 to 198; if
  // it measures 150 wide, the answer is 154.
  RECT rc =
      MakeRect(m_rcTextPadding.left, 0, std::max<LONG>(m_rcTextPadding.left, width - m_rcTextPadding.right), 9999);
  const unsigned style = m_uTextStyle | DT_CALCRECT;
  if (m_bShowHtml) {
    // No arrays and a count of 0, so measuring leaves the links of the last paint alone.
    int n = 0;
    CRenderEngine::DrawHtmlText(nullptr, m_pManager, rc, m_sText, 0, nullptr, nullptr, n, style, m_iFont);
  } else {
    CRenderEngine::DrawText(nullptr, m_pManager, rc, m_sText, 0, m_iFont, style);
  }
  SIZE sz{rc.right - rc.left + m_rcTextPadding.left + m_rcTextPadding.right,
          rc.bottom - rc.top + m_rcTextPadding.top + m_rcTextPadding.bottom};
  if (m_cxyFixed.cy > 0) sz.cy = m_cxyFixed.cy;
  m_szCachedFor = szAvailable;
  m_szCached = sz;
  return sz;
}

void CTextExUI::PaintText(cairo_t* cr) {
  if (m_sText.empty()) {
    m_nLinks = 0;
    return;
  }
  uint32_t color = StateTextColor();
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.right -= m_rcTextPadding.right;
  rc.top += m_rcTextPadding.top;
  rc.bottom -= m_rcTextPadding.bottom;
  if (m_bShowHtml) {
    // Goes in as the room in the arrays and comes back as the number of links drawn.
    int n = kMaxLinks;
    CRenderEngine::DrawHtmlText(cr, m_pManager, rc, m_sText, color, m_rcLinks, m_sLinks, n, m_uTextStyle, m_iFont);
    m_nLinks = n;
  } else {
    m_nLinks = 0;
    CRenderEngine::DrawText(cr, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
  }
}
