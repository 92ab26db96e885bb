/*
 * Runs skinned windows from creation to deletion: the kernel hands each message to HandleMessage,
 * which offers it to the form's On... handlers, then to the paint manager, then to the window
 * class's default. OnCreate builds the controls from the skin and the shadow beside them, and must
 * succeed before the form may free itself. ShowModal nests a message loop that EndModal stops
 * through a flag and a result, and the closing steps after it run in a fixed order. The animated
 * panel and the layered form change how the window reaches the screen and leave the rest to the
 * base.
 */
#include "FormUI.h"

#include <cairo.h>

#include <chrono>
#include <thread>
#include <vector>

#include "LogTools.h"
#include "kernel/Display.h"
#include "kernel/MessagePayload.h"
#include "kernel/Monitor.h"
#include "kernel/Scale.h"

using namespace DuiLib;

// The number is assigned at run time, the same for everyone who registers this string, and kept
// after the first call. Not being a constant, it cannot be a case label, so handlers compare
// against it with an if.
UINT GetShowModalFormMessage() {
  static const UINT msg = ::RegisterWindowMessage(L"Vrdrive.WM_UM_SHOW_MODALFORM");
  return msg;
}

UINT GetInvokeMessage() {
  static const UINT msg = ::RegisterWindowMessage(L"Vrdrive.WM_UM_INVOKE");
  return msg;
}

namespace {

using Call = std::function<void()>;

RECT WindowRectOf(HWND hwnd) {
  RECT rc{};
  ::GetWindowRect(hwnd, &rc);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------- shadow

LRESULT CShadowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_CREATE:
      m_pm.Init(m_hWnd);
      ::SetTimer(m_hWnd, kPaintTimer, 10, nullptr);
      return 0;
    case WM_SIZE:
      // Only marks the picture stale; the timer repaints it on its next tick, so a burst of size
      // changes costs one paint per tick at most.
      m_bDirty = true;
      break;
    case WM_CLOSE:
      ::KillTimer(m_hWnd, kPaintTimer);
      break;
    case WM_TIMER:
      if (wParam == kPaintTimer) {
        PaintNow();
        return 0;
      }
      break;
    case WM_PAINT:
      // The content comes from UpdateLayeredWindow; an expose repaints it.
      ::ValidateRect(m_hWnd, nullptr);
      m_bDirty = true;
      return 0;
    default:
      break;
  }
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Draws the shadow image into a fresh surface and hands that to the layered window. The early
// returns leave m_bDirty set, so a minimised or empty shadow is tried again on each tick until it
// can be painted.
void CShadowWnd::PaintNow() {
  if (!m_bDirty || m_hWnd == nullptr || ::IsIconic(m_hWnd)) return;
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  if (IsRectEmptyUI(rc)) return;
  auto surface = std::make_unique<CSurfaceUI>(SIZE{rc.right, rc.bottom}, display::Scale());
  cairo_t* cr = surface->CreateContext();
  const wchar_t* image = m_bActive ? L"file='image\\shadow.png' corner='8,8,8,8'"
                                   : L"file='image\\shadow.png' fade='180' corner='8,8,8,8'";
  CRenderEngine::DrawImageString(cr, &m_pm, rc, rc, image);
  cairo_destroy(cr);
  DuiLib::UpdateLayeredWindow(m_hWnd, *surface);
  // The surface stays alive here for GetLastSurface; the next paint replaces it, so a pointer
  // taken from there is good only until then.
  m_last = std::move(surface);
  m_bDirty = false;
}

// ---------------------------------------------------------------- form list

std::list<CFormUI*>& CFormUI::GetFormList() {
  // Built on first use, so a form made during static initialisation still finds a list.
  static std::list<CFormUI*> forms;
  return forms;
}

CFormUI* CFormUI::FindFormByName(const CDuiString& name, const std::list<CFormUI*>& list) {
  for (CFormUI* f : list) {
    if (f->GetFormName() == name) return f;
  }
  return nullptr;
}

// Walks from the newest form back, so the modal form created last wins: with A modal, B modeless
// and C modal, in that order, it returns C.
CFormUI* CFormUI::FindModalForm(const std::list<CFormUI*>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->IsModal()) return *it;
  }
  return nullptr;
}

void CFormUI::EndAllModal(int result) {
  // Iterates over a copy, so that a form entering or leaving the list meanwhile cannot upset the
  // walk. The copy holds bare pointers and keeps no form alive.
  const std::list<CFormUI*> forms = GetFormList();
  for (auto it = forms.rbegin(); it != forms.rend(); ++it)
    if ((*it)->IsModal()) (*it)->EndModal(result);
}

CFormUI::CFormUI(bool closeOnEscape) : m_closeOnEscape(closeOnEscape) { GetFormList().push_back(this); }

// The shadow belongs to the form. OnDestroy normally frees it and clears the pointer; this covers
// a form that is deleted while it still holds one.
CFormUI::~CFormUI() {
  GetFormList().remove(this);
  if (m_shadow != nullptr) {
    if (m_shadow->GetHWND() != nullptr) ::DestroyWindow(m_shadow->GetHWND());
    delete m_shadow;
    m_shadow = nullptr;
  }
}

namespace {

// Forms whose window went while their modal loop ran; freed by a thread
// timer once the loop has returned, so no caller's frame still uses them.
thread_local std::vector<CFormUI*> t_deferredForms;
thread_local UINT_PTR t_deferTimer = 0;

// The thread timer would fire again, so it is killed first. The list is swapped out before the
// deletes: a form queued by one of those destructors lands in the now empty list and starts a new
// timer.
void FreeDeferredForms(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  t_deferTimer = 0;
  std::vector<CFormUI*> forms;
  forms.swap(t_deferredForms);
  for (CFormUI* f : forms) delete f;
}

// One timer serves the whole queue: if two nested dialogs unwind before it fires, the second finds
// t_deferTimer set and only joins the list. The callback needs a running message loop on this
// thread.
void DeleteLater(CFormUI* form) {
  t_deferredForms.push_back(form);
  if (t_deferTimer == 0) t_deferTimer = ::SetTimer(nullptr, 0, 0, &FreeDeferredForms);
}

}  // namespace

void CFormUI::OnFinalMessage(HWND) {
  // A window whose creation failed leaves the form to its creator.
  if (!m_windowMade) return;
  // ShowModal is still on the stack and will use members after its loop, so only a flag is left
  // for it; it queues the delete as its last act.
  if (m_inShowModal) {
    m_finalDuringModal = true;
    return;
  }
  delete this;
}

// ---------------------------------------------------------------- modal run

int CFormUI::DoModal(HWND parent, LPCTSTR title) {
  if (m_hWnd == nullptr) {
    // The zero size is deliberate: OnCreate sees an empty window rectangle and takes the size
    // given by the skin.
    SIZE init{};
    Create(parent, title, kModalStyle, WS_EX_APPWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, init.cx, init.cy);
  }
  if (m_hWnd == nullptr || !::IsWindow(m_hWnd)) return -1;
  return ShowModal();
}

int CFormUI::ShowModal() {
  // The handle is copied because the window may be destroyed inside the loop; every later test
  // asks about this copy and not about the member.
  HWND self = m_hWnd;
  if (self == nullptr) return -1;
  m_inShowModal = true;
  m_modalFlags.fetch_or(kModal | kModalLoop);
  // The result starts as 2, the same value Close and OnClose give, so a loop that ends without
  // EndModal reports a plain close. A result set before this point is lost.
  m_modalResult = 2;
  LONG_PTR style = ::GetWindowLongPtr(self, GWL_STYLE);
  // Windows made by DoModal already carry this bit through kModalStyle; this adds it to one
  // created in another way.
  if ((style & 0x80) == 0) ::SetWindowLongPtr(self, GWL_STYLE, style | 0x80);

  if (m_forceForeground) {
    ::ShowWindow(self, SW_SHOWNORMAL);
    ::SetForegroundWindow(self);
    ::SetWindowPos(self, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (m_shadow != nullptr && m_shadow->GetHWND() != nullptr)
      ::SetWindowPos(m_shadow->GetHWND(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    ::ShowWindow(self, SW_SHOWNORMAL);
    // A dialog that opens takes the keyboard: the focus the form gave a
    // control of its own reaches it through its window's input focus, on a
    // bare X server as under a window manager.
    ::SetForegroundWindow(self);
  }
  ShowShadow(true);

  HWND parent = ::GetParent(self);
  bool disabledParent = false;
  // Only a parent that was enabled is disabled, and only then enabled again at the end. A nested
  // dialog whose parent was already disabled thus leaves it disabled when it closes.
  if (parent != nullptr && ::IsWindowEnabled(parent)) {
    ::EnableWindow(parent, FALSE);
    disabledParent = true;
  }
  OnBeginModal();

  MSG msg{};
  while (::IsWindow(self)) {
    BOOL r = ::GetMessage(&msg, nullptr, 0, 0);
    if (r == 0) {
      // Quitting while a dialog is open: end this loop and let every loop
      // outside it see the quit too.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (r < 0) break;
    // The paint manager gets the message first, then the form, and only an unclaimed message is
    // dispatched. The window is tested again in between, since handling the message may have
    // destroyed it.
    bool consumed = CPaintManagerUI::TranslateMessage(&msg);
    if (!consumed && ::IsWindow(self)) consumed = PreTranslateMessage(msg);
    if (!consumed) {
      ::TranslateMessage(&msg);
      ::DispatchMessage(&msg);
    }
    // Tested after each message, so the one during which EndModal was called is finished before
    // the loop ends.
    if ((m_modalFlags.load() & kModalLoop) == 0) break;
  }

  // From here IsModal is false, so a Close called in OnEndModal posts WM_CLOSE instead of ending a
  // loop that has already ended.
  m_modalFlags.fetch_and(~(kModal | kModalLoop));
  int result = m_modalResult;
  // Posted and not done directly, so the form outlives this function and the caller can still read
  // its fields after the return.
  if (::IsWindow(self)) ::PostMessage(self, WM_USER, kDestroySelf, 0);
  OnEndModal();
  // Comes before the activation is handed over and the form is hidden, because a disabled window
  // cannot take the activation.
  if (disabledParent) ::EnableWindow(parent, TRUE);
  // A hidden form stays the active window for no one: without an owner to
  // hand the activation to, nothing is active until the next window is.
  if (::IsWindow(self) && ::GetActiveWindow() == self)
    ::SetActiveWindow(parent != nullptr && ::IsWindow(parent) ? parent : nullptr);
  if (::IsWindow(self)) {
    ShowShadow(false);
    ::ShowWindow(self, SW_HIDE);
  }
  // Cleared only after OnEndModal and the hiding, so a window that goes during those steps still
  // has its delete deferred. The result was copied earlier and is returned from the local.
  m_inShowModal = false;
  if (m_finalDuringModal) DeleteLater(this);
  return result;
}

void CFormUI::FreeAfterModal(CFormUI* form, int result) {
  // DoModal and ShowModal return -1 when there is no window, and then no final message will come
  // to free the form.
  if (result == -1) {
    delete form;
    return;
  }
  const HWND wnd = form->GetHWND();
  // With m_inShowModal cleared, the final message deletes the form. If the window already went
  // during the loop, the deferred list holds the form and nothing is to be done here.
  if (wnd != nullptr && ::IsWindow(wnd)) ::DestroyWindow(wnd);  // the form goes with it
}

void CFormUI::EndModal(int result) {
  m_modalResult = result;
  // fetch_and returns the flags as they were, so the wake-up is posted only by the call that
  // actually clears kModalLoop. Called from OnBeginModal it works too: the loop takes one message
  // and then sees the flag gone.
  if ((m_modalFlags.fetch_and(~kModalLoop) & kModalLoop) != 0 && m_hWnd != nullptr) {
    ::PostMessage(m_hWnd, WM_NULL, 0, 0);  // wakes a loop waiting for its next message
  }
}

void CFormUI::Close() {
  if (IsModal())
    EndModal(2);
  else if (m_hWnd != nullptr)
    ::PostMessage(m_hWnd, WM_CLOSE, 0, 0);
}

void CFormUI::CenterOver(HWND over) { CenterWindow(over); }

void CFormUI::BringToFront() {
  if (m_hWnd == nullptr) return;
  // Sent, not posted, so a minimised form is restored before it is shown and focused. A maximised
  // one is skipped, as SC_RESTORE would shrink it to its normal size.
  if (!::IsZoomed(m_hWnd)) ::SendMessage(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  ShowShadow(true);
  ::ShowWindow(m_hWnd, SW_SHOW);
  ::SetForegroundWindow(m_hWnd);
  ::SetFocus(m_hWnd);
}

bool CFormUI::PreTranslateMessage(const MSG& msg) {
  // Posting WM_CLOSE sends Escape through OnClose, overrides included; a modal form then ends with
  // result 2.
  if (m_closeOnEscape && msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
    ::PostMessage(m_hWnd, WM_CLOSE, 0, 0);
    return true;
  }
  // Reacts to the notice when it is addressed to another window: lParam 1 disables this form, any
  // other value enables it again, unless a different modal form is the newest one open.
  if (msg.message == GetShowModalFormMessage() && msg.hwnd != m_hWnd) {
    if (msg.lParam == 1) {
      ::EnableWindow(m_hWnd, FALSE);
    } else {
      CFormUI* modal = FindModalForm();
      if (modal == nullptr || modal == this) ::EnableWindow(m_hWnd, TRUE);
    }
  }
  return false;
}

// ---------------------------------------------------------------- messages

LRESULT CFormUI::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A handler that leaves bHandled false has only watched the message, and the next stage still
  // gets it. Once a stage claims it, no member is touched any more, which matters because handling
  // it may have deleted the form.
  LRESULT lRes = 0;
  if (ProcessWindowMessage(uMsg, wParam, lParam, lRes)) return lRes;
  if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

bool CFormUI::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  bool handled = true;
  // The signed macros keep coordinates left of or above the primary monitor negative: a low word
  // of 0xFFF6 gives -10, where LOWORD would give 65526.
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (uMsg) {
    case WM_CREATE:
      lRes = OnCreate(lParam, handled);
      break;
    case WM_DESTROY:
      lRes = OnDestroy(handled);
      break;
    case WM_MOVE:
      lRes = OnMove(pt.x, pt.y, handled);
      break;
    case WM_SIZE:
      lRes = OnSize(wParam, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)), handled);
      break;
    case WM_CLOSE:
      lRes = OnClose(handled);
      break;
    case WM_GETMINMAXINFO:
      lRes = OnGetMinMaxInfo(lParam, handled);
      break;
    case WM_NCCALCSIZE:
      lRes = OnNcCalcSize(handled);
      break;
    case WM_NCHITTEST:
      lRes = OnNcHitTest(pt.x, pt.y, handled);
      break;
    case WM_NCACTIVATE:
      lRes = OnNcActivate(wParam != 0, handled);
      break;
    case WM_MOUSEMOVE:
      lRes = OnMouseMove(pt, handled);
      break;
    case WM_LBUTTONDOWN:
      lRes = OnLButtonDown(pt, handled);
      break;
    case WM_LBUTTONUP:
      lRes = OnLButtonUp(pt, handled);
      break;
    case WM_USER:
      // The form may be deleted by the time DestroyWindow returns, so only the caller's lRes is
      // written afterwards.
      if (wParam == kDestroySelf) ::DestroyWindow(m_hWnd);
      lRes = 0;
      break;
    default:
      if (uMsg == GetInvokeMessage()) {
        // Takes ownership of the posted function, so it is freed on leaving this block whether or
        // not it ran.
        std::unique_ptr<Call> call = TakePayload<Call>(lParam);
        if (call && *call) (*call)();
        lRes = 0;
        break;
      }
      handled = false;
      break;
  }
  return handled;
}

LRESULT CFormUI::OnCreate(LPARAM lParam, bool& bHandled) {
  bHandled = true;
  LONG_PTR style = ::GetWindowLongPtr(m_hWnd, GWL_STYLE);
  // The caption is removed because the skin draws its own; the clip bits keep painting off sibling
  // and child windows.
  LONG_PTR wanted = (style & ~static_cast<LONG_PTR>(WS_CAPTION)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (wanted != style) ::SetWindowLongPtr(m_hWnd, GWL_STYLE, wanted);

  m_pm.Init(m_hWnd);
  CDialogBuilder builder;
  CControlUI* root = builder.Create(GetSkinFile(), L"", GetDialogBuilderCallback(), &m_pm);
  if (root == nullptr) {
    LogTools::WriteLogW(
        L"form " + GetFormName() + L": skin " + GetSkinFile() + L" gives no controls: " + builder.GetLastErrorMessage(),
        LogTools::LOG_ERROR);
    // Returning -1 from WM_CREATE makes the creation fail. m_windowMade is still false, so
    // OnFinalMessage does not delete the form and its creator keeps it.
    return -1;
  }
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  // A skin with a size box lets the user size the form by its edges: the
  // window says it can be resized, as a sizing frame does. Any other form
  // keeps its skin's size, and a window manager is told so.
  const RECT box = m_pm.GetSizeBox();
  if (box.left > 0 || box.top > 0 || box.right > 0 || box.bottom > 0)
    ::SetWindowLongPtr(m_hWnd, GWL_STYLE, ::GetWindowLongPtr(m_hWnd, GWL_STYLE) | WS_THICKFRAME);

  // A form created without a size takes its skin's.
  RECT rc = WindowRectOf(m_hWnd);
  SIZE init = m_pm.GetInitSize();
  if (IsRectEmptyUI(rc) && init.cx > 0 && init.cy > 0) {
    ::SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, init.cx, init.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // Read again so that the shadow below is laid around the new size and not the empty one.
    rc = WindowRectOf(m_hWnd);
  }

  if (m_hasShadow) {
    if (m_shadow == nullptr) m_shadow = new CShadowWnd();
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    // The shadow gets the form's owner as its own owner, not the form itself, so that it can be
    // stacked behind the form.
    HWND owner = cs != nullptr ? cs->hwndParent : ::GetParent(m_hWnd);
    // Transparent to the pointer: a press on the form's edge, or on the
    // form wherever a manager stacks the shadow, is the form's.
    m_shadow->Create(owner, L"", WS_POPUP | WS_CLIPSIBLINGS, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                     rc.left - 4, rc.top - 4, rc.right - rc.left + 8, rc.bottom - rc.top + 8);
    if (m_shadow->GetHWND() != nullptr) {
      ::EnableWindow(m_shadow->GetHWND(), FALSE);
      ::SetWindowPos(m_shadow->GetHWND(), m_hWnd, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    }
  }
  // From here the form deletes itself with its window. InitWindow comes last and finds the
  // controls and the shadow in place.
  m_windowMade = true;
  InitWindow();
  return 0;
}

LRESULT CFormUI::OnDestroy(bool& bHandled) {
  // Left unhandled so the paint manager and the default procedure also see the message. The shadow
  // is not owned by the form's window and would not go with it, so it is destroyed here.
  bHandled = false;
  if (m_shadow != nullptr) {
    if (m_shadow->GetHWND() != nullptr) ::DestroyWindow(m_shadow->GetHWND());
    delete m_shadow;
    m_shadow = nullptr;
  }
  return 0;
}

LRESULT CFormUI::OnClose(bool& bHandled) {
  bHandled = true;
  if (IsModal()) {
    // The window stays for now; ShowModal hides it and posts its destruction once the loop has
    // ended.
    EndModal(2);
  } else {
    ShowShadow(false);
    ::DestroyWindow(m_hWnd);
  }
  return 0;
}

bool CFormUI::IsCaptionPoint(POINT pt) {
  if (!m_captionDrag) return false;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Left and right are insets from the client edges, while top and bottom are positions. With a
  // client width of 400 and a caption of 0,0,60,30, x from 0 to 339 and y from 0 to 29 count.
  RECT cap = m_pm.GetCaptionRect();
  if (!(pt.x >= cap.left + client.left && pt.x < client.right - cap.right && pt.y >= cap.top && pt.y < cap.bottom))
    return false;
  CControlUI* control = m_pm.FindControl(pt);
  if (control == nullptr) return false;
  CDuiString cls = control->GetClass();
  // These controls need the press for themselves; on any other control in the caption it drags the
  // window.
  return cls != L"ButtonUI" && cls != L"OptionUI" && cls != L"ProgressUI";
}

LRESULT CFormUI::OnLButtonDown(POINT pt, bool& bHandled) {
  bHandled = false;
  if (!IsCaptionPoint(pt)) return 0;
  // The press is turned into one on a title bar, in screen coordinates, so the system moves the
  // window. Capture is released first so the move can take the mouse, and the press is claimed so
  // no control acts on it.
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  POINT screen = pt;
  ::ClientToScreen(m_hWnd, &screen);
  ::PostMessage(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION,
                MAKELPARAM(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y)));
  bHandled = true;
  return 0;
}

LRESULT CFormUI::OnLButtonUp(POINT pt, bool& bHandled) {
  // Unlike the press, the release is never claimed, so the paint manager also gets it.
  bHandled = false;
  if (!IsCaptionPoint(pt)) return 0;
  POINT screen = pt;
  ::ClientToScreen(m_hWnd, &screen);
  // WM_NCLBUTTONUP: the kernel has no constant for it.
  ::PostMessage(m_hWnd, 0x00A2, HTCAPTION,
                MAKELPARAM(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y)));
  return 0;
}

LRESULT CFormUI::OnMouseMove(POINT, bool& bHandled) {
  bHandled = false;
  return 0;
}

void CFormUI::PlaceShadow(bool zorder) {
  if (m_shadow == nullptr || m_shadow->GetHWND() == nullptr) return;
  // Four pixels on each side: a form from 100,100 to 500,400 gets a shadow at 96,96 sized 408 by
  // 308.
  RECT rc = WindowRectOf(m_hWnd);
  UINT flags = SWP_NOACTIVATE | (zorder ? 0u : static_cast<UINT>(SWP_NOZORDER));
  ::SetWindowPos(m_shadow->GetHWND(), zorder ? m_hWnd : nullptr, rc.left - 4, rc.top - 4, rc.right - rc.left + 8,
                 rc.bottom - rc.top + 8, flags);
}

void CFormUI::ShowShadow(bool show) {
  if (m_shadow == nullptr || m_shadow->GetHWND() == nullptr) return;
  // Records the wish before the compositor has its say, so OnNcActivate can show the shadow later
  // if conditions change.
  m_shadowWanted = show;
  if (show && !display::ShadowsLieBeneath()) show = false;
  if (show) {
    // Shown first, then put behind the form: a window the display maps
    // comes out on top, and the re-order puts it back.
    ::ShowWindow(m_shadow->GetHWND(), SW_SHOWNOACTIVATE);
    PlaceShadow(true);
  } else {
    ::ShowWindow(m_shadow->GetHWND(), SW_HIDE);
  }
}

LRESULT CFormUI::OnSize(WPARAM type, int, int, bool& bHandled) {
  bHandled = false;
  // Round corners: the paint manager clips its paint to them, so the
  // corners stay transparent without a window region.
  if (type != SIZE_MINIMIZED) PlaceShadow(false);
  return 0;
}

LRESULT CFormUI::OnMove(int, int, bool& bHandled) {
  bHandled = false;
  PlaceShadow(true);
  return 0;
}

// Returning 0 with the rectangle untouched makes the client area cover the whole window, so no
// system frame is drawn and OnNcHitTest can find the edges in client coordinates.
LRESULT CFormUI::OnNcCalcSize(bool& bHandled) {
  bHandled = true;
  return 0;
}

LRESULT CFormUI::OnNcActivate(bool active, bool& bHandled) {
  if (::IsIconic(m_hWnd)) {
    bHandled = false;
    return 0;
  }
  bHandled = true;
  if (m_shadow != nullptr) {
    m_shadow->SetActive(active);
    m_shadow->SetDirty();
    if (active) {
      // A compositor may have come or gone since the shadow was shown.
      if (m_shadowWanted && m_shadow->GetHWND() != nullptr &&
          ::IsWindowVisible(m_shadow->GetHWND()) != (display::ShadowsLieBeneath() ? TRUE : FALSE))
        ShowShadow(true);
      PlaceShadow(true);
    }
  }
  // For a deactivation TRUE lets the change go ahead; claiming the message keeps the default
  // procedure from drawing a title bar.
  return active ? LRESULT{FALSE} : LRESULT{TRUE};
}

LRESULT CFormUI::OnNcHitTest(int x, int y, bool& bHandled) {
  bHandled = true;
  POINT pt{x, y};
  ::ScreenToClient(m_hWnd, &pt);
  if (::IsZoomed(m_hWnd)) return HTCLIENT;
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  RECT box = m_pm.GetSizeBox();
  bool left = pt.x < client.left + box.left;
  bool right = pt.x >= client.right - box.right;
  // Top and bottom are tested before the sides so that corners win. With a box of 4 and a width of
  // 400, x from 396 on is the right edge; a box of zeros leaves every inside point as client.
  if (pt.y < client.top + box.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
  if (pt.y >= client.bottom - box.bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  return HTCLIENT;
}

LRESULT CFormUI::OnGetMinMaxInfo(LPARAM lParam, bool& bHandled) {
  bHandled = false;
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  if (info == nullptr) return 0;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (!::GetMonitorInfo(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi)) return 0;
  RECT work = mi.rcWork;
  ::OffsetRect(&work, -mi.rcMonitor.left, -mi.rcMonitor.top);
  info->ptMaxPosition = {work.left, work.top};
  info->ptMaxSize = {work.right - work.left, work.bottom - work.top};
  return 0;
}

// ---------------------------------------------------------------- posted calls

bool PostCallToForm(HWND formWindow, std::function<void()> call) {
  if (formWindow == nullptr || !call) return false;
  // A call never run (the window gone before dispatch) is freed by the kernel.
  return PostPayload(formWindow, GetInvokeMessage(), 0, std::make_unique<Call>(std::move(call))) != FALSE;
}

bool PostCallToForm(const WindowAnswer& form, std::function<void()> call) {
  if (!call) return false;
  return form.Post(GetInvokeMessage(), 0, std::make_unique<Call>(std::move(call))) != FALSE;
}

bool PostCallToForm(CFormUI* form, std::function<void()> call) {
  // The form is read here, so it must still be alive; work that may outlast it uses the
  // WindowAnswer overload.
  if (form == nullptr) return false;
  return PostCallToForm(form->GetHWND(), std::move(call));
}

// ---------------------------------------------------------------- animated panel

CAnimatePanelUI::CAnimatePanelUI() : CFormUI(true) { m_hasShadow = false; }

namespace {

// Fades a window in or out over `millis` through layered updates of its
// painted content. Only with a display: headless there is nothing to see.
void FadeWindow(HWND hwnd, CPaintManagerUI& pm, bool in, int millis) {
  if (!display::IsActive() || !display::IsShown(hwnd)) return;
  // The controls are rendered once, and each frame is that same picture at another alpha.
  std::unique_ptr<CSurfaceUI> content = RenderWindow(pm);
  if (!content) return;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Progress follows the clock, not a frame count, so slow frames do not lengthen the fade. At
    // 75 of 300 ms t is 0.25: alpha 0.25 going in, 0.75 going out. Clamping to 1 makes the last
    // frame land exactly on the end value. The window thread handles no messages meanwhile.
    double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / millis;
    if (t > 1.0) t = 1.0;
    double alpha = in ? t : 1.0 - t;
    CSurfaceUI frame(content->GetSize(), content->GetScale());
    cairo_t* cr = cairo_create(frame.Get());
    cairo_set_source_surface(cr, content->Get(), 0, 0);
    cairo_paint_with_alpha(cr, alpha);
    cairo_destroy(cr);
    DuiLib::UpdateLayeredWindow(hwnd, frame);
    if (t >= 1.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

}  // namespace

bool CAnimatePanelUI::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (uMsg == WM_SHOWWINDOW && m_animate) {
    // Hiding sends this message while the window is still visible, which gives the fade-out
    // something to show. It is claimed here, so neither the base nor the paint manager sees it
    // while animation is on.
    FadeWindow(m_hWnd, m_pm, wParam != 0, m_durationMs);
    OnShowWindow(wParam, lParam);
    lRes = 0;
    return true;
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

LRESULT CAnimatePanelUI::OnClose(bool& bHandled) {
  // Done before the base call, which may destroy the window and delete the panel. The button is
  // not owned and must still exist at this point.
  if (m_option != nullptr && m_option->IsSelected()) m_option->Selected(false);
  return CFormUI::OnClose(bHandled);
}

// ---------------------------------------------------------------- layered form

CLayeredFormUI::CLayeredFormUI() : CFormUI(true) { m_hasShadow = false; }

LRESULT CLayeredFormUI::OnCreate(LPARAM lParam, bool& bHandled) {
  LRESULT r = CFormUI::OnCreate(lParam, bHandled);
  // The layered style is added only to a window whose creation succeeded; InitWindow has already
  // run by then.
  if (r == 0) {
    LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
    ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  }
  return r;
}

bool CLayeredFormUI::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  if (uMsg == WM_PAINT) {
    // Takes the place of ordinary painting. Validating afterwards clears the update region;
    // otherwise WM_PAINT would keep coming.
    UpdateLayered();
    ::ValidateRect(m_hWnd, nullptr);
    lRes = 0;
    return true;
  }
  // Gives the window its picture as it is shown, then lets the base treat the message as usual.
  if (uMsg == WM_SHOWWINDOW) UpdateLayered();
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}

void CLayeredFormUI::UpdateLayered() {
  RECT rc{};
  ::GetClientRect(m_hWnd, &rc);
  if (IsRectEmptyUI(rc)) return;
  std::unique_ptr<CSurfaceUI> surface = RenderWindow(m_pm, SIZE{rc.right, rc.bottom});
  if (!surface) return;
  // Must come between rendering and the upload, since it changes the pixels that are sent to the
  // window.
  FillOpaqueRect(*surface);
  DuiLib::UpdateLayeredWindow(m_hWnd, *surface);
  m_last = std::move(surface);
}

void CLayeredFormUI::FillOpaqueRect(CSurfaceUI& surface) {
  if (m_opaque.left == -1) return;
  const int w = surface.GetSize().cx, h = surface.GetSize().cy;
  // Right and bottom are insets: on a 400 by 300 surface, 10,20,10,30 becomes the rectangle from
  // 10,20 to 390,270.
  RECT rc = MakeRect(m_opaque.left, m_opaque.top, w - m_opaque.right, h - m_opaque.bottom);
  surface.MakeOpaque(rc);
}
