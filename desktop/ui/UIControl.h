#pragma once
// CControlUI: the base of every control: geometry, attributes, events.
#include "ui/UIDefs.h"

typedef struct _cairo cairo_t;

namespace DuiLib {

// Defines GetClass() and GetInterface() of a control class whose objects
// answer to one interface name of their own and leave every other name to
// `base`.
#define DUI_DEFINE_CONTROL_CLASS(cls, base, className, interfaceName) \
  LPCTSTR cls::GetClass() const { return className; }                 \
  void* cls::GetInterface(const CDuiString& name) {                   \
    if (name == interfaceName) return static_cast<cls*>(this);        \
    return base::GetInterface(name);                                  \
  }

class CControlUI;
using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, void*);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();

  virtual const CDuiString& GetName() const { return m_sName; }
  virtual void SetName(const CDuiString& name) { m_sName = name; }
  virtual LPCTSTR GetClass() const;
  virtual void* GetInterface(const CDuiString& name);
  virtual unsigned GetControlFlags() const { return 0; }

  virtual bool Activate();
  virtual CPaintManagerUI* GetManager() const { return m_pManager; }
  virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);
  virtual CControlUI* GetParent() const { return m_pParent; }

  // Text
  virtual CDuiString GetText() const { return m_sText; }
  virtual void SetText(const CDuiString& text);

  // Look
  uint32_t GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(uint32_t c) {
    m_dwBackColor = c;
    Invalidate();
  }
  uint32_t GetBkColor2() const { return m_dwBackColor2; }
  void SetBkColor2(uint32_t c) {
    m_dwBackColor2 = c;
    Invalidate();
  }
  uint32_t GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(uint32_t c) {
    m_dwBorderColor = c;
    Invalidate();
  }
  uint32_t GetFocusBorderColor() const { return m_dwFocusBorderColor; }
  void SetFocusBorderColor(uint32_t c) {
    m_dwFocusBorderColor = c;
    Invalidate();
  }
  CDuiString GetBkImage() const { return m_sBkImage; }
  void SetBkImage(const CDuiString& image) {
    m_sBkImage = image;
    Invalidate();
  }
  int GetBorderSize() const { return m_rcBorderSize.left; }
  void SetBorderSize(int n) {
    m_rcBorderSize = MakeRect(n, n, n, n);
    Invalidate();
  }
  RECT GetBorderRect() const { return m_rcBorderSize; }
  void SetBorderSize(RECT rc) {
    m_rcBorderSize = rc;
    Invalidate();
  }
  SIZE GetBorderRound() const { return m_cxyBorderRound; }
  void SetBorderRound(SIZE sz) {
    m_cxyBorderRound = sz;
    Invalidate();
  }

  // Position
  virtual const RECT& GetPos() const { return m_rcItem; }
  virtual void SetPos(RECT rc, bool bNeedInvalidate = true);
  virtual int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  virtual int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
  virtual int GetX() const { return m_rcItem.left; }
  virtual int GetY() const { return m_rcItem.top; }
  virtual RECT GetPadding() const { return m_rcPadding; }
  virtual void SetPadding(RECT rc) {
    m_rcPadding = rc;
    NeedParentUpdate();
  }
  virtual SIZE GetFixedXY() const { return m_cXY; }
  virtual void SetFixedXY(SIZE sz) {
    m_cXY = sz;
    NeedParentUpdate();
  }
  virtual int GetFixedWidth() const { return m_cxyFixed.cx; }
  virtual void SetFixedWidth(int cx);
  virtual int GetFixedHeight() const { return m_cxyFixed.cy; }
  virtual void SetFixedHeight(int cy);
  virtual int GetMinWidth() const { return m_cxyMin.cx; }
  virtual void SetMinWidth(int cx);
  virtual int GetMaxWidth() const { return m_cxyMax.cx; }
  virtual void SetMaxWidth(int cx);
  virtual int GetMinHeight() const { return m_cxyMin.cy; }
  virtual void SetMinHeight(int cy);
  virtual int GetMaxHeight() const { return m_cxyMax.cy; }
  virtual void SetMaxHeight(int cy);
  // Floats: placed at their "pos" relative to the parent, outside the flow.
  virtual bool IsFloat() const { return m_bFloat; }
  virtual void SetFloat(bool b = true) {
    m_bFloat = b;
    NeedParentUpdate();
  }
  // Size the parent's layout asks for; cxyAvailable is the room offered.
  virtual SIZE EstimateSize(SIZE szAvailable);

  // Tooltip, tag, user data
  virtual CDuiString GetToolTip() const { return m_sToolTip; }
  virtual void SetToolTip(const CDuiString& text) { m_sToolTip = text; }
  virtual uintptr_t GetTag() const { return m_pTag; }
  virtual void SetTag(uintptr_t tag) { m_pTag = tag; }
  virtual CDuiString GetUserData() const { return m_sUserData; }
  virtual void SetUserData(const CDuiString& text) { m_sUserData = text; }

  // State
  virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
  virtual void SetVisible(bool bVisible = true);
  virtual void SetInternVisible(bool bVisible = true);  // hidden by an ancestor
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool bEnable = true);
  virtual bool IsMouseEnabled() const { return m_bMouseEnabled; }
  virtual void SetMouseEnabled(bool b = true) { m_bMouseEnabled = b; }
  virtual bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
  virtual void SetKeyboardEnabled(bool b = true) { m_bKeyboardEnabled = b; }
  // Tab visits the stops of a lower order first, each order in tree order
  // (attribute "taborder", 0 by default).
  int GetTabOrder() const { return m_iTabOrder; }
  void SetTabOrder(int order) { m_iTabOrder = order; }
  virtual bool IsFocused() const { return m_bFocused; }
  virtual void SetFocus();
  virtual bool IsContextMenuUsed() const { return m_bMenuUsed; }
  virtual void SetContextMenuUsed(bool b) { m_bMenuUsed = b; }

  virtual CControlUI* FindControl(FINDCONTROLPROC Proc, void* pData, unsigned uFlags);

  void Invalidate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  void NeedUpdate();
  void NeedParentUpdate();

  virtual void Init();
  virtual void DoInit() {}
  virtual void Event(TEventUI& event);  // delegates first, then DoEvent
  virtual void DoEvent(TEventUI& event);

  // Attributes from skins; unknown names are ignored.
  virtual void SetAttribute(const CDuiString& name, const CDuiString& value);
  CControlUI* ApplyAttributeList(const CDuiString& list);
  // Applies a named style of the window (CPaintManagerUI::AddStyle).
  bool ApplyStyle(const CDuiString& styleName);

  // Painting, in this order: background colour (or gradient), background
  // image, state images, text, border. A control with round border corners
  // is clipped to them. rcPaint is the part of the window being drawn.
  virtual void DoPaint(cairo_t* cr, const RECT& rcPaint);
  virtual void PaintBkColor(cairo_t* cr);
  virtual void PaintBkImage(cairo_t* cr);
  virtual void PaintStatusImage(cairo_t*) {}
  virtual void PaintText(cairo_t*) {}
  virtual void PaintBorder(cairo_t* cr);
  // Draws an image string in this control's rectangle (see
  // CRenderEngine::DrawImageString); false when the image is missing.
  bool DrawImage(cairo_t* cr, const CDuiString& image, const CDuiString& modify = L"");

  // Virtual window name (notifications of a subtree carry it).
  CDuiString GetVirtualWnd() const;
  void SetVirtualWnd(const CDuiString& name) { m_sVirtualWnd = name; }

  CEventSource OnInit;
  CEventSource OnDestroy;
  CEventSource OnSize;
  CEventSource OnEvent;
  CEventSource OnNotify;

 protected:
  // Sets one fixed, least or greatest length; negative values are ignored.
  void SetLength(LONG& field, int value);

  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName;
  CDuiString m_sVirtualWnd;
  bool m_bUpdateNeeded = true;
  bool m_bMenuUsed = false;
  RECT m_rcItem{};
  RECT m_rcPaint{};  // the area of the paint in progress
  RECT m_rcPadding{};
  SIZE m_cXY{};
  SIZE m_cxyFixed{};
  SIZE m_cxyMin{};
  SIZE m_cxyMax{9999, 9999};
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bKeyboardEnabled = true;
  int m_iTabOrder = 0;
  bool m_bFocused = false;
  bool m_bFloat = false;
  bool m_bInited = false;  // Init runs once, however often the tree is re-attached

  CDuiString m_sText;
  CDuiString m_sToolTip;
  CDuiString m_sUserData;
  uintptr_t m_pTag = 0;

  uint32_t m_dwBackColor = 0;
  uint32_t m_dwBackColor2 = 0;
  uint32_t m_dwBackColor3 = 0;
  uint32_t m_dwBorderColor = 0;
  uint32_t m_dwFocusBorderColor = 0;
  CDuiString m_sBkImage;
  RECT m_rcBorderSize{};
  SIZE m_cxyBorderRound{};
};

}  // namespace DuiLib
