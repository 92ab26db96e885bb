// How every control of the library paints itself with Cairo: the base
// order (background, image, state, text, border), labels and markup, buttons,
// options and check boxes, progress bars, edits, containers and scroll bars,
// list rows and the header, the combo box and tree nodes.
#include <cairo.h>

#include "ui/UICommonControls.h"
#include "ui/UIContainer.h"
#include "ui/UIList.h"
#include "ui/UIManager.h"
#include "ui/UIPixels.h"
#include "ui/UIRender.h"
#include "ui/UITreeView.h"

namespace DuiLib {

namespace {

bool HasRound(SIZE sz) { return sz.cx > 0 || sz.cy > 0; }

// The result isn't clamped, so padding wider than the rectangle turns it inside out: 0..10 with 8
// on both sides gives left 8, right 2.
RECT Deflate(const RECT& rc, const RECT& pad) {
  return MakeRect(rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom);
}

// A colour of 0 stands for "not set" throughout the painting code, so it can't be asked for as a
// colour of its own.
uint32_t OrDefault(uint32_t color, uint32_t fallback) { return color != 0 ? color : fallback; }

// Clips to rc (and its round corners), saving the state; pair with cairo_restore.
void ClipTo(cairo_t* cr, const RECT& rc, SIZE round) {
  // Cairo clips can only shrink, so the saved state is the way back to the wider clip. Each ClipTo
  // needs its own cairo_restore.
  cairo_save(cr);
  if (HasRound(round)) {
    CRenderEngine::RoundRectPath(cr, rc, round.cx, round.cy);
    cairo_clip(cr);
  } else {
    ClipToRect(cr, rc);
  }
}

// The look a list row shares: background colour and image by state, and the
// line below the row.
void DrawListItemBk(cairo_t* cr, CControlUI* self, TListInfoUI* info, int index, bool selected, bool hot,
                    const RECT& rcPaint) {
  // A row without an owner has no list info and gets no shared look.
  if (info == nullptr) return;
  const RECT& rc = self->GetPos();
  uint32_t back = 0;
  // With alternating rows, 0, 2 and 4 take the list's colour, while 1, 3 and 5 keep 0. The tests
  // that follow overwrite it in rising priority: hot, selected, disabled. A state without a colour
  // of its own leaves the earlier choice standing.
  if (!info->bAlternateBk || index % 2 == 0) back = info->dwBkColor;
  if (hot && info->dwHotBkColor != 0) back = info->dwHotBkColor;
  if (selected && info->dwSelectedBkColor != 0) back = info->dwSelectedBkColor;
  if (!self->IsEnabled() && info->dwDisabledBkColor != 0) back = info->dwDisabledBkColor;
  CRenderEngine::DrawColor(cr, rc, back);
  CPaintManagerUI* pm = self->GetManager();
  // Set by an image that was really drawn, so a selected image that fails to draw still lets the
  // hot one, and then the row's background image, have its turn.
  bool drawn = false;
  if (selected && !info->sSelectedImage.empty())
    drawn = CRenderEngine::DrawImageString(cr, pm, rc, rcPaint, info->sSelectedImage);
  if (!drawn && hot && !info->sHotImage.empty())
    drawn = CRenderEngine::DrawImageString(cr, pm, rc, rcPaint, info->sHotImage);
  if (!drawn && !info->sBkImage.empty() && (!info->bAlternateBk || index % 2 == 0))
    CRenderEngine::DrawImageString(cr, pm, rc, rcPaint, info->sBkImage);
  // The line takes the row's last unit, inside its rectangle, so the clip to the row doesn't cut
  // it off: a row from 20 to 40 has its line at 39.
  if (info->dwLineColor != 0)
    CRenderEngine::DrawLine(cr, MakeRect(rc.left, rc.bottom - 1, rc.right, rc.bottom - 1), 1, info->dwLineColor);
}

// Picks the colour as DrawListItemBk does, later tests winning. The disabled case starts afresh,
// so a disabled row never keeps its hot or selected colour, even when the list sets no disabled
// one. The caller must pass a list info, as it is read without a null check.
uint32_t ListTextColor(CControlUI* self, TListInfoUI* info, bool selected, bool hot) {
  CPaintManagerUI* pm = self->GetManager();
  uint32_t color = OrDefault(info->dwTextColor, pm != nullptr ? pm->GetDefaultFontColor() : 0xFF000000);
  if (hot && info->dwHotTextColor != 0) color = info->dwHotTextColor;
  if (selected && info->dwSelectedTextColor != 0) color = info->dwSelectedTextColor;
  if (!self->IsEnabled())
    color = OrDefault(info->dwDisabledTextColor, pm != nullptr ? pm->GetDefaultDisabledColor() : 0xFFA7A6AA);
  return color;
}

// rc is taken by value, so the padding applied here doesn't reach the caller's rectangle.
void DrawListText(cairo_t* cr, CControlUI* self, TListInfoUI* info, RECT rc, const CDuiString& text, uint32_t color) {
  if (text.empty()) return;
  rc = Deflate(rc, info->rcTextPadding);
  if (info->bShowHtml) {
    // A capacity of 0 and null arrays tell DrawHtmlText that no link rectangles are wanted.
    int n = 0;
    CRenderEngine::DrawHtmlText(cr, self->GetManager(), rc, text, color, nullptr, nullptr, n, info->uTextStyle,
                                info->nFont);
  } else {
    CRenderEngine::DrawText(cr, self->GetManager(), rc, text, color, info->nFont, info->uTextStyle);
  }
}

// Puts the part of `item` inside `paint` into `part` (and into `painted`
// when given) and clips `cr` to it; false when nothing of the item is to be
// painted, or there is no context to paint on.
bool BeginPaint(cairo_t* cr, const RECT& paint, const RECT& item, RECT& part, RECT* painted = nullptr) {
  // On false nothing was saved, so the caller must return without cairo_restore; on true it owes
  // exactly one.
  if (!IntersectRectUI(part, paint, item)) return false;
  // Stored before the context is tested, so a control's m_rcPaint is brought up to date even when
  // there is nothing to paint on.
  if (painted != nullptr) *painted = part;
  if (cr == nullptr) return false;
  ClipTo(cr, part, SIZE{0, 0});
  return true;
}

}  // namespace

// ---------------------------------------------------------------- base control

void CControlUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  // Each Paint step below relies on m_rcPaint, which BeginPaint fills in here, and on the clip it
  // sets.
  RECT rcTemp;
  if (!BeginPaint(cr, rcPaint, m_rcItem, rcTemp, &m_rcPaint)) return;
  // A second saved state nested in the one from BeginPaint. It is taken off before PaintBorder, so
  // the round clip shapes the background, images and text but doesn't cut into the border.
  if (HasRound(m_cxyBorderRound)) ClipTo(cr, m_rcItem, m_cxyBorderRound);
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  if (HasRound(m_cxyBorderRound)) cairo_restore(cr);
  PaintBorder(cr);
  cairo_restore(cr);
}

void CControlUI::PaintBkColor(cairo_t* cr) {
  // The first colour switches the whole background on: with it at 0 the second and third are
  // ignored. Likewise the third counts only when the second is set.
  if (m_dwBackColor == 0) return;
  if (m_dwBackColor2 != 0) {
    if (m_dwBackColor3 != 0) {
      RECT top = m_rcItem, bottom = m_rcItem;
      // Both halves share one middle edge, so no gap or overlap appears: an item from 10 to 31 is
      // split at 20. The second colour ends the upper half and starts the lower one, which makes
      // the join smooth.
      top.bottom = bottom.top = (m_rcItem.top + m_rcItem.bottom) / 2;
      CRenderEngine::DrawGradient(cr, top, m_dwBackColor, m_dwBackColor2, true);
      CRenderEngine::DrawGradient(cr, bottom, m_dwBackColor2, m_dwBackColor3, true);
    } else {
      CRenderEngine::DrawGradient(cr, m_rcItem, m_dwBackColor, m_dwBackColor2, true);
    }
    return;
  }
  CRenderEngine::DrawColor(cr, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(cairo_t* cr) {
  if (!m_sBkImage.empty()) DrawImage(cr, m_sBkImage);
}

// Needs m_rcPaint from the current paint, so call it from within DoPaint. The answer tells whether
// the image was drawn, and the state painting uses it to fall back to another image.
bool CControlUI::DrawImage(cairo_t* cr, const CDuiString& image, const CDuiString& modify) {
  return CRenderEngine::DrawImageString(cr, m_pManager, m_rcItem, m_rcPaint, image, modify);
}

void CControlUI::PaintBorder(cairo_t* cr) {
  uint32_t color = m_dwBorderColor;
  // The focus colour can bring up a border that has no normal colour, since the test for 0 comes
  // after it.
  if (IsFocused() && m_dwFocusBorderColor != 0) color = m_dwFocusBorderColor;
  if (color == 0) return;
  const RECT& b = m_rcBorderSize;
  // A rounded frame has one width all round, taken from the left side; the other three widths are
  // not looked at.
  if (HasRound(m_cxyBorderRound) && b.left > 0) {
    CRenderEngine::DrawRoundRect(cr, m_rcItem, b.left, m_cxyBorderRound.cx, m_cxyBorderRound.cy, color);
    return;
  }
  if (b.left > 0 && b.left == b.top && b.left == b.right && b.left == b.bottom) {
    CRenderEngine::DrawRect(cr, m_rcItem, b.left, color);
    return;
  }
  const RECT& r = m_rcItem;
  // With unequal sides, each one is a filled strip inside the item, and a width of 0 leaves that
  // side out. Sizes 0, 0, 0, 2 give just a 2-unit line along the bottom.
  if (b.left > 0) CRenderEngine::DrawColor(cr, MakeRect(r.left, r.top, r.left + b.left, r.bottom), color);
  if (b.top > 0) CRenderEngine::DrawColor(cr, MakeRect(r.left, r.top, r.right, r.top + b.top), color);
  if (b.right > 0) CRenderEngine::DrawColor(cr, MakeRect(r.right - b.right, r.top, r.right, r.bottom), color);
  if (b.bottom > 0) CRenderEngine::DrawColor(cr, MakeRect(r.left, r.bottom - b.bottom, r.right, r.bottom), color);
}

// ---------------------------------------------------------------- label, text

uint32_t CLabelUI::StateTextColor() const {
  // The control's own colour comes first, then the manager's default for the same state. Without a
  // manager the result may be 0.
  return IsEnabled()
             ? OrDefault(m_dwTextColor, m_pManager != nullptr ? m_pManager->GetDefaultFontColor() : 0)
             : OrDefault(m_dwDisabledTextColor, m_pManager != nullptr ? m_pManager->GetDefaultDisabledColor() : 0);
}

void CLabelUI::DrawLabelText(cairo_t* cr, uint32_t color) {
  // The padding comes from a method rather than from m_rcTextPadding, because a check box that
  // draws its own box has to push the text to its right.
  RECT rc = Deflate(m_rcItem, GetTextPaddingInEffect());
  if (m_bShowHtml) {
    int n = 0;
    CRenderEngine::DrawHtmlText(cr, m_pManager, rc, m_sText, color, nullptr, nullptr, n, m_uTextStyle, m_iFont);
  } else {
    CRenderEngine::DrawText(cr, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
  }
}

void CLabelUI::PaintText(cairo_t* cr) {
  if (m_sText.empty()) return;
  DrawLabelText(cr, StateTextColor());
}

void CTextUI::PaintText(cairo_t* cr) {
  if (m_sText.empty()) return;
  DrawLabelText(cr, StateTextColor());
  // The link under the mouse is underlined in the hover colour.
  if (m_bShowHtml && m_nHoverLink >= 0 && m_nHoverLink < m_nLinks && m_pManager != nullptr) {
    // DrawLabelText passes no link arrays, so the rectangles used here come from an earlier
    // measuring and not from the text just drawn. The index is tested against m_nLinks before the
    // array is read.
    RECT link = m_rcLinks[m_nHoverLink];
    CRenderEngine::DrawLine(cr, MakeRect(link.left, link.bottom - 1, link.right, link.bottom - 1), 1,
                            m_pManager->GetDefaultLinkHoverFontColor());
  }
}

// ---------------------------------------------------------------- buttons

void CButtonUI::PaintBkColor(cairo_t* cr) {
  // A disabled colour replaces the whole background, gradient included.
  if (!IsEnabled() && m_dwDisabledBkColor != 0) {
    CRenderEngine::DrawColor(cr, m_rcItem, m_dwDisabledBkColor);
    return;
  }
  CLabelUI::PaintBkColor(cr);
}

void CButtonUI::PaintBorder(cairo_t* cr) {
  if (IsEnabled() || m_dwDisabledBorderColor == 0) {
    CLabelUI::PaintBorder(cr);
    return;
  }
  // The base class reads its colour from the member, so the disabled one is lent to it for the
  // call and the normal one put back afterwards. Returning in between would leave the button with
  // the wrong border. A focus border colour still wins inside the base.
  const uint32_t normal = m_dwBorderColor;
  m_dwBorderColor = m_dwDisabledBorderColor;
  CLabelUI::PaintBorder(cr);
  m_dwBorderColor = normal;
}

void CButtonUI::PaintText(cairo_t* cr) {
  if (m_sText.empty()) return;
  uint32_t color = StateTextColor();
  if (IsEnabled()) {
    // The order is pushed, hot, focused, and a state without a colour passes on to the next. A
    // button both pushed and hot that has just a hot colour is therefore written in the hot one.
    if ((m_uButtonState & UISTATE_PUSHED) != 0 && m_dwPushedTextColor != 0)
      color = m_dwPushedTextColor;
    else if ((m_uButtonState & UISTATE_HOT) != 0 && m_dwHotTextColor != 0)
      color = m_dwHotTextColor;
    else if (IsFocused() && m_dwFocusedTextColor != 0)
      color = m_dwFocusedTextColor;
  }
  DrawLabelText(cr, color);
}

void CButtonUI::PaintStatusImage(cairo_t* cr) {
  bool hot = (m_uButtonState & UISTATE_HOT) != 0;
  bool pushed = (m_uButtonState & UISTATE_PUSHED) != 0;
  // Follows whether an image was drawn, not whether one was named. A missing or failing image for
  // a state therefore falls through to the focused image and at last to the normal one.
  bool drawn = false;
  if (!IsEnabled()) {
    drawn = !m_sDisabledImage.empty() && DrawImage(cr, m_sDisabledImage);
  } else if (pushed) {
    drawn = !m_sPushedImage.empty() && DrawImage(cr, m_sPushedImage);
  }
  // A pushed button whose pushed image was not drawn takes the hot look. The hot colour goes down
  // first, under the hot image, or under the focused or normal image when there is no hot one.
  if (!drawn && IsEnabled() && (hot || pushed)) {
    CRenderEngine::DrawColor(cr, m_rcItem, m_dwHotBkColor);
    drawn = !m_sHotImage.empty() && DrawImage(cr, m_sHotImage);
  }
  if (!drawn && IsFocused() && !m_sFocusedImage.empty()) drawn = DrawImage(cr, m_sFocusedImage);
  if (!drawn && !m_sNormalImage.empty()) DrawImage(cr, m_sNormalImage);
  // The foreground image lies over whichever state image was drawn, so it comes last and doesn't
  // depend on `drawn`.
  if (hot && !m_sHotForeImage.empty())
    DrawImage(cr, m_sHotForeImage);
  else if (!m_sForeImage.empty())
    DrawImage(cr, m_sForeImage);
}

void COptionUI::PaintText(cairo_t* cr) {
  if (!m_bSelected || m_dwSelectedTextColor == 0) {
    CButtonUI::PaintText(cr);
    return;
  }
  uint32_t saved = m_dwTextColor;
  // CButtonUI::PaintText works from the members, so the selected colour is put in place of the
  // normal one for the call. The hot and pushed colours are zeroed because they would otherwise
  // win over it. All three must be restored, as the option paints with them again once it is no
  // longer selected.
  m_dwTextColor = m_dwSelectedTextColor;
  uint32_t savedHot = m_dwHotTextColor, savedPushed = m_dwPushedTextColor;
  m_dwHotTextColor = m_dwPushedTextColor = 0;
  CButtonUI::PaintText(cr);
  m_dwTextColor = saved;
  m_dwHotTextColor = savedHot;
  m_dwPushedTextColor = savedPushed;
}

void COptionUI::PaintStatusImage(cairo_t* cr) {
  if (m_bSelected) {
    bool drawn = false;
    // The selected colour lies under the selected image, and either of them is enough to count as
    // a selected look.
    if (m_dwSelectedBkColor != 0) {
      CRenderEngine::DrawColor(cr, m_rcItem, m_dwSelectedBkColor);
      drawn = true;
    }
    bool image = false;
    // The hot variant is tried first, and when it is absent or fails the plain selected image
    // stands in.
    if ((m_uButtonState & UISTATE_HOT) != 0 && !m_sSelectedHotImage.empty()) image = DrawImage(cr, m_sSelectedHotImage);
    if (!image && !m_sSelectedImage.empty()) image = DrawImage(cr, m_sSelectedImage);
    if (drawn || image) {
      if (!m_sSelectedForeImage.empty())
        DrawImage(cr, m_sSelectedForeImage);
      else if (!m_sForeImage.empty())
        DrawImage(cr, m_sForeImage);
      // Returning here keeps the button's hot, pushed and normal images from covering the selected
      // look. With neither a colour nor an image drawn, the option is painted as a plain button.
      return;
    }
  }
  CButtonUI::PaintStatusImage(cr);
}

namespace {
constexpr int kCheckBoxLeft = 2, kCheckBoxSize = 13, kCheckBoxGap = 6;
}  // namespace

// Giving any one of these three turns the check box into an option painted by its images or
// colour, and the text then loses the room kept for the box.
bool CCheckBoxUI::DrawsOwnBox() const {
  return m_sNormalImage.empty() && m_sSelectedImage.empty() && m_dwSelectedBkColor == 0;
}

RECT CCheckBoxUI::GetTextPaddingInEffect() const {
  RECT pad = m_rcTextPadding;
  // The box needs 2 + 13 + 6 = 21 units at the left. A padding of 4 is raised to 21, while one of
  // 30 stays as it is.
  if (DrawsOwnBox()) pad.left = std::max<LONG>(pad.left, kCheckBoxLeft + kCheckBoxSize + kCheckBoxGap);
  return pad;
}

void CCheckBoxUI::PaintStatusImage(cairo_t* cr) {
  if (!DrawsOwnBox()) {
    COptionUI::PaintStatusImage(cr);
    return;
  }
  // A plain box at the left, vertically centred, with a check mark when on.
  const int box = kCheckBoxSize;
  // A control 20 high puts the box (20 - 13) / 2 = 3 units below its top.
  int top = m_rcItem.top + (GetHeight() - box) / 2;
  RECT rc = MakeRect(m_rcItem.left + kCheckBoxLeft, top, m_rcItem.left + kCheckBoxLeft + box, top + box);
  bool hot = (m_uButtonState & UISTATE_HOT) != 0;
  CRenderEngine::DrawColor(cr, rc, IsEnabled() ? 0xFFFFFFFF : 0xFFF0F0F0);
  CRenderEngine::DrawRect(cr, rc, 1, !IsEnabled() ? 0xFFBCBCBC : (hot ? 0xFF3C7FB1 : 0xFF7A7A7A));
  if (m_bSelected) {
    // The mark changes the source colour and the line width, which would carry over into later
    // drawing without this save.
    cairo_save(cr);
    uint32_t c = IsEnabled() ? 0xFF2B579A : 0xFF9A9A9A;
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, 1.0);
    cairo_set_line_width(cr, 2);
    // The three points are offsets within the 13-unit box, chosen so that the 2-wide stroke stays
    // inside the frame.
    cairo_move_to(cr, rc.left + 3, rc.top + 6.5);
    cairo_line_to(cr, rc.left + 5.5, rc.top + 9.5);
    cairo_line_to(cr, rc.left + 10, rc.top + 3.5);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

// ---------------------------------------------------------------- progress

CDuiString CProgressUI::GetForeImageModify(const RECT& rc) const {
  // The text overrides the image's own dest and source through DrawImage. Stretching gives just a
  // dest, so the whole image is fitted into the filled part. Otherwise the source equals the dest:
  // for a fill of 0,0,40,10 the same 40 by 10 piece of the image is shown, and growing progress
  // uncovers more of it instead of widening it.
  wchar_t buf[160];
  if (m_bStretchForeImage) {
    swprintf(buf, 160, L"dest='%ld,%ld,%ld,%ld'", static_cast<long>(rc.left), static_cast<long>(rc.top),
             static_cast<long>(rc.right), static_cast<long>(rc.bottom));
  } else {
    swprintf(buf, 160, L"dest='%ld,%ld,%ld,%ld' source='%ld,%ld,%ld,%ld'", static_cast<long>(rc.left),
             static_cast<long>(rc.top), static_cast<long>(rc.right), static_cast<long>(rc.bottom),
             static_cast<long>(rc.left), static_cast<long>(rc.top), static_cast<long>(rc.right),
             static_cast<long>(rc.bottom));
  }
  return buf;
}

void CProgressUI::PaintStatusImage(cairo_t* cr) {
  RECT rc = GetForeRect();
  if (IsRectEmptyUI(rc)) return;
  if (!m_sForeImage.empty()) {
    // A foreground image that can't be drawn is forgotten, so later paints take the plain colour
    // instead of trying it again.
    if (!DrawImage(cr, m_sForeImage, GetForeImageModify(rc))) m_sForeImage.clear();
    return;
  }
  // GetForeRect counts from the control's own corner, while a colour fill needs the coordinates
  // m_rcItem uses.
  OffsetRect(&rc, m_rcItem.left, m_rcItem.top);
  CRenderEngine::DrawColor(cr, rc, m_dwForeColor);
}

// ---------------------------------------------------------------- edit

void CEditUI::PaintText(cairo_t* cr) {
  CPaintManagerUI* pm = m_pManager;
  RECT rc = Deflate(m_rcItem, m_rcTextPadding);
  if (IsRectEmptyUI(rc)) return;
  // The prompt shows while the box is empty and without focus. It rules out the selection and the
  // caret below.
  bool prompt = m_sText.empty() && !IsFocused();
  CDuiString shown = GetDisplayText();
  int line = CaretHeight();
  int lineTop = rc.top + (rc.bottom - rc.top - line) / 2;
  if ((m_uTextStyle & DT_VCENTER) == 0) lineTop = rc.top;
  // Keep the caret in view: shift the text left when it runs past the end.
  int caretX = prompt ? 0 : CRenderEngine::GetTextCaretX(pm, shown, m_iFont, m_nCaret);
  // Two units are kept free at the right for the caret. In a box 100 wide with the caret at 130,
  // the shift is 130 - 98 = 32, which puts the caret at 98.
  int width = rc.right - rc.left;
  int scroll = caretX > width - 2 ? caretX - (width - 2) : 0;
  cairo_save(cr);
  ClipToRect(cr, rc);
  // The left edge carries the shift, and caret and selection are counted from it. The far right
  // edge gives long text room; the clip to rc does the actual cutting.
  RECT textRc = MakeRect(rc.left - scroll, rc.top, rc.right + 9999, rc.bottom);
  // Centring, right alignment and the ellipsis would move or drop glyphs, while GetTextCaretX
  // positions are counted from the start of the text. With them removed, text, selection and caret
  // agree.
  unsigned style = (m_uTextStyle | DT_SINGLELINE) & ~static_cast<unsigned>(DT_CENTER | DT_RIGHT | DT_END_ELLIPSIS);
  uint32_t color = StateTextColor();
  if (prompt) color = OrDefault(m_dwPromptTextColor, 0xFFA0A0A0);
  if (!shown.empty()) CRenderEngine::DrawText(cr, pm, textRc, shown, color, m_iFont, style);
  if (!prompt && IsFocused() && GetSelStart() != GetSelEnd()) {
    // The selection is made by covering its part with the selection colour and drawing the full
    // text again, clipped to that part. Drawing just the selected characters could place the
    // glyphs differently from the first pass.
    int x0 = CRenderEngine::GetTextCaretX(pm, shown, m_iFont, GetSelStart());
    int x1 = CRenderEngine::GetTextCaretX(pm, shown, m_iFont, GetSelEnd());
    RECT sel = MakeRect(textRc.left + x0, lineTop, textRc.left + x1, lineTop + line);
    CRenderEngine::DrawColor(cr, sel, m_dwSelectBkColor);
    cairo_save(cr);
    ClipToRect(cr, sel);
    CRenderEngine::DrawText(cr, pm, textRc, shown, m_dwSelectTextColor, m_iFont, style);
    cairo_restore(cr);
  }
  // A read-only box can show a selection but gets no caret bar.
  if (!prompt && IsFocused() && IsEnabled() && !m_bReadOnly) {
    int x = textRc.left + caretX;
    CRenderEngine::DrawColor(cr, MakeRect(x, lineTop, x + 1, lineTop + line), m_dwCaretColor);
  }
  // The window's caret where the text cursor is: the desktop's input
  // method opens its candidates below it. The box with the focus in a
  // window takes the caret there when another window had it (the input
  // method keeps a place for each window).
  HWND wnd = pm != nullptr ? pm->GetPaintWindow() : nullptr;
  if (IsFocused() && wnd != nullptr) {
    if (GetCaretRect(nullptr) != wnd) CreateCaret(wnd, nullptr, 1, line);
    SetCaretPos(std::min<int>(textRc.left + caretX, rc.right - 1), lineTop);
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------- containers

void CContainerUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  // Follows the steps of CControlUI::DoPaint, with the children and scroll bars put between the
  // text and the border, so the border ends up on top of them.
  RECT rcTemp;
  if (!BeginPaint(cr, rcPaint, m_rcItem, rcTemp, &m_rcPaint)) return;
  bool round = HasRound(m_cxyBorderRound);
  if (round) ClipTo(cr, m_rcItem, m_cxyBorderRound);
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStatusImage(cr);
  PaintText(cr);
  // Children stay inside the part the scroll bars leave.
  RECT rcClient = m_rcItem;
  if (m_pVerticalScrollBar != nullptr && m_pVerticalScrollBar->IsVisible())
    rcClient.right -= m_pVerticalScrollBar->GetThickness();
  if (m_pHorizontalScrollBar != nullptr && m_pHorizontalScrollBar->IsVisible())
    rcClient.bottom -= m_pHorizontalScrollBar->GetThickness();
  RECT rcChildren;
  // Children are limited to where the area being painted meets the area beside the bars; when the
  // two don't meet, none is visited.
  if (IntersectRectUI(rcChildren, rcTemp, rcClient)) {
    ClipTo(cr, rcChildren, SIZE{0, 0});
    for (CControlUI* p : m_items) {
      if (!p->IsVisible()) continue;
      RECT rcChild;
      // rcChild isn't used further: the test just skips children lying outside, which saves work
      // in long scrolled lists.
      if (!IntersectRectUI(rcChild, rcChildren, p->GetPos())) continue;
      // Handing on rcChildren rather than rcTemp keeps each child's own m_rcPaint out of the strip
      // belonging to the scroll bars.
      p->DoPaint(cr, rcChildren);
    }
    cairo_restore(cr);
  }
  // The bars lie outside the children's clip, so they are painted after it is restored and with
  // the wider rcTemp.
  if (m_pVerticalScrollBar != nullptr && m_pVerticalScrollBar->IsVisible()) m_pVerticalScrollBar->DoPaint(cr, rcTemp);
  if (m_pHorizontalScrollBar != nullptr && m_pHorizontalScrollBar->IsVisible())
    m_pHorizontalScrollBar->DoPaint(cr, rcTemp);
  if (round) cairo_restore(cr);
  PaintBorder(cr);
  cairo_restore(cr);
}

void CScrollBarUI::PaintBkColor(cairo_t* cr) {
  // The track always gets a fill, a light grey when no colour is set, and gradients are not used
  // here.
  CRenderEngine::DrawColor(cr, m_rcItem, m_dwBackColor != 0 ? m_dwBackColor : 0xFFF0F0F0);
}

void CScrollBarUI::PaintStatusImage(cairo_t* cr) {
  RECT thumb = GetThumbRect();
  // A little air around the thumb inside the track.
  if (m_bHorizontal) {
    thumb.top += 2;
    thumb.bottom -= 2;
  } else {
    thumb.left += 2;
    thumb.right -= 2;
  }
  // The darker shade for dragging belongs to the plain thumb; a thumb image that draws looks the
  // same in both states.
  if (!m_sThumbImage.empty() && CRenderEngine::DrawImageString(cr, m_pManager, thumb, m_rcPaint, m_sThumbImage)) return;
  CRenderEngine::DrawColor(cr, thumb, m_bDragging ? 0xFF8A8A8A : m_dwThumbColor);
}

// ---------------------------------------------------------------- lists

void CListHeaderItemUI::PaintStatusImage(cairo_t* cr) {
  // The separator is one unit wide whatever m_iSepWidth says, which serves here as an on/off test.
  // It stays 2 units short of the top and bottom.
  if (m_dwSepColor != 0 && m_iSepWidth > 0)
    CRenderEngine::DrawLine(cr, MakeRect(m_rcItem.right - 1, m_rcItem.top + 2, m_rcItem.right - 1, m_rcItem.bottom - 2),
                            1, m_dwSepColor);
}

void CListHeaderItemUI::PaintText(cairo_t* cr) {
  if (m_sText.empty()) return;
  uint32_t color = OrDefault(m_dwTextColor, m_pManager != nullptr ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.top += m_rcTextPadding.top;
  rc.right -= m_rcTextPadding.right;
  rc.bottom -= m_rcTextPadding.bottom;
  CRenderEngine::DrawText(cr, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
}

void CListElementUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  RECT rcTemp;
  if (!BeginPaint(cr, rcPaint, m_rcItem, rcTemp, &m_rcPaint)) return;
  DrawListItemBk(cr, this, m_pOwner != nullptr ? m_pOwner->GetListInfo() : nullptr, m_iIndex, m_bSelected, IsHot(),
                 rcTemp);
  // Balances the clip made for the row's look. CControlUI::DoPaint then clips for itself and
  // paints the row's own background, text and border over that look.
  cairo_restore(cr);
  CControlUI::DoPaint(cr, rcPaint);
}

void CListLabelElementUI::PaintText(cairo_t* cr) {
  if (m_pOwner == nullptr) return;
  TListInfoUI* info = m_pOwner->GetListInfo();
  // Font, style and padding come from the list, not from the row, so all label rows of a list look
  // alike.
  DrawListText(cr, this, info, m_rcItem, m_sText, ListTextColor(this, info, m_bSelected, IsHot()));
}

void CListTextElementUI::PaintText(cairo_t* cr) {
  if (m_pOwner == nullptr) return;
  TListInfoUI* info = m_pOwner->GetListInfo();
  uint32_t color = ListTextColor(this, info, m_bSelected, IsHot());
  if (info->nColumns <= 0) {
    // Without columns the whole row shows one text: the first column's if there is one, otherwise
    // the row's own.
    DrawListText(cr, this, info, m_rcItem, m_aTexts.empty() ? m_sText : m_aTexts[0], color);
    return;
  }
  // Stops at the shorter of the two: with 4 columns and 2 texts, two cells are written and the
  // others stay blank.
  for (int i = 0; i < info->nColumns && i < static_cast<int>(m_aTexts.size()); ++i) {
    RECT rc = GetColumnRect(i);
    // Each column has its own clip, so a long text ends at its column's edge rather than running
    // into the next.
    cairo_save(cr);
    ClipToRect(cr, rc);
    DrawListText(cr, this, info, rc, m_aTexts[i], color);
    cairo_restore(cr);
  }
}

void CListContainerElementUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  RECT rcTemp;
  // No m_rcPaint is passed along here, since CContainerUI::DoPaint sets it in its own BeginPaint.
  if (!BeginPaint(cr, rcPaint, m_rcItem, rcTemp)) return;
  DrawListItemBk(cr, this, m_pOwner != nullptr ? m_pOwner->GetListInfo() : nullptr, m_iIndex, m_bSelected, IsHot(),
                 rcTemp);
  cairo_restore(cr);
  CContainerUI::DoPaint(cr, rcPaint);
}

void CComboUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  // Only the closed box: the items belong to the drop list.
  CControlUI::DoPaint(cr, rcPaint);
}

void CComboUI::PaintText(cairo_t* cr) {
  RECT rc = Deflate(m_rcItem, m_rcTextPadding);
  const int arrow = 16;
  // Keeps the selected item's text, which ends in an ellipsis when too long, clear of the drop
  // arrow.
  rc.right -= arrow;
  CControlUI* item = GetItemAt(m_iCurSel);
  uint32_t color = OrDefault(m_ListInfo.dwTextColor, m_pManager != nullptr ? m_pManager->GetDefaultFontColor() : 0);
  if (!IsEnabled()) color = m_pManager != nullptr ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA;
  if (item != nullptr && !item->GetText().empty())
    CRenderEngine::DrawText(cr, m_pManager, rc, item->GetText(), color, m_ListInfo.nFont,
                            DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  // The drop arrow.
  double cx = m_rcItem.right - arrow / 2.0 - 2, cy = (m_rcItem.top + m_rcItem.bottom) / 2.0;
  cairo_save(cr);
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, 1);
  // A triangle 8 wide and 5 high about a centre 10 units from the right edge. With the edge at 100
  // it spans 86 to 94, inside the 16 units kept free of text.
  cairo_move_to(cr, cx - 4, cy - 2);
  cairo_line_to(cr, cx + 4, cy - 2);
  cairo_line_to(cr, cx, cy + 3);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

void CTreeNodeUI::DoPaint(cairo_t* cr, const RECT& rcPaint) {
  // The row's look, children and border come first, and the marker and label are laid over them.
  // The base has given back its clip by then, so a new one is made below.
  CListContainerElementUI::DoPaint(cr, rcPaint);
  RECT rcTemp;
  if (cr == nullptr || !IntersectRectUI(rcTemp, rcPaint, m_rcItem)) return;
  TListInfoUI* info = m_pOwner != nullptr ? m_pOwner->GetListInfo() : nullptr;
  int indent = m_pTreeView != nullptr ? m_pTreeView->GetIndent() : 16;
  RECT rc = m_rcItem;
  // Each level moves the node one indent to the right: an inset of 4, level 2 and an indent of 16
  // start it 36 units in.
  rc.left += m_rcInset.left + GetTreeLevel() * indent;
  ClipTo(cr, rcTemp, SIZE{0, 0});
  uint32_t color = info != nullptr ? ListTextColor(this, info, m_bSelected, IsHot())
                                   : (m_pManager != nullptr ? m_pManager->GetDefaultFontColor() : 0xFF000000);
  if (IsHasChild()) {
    // A small triangle: pointing right when collapsed, down when expanded.
    double cx = rc.left + 6, cy = (rc.top + rc.bottom) / 2.0;
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, 1);
    if (m_bExpanded) {
      cairo_move_to(cr, cx - 4, cy - 2);
      cairo_line_to(cr, cx + 4, cy - 2);
      cairo_line_to(cr, cx, cy + 3);
    } else {
      cairo_move_to(cr, cx - 2, cy - 4);
      cairo_line_to(cr, cx + 3, cy);
      cairo_line_to(cr, cx - 2, cy + 4);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  // Added with or without a triangle, so the labels of leaves and parents on one level line up.
  rc.left += 14;
  if (!m_sText.empty()) {
    if (info != nullptr) {
      DrawListText(cr, this, info, rc, m_sText, color);
    } else {
      CRenderEngine::DrawText(cr, m_pManager, rc, m_sText, color, -1, DT_SINGLELINE | DT_VCENTER);
    }
  }
  cairo_restore(cr);
}

}  // namespace DuiLib
