#pragma once
// CPaintManagerUI: owns a window's control tree and turns the window's
// messages into control events (hit-testing, hover, capture, focus, timers)
// and notifications for the window's notifiers.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "ui/UIControl.h"
#include "ui/UIRender.h"

namespace DuiLib {

class CResourceUI;
class COptionUI;

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Binds the manager to a window and the skin resource its files come from
  // (null: the process-wide default resource).
  void Init(HWND hWnd, CResourceUI* pResource = nullptr, const CDuiString& name = L"");
  HWND GetPaintWindow() const { return m_hWndPaint; }
  CDuiString GetName() const { return m_sName; }
  CResourceUI* GetResource() const;
  void SetResource(CResourceUI* p) { m_pResource = p; }

  // Tree
  bool AttachDialog(CControlUI* pControl);
  bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
  void ReapObjects(CControlUI* pControl);  // forget a control that goes away
  CControlUI* GetRoot() const { return m_pRoot; }
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindControl(const CDuiString& name) const;
  CControlUI* FindSubControlByPoint(CControlUI* pParent, POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* pParent, const CDuiString& name) const;
  CControlUI* FindSubControlByClass(CControlUI* pParent, const CDuiString& className, int iIndex = 0);
  void NameControl(CControlUI* pControl);  // (re)registers a control's name
  // Frees a removed control after the current message.
  void AddDelayedCleanup(CControlUI* pControl);
  void DoDelayedCleanup();

  // Client size and layout
  SIZE GetClientSize() const;
  void SetClientSize(SIZE sz);  // for windows the kernel does not size
  void NeedUpdate() { m_bUpdateNeeded = true; }
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  // Lays the tree out when something asked for it.
  void UpdateLayout();
  // Lays out and paints the tree into cr, whose user space is the client
  // area in the program's pixels (stretched over the screen's at the
  // desktop's scale: CSurfaceUI); with round window corners the paint stays
  // inside them.
  void Paint(cairo_t* cr, const RECT& rcPaint);
  void Invalidate(const RECT& rc);
  SIZE GetInitSize() const { return m_szInitWindowSize; }
  void SetInitSize(int cx, int cy) { m_szInitWindowSize = {cx, cy}; }
  RECT GetSizeBox() const { return m_rcSizeBox; }
  void SetSizeBox(const RECT& rc) { m_rcSizeBox = rc; }
  RECT GetCaptionRect() const { return m_rcCaption; }
  void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetRoundCorner(int cx, int cy);
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = {cx, cy}; }
  SIZE GetMaxInfo() const { return m_szMaxWindow; }
  void SetMaxInfo(int cx, int cy) { m_szMaxWindow = {cx, cy}; }

  // Fonts: id -> font; font -1 is the default font.
  void SetDefaultFont(const CDuiString& face, int size, bool bold, bool underline, bool italic);
  void AddFont(int id, const CDuiString& face, int size, bool bold, bool underline, bool italic);
  TFontInfo* GetFontInfo(int id);
  int GetFontCount() const { return static_cast<int>(m_fonts.size()); }

  // Default colours
  uint32_t GetDefaultFontColor() const { return m_dwDefaultFontColor; }
  void SetDefaultFontColor(uint32_t c) { m_dwDefaultFontColor = c; }
  uint32_t GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  void SetDefaultDisabledColor(uint32_t c) { m_dwDefaultDisabledColor = c; }
  uint32_t GetDefaultLinkFontColor() const { return m_dwDefaultLinkFontColor; }
  void SetDefaultLinkFontColor(uint32_t c) { m_dwDefaultLinkFontColor = c; }
  uint32_t GetDefaultLinkHoverFontColor() const { return m_dwDefaultLinkHoverFontColor; }
  void SetDefaultLinkHoverFontColor(uint32_t c) { m_dwDefaultLinkHoverFontColor = c; }
  uint32_t GetDefaultSelectedBkColor() const { return m_dwDefaultSelectedBkColor; }
  void SetDefaultSelectedBkColor(uint32_t c) { m_dwDefaultSelectedBkColor = c; }

  // Image cache: decoded once per name, from the skin resource.
  const TImageInfo* GetImage(const CDuiString& bitmap);
  const TImageInfo* GetImageEx(const CDuiString& bitmap, const CDuiString& type = L"", uint32_t mask = 0);
  const TImageInfo* AddImage(const CDuiString& bitmap, const std::string& bytes, uint32_t mask = 0);
  // The picture to draw at `scale`: above 1, the skin's picture for
  // high-density screens where it has one (the name with "@2x" before its
  // extension, of exactly twice the pixels; nDensity 2), else the picture
  // itself (GetImageEx), which is then drawn larger, smoothed.
  const TImageInfo* GetImageForScale(const CDuiString& bitmap, const CDuiString& type, uint32_t mask, double scale);
  bool RemoveImage(const CDuiString& bitmap);
  void RemoveAllImages();

  // Default attributes per control class, and named styles.
  void AddDefaultAttributeList(const CDuiString& controlName, const CDuiString& attrs);
  CDuiString GetDefaultAttributeList(const CDuiString& controlName) const;
  void AddStyle(const CDuiString& name, const CDuiString& attrs);
  CDuiString GetStyle(const CDuiString& name) const;
  // Window-level attributes from the skin ("caption", "sizebox", "roundcorner", …).
  void SetWindowAttribute(const CDuiString& name, const CDuiString& value);

  // Option groups
  bool AddOptionGroup(const CDuiString& group, CControlUI* pControl);
  std::vector<CControlUI*>* GetOptionGroup(const CDuiString& group);
  void RemoveOptionGroup(const CDuiString& group, CControlUI* pControl);

  // Focus, capture, hover
  CControlUI* GetFocus() const { return m_pFocus; }
  void SetFocus(CControlUI* pControl);
  void SetFocusNeeded(CControlUI* pControl);
  // Moves the focus along the form's focus stops (see the control's tab
  // order); with no focused stop, to the first (or last) one.
  bool SetNextTabControl(bool bForward = true);
  // Takes the focus away when it lies on `pControl` or inside it.
  void DropFocusWithin(const CControlUI* pControl);
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return m_bMouseCapture; }
  CControlUI* GetHover() const { return m_pEventHover; }

  // Control timers: UIEVENT_TIMER to the control, wParam the id.
  bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
  bool KillTimer(CControlUI* pControl, UINT nTimerID);
  void KillTimer(CControlUI* pControl);
  void RemoveAllTimers();

  // Notifications
  bool AddNotifier(INotifyUI* pNotifier);
  bool RemoveNotifier(INotifyUI* pNotifier);
  void SendNotify(TNotifyUI& msg, bool bAsync = false);
  void SendNotify(CControlUI* pControl, const CDuiString& type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool bAsync = false);
  // Delivers queued asynchronous notifications.
  void FlushNotifications();

  // Message filters: PreMessageHandler offers messages to them first.
  bool AddPreMessageFilter(IMessageFilterUI* pFilter);
  bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
  bool AddMessageFilter(IMessageFilterUI* pFilter);
  bool RemoveMessageFilter(IMessageFilterUI* pFilter);
  bool AddTranslateAccelerator(ITranslateAccelerator* p);
  bool RemoveTranslateAccelerator(ITranslateAccelerator* p);

  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

  // The thread's message loop: runs until WM_QUIT, offering every message to
  // the managers of this thread (PreMessageHandler) before dispatching.
  static void MessageLoop();
  static bool TranslateMessage(const MSG* pMsg);
  static CPaintManagerUI* FromWindow(HWND hWnd);

  // Key state the input layer last reported (MK_SHIFT, MK_CONTROL, UI_MK_ALT).
  static unsigned GetKeyState();
  static void SetKeyState(unsigned state);

 private:
  // An event of `type` made and handed to `to`.
  void SendEvent(CControlUI* to, int type, POINT pt, WPARAM wParam, LPARAM lParam);
  void MakeEvent(TEventUI& ev, int type, CControlUI* sender, POINT pt, WPARAM wParam, LPARAM lParam);
  bool HandleMouse(UINT uMsg, WPARAM wParam, LPARAM lParam);
  bool HandleKey(UINT uMsg, WPARAM wParam, LPARAM lParam);
  void SetHover(CControlUI* pNew, POINT pt, WPARAM wParam, LPARAM lParam);

  struct TimerInfo {
    CControlUI* pSender;
    UINT nLocalID;
    UINT_PTR uWinTimer;
    bool bKilled;
  };

  HWND m_hWndPaint = nullptr;
  CDuiString m_sName;
  CResourceUI* m_pResource = nullptr;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  CControlUI* m_pEventKey = nullptr;
  bool m_bMouseCapture = false;
  bool m_bUpdateNeeded = true;
  bool m_bFocusNeeded = false;
  bool m_bFirstLayout = true;
  SIZE m_szClient{};
  bool m_bClientSizeSet = false;
  POINT m_ptLastMouse{};
  SIZE m_szInitWindowSize{};
  SIZE m_szMinWindow{};
  SIZE m_szMaxWindow{};
  SIZE m_szRoundCorner{};
  RECT m_rcSizeBox{};
  RECT m_rcCaption{};
  uint32_t m_dwDefaultFontColor = 0xFF000000;
  uint32_t m_dwDefaultDisabledColor = 0xFFA7A6AA;
  uint32_t m_dwDefaultLinkFontColor = 0xFF0000FF;
  uint32_t m_dwDefaultLinkHoverFontColor = 0xFFD3215F;
  uint32_t m_dwDefaultSelectedBkColor = 0xFFBAE4FF;

  std::unique_ptr<TFontInfo> m_defaultFont;
  std::map<int, std::unique_ptr<TFontInfo>> m_fonts;
  std::map<CDuiString, std::unique_ptr<TImageInfo>> m_images;
  std::set<CDuiString> m_missingImages;
  std::map<CDuiString, CDuiString> m_defaultAttrs;
  std::map<CDuiString, CDuiString> m_styles;
  std::unordered_map<CDuiString, CControlUI*> m_names;  // first control of each name
  std::map<CDuiString, std::vector<CControlUI*>> m_optionGroups;
  std::vector<TimerInfo> m_timers;
  UINT_PTR m_uNextTimerID = 0x1000;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_preFilters;
  std::vector<IMessageFilterUI*> m_filters;
  std::vector<ITranslateAccelerator*> m_accelerators;
  std::vector<CControlUI*> m_delayedCleanup;
  std::deque<TNotifyUI> m_asyncNotify;
  bool m_bInCleanup = false;
};

}  // namespace DuiLib
