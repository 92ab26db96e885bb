#pragma once
// Containers, scroll bars and the layouts (vertical, horizontal, tile, tab).
#include <vector>

#include "ui/UIControl.h"

namespace DuiLib {

class CScrollBarUI;

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int iIndex) const = 0;
  virtual int GetItemIndex(CControlUI* pControl) const = 0;
  virtual bool SetItemIndex(CControlUI* pControl, int iIndex) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* pControl) = 0;
  virtual bool AddAt(CControlUI* pControl, int iIndex) = 0;
  virtual bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) = 0;
  virtual bool RemoveAt(int iIndex, bool bDoNotDestroy = false) = 0;
  virtual void RemoveAll() = 0;
};

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI();
  ~CContainerUI() override;

  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;

  CControlUI* GetItemAt(int iIndex) const override;
  int GetItemIndex(CControlUI* pControl) const override;
  bool SetItemIndex(CControlUI* pControl, int iIndex) override;
  int GetCount() const override { return static_cast<int>(m_items.size()); }
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  // Removing destroys the control unless bDoNotDestroy; with delayed destroy
  // (the default) it is freed after the current message.
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  bool RemoveAt(int iIndex, bool bDoNotDestroy = false) override;
  void RemoveAll() override;

  void DoEvent(TEventUI& event) override;
  void SetVisible(bool bVisible = true) override;
  void SetInternVisible(bool bVisible = true) override;
  void SetEnabled(bool bEnable = true) override;
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void DoPaint(cairo_t* cr, const RECT& rcPaint) override;

  virtual RECT GetInset() const { return m_rcInset; }
  virtual void SetInset(RECT rc) {
    m_rcInset = rc;
    NeedUpdate();
  }
  virtual int GetChildPadding() const { return m_iChildPadding; }
  virtual void SetChildPadding(int n) {
    m_iChildPadding = n;
    NeedUpdate();
  }
  virtual unsigned GetChildAlign() const { return m_uChildAlign; }
  virtual void SetChildAlign(unsigned a) {
    m_uChildAlign = a;
    NeedUpdate();
  }
  virtual unsigned GetChildVAlign() const { return m_uChildVAlign; }
  virtual void SetChildVAlign(unsigned a) {
    m_uChildVAlign = a;
    NeedUpdate();
  }
  virtual bool IsAutoDestroy() const { return m_bAutoDestroy; }
  virtual void SetAutoDestroy(bool b) { m_bAutoDestroy = b; }
  virtual bool IsDelayedDestroy() const { return m_bDelayedDestroy; }
  virtual void SetDelayedDestroy(bool b) { m_bDelayedDestroy = b; }
  virtual bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
  virtual void SetMouseChildEnabled(bool b = true) { m_bMouseChildEnabled = b; }

  // Finds a descendant by name (this container's subtree only).
  CControlUI* FindSubControl(const CDuiString& name);

  // Scrolling
  virtual SIZE GetScrollPos() const;
  virtual SIZE GetScrollRange() const;
  virtual void SetScrollPos(SIZE szPos);
  virtual void LineUp();
  virtual void LineDown();
  virtual void PageUp();
  virtual void PageDown();
  virtual void HomeUp();
  virtual void EndDown();
  virtual void LineLeft();
  virtual void LineRight();
  // One turn of the mouse wheel (WHEEL_DELTA a notch, away from the user
  // when positive) scrolls kWheelLines lines of the content: at most the
  // view's height, at least the scroll bar's line size each.
  static constexpr int kWheelLines = 3;
  void ScrollByWheel(int delta);
  // How tall one line of the content is: its first shown row, padding
  // included (0: none).
  virtual int GetWheelLineHeight();
  virtual void EnableScrollBar(bool bEnableVertical = true, bool bEnableHorizontal = false);
  virtual CScrollBarUI* GetVerticalScrollBar() const { return m_pVerticalScrollBar; }
  virtual CScrollBarUI* GetHorizontalScrollBar() const { return m_pHorizontalScrollBar; }
  // Sets the scroll bars after a layout that needed cxRequired x cyRequired.
  virtual void ProcessScrollBar(RECT rc, int cxRequired, int cyRequired);

 protected:
  // Positions floats relative to this container's rectangle.
  void SetFloatPos(int iIndex);
  // The i-th child when it takes part in the flow; null for a hidden child
  // and for a floating one, which is placed here instead.
  CControlUI* FlowChild(size_t i);
  // The client rectangle: the item less inset and scroll bars (the
  // vertical bar's room too while it is hidden, with the gutter kept).
  RECT ClientRect(RECT rc) const;
  // Lays the children out in one line: a column (kVertical) or a row.
  template <bool kVertical>
  void SetLinePos(RECT rc, bool bNeedInvalidate);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset{};
  int m_iChildPadding = 0;
  unsigned m_uChildAlign = DT_LEFT;
  unsigned m_uChildVAlign = 0;  // DT_TOP
  bool m_bAutoDestroy = true;
  bool m_bDelayedDestroy = true;
  bool m_bMouseChildEnabled = true;
  bool m_bScrollProcess = false;
  // "vscrollgutter": the children are laid out as wide with the vertical
  // bar hidden as with it shown, so what sits at their right edge stays put
  // when the bar comes or goes.
  bool m_bKeepScrollGutter = false;
  CScrollBarUI* m_pVerticalScrollBar = nullptr;
  CScrollBarUI* m_pHorizontalScrollBar = nullptr;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CTileLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  SIZE GetItemSize() const { return m_szItem; }
  void SetItemSize(SIZE sz) {
    m_szItem = sz;
    NeedUpdate();
  }
  int GetColumns() const { return m_nColumns; }
  void SetColumns(int n) {
    m_nColumns = n;
    NeedUpdate();
  }
  int GetColumnsUsed() const { return m_nColumnsUsed; }  // after layout

 protected:
  SIZE m_szItem{};
  int m_nColumns = 0;  // 0: as many as fit
  int m_nColumnsUsed = 1;
};

class CTabLayoutUI : public CContainerUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  bool Add(CControlUI* pControl) override;
  bool AddAt(CControlUI* pControl, int iIndex) override;
  bool Remove(CControlUI* pControl, bool bDoNotDestroy = false) override;
  void RemoveAll() override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;

  int GetCurSel() const { return m_iCurSel; }
  virtual bool SelectItem(int iIndex);
  virtual bool SelectItem(CControlUI* pControl);

 protected:
  int m_iCurSel = -1;
};

class CScrollBarUI : public CControlUI {
 public:
  LPCTSTR GetClass() const override;
  void* GetInterface(const CDuiString& name) override;
  void SetAttribute(const CDuiString& name, const CDuiString& value) override;
  void DoEvent(TEventUI& event) override;
  // Track in the background colour (light grey by default), then the thumb.
  void PaintBkColor(cairo_t* cr) override;
  void PaintStatusImage(cairo_t* cr) override;

  CContainerUI* GetOwner() const { return m_pOwner; }
  void SetOwner(CContainerUI* p) { m_pOwner = p; }
  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool b) { m_bHorizontal = b; }
  int GetScrollRange() const { return m_nRange; }
  void SetScrollRange(int n);
  int GetScrollPos() const { return m_nScrollPos; }
  void SetScrollPos(int n);
  int GetLineSize() const { return m_nLineSize; }
  void SetLineSize(int n) { m_nLineSize = n; }
  int GetThickness() const { return m_nThickness; }
  // Thumb rectangle of the last SetPos (for hit-testing and painting).
  RECT GetThumbRect() const;

 private:
  CContainerUI* m_pOwner = nullptr;
  bool m_bHorizontal = false;
  int m_nRange = 100;
  int m_nScrollPos = 0;
  int m_nLineSize = 8;
  int m_nThickness = 16;
  bool m_bDragging = false;
  POINT m_ptLast{};
  uint32_t m_dwThumbColor = 0xFFC2C2C2;
  CDuiString m_sThumbImage;
};

}  // namespace DuiLib
