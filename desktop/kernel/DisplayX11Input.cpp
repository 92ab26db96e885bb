// The display layer over Xlib: input. The server's keys, buttons and pointer
// motions become window messages posted to the window's thread; a press on a
// window's caption or border moves or sizes it (the window manager does,
// where one takes it); a popup (a menu) takes the pointer and keyboard while
// it is open.
#include "DisplayX11Internal.h"

#include "StringHelper.h"
#include "kernel/MessagePayload.h"

#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace display {
namespace x11 {

namespace {

WPARAM VirtualKey(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<WPARAM>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<WPARAM>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<WPARAM>('0' + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F12) return static_cast<WPARAM>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return VK_TAB;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
      return VK_MENU;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_space:
      return VK_SPACE;
    case XK_Prior:
      return VK_PRIOR;
    case XK_Next:
      return VK_NEXT;
    case XK_End:
      return VK_END;
    case XK_Home:
      return VK_HOME;
    case XK_Left:
      return VK_LEFT;
    case XK_Up:
      return VK_UP;
    case XK_Right:
      return VK_RIGHT;
    case XK_Down:
      return VK_DOWN;
    case XK_Insert:
      return VK_INSERT;
    case XK_Delete:
      return VK_DELETE;
    default:
      return 0;
  }
}

WPARAM MouseKeys(unsigned state) {
  WPARAM k = 0;
  if (state & Button1Mask) k |= MK_LBUTTON;
  if (state & Button2Mask) k |= MK_MBUTTON;
  if (state & Button3Mask) k |= MK_RBUTTON;
  if (state & ShiftMask) k |= MK_SHIFT;
  if (state & ControlMask) k |= MK_CONTROL;
  return k;
}

void PostUtf8AsChars(HWND h, const char* text, int len) {
  // The input method hands whole UTF-8 text; the runtime's decoder refuses
  // anything malformed, surrogates and values past U+10FFFF included.
  for (wchar_t c : Utf8ToWide(std::string(text, static_cast<size_t>(len)))) {
    if (c < 0x20 || c == 0x7F) continue;  // control keys arrive as key downs
    // One message per character: wide strings hold whole code points here.
    PostMessage(h, WM_CHAR, static_cast<WPARAM>(c), 1);
  }
}

// Moves or sizes the tracked window for the pointer at rootX, rootY.
void MoveSizeTo(const Tracking& t, int rootX, int rootY) {
  if (t.hwnd == nullptr) return;
  const int dx = ProgramLength(rootX - t.startX), dy = ProgramLength(rootY - t.startY);
  RECT r = t.startRect;
  const int kMin = 32;
  if (t.hit == HTCAPTION) {
    OffsetRect(&r, dx, dy);
  } else {
    // Each sizing border moves its own edges; the window keeps kMin pixels.
    const bool left = t.hit == HTLEFT || t.hit == HTTOPLEFT || t.hit == HTBOTTOMLEFT;
    const bool right = t.hit == HTRIGHT || t.hit == HTTOPRIGHT || t.hit == HTBOTTOMRIGHT;
    const bool top = t.hit == HTTOP || t.hit == HTTOPLEFT || t.hit == HTTOPRIGHT;
    const bool bottom = t.hit == HTBOTTOM || t.hit == HTBOTTOMLEFT || t.hit == HTBOTTOMRIGHT;
    if (!left && !right && !top && !bottom) return;
    if (left) r.left = std::min<LONG>(r.left + dx, r.right - kMin);
    if (right) r.right = std::max<LONG>(r.right + dx, r.left + kMin);
    if (top) r.top = std::min<LONG>(r.top + dy, r.bottom - kMin);
    if (bottom) r.bottom = std::max<LONG>(r.bottom + dy, r.top + kMin);
  }
  MoveWindow(t.hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// _NET_WM_MOVERESIZE's directions (EWMH): the eight edges and corners from
// the top left clockwise, then the move; and the cancel of one under way.
constexpr long kMoveResizeMove = 8, kMoveResizeCancel = 11;
long MoveResizeDirection(LRESULT hit) {
  switch (hit) {
    case HTTOPLEFT:
      return 0;
    case HTTOP:
      return 1;
    case HTTOPRIGHT:
      return 2;
    case HTRIGHT:
      return 3;
    case HTBOTTOMRIGHT:
      return 4;
    case HTBOTTOM:
      return 5;
    case HTBOTTOMLEFT:
      return 6;
    case HTLEFT:
      return 7;
    default:
      return kMoveResizeMove;
  }
}

void SendMoveResize(Backend& b, Window xid, int rootX, int rootY, long direction) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = b.dpy;
  e.xclient.window = xid;
  e.xclient.message_type = b.netWmMoveResize;
  e.xclient.format = 32;
  e.xclient.data.l[0] = rootX;
  e.xclient.data.l[1] = rootY;
  e.xclient.data.l[2] = direction;
  e.xclient.data.l[3] = Button1;
  e.xclient.data.l[4] = 1;  // source indication: an application
  XSendEvent(b.dpy, b.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// A drag handed to the manager is over as far as the window is concerned
// (the caller holds b.mu): under XWayland the window asks where the
// compositor left it, which it tells the window only when asked.
void EndManagerTrackLocked(Backend& b) {
  if (b.track.hwnd == nullptr || !b.track.manager) return;
  auto it = b.windows.find(b.track.hwnd);
  if (it != b.windows.end()) AskPlaceAgainLocked(b, it->second);
  b.track.hwnd = nullptr;
}

// A left press in the client area: a double click when it follows the last
// one on the same window closely enough.
bool IsDoubleClick(Backend& b, HWND h, Time time, int x, int y) {
  std::lock_guard<std::mutex> lk(b.mu);
  const bool dbl = b.lastClickWnd == h && time - b.lastClickTime <= 500 && std::abs(x - b.lastClickX) <= 4 &&
                   std::abs(y - b.lastClickY) <= 4;
  if (dbl) {
    b.lastClickWnd = nullptr;
  } else {
    b.lastClickWnd = h;
    b.lastClickTime = time;
    b.lastClickX = x;
    b.lastClickY = y;
  }
  return dbl;
}

// A left press whose hit test the window's thread did not answer in time,
// handed to that thread (WM_DISPLAY_PRESS).
struct HandedOnPress {
  Window xid = 0;            // the X window pressed
  int rootX = 0, rootY = 0;  // where on the root
  int x = 0, y = 0;          // where in the X window
  Time time = 0;
  WPARAM keys = 0;
  LPARAM client = 0, screen = 0;  // the press's points, as its messages carry them
};

// Presses handed to window threads and not yet placed there. While there
// are any, later presses follow the same way, so that double clicks are
// told in the order of the presses.
std::atomic<int> g_pressesHandedOn{0};

void DropHandedOnPress(WPARAM wParam, LPARAM token) {
  g_pressesHandedOn.fetch_sub(1);
  msgk::DropPayload(wParam, token);
}

// The window's thread is busy: rather than wait longer (every window's
// input waits behind this thread), the press goes to the window's queue,
// ahead of the release and the motions that follow it, and is placed there.
void HandOnPress(HWND h, const XButtonEvent& e, WPARAM keys, LPARAM client, LPARAM screen) {
  auto press = std::make_unique<HandedOnPress>();
  *press = HandedOnPress{e.window, e.x_root, e.y_root, e.x, e.y, e.time, keys, client, screen};
  g_pressesHandedOn.fetch_add(1);
  const LPARAM token = msgk::EnlistPayload(h, WM_DISPLAY_PRESS, msgk::BoxOf(std::move(press)));
  PostOwnedMessage(h, WM_DISPLAY_PRESS, 0, token, &DropHandedOnPress);
}

// Where in the window `h` the pointer is, for an event at x, y of its X
// window and rootX, rootY of the root. A page of its owner lies where the
// program has it, and a manager that moves it is asked to put it back (i3
// floats a page it takes in off by the frame it would draw round it, and
// moves it back only once it has read the program's answer): a press made
// meanwhile is taken where the program has the page, so that it lands on
// the row the user aimed at once the page is back, and a menu opened at
// its point opens at the pointer. Elsewhere the point is where the window
// is on the screen, which a manager's move may change before the program
// hears of it.
POINT PointerPoint(Backend& b, HWND h, int x, int y, int rootX, int rootY) {
  bool programsPlace = false;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    programsPlace = it != b.windows.end() && it->second.pageOfOwner;
  }
  if (!programsPlace) return ClientPoint(h, x, y);
  RECT rc{};
  GetWindowRect(h, &rc);
  const DeviceRect at = ToDeviceRect(rc);
  return ClientPoint(h, rootX - at.x, rootY - at.y);
}

}  // namespace

bool StartTracking(Backend& b, HWND h, LRESULT hit, int rootX, int rootY, Window xid) {
  if (hit != HTCAPTION && (hit < HTLEFT || hit > HTBOTTOMRIGHT)) return false;
  if (IsZoomed(h)) return false;
  RECT rc{};
  if (!GetWindowRect(h, &rc)) return false;
  // A window a manager keeps is moved and sized by the manager, as toolkits
  // have it do for windows that draw their own frame: only the manager can
  // move it under a compositor that places windows itself (weston, sway),
  // and it snaps it to the edges as the user expects. Without a manager
  // that takes such a request (a bare server) the program moves it itself.
  bool manager = false;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    manager = it != b.windows.end() && it->second.managed && !it->second.overrideRedirect && it->second.host == nullptr;
  }
  manager = manager && ManagerSupports(b, b.netWmMoveResize);
  {
    std::lock_guard<std::mutex> lk(b.mu);
    b.track = Tracking{h, hit, rootX, rootY, rc, manager};
    if (manager)
      if (auto it = b.windows.find(h); it != b.windows.end()) AskPlaceAgainLocked(b, it->second);
  }
  if (manager) {
    // The pointer is the manager's from here: the press's own grab ends.
    XUngrabPointer(b.dpy, CurrentTime);
    SendMoveResize(b, xid, rootX, rootY, MoveResizeDirection(hit));
    XFlush(b.dpy);
    return true;
  }
  XGrabPointer(b.dpy, xid, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None, None,
               CurrentTime);
  return true;
}

void OnButton(Backend& b, const XButtonEvent& e, bool press) {
  HWND h = WindowOf(b, e.window);
  if (e.button == Button1) {
    Tracking ended;
    {
      std::lock_guard<std::mutex> lk(b.mu);
      if (press) {
        // A new press: a drag the manager took is over.
        EndManagerTrackLocked(b);
        b.pressWnd = h;
        b.pressRootX = e.x_root;
        b.pressRootY = e.y_root;
      } else if (b.track.hwnd != nullptr) {
        ended = b.track;
        b.track.hwnd = nullptr;
        if (!ended.manager) {
          XUngrabPointer(b.dpy, CurrentTime);
          return;
        }
        // The release reached the window: the manager, which holds the
        // pointer while it moves a window, did not take the drag (a
        // compositor that never saw the button pressed) or took it only
        // after the release. The move it may still start is cancelled,
        // and the window goes where the drag ended.
        auto it = b.windows.find(ended.hwnd);
        SendMoveResize(b, it != b.windows.end() ? it->second.xid : e.window, e.x_root, e.y_root, kMoveResizeCancel);
        XFlush(b.dpy);
      }
    }
    if (ended.hwnd != nullptr) {
      MoveSizeTo(ended, e.x_root, e.y_root);
      return;
    }
  }
  if (h == nullptr || !IsWindowEnabled(h)) return;
  if (press && b.xwayland && e.button != Button4 && e.button != Button5) {
    std::lock_guard<std::mutex> lk(b.mu);
    FocusPressedLocked(b, h);
  }
  const POINT client = PointerPoint(b, h, e.x, e.y, e.x_root, e.y_root), screen = RootPoint(e.x_root, e.y_root);
  LPARAM pt = MAKELPARAM(static_cast<unsigned>(client.x), static_cast<unsigned>(client.y));
  LPARAM screenPt = MAKELPARAM(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y));
  WPARAM keys = MouseKeys(e.state);
  if (e.button == Button4 || e.button == Button5) {
    if (!press) return;
    int delta = e.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
    PostMessage(h, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<unsigned>(keys), static_cast<unsigned>(delta)), screenPt);
    return;
  }
  if (e.button == Button1) {
    if (press) {
      ULONG_PTR hit = HTCLIENT;
      if (g_pressesHandedOn.load() > 0 ||
          SendMessageTimeout(h, WM_NCHITTEST, 0, screenPt, SMTO_NORMAL, 200, &hit) == 0) {
        HandOnPress(h, e, keys, pt, screenPt);
        return;
      }
      if (StartTracking(b, h, static_cast<LRESULT>(hit), e.x_root, e.y_root, e.window)) return;
      PostMessage(h, IsDoubleClick(b, h, e.time, e.x, e.y) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys | MK_LBUTTON, pt);
    } else {
      PostMessage(h, WM_LBUTTONUP, keys & ~static_cast<WPARAM>(MK_LBUTTON), pt);
    }
  } else if (e.button == Button3) {
    PostMessage(h, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, keys, pt);
  } else if (e.button == Button2) {
    PostMessage(h, press ? WM_MBUTTONDOWN : WM_MBUTTONUP, keys, pt);
  }
}

void OnMotion(Backend& b, XEvent& ev) {
  // Skip motions that directly follow, never past a button or key event.
  XEvent next;
  while (XEventsQueued(b.dpy, QueuedAlready) > 0) {
    XPeekEvent(b.dpy, &next);
    if (next.type != MotionNotify || next.xmotion.window != ev.xmotion.window) break;
    XNextEvent(b.dpy, &ev);
  }
  Tracking t;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    // With the button up the drag handed to the manager is over.
    if (b.track.manager && (ev.xmotion.state & Button1Mask) == 0) EndManagerTrackLocked(b);
    t = b.track;
  }
  if (t.hwnd != nullptr) {
    // A drag the manager may still take is left to it.
    if (!t.manager) MoveSizeTo(t, ev.xmotion.x_root, ev.xmotion.y_root);
    return;
  }
  HWND h = WindowOf(b, ev.xmotion.window);
  if (h == nullptr || !IsWindowEnabled(h)) return;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    b.pointerWnd = h;
  }
  const POINT client = PointerPoint(b, h, ev.xmotion.x, ev.xmotion.y, ev.xmotion.x_root, ev.xmotion.y_root);
  PostMessage(h, WM_MOUSEMOVE, MouseKeys(ev.xmotion.state),
              MAKELPARAM(static_cast<unsigned>(client.x), static_cast<unsigned>(client.y)));
}

void OnCrossing(Backend& b, const XCrossingEvent& e) {
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  if (e.type == EnterNotify && (e.mode == NotifyNormal || e.mode == NotifyUngrab)) {
    // The pointer back in a window: a manager holds it away from the
    // windows while it moves one, until the move ends.
    std::lock_guard<std::mutex> lk(b.mu);
    EndManagerTrackLocked(b);
  }
  if (e.type == LeaveNotify && e.mode == NotifyNormal) PostMessage(h, WM_MOUSELEAVE, 0, 0);
}

void OnKey(Backend& b, XKeyEvent& e, bool press) {
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  XIC xic = nullptr;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it != b.windows.end() && !IsWindowEnabled(h)) {
      // Keys that reach a window disabled by a modal dialog of its own (a
      // click on it moved the focus there a moment ago; the focus goes back
      // to the dialog) are the dialog's; without one they are dropped.
      Window keyboard = KeyboardWindowLocked(b, h, it->second);
      auto to = b.byXid.find(keyboard);
      if (keyboard == it->second.xid || to == b.byXid.end()) return;
      h = to->second;
      it = b.windows.end();  // its input context is focused on its own window
    }
    if (it != b.windows.end()) xic = it->second.xic;
  }
  KeySym sym = NoSymbol;
  char text[64];
  int len = 0;
  if (press && xic != nullptr) {
    Status status = 0;
    len = Xutf8LookupString(xic, &e, text, sizeof(text) - 1, &sym, &status);
    if (status != XLookupChars && status != XLookupBoth) len = 0;
    if (status == XLookupChars) sym = XLookupKeysym(&e, 0);
  } else {
    len = XLookupString(&e, text, sizeof(text) - 1, &sym, nullptr);
    if (!press) len = 0;
  }
  bool alt = (e.state & Mod1Mask) != 0;
  WPARAM vk = VirtualKey(sym != NoSymbol ? sym : XLookupKeysym(&e, 0));
  if (vk != 0) {
    UINT msg = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    PostMessage(h, msg, vk, 1);
  }
  if (press && len > 0 && (e.state & ControlMask) == 0) PostUtf8AsChars(h, text, len);
}

void FilterOrphanKey(Backend& b, const XEvent& ev) {
  if (b.imSink == nullptr || ev.xkey.window == b.imSinkWindow) return;
  {
    // A window still here never had its keys taken by the input method
    // when it has no context (its context is yet to come, or none could be
    // made): such a key is straight from the server. Given to the sink, the
    // input method would act on it for the sink's context (a key that opens
    // its Unicode input would open a window at the screen's corner that
    // nothing ever closes).
    std::lock_guard<std::mutex> lk(b.mu);
    if (b.byXid.count(ev.xkey.window) != 0) return;
  }
  // A key the input method hands back (it had it from a context, and
  // answers once the context's window took the key) waits for Xlib to say
  // so: it says so while filtering the key for the window's context. Is
  // that context gone meanwhile (its window closed with keys on their way
  // through the input method), nobody says so, and an input method that
  // hands back one key at a time (fcitx5) holds every later key, of every
  // window, behind it: the next window misses its letters. Filtered for the
  // sink's context, such a key is answered. A key straight from the server
  // for a window closing goes to the input method for a context that never
  // has the focus; its window still gets it (the caller goes on).
  XEvent copy = ev;
  copy.xkey.window = b.imSinkWindow;
  XFilterEvent(&copy, None);
}

void OpenInputMethod(Backend& b) {
  if (!XSupportsLocale()) return;
  XSetLocaleModifiers("");
  b.xim = XOpenIM(b.dpy, nullptr, nullptr, nullptr);
  if (b.xim == nullptr) return;
  XIMStyles* styles = nullptr;
  bool overTheSpot = false;
  if (XGetIMValues(b.xim, XNQueryInputStyle, &styles, nullptr) == nullptr && styles != nullptr) {
    for (unsigned short i = 0; i < styles->count_styles; ++i)
      if (styles->supported_styles[i] == (XIMPreeditPosition | XIMStatusNothing)) overTheSpot = true;
  }
  if (styles != nullptr) XFree(styles);
  b.imSinkWindow = XCreateWindow(b.dpy, b.root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  b.imSink = XCreateIC(b.xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, b.imSinkWindow,
                       XNFocusWindow, b.imSinkWindow, nullptr);
  if (!overTheSpot) return;
  // An over-the-spot context names the fonts its text would be drawn in,
  // though the input methods of today draw their own.
  char** missing = nullptr;
  int missingCount = 0;
  char* fallback = nullptr;
  b.imFonts = XCreateFontSet(b.dpy, "-*-*-medium-r-normal--14-*-*-*-*-*-*-*,-*-*-*-*-*-*-*-*-*-*-*-*-*-*", &missing,
                             &missingCount, &fallback);
  if (missing != nullptr) XFreeStringList(missing);
  b.imOverTheSpot = b.imFonts != nullptr;
}

void CloseInputMethod(Backend& b) {
  // No reader of events is left to compete for the answers.
  for (XIC ic : b.icsGone) XDestroyIC(ic);
  b.icsGone.clear();
  if (b.imSink != nullptr) XDestroyIC(b.imSink);
  if (b.imSinkWindow != 0) XDestroyWindow(b.dpy, b.imSinkWindow);
  b.imSink = nullptr;
  b.imSinkWindow = 0;
  if (b.xim != nullptr) XCloseIM(b.xim);
  if (b.imFonts != nullptr) XFreeFontSet(b.dpy, b.imFonts);
  b.xim = nullptr;
  b.imFonts = nullptr;
}

namespace {

// Wakes the event thread for work of the input method's (never needed on
// the event thread itself, which serves it before it sleeps).
void WakeForInputMethod(Backend& b) {
  if (t_eventThread || b.wake[1] < 0) return;
  ssize_t ignored = write(b.wake[1], "i", 1);
  (void)ignored;
}

// An input context for the X window `xid`: over the spot (at `spot`) when
// the input method offers it, else one that puts its candidates where the
// input method finds room. Event thread.
XIC MakeInputContext(Backend& b, Window xid, XPoint spot, bool& overTheSpot) {
  XIC ic = nullptr;
  overTheSpot = false;
  if (b.imOverTheSpot) {
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &spot, XNFontSet, b.imFonts, nullptr);
    ic = XCreateIC(b.xim, XNInputStyle, XIMPreeditPosition | XIMStatusNothing, XNClientWindow, xid, XNFocusWindow, xid,
                   XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
    overTheSpot = ic != nullptr;
  }
  if (ic == nullptr)
    ic = XCreateIC(b.xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid, XNFocusWindow, xid,
                   nullptr);
  return ic;
}

}  // namespace

void WantInputContextLocked(Backend& b, XWin& w) {
  if (b.xim == nullptr) return;
  w.icWanted = true;
  WakeForInputMethod(b);
}

void DropInputContextLocked(Backend& b, XWin& w) {
  w.icWanted = false;
  if (w.xic == nullptr) return;
  b.icsGone.push_back(w.xic);
  w.xic = nullptr;
  WakeForInputMethod(b);
}

void FocusInputContextLocked(XWin& w, bool in) {
  w.focused = in;
  if (w.xic == nullptr) return;
  if (in)
    XSetICFocus(w.xic);
  else
    XUnsetICFocus(w.xic);
}

void FollowCaretLocked(Backend& b, HWND h) {
  RECT caret{};
  if (!b.imOverTheSpot || GetCaretRect(&caret) != h) return;  // gone: the input method keeps the last place
  const HWND top = GetAncestor(h, GA_ROOT);
  auto it = b.windows.find(top != nullptr ? top : h);
  if (it == b.windows.end()) return;
  // The spot is where the text's base line starts: the caret's foot, in
  // the top-level X window's co-ordinates, in the screen's pixels.
  POINT foot{caret.left, caret.bottom};
  RECT window{};
  if (!ClientToScreen(h, &foot) || !GetWindowRect(it->first, &window)) return;
  const POINT at = DevicePoint(foot.x - window.left, foot.y - window.top);
  const XPoint spot{static_cast<short>(at.x), static_cast<short>(at.y)};
  XWin& w = it->second;
  if (spot.x == w.spot.x && spot.y == w.spot.y) return;
  w.spot = spot;
  // A context still to be made starts at the spot.
  if (w.xic == nullptr || !w.overTheSpot) return;
  w.spotPending = true;
  WakeForInputMethod(b);
}

bool ServeInputMethod(Backend& b) {
  if (b.xim == nullptr) return false;
  struct Wanted {
    HWND h;
    Window xid;
    XPoint spot;
  };
  std::vector<XIC> gone;
  std::vector<Wanted> wanted;
  std::vector<std::pair<XIC, XPoint>> moved;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    gone.swap(b.icsGone);
    for (auto& [h, w] : b.windows) {
      if (w.icWanted) {
        w.icWanted = false;
        wanted.push_back({h, w.xid, w.spot});
      } else if (w.spotPending && w.xic != nullptr) {
        w.spotPending = false;
        moved.emplace_back(w.xic, w.spot);
      }
    }
  }
  // The waits happen without b.mu: window threads go on meanwhile. A
  // context is only ever destroyed here, so those in hand stay valid.
  for (XIC ic : gone) XDestroyIC(ic);
  for (const Wanted& want : wanted) {
    bool overTheSpot = false;
    XIC ic = MakeInputContext(b, want.xid, want.spot, overTheSpot);
    if (ic == nullptr) continue;
    std::unique_lock<std::mutex> lk(b.mu);
    auto it = b.windows.find(want.h);
    if (it == b.windows.end() || it->second.xid != want.xid) {
      lk.unlock();
      XDestroyIC(ic);  // the window went meanwhile
      continue;
    }
    XWin& w = it->second;
    w.xic = ic;
    w.overTheSpot = overTheSpot;
    // The caret moved meanwhile: told on the next round.
    w.spotPending = overTheSpot && (w.spot.x != want.spot.x || w.spot.y != want.spot.y);
    if (w.focused) XSetICFocus(ic);
  }
  for (auto& [ic, spot] : moved) {
    XVaNestedList preedit = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
    XSetICValues(ic, XNPreeditAttributes, preedit, nullptr);
    XFree(preedit);
  }
  return !gone.empty() || !wanted.empty() || !moved.empty();
}

}  // namespace x11

using namespace x11;

bool BeginMoveSize(HWND hwnd, LRESULT hit) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  const Window xid = XidOf(*b, hwnd);
  if (xid == 0) return false;
  int rx = 0, ry = 0;
  unsigned mask = 0;
  if (!QueryPointer(*b, xid, rx, ry, mask)) return false;
  if ((mask & Button1Mask) == 0) return false;  // the button is already up
  {
    // From the press that started it, when that was on this window: the
    // window keeps the point pressed under the pointer.
    std::lock_guard<std::mutex> lk(b->mu);
    if (b->pressWnd == hwnd) {
      rx = b->pressRootX;
      ry = b->pressRootY;
    }
  }
  return StartTracking(*b, hwnd, hit, rx, ry, xid);
}

BOOL x11::PlaceDeferredPress(MSG* msg) {
  struct Placed {
    ~Placed() { g_pressesHandedOn.fetch_sub(1); }
  } placed;
  const std::unique_ptr<HandedOnPress> press = TakePayload<HandedOnPress>(msg->lParam);
  const HWND h = msg->hwnd;
  if (press == nullptr || !IsWindowEnabled(h)) return FALSE;
  const LRESULT hit = SendMessage(h, WM_NCHITTEST, 0, press->screen);
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return FALSE;
  // A caption or border pressed starts the move or size from the press, as
  // the event thread would have, while the button is still down.
  int rx = 0, ry = 0;
  unsigned mask = 0;
  if (QueryPointer(*b, press->xid, rx, ry, mask) && (mask & Button1Mask) != 0 &&
      StartTracking(*b, h, hit, press->rootX, press->rootY, press->xid))
    return FALSE;
  msg->message = IsDoubleClick(*b, h, press->time, press->x, press->y) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
  msg->wParam = press->keys | MK_LBUTTON;
  msg->lParam = press->client;
  return TRUE;
}

bool GetPointerPosition(POINT& pt) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  int rx = 0, ry = 0;
  unsigned mask = 0;
  if (!QueryPointer(*b, b->root, rx, ry, mask)) return false;
  pt = RootPoint(rx, ry);
  return true;
}

bool GrabForPopup(HWND popup) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  const Window xid = XidOf(*b, popup, true);
  if (xid == 0) return false;
  // Another program's grab (a panel's menu closing) may still be ending.
  int pointer = GrabNotViewable, keyboard = GrabNotViewable;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (pointer != GrabSuccess)
      pointer = XGrabPointer(b->dpy, xid, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
    if (keyboard != GrabSuccess) keyboard = XGrabKeyboard(b->dpy, xid, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (pointer == GrabSuccess && keyboard == GrabSuccess) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pointer != GrabSuccess || keyboard != GrabSuccess) {
    if (pointer == GrabSuccess) XUngrabPointer(b->dpy, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(b->dpy, CurrentTime);
    XFlush(b->dpy);
    return false;
  }
  std::lock_guard<std::mutex> lk(b->mu);
  b->popupGrab = xid;
  return true;
}

void ReleasePopupGrab() {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    if (b->popupGrab == 0) return;
    b->popupGrab = 0;
  }
  XUngrabPointer(b->dpy, CurrentTime);
  XUngrabKeyboard(b->dpy, CurrentTime);
  XFlush(b->dpy);
}

}  // namespace display
