#pragma once
// Labels, markup text, buttons, options and check boxes, progress bars, edits.
#include "ui/UIControl.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetText(const CDuiString& text) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void DoEvent(TEventUI& event) override;
  void PaintText(cairo_t* cr) override;

  void SetTextStyle(unsigned uStyle) {
    m_uTextStyle = uStyle;
    Invalidate();
  }
  unsigned GetTextStyle() const { return m_uTextStyle; }
  void SetTextColor(uint32_t c) {
    m_dwTextColor = c;
    Invalidate();
  }
  uint32_t GetTextColor() const { return m_dwTextColor; }
  void SetDisabledTextColor(uint32_t c) {
    m_dwDisabledTextColor = c;
    Invalidate();
  }
  uint32_t GetDisabledTextColor() const { return m_dwDisabledTextColor; }
  void SetFont(int index) {
    m_iFont = index;
    m_cxyCache = {};
    NeedParentUpdate();
  }
  int GetFont() const { return m_iFont; }
  RECT GetTextPadding() const { return m_rcTextPadding; }
  void SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    NeedParentUpdate();
  }
  bool IsShowHtml() const { return m_bShowHtml; }
  void SetShowHtml(bool b = true) {
    m_bShowHtml = b;
    m_cxyCache = {};
    NeedParentUpdate();
  }
  bool GetAutoCalcWidth() const { return m_bAutoCalcWidth; }
  void SetAutoCalcWidth(bool b) {
    m_bAutoCalcWidth = b;
    NeedParentUpdate();
  }
  // The size the text needs (one line unless word break is set), padding included.
  SIZE MeasureText(int maxWidth = 9999) const;
  // The padding the text is drawn with: the "textpadding" attribute, plus
  // whatever the control draws beside its text.
  virtual RECT GetTextPaddingInEffect() const { return m_rcTextPadding; }

 protected:
  // The text colour of the enabled or disabled state, the manager's default where unset.
  uint32_t StateTextColor() const;
  // Draws the text inside the text padding, as markup when markup is shown.
  void DrawLabelText(cairo_t* cr, uint32_t color);

  unsigned m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  uint32_t m_dwTextColor = 0;
  uint32_t m_dwDisabledTextColor = 0;
  int m_iFont = -1;
  RECT m_rcTextPadding{};
  bool m_bShowHtml = false;
  bool m_bAutoCalcWidth = false;
  SIZE m_cxyCache{};  // last measured text size, {0,0} when stale
};

// Markup text with links. Link rectangles come from the last layout; a click
// on a link sends "link" with the link's index in wParam.
class CTextUI : public CLabelUI {
 public:
  static constexpr int kMaxLinks = 20;
  CTextUI();
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  unsigned GetControlFlags() const override;
  void DoEvent(TEventUI& event) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetText(const CDuiString& text) override;

  int GetLinkCount() const { return m_nLinks; }
  RECT GetLinkRect(int i) const { return m_rcLinks[i]; }
  CDuiString* GetLinkContent(int iIndex);
  // Index of the link under pt, or -1.
  int HitTestLink(POINT pt) const;
  // Recomputes the link rectangles for the current text and position.
  void UpdateLinks();
  void PaintText(cairo_t* cr) override;

 protected:
  // The link rectangles of `text` drawn with `style` in the padded item
  // rectangle (none while the control has no size).
  void FindLinks(const CDuiString& text, unsigned style);

  int m_nLinks = 0;
  RECT m_rcLinks[kMaxLinks]{};
  CDuiString m_sLinks[kMaxLinks];
  int m_nHoverLink = -1;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  unsigned GetControlFlags() const override;
  bool Activate() override;
  void SetEnabled(bool bEnable = true) override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void PaintBkColor(cairo_t* cr) override;
  void PaintText(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;
  void PaintBorder(cairo_t* cr) override;

  unsigned GetButtonState() const { return m_uButtonState; }
  CDuiString GetNormalImage() const { return m_sNormalImage; }
  void SetNormalImage(const CDuiString& s) {
    m_sNormalImage = s;
    Invalidate();
  }
  CDuiString GetHotImage() const { return m_sHotImage; }
  void SetHotImage(const CDuiString& s) {
    m_sHotImage = s;
    Invalidate();
  }
  CDuiString GetPushedImage() const { return m_sPushedImage; }
  void SetPushedImage(const CDuiString& s) {
    m_sPushedImage = s;
    Invalidate();
  }
  CDuiString GetDisabledImage() const { return m_sDisabledImage; }
  void SetDisabledImage(const CDuiString& s) {
    m_sDisabledImage = s;
    Invalidate();
  }
  void SetHotTextColor(uint32_t c) { m_dwHotTextColor = c; }
  uint32_t GetHotTextColor() const { return m_dwHotTextColor; }
  void SetPushedTextColor(uint32_t c) { m_dwPushedTextColor = c; }
  void SetHotBkColor(uint32_t c) { m_dwHotBkColor = c; }
  uint32_t GetHotBkColor() const { return m_dwHotBkColor; }
  // The background and border of the disabled state, in place of the normal
  // ones (a button with a strong colour would look clickable otherwise).
  void SetDisabledBkColor(uint32_t c) {
    m_dwDisabledBkColor = c;
    Invalidate();
  }
  uint32_t GetDisabledBkColor() const { return m_dwDisabledBkColor; }
  void SetDisabledBorderColor(uint32_t c) {
    m_dwDisabledBorderColor = c;
    Invalidate();
  }

 protected:
  unsigned m_uButtonState = 0;
  uint32_t m_dwHotTextColor = 0;
  uint32_t m_dwPushedTextColor = 0;
  uint32_t m_dwFocusedTextColor = 0;
  uint32_t m_dwHotBkColor = 0;
  uint32_t m_dwDisabledBkColor = 0;
  uint32_t m_dwDisabledBorderColor = 0;
  CDuiString m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage;
  CDuiString m_sForeImage, m_sHotForeImage;
};

// A button with a selected state. Options of one group exclude each other.
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  bool Activate() override;
  void SetEnabled(bool bEnable = true) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void PaintText(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;

  CDuiString GetGroup() const { return m_sGroupName; }
  void SetGroup(const CDuiString& group);
  bool IsSelected() const { return m_bSelected; }
  // Sends "selectchanged" when the state changes and bSendNotify.
  virtual void Selected(bool bSelected, bool bSendNotify = true);
  CDuiString GetSelectedImage() const { return m_sSelectedImage; }
  void SetSelectedImage(const CDuiString& s) {
    m_sSelectedImage = s;
    Invalidate();
  }
  void SetSelectedTextColor(uint32_t c) { m_dwSelectedTextColor = c; }
  void SetSelectedBkColor(uint32_t c) { m_dwSelectedBkColor = c; }
  uint32_t GetSelectedBkColor() const { return m_dwSelectedBkColor; }

 protected:
  bool m_bSelected = false;
  CDuiString m_sGroupName;
  uint32_t m_dwSelectedBkColor = 0;
  uint32_t m_dwSelectedTextColor = 0;
  CDuiString m_sSelectedImage, m_sSelectedHotImage, m_sSelectedForeImage;
};

class CCheckBoxUI : public COptionUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetCheck(bool bCheck, bool bSendNotify = true) { Selected(bCheck, bSendNotify); }
  bool GetCheck() const { return IsSelected(); }
  // Without state images a box with a check mark is drawn, at the left; the
  // text then starts after it.
  void PaintStatusImage(cairo_t* cr) override;
  RECT GetTextPaddingInEffect() const override;

 private:
  bool DrawsOwnBox() const;
};

class CProgressUI : public CLabelUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  // The filled part: the fore image (stretched, or cut while the bar is short
  // and stretching is off) or else the fore colour.
  void PaintStatusImage(cairo_t* cr) override;

  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool b = true) {
    m_bHorizontal = b;
    Invalidate();
  }
  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int n) {
    m_nMin = n;
    Invalidate();
  }
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int n) {
    m_nMax = n;
    Invalidate();
  }
  int GetValue() const { return m_nValue; }
  void SetValue(int n) {
    m_nValue = n;
    Invalidate();
  }
  CDuiString GetForeImage() const { return m_sForeImage; }
  void SetForeImage(const CDuiString& s) {
    m_sForeImage = s;
    Invalidate();
  }
  bool IsStretchForeImage() const { return m_bStretchForeImage; }
  void SetStretchForeImage(bool b = true) {
    m_bStretchForeImage = b;
    Invalidate();
  }
  // The filled part, relative to the control (the paint uses it).
  RECT GetForeRect() const;
  // The image-string modifier the paint gives the fore image for a fore
  // rectangle (relative to the control).
  CDuiString GetForeImageModify(const RECT& rcFore) const;
  uint32_t GetForeColor() const { return m_dwForeColor; }
  void SetForeColor(uint32_t c) {
    m_dwForeColor = c;
    Invalidate();
  }

 protected:
  bool m_bHorizontal = true;
  bool m_bStretchForeImage = true;
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nValue = 0;
  CDuiString m_sForeImage;
  uint32_t m_dwForeColor = 0;
};

// A single-line edit kept entirely in the control: caret, selection,
// password mask, read-only, length limit and prompt text.
class CEditUI : public CLabelUI {
 public:
  CEditUI();
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  unsigned GetControlFlags() const override;
  void DoEvent(TEventUI& event) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void SetText(const CDuiString& text) override;
  void SetEnabled(bool bEnable = true) override;
  // Text (or the prompt), the selection and the caret while focused.
  void PaintText(cairo_t* cr) override;

  void SetMaxChar(unsigned n);
  unsigned GetMaxChar() const { return m_uMaxChar; }
  void SetReadOnly(bool b) { m_bReadOnly = b; }
  bool IsReadOnly() const { return m_bReadOnly; }
  void SetPasswordMode(bool b) {
    m_bPasswordMode = b;
    Invalidate();
  }
  bool IsPasswordMode() const { return m_bPasswordMode; }
  void SetPasswordChar(wchar_t c) {
    m_cPasswordChar = c;
    Invalidate();
  }
  wchar_t GetPasswordChar() const { return m_cPasswordChar; }
  void SetNumberOnly(bool b) { m_bNumberOnly = b; }
  bool IsNumberOnly() const { return m_bNumberOnly; }
  void SetPromptText(const CDuiString& s) {
    m_sPromptText = s;
    Invalidate();
  }
  CDuiString GetPromptText() const { return m_sPromptText; }
  // What is shown: the mask in password mode, the prompt when empty and unfocused.
  CDuiString GetDisplayText() const;

  // Selection [start, end) in characters; -1 end means the end of the text.
  void SetSel(LONG nStartChar, LONG nEndChar);
  void SetSelAll() { SetSel(0, -1); }
  void SetReplaceSel(const CDuiString& text);
  LONG GetSelStart() const { return std::min(m_nSelAnchor, m_nCaret); }
  LONG GetSelEnd() const { return std::max(m_nSelAnchor, m_nCaret); }
  CDuiString GetSelText() const;
  LONG GetCaret() const { return m_nCaret; }

  // The clipboard (the display's CLIPBOARD selection), as the keyboard
  // reaches it: Ctrl+C or Ctrl+Insert copies the selection, Ctrl+X or
  // Shift+Delete cuts it, Ctrl+V or Shift+Insert pastes over it (its first
  // line: the box holds one), Ctrl+A selects everything. A password box
  // gives nothing away; a read-only one only copies. A paste or cut tells
  // the form "textchanged" as typing does.
  void Copy();
  void Cut();
  void Paste();

 protected:
  void ReplaceSelection(const CDuiString& text, bool bNotify);
  void MoveCaret(LONG pos, bool bExtend);
  // The height of a line of the box's text: its caret's.
  int CaretHeight() const;

  unsigned m_uMaxChar = 255;
  bool m_bReadOnly = false;
  bool m_bPasswordMode = false;
  bool m_bNumberOnly = false;
  wchar_t m_cPasswordChar = L'*';
  CDuiString m_sPromptText;
  uint32_t m_dwPromptTextColor = 0;
  uint32_t m_dwSelectBkColor = 0xFF3399FF;
  uint32_t m_dwSelectTextColor = 0xFFFFFFFF;
  uint32_t m_dwCaretColor = 0xFF000000;
  LONG m_nCaret = 0;
  LONG m_nSelAnchor = 0;
};

}  // namespace DuiLib
