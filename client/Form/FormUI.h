#pragma once
// CFormUI: the base of every window and dialog of the interface program. It
// joins a kernel window, a paint manager that draws the controls of the
// form's skin, and a modal loop of its own with a result code.
//
// Ownership and life
//  - Every form is made with `new`. The constructor puts it into the
//    process-wide open-form list (creation order), the destructor takes it
//    out. After its window is gone the form deletes itself (OnFinalMessage).
//  - A modal form whose loop ended is still alive, and still in the list,
//    until the WM_USER(2) that ShowModal posts to it is handled: it then
//    destroys its window and so frees itself.
//  - A modal form whose window goes while its loop runs (its owner was
//    destroyed, which takes owned windows with it) ends the loop with its
//    current result and is freed once the thread handles its next message,
//    never under the running ShowModal.
//  - A form leaves ShowModal hidden and no longer the active window, so a
//    form opened next is not owned by a window that is about to go.
//
// Threads
//  - Everything here runs on the window thread; the open-form list has no
//    lock. Other threads reach a form only through PostCallToForm or posted
//    messages.
//
// Quitting
//  - A WM_QUIT taken by the modal loop ends that loop and is posted again
//    with its exit code, so every loop outside it ends too.
#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "kernel/MessagePayload.h"
#include "ui/UIlib.h"

// Registered window messages of the window base.
UINT GetShowModalFormMessage();  // "Vrdrive.WM_UM_SHOW_MODALFORM"
UINT GetInvokeMessage();         // "Vrdrive.WM_UM_INVOKE"

// The drop shadow behind a form: a layered, disabled tool window 4 pixels
// larger on every side, painted from the skin image "image\shadow.png"
// (faded while the form is inactive). It takes no pointer input
// (WS_EX_TRANSPARENT).
class CShadowWnd : public DuiLib::CWindowWnd {
 public:
  CShadowWnd() = default;
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"UIShadow"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  void SetActive(bool active) { m_bActive = active; }
  bool IsActive() const { return m_bActive; }
  void SetDirty() { m_bDirty = true; }
  bool IsDirty() const { return m_bDirty; }
  // Paints at once when dirty (the timer does this every 10 ms).
  void PaintNow();
  // The pixels of the last paint (null before the first).
  const DuiLib::CSurfaceUI* GetLastSurface() const { return m_last.get(); }

  static constexpr UINT kPaintTimer = 9000;

 private:
  DuiLib::CPaintManagerUI m_pm;
  bool m_bDirty = true;
  bool m_bActive = true;
  std::unique_ptr<DuiLib::CSurfaceUI> m_last;
};

class CFormUI : public DuiLib::CWindowWnd, public DuiLib::INotifyUI {
 public:
  // Modal flags.
  static constexpr unsigned kModal = 0x08;
  static constexpr unsigned kModalLoop = 0x10;
  // Style of DoModal's window: WS_POPUP | WS_VISIBLE | WS_SYSMENU | 0x800 | 0x80.
  static constexpr DWORD kModalStyle = 0x90080880;
  // WM_USER with this wParam: the form destroys its window.
  static constexpr WPARAM kDestroySelf = 2;

  explicit CFormUI(bool closeOnEscape = true);
  ~CFormUI() override;

  // Creates the window (when there is none) and runs ShowModal; -1 when the
  // window cannot be made (the form then stays the caller's to delete).
  int DoModal(HWND parent, DuiLib::LPCTSTR title);
  int ShowModal();
  // For a form made with `new` whose modal loop has returned `result` and
  // whose results were read: frees it now, with its window (or at once when
  // it never had one). Its own posted close needs a loop that may not run
  // again, as when the program ends right after it.
  static void FreeAfterModal(CFormUI* form, int result);
  void EndModal(int result);
  // Modal: EndModal(2); modeless: WM_CLOSE is posted.
  void Close();
  void BringToFront();
  // Centred over `over` when it is a window, else as CenterWindow places it;
  // within the work area either way.
  void CenterOver(HWND over);

  unsigned GetModalFlags() const { return m_modalFlags.load(); }
  bool IsModal() const { return (m_modalFlags.load() & kModal) != 0; }
  int GetModalResult() const { return m_modalResult; }
  void SetForceForeground(bool b) { m_forceForeground = b; }
  bool HasShadow() const { return m_hasShadow; }
  void SetHasShadow(bool b) { m_hasShadow = b; }
  CShadowWnd* GetShadow() const { return m_shadow; }
  DuiLib::CPaintManagerUI& GetPaintManager() { return m_pm; }
  template <class T = DuiLib::CControlUI>
  T* FindControl(const DuiLib::CDuiString& name) {
    return static_cast<T*>(m_pm.FindControl(name));
  }

  static std::list<CFormUI*>& GetFormList();
  static CFormUI* FindFormByName(const DuiLib::CDuiString& name, const std::list<CFormUI*>& list = GetFormList());
  static CFormUI* FindModalForm(const std::list<CFormUI*>& list = GetFormList());
  // Ends the modal loop of every modal form (dialogs and boxes) with
  // `result`, the innermost first as their loops unwind: what was open for
  // a session that ends goes with it.
  static void EndAllModal(int result);

  // Overridable operations.
  virtual bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  void OnFinalMessage(HWND hWnd) override;
  virtual DuiLib::CDuiString GetFormText() const { return m_formText; }
  virtual void SetFormText(const DuiLib::CDuiString& text) { m_formText = text; }
  virtual bool IsCaptionDragEnabled() const { return m_captionDrag; }
  virtual void EnableCaptionDrag(bool b) { m_captionDrag = b; }
  virtual DuiLib::CDuiString GetFormName() const = 0;
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"FormUI"; }
  virtual DuiLib::CDuiString GetSkinFile() const { return L"formui.xml"; }
  // Asked by the skin's builder for controls of the form's own kinds: the
  // form itself when it is a builder callback, none otherwise.
  virtual DuiLib::IDialogBuilderCallback* GetDialogBuilderCallback() {
    return dynamic_cast<DuiLib::IDialogBuilderCallback*>(this);
  }
  virtual void InitWindow() {}
  virtual LRESULT OnCreate(LPARAM lParam, bool& bHandled);
  virtual LRESULT OnDestroy(bool& bHandled);
  virtual LRESULT OnClose(bool& bHandled);
  virtual LRESULT OnLButtonDown(POINT pt, bool& bHandled);
  virtual LRESULT OnLButtonUp(POINT pt, bool& bHandled);
  virtual LRESULT OnMouseMove(POINT pt, bool& bHandled);
  virtual LRESULT OnSize(WPARAM type, int cx, int cy, bool& bHandled);
  virtual LRESULT OnMove(int x, int y, bool& bHandled);
  virtual LRESULT OnNcCalcSize(bool& bHandled);
  virtual LRESULT OnNcActivate(bool active, bool& bHandled);
  virtual LRESULT OnNcHitTest(int x, int y, bool& bHandled);
  virtual LRESULT OnGetMinMaxInfo(LPARAM lParam, bool& bHandled);
  virtual void OnBeginModal() {}
  virtual void OnEndModal() {}
  // Offers a message of the modal loop to the form; true consumes it.
  virtual bool PreTranslateMessage(const MSG& msg);
  void Notify(DuiLib::TNotifyUI&) override {}

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) final;

 protected:
  // Places the shadow around the form; behind it when `zorder`.
  void PlaceShadow(bool zorder);
  // Shows or hides the shadow. It is on the screen only while a compositing
  // manager runs (its translucent pixels would otherwise draw a black frame
  // around the form) that paints it beneath its form (display::
  // ShadowsLieBeneath); an activation looks again, so a compositor started
  // or ended meanwhile takes effect.
  void ShowShadow(bool show);
  // True when a press at the client point should drag the window.
  bool IsCaptionPoint(POINT pt);

  DuiLib::CPaintManagerUI m_pm;
  bool m_closeOnEscape;
  bool m_hasShadow = true;
  CShadowWnd* m_shadow = nullptr;
  bool m_shadowWanted = false;  // shown by ShowShadow, whatever the compositor
  std::atomic<unsigned> m_modalFlags{0};
  std::atomic<int> m_modalResult{2};
  bool m_captionDrag = true;
  DuiLib::CDuiString m_formText;
  bool m_forceForeground = false;
  bool m_windowMade = false;   // OnCreate succeeded: the form frees itself with its window
  bool m_inShowModal = false;  // ShowModal runs: a final message defers the delete
  bool m_finalDuringModal = false;
};

// Runs `call` once on the form's window thread. False (and the call is
// dropped) when the form has no window or the post fails; a call still
// queued when the window goes is freed unrun.
bool PostCallToForm(CFormUI* form, std::function<void()> call);
bool PostCallToForm(HWND formWindow, std::function<void()> call);
// The answer of work started by the form: run only while the form that
// started it lives (a form closed meanwhile, or a later one, never runs it).
bool PostCallToForm(const WindowAnswer& form, std::function<void()> call);

// A form that fades in when shown and out when hidden (300 ms unless set), optionally
// tied to an option button that is unselected when the panel closes.
class CAnimatePanelUI : public CFormUI {
 public:
  CAnimatePanelUI();
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"AnimatePanel"; }
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  LRESULT OnClose(bool& bHandled) override;
  virtual void OnShowWindow(WPARAM, LPARAM) {}

  void SetAnimate(bool b) { m_animate = b; }
  // How long showing and hiding take.
  void SetAnimateDuration(int millis) { m_durationMs = millis; }
  int GetAnimateDuration() const { return m_durationMs; }
  void SetOptionButton(DuiLib::COptionUI* p) { m_option = p; }
  static constexpr int kDurationMs = 300;

 protected:
  bool m_animate = true;
  int m_durationMs = kDurationMs;
  DuiLib::COptionUI* m_option = nullptr;
};

// A form painted into a per-pixel-alpha layered window. The opaque rectangle
// (left, top, right inset, bottom inset; left -1: none) is forced opaque.
class CLayeredFormUI : public CFormUI {
 public:
  CLayeredFormUI();
  LRESULT OnCreate(LPARAM lParam, bool& bHandled) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  virtual void UpdateLayered();
  // Makes the opaque rectangle's pixels opaque in a top-down ARGB surface.
  virtual void FillOpaqueRect(DuiLib::CSurfaceUI& surface);
  void SetOpaqueRect(int left, int top, int rightInset, int bottomInset) {
    m_opaque = {left, top, rightInset, bottomInset};
  }
  const DuiLib::CSurfaceUI* GetLastSurface() const { return m_last.get(); }

 protected:
  RECT m_opaque{-1, 0, 0, 0};
  std::unique_ptr<DuiLib::CSurfaceUI> m_last;
};
