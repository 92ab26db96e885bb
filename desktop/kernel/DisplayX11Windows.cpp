// The display layer over Xlib: window state. A kernel window that is shown
// gets an X window of its rectangle; the kernel's show, hide, minimise,
// restore, move, title and destroy are followed on the server, and what a
// window manager or a task bar does to a window (iconify, restore, move) is
// handed back to the kernel.
#include "DisplayX11Internal.h"

#include "StringHelper.h"
#include "kernel/FolderBrowser.h"
#include "kernel/Monitor.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

namespace display::x11 {

// How many asks of nothing a window shown under XWayland makes until its
// frame's place comes (see XWin::placeAsks): some 8 s of them.
constexpr int kPlaceAsks = 12;
// How often the place of an unframed window is read after the program
// asked for one (see XWin::placeReads), the first read after 50 ms and
// each after twice the wait before: some 6 s of them, for a compositor
// slow to answer on a busy machine.
constexpr int kPlaceReads = 7;
// How often a manager's move of a page of its owner is answered with the
// page's own place (see XWin::placeInsists).
constexpr int kPlaceInsists = 2;

namespace {

void SetTitle(Backend& b, Window xid, HWND h) {
  std::wstring title = GetWindowTextString(h);
  std::string utf8 = WideToUtf8Lossy(title);
  XChangeProperty(b.dpy, xid, b.netWmName, b.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  // WM_NAME in the standard encoding (STRING, or COMPOUND_TEXT for text
  // beyond Latin-1): raw UTF-8 bytes there read as garbage.
  char* list[] = {utf8.data()};
  XTextProperty prop{};
  if (Xutf8TextListToTextProperty(b.dpy, list, 1, XStdICCTextStyle, &prop) >= Success) {
    XSetWMName(b.dpy, xid, &prop);
    XFree(prop.value);
  }
}

// Where the X window of `w` goes for the kernel rectangle `rc`: on the
// root, or, for a page inside its host, relative to the host's place.
DeviceRect ServerPlace(Backend& b, const XWin& w, const RECT& rc) {
  DeviceRect d = ToDeviceRect(rc);
  if (w.host == nullptr) return d;
  auto host = b.windows.find(w.host);
  if (host == b.windows.end()) return d;
  const DeviceRect at = ToDeviceRect(host->second.rect);
  d.x -= at.x;
  d.y -= at.y;
  return d;
}

// Whether a window manager may size the window: only one with a sizing
// frame (WS_THICKFRAME, the explorer); a form or dialog of a fixed size
// cannot be resized.
bool Resizable(HWND h) { return (static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & WS_THICKFRAME) != 0; }

// The place and size a window manager is told of (WM_NORMAL_HINTS). One
// that cannot be resized says so with equal least and largest sizes, its
// own: a tiling manager floats it at that size instead of tiling it, and
// another offers no way to size it.
void SetSizeHints(Backend& b, Window xid, HWND h, const DeviceRect& d) {
  XSizeHints size{};
  size.flags = PPosition | PSize | USPosition;
  size.x = d.x;
  size.y = d.y;
  size.width = static_cast<int>(d.width);
  size.height = static_cast<int>(d.height);
  if (!Resizable(h)) {
    size.flags |= PMinSize | PMaxSize;
    size.min_width = size.max_width = size.width;
    size.min_height = size.max_height = size.height;
  }
  XSetWMNormalHints(b.dpy, xid, &size);
}

// Moves and sizes the X window to the kernel window's rectangle (at least 1 x 1).
void PlaceLocked(Backend& b, XWin& w, const RECT& rc) {
  w.rect = rc;
  w.placeInsists = kPlaceInsists;
  const DeviceRect d = ServerPlace(b, w, rc);
  // A size of the program's own (a dialog grown or shrunk for its next
  // step) is the size the manager lets the window have before it is asked
  // for.
  if (!w.overrideRedirect && w.host == nullptr && (d.width != w.sent.width || d.height != w.sent.height))
    if (auto self = b.byXid.find(w.xid); self != b.byXid.end()) SetSizeHints(b, w.xid, self->second, d);
  // The serial and the request in one go: no other thread's request between.
  XLockDisplay(b.dpy);
  w.configureSerial = NextRequest(b.dpy);
  XMoveResizeWindow(b.dpy, w.xid, d.x, d.y, d.width, d.height);
  XUnlockDisplay(b.dpy);
  // A compositor that keeps the window may not move it where it was asked
  // (weston keeps it where it is) and tells it nothing: the window asks
  // where it is, lest it hit-test the user's presses at a place it is not.
  if (w.host == nullptr && (d.x != w.sent.x || d.y != w.sent.y)) AskPlaceAgainLocked(b, w);
  w.sent = d;
  if (b.xwayland && w.managed && !w.framed && w.host == nullptr && !w.overrideRedirect) {
    // The compositor may keep the window where it is without a word: the
    // event thread reads where it is from now on.
    w.placeReads = kPlaceReads;
    w.nextPlaceRead = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    w.readSeen = false;
    if (!t_eventThread && b.wake[1] >= 0) {
      ssize_t ignored = write(b.wake[1], "p", 1);
      (void)ignored;
    }
  }
  if (w.host == nullptr)
    if (auto self = b.byXid.find(w.xid); self != b.byXid.end()) PlacePagesLocked(b, self->second);
}

}  // namespace

void PlacePagesLocked(Backend& b, HWND host) {
  for (auto& [page, w] : b.windows) {
    if (w.host != host) continue;
    RECT rc{};
    if (!GetWindowRect(page, &rc)) continue;
    const DeviceRect d = ServerPlace(b, w, rc);
    if (d.x == w.sent.x && d.y == w.sent.y && d.width == w.sent.width && d.height == w.sent.height) continue;
    PlaceLocked(b, w, rc);
  }
}

namespace {

// Maps the window's X window (on top of the others when `raised`). A window
// owned by another and without WS_EX_APPWINDOW (a page of the explorer, a
// box) is a part of its owner and reached through it: a window manager is
// told to give it no task-bar or pager entry of its own (before each map, as
// a manager drops _NET_WM_STATE once a window leaves the screen). One whose
// owner is neither shown nor a task-bar window of its own (the program's
// hidden controller) keeps its entry, the only way back to it.
void MapLocked(Backend& b, XWin& w, HWND h, bool raised) {
  HWND owner = GetWindow(h, GW_OWNER);
  auto appWindow = [](HWND o) { return (static_cast<DWORD>(GetWindowLongPtr(o, GWL_EXSTYLE)) & WS_EX_APPWINDOW) != 0; };
  if (!w.overrideRedirect && w.host == nullptr && owner != nullptr && owner != h && !appWindow(h) &&
      (IsWindowVisible(owner) || appWindow(owner))) {
    Atom states[] = {b.netWmStateSkipTaskbar, b.netWmStateSkipPager};
    XChangeProperty(b.dpy, w.xid, b.netWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states),
                    2);
  }
  if (raised)
    XMapRaised(b.dpy, w.xid);
  else
    XMapWindow(b.dpy, w.xid);
  w.mapped = true;
  // A manager places a window anew each time it takes it in.
  w.placeInsists = kPlaceInsists;
}

// Takes the window's X window off the screen. One a window manager may
// keep is withdrawn the ICCCM way (the unmap, and a synthetic UnmapNotify
// to the root): a manager that has yet to take in the map asked a moment
// ago would otherwise map it after the unmap, and it would stay on the
// screen (a page shown and hidden at once, under metacity).
void TakeOffScreen(Backend& b, const XWin& w) {
  if (w.overrideRedirect || w.host != nullptr)
    XUnmapWindow(b.dpy, w.xid);
  else
    XWithdrawWindow(b.dpy, w.xid, b.screen);
}

// Unmaps the window's X window when it is mapped; true when it was.
bool UnmapLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it == b.windows.end() || !it->second.mapped) return false;
  TakeOffScreen(b, it->second);
  it->second.mapped = false;
  return true;
}

// True when an owner of the window (its owner, that one's owner...) is
// minimised: owned windows leave the screen with their owner.
bool OwnerMinimised(HWND h) {
  int depth = 0;
  for (HWND o = GetWindow(h, GW_OWNER); o != nullptr && o != h && depth < 16; o = GetWindow(o, GW_OWNER), ++depth)
    if (IsIconic(o)) return true;
  return false;
}

// Whether the window belongs on the screen now.
bool ShouldShow(HWND h) { return IsWindowVisible(h) && !IsIconic(h) && !OwnerMinimised(h); }

// A window minimised while hidden was given to the window manager iconic
// (MinimiseLocked); shown by the program, it comes up normal.
void NormalHintLocked(Backend& b, XWin& w) {
  if (!w.iconicHint) return;
  XWMHints* hints = XAllocWMHints();
  if (hints == nullptr) return;
  hints->flags = StateHint;
  hints->initial_state = NormalState;
  XSetWMHints(b.dpy, w.xid, hints);
  XFree(hints);
  w.iconicHint = false;
}

// Takes a minimised window off the screen. One a window manager keeps is
// iconified through it, so its task bar keeps the entry and can bring it
// back; on a bare server it is unmapped.
void MinimiseLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it == b.windows.end()) return;
  if (!it->second.mapped) {
    // A hidden window minimised: a window manager takes it in iconified,
    // where its task bar can bring it back; a bare server has no such place.
    // One the manager keeps already is iconic there.
    if (it->second.managed || it->second.iconicAsked || !ManagerRuns(b)) return;
    XWMHints* hints = XAllocWMHints();
    if (hints == nullptr) return;
    hints->flags = StateHint;
    hints->initial_state = IconicState;
    XSetWMHints(b.dpy, it->second.xid, hints);
    XFree(hints);
    it->second.iconicHint = true;
    it->second.iconicAsked = true;
    XMapWindow(b.dpy, it->second.xid);
    return;
  }
  it->second.mapped = false;
  // (An unmap would withdraw a window the manager keeps, framed or not: it
  // would leave the task bar for good.)
  if (it->second.managed) {
    XIconifyWindow(b.dpy, it->second.xid, b.screen);
  } else {
    TakeOffScreen(b, it->second);
  }
}

// The windows `h` owns follow it: off the screen while it is minimised or
// hidden, back (in the kernel's order) once it is shown again. Those that
// come back are added to `repaint`.
void SyncOwnedLocked(Backend& b, HWND h, std::vector<HWND>& repaint, int depth = 0) {
  if (depth > 16) return;
  for (HWND o : EnumTopLevelWindows()) {
    if (o == h || GetWindow(o, GW_OWNER) != h || !IsWindowVisible(o)) continue;
    if (ShouldShow(o)) {
      XWin& w = EnsureWindowLocked(b, o);
      if (!w.mapped) {
        RECT rc{};
        GetWindowRect(o, &rc);
        if (!EqualRect(&rc, &w.rect)) PlaceLocked(b, w, rc);
        MapLocked(b, w, o, false);
        repaint.push_back(o);
      }
    } else {
      UnmapLocked(b, o);
    }
    SyncOwnedLocked(b, o, repaint, depth + 1);
  }
}

// What a shown or hidden window, or one whose state changed, needs on the
// server (the caller holds b.mu). True when it is on the screen (to be
// painted); `paintFirst`: it paints before it is mapped; `repaintOwned`:
// owned windows that came back.
bool ShowStateLocked(Backend& b, HWND h, int ev, bool& paintFirst, std::vector<HWND>& repaintOwned) {
  if (!IsWindow(h) || !IsTopLevel(h)) return false;
  if (auto it = b.windows.find(h); it != b.windows.end() && ev == WE_STATE) it->second.restoreAsked = false;
  if (ShouldShow(h)) {
    XWin& w = EnsureWindowLocked(b, h);
    SyncManagerMaximisedLocked(b, w, h);
    RECT rc{};
    GetWindowRect(h, &rc);
    if (!EqualRect(&rc, &w.rect)) PlaceLocked(b, w, rc);
    bool mapNow = !w.mapped;
    if (mapNow && w.frame == 0 && GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) {
      // Never painted: it paints first (on this, its own thread) and
      // is mapped with its pixels, never as a blank area.
      w.firstPaint = true;
      paintFirst = true;
      mapNow = false;
    } else if (mapNow) {
      NormalHintLocked(b, w);
      MapLocked(b, w, h, true);
    }
    SyncOwnedLocked(b, h, repaintOwned);
    if (mapNow || !repaintOwned.empty()) Restack(b);
    if (mapNow) ActivateWantedLocked(b, w, h);
    XFlush(b.dpy);
    return true;
  }
  // The windows it owns go first: a window manager that sees them go while
  // their owner is still there lets them go for good rather than iconifying
  // them with it.
  SyncOwnedLocked(b, h, repaintOwned);
  if (IsWindowVisible(h) && IsIconic(h))
    MinimiseLocked(b, h);
  else
    UnmapLocked(b, h);
  XFlush(b.dpy);
  return false;
}

// A window that painted its first frame is mapped with it.
void MapAfterFirstPaint(HWND h) {
  BackendUse use;
  if (use.b == nullptr) return;
  Backend& b = *use.b;
  std::lock_guard<std::mutex> lk(b.mu);
  auto it = b.windows.find(h);
  if (it == b.windows.end() || !it->second.firstPaint) return;
  it->second.firstPaint = false;
  if (it->second.mapped || !ShouldShow(h)) return;
  NormalHintLocked(b, it->second);
  MapLocked(b, it->second, h, true);
  Restack(b);
  ActivateWantedLocked(b, it->second, h);
  XFlush(b.dpy);
}

// Posts one restore of a minimised window to its thread (the kernel's
// restore then brings the windows it owns back with it).
void AskRestore(Backend& b, HWND h) {
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it == b.windows.end() || it->second.restoreAsked) return;
    it->second.restoreAsked = true;
    // The window is on the screen again.
    it->second.mapped = true;
  }
  PostMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0);
}

}  // namespace

XWin& EnsureWindowLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it != b.windows.end()) return it->second;
  XWin w;
  RECT rc{};
  GetWindowRect(h, &rc);
  w.rect = rc;
  DWORD exStyle = static_cast<DWORD>(GetWindowLongPtr(h, GWL_EXSTYLE));
  // Pixels with alpha: a layered window's, and under XWayland a window's
  // with round corners, whose shape a wlroots compositor does not apply to
  // what it shows of the window: its corners are left out by their alpha.
  const bool alpha = ((exStyle & WS_EX_LAYERED) != 0 || (b.xwayland && GetProp(h, kRoundCornersProp) != nullptr)) &&
                     b.argbVisual != nullptr;
  bool overrideRedirect = (exStyle & WS_EX_TOOLWINDOW) != 0;
  HWND owner = GetWindow(h, GW_OWNER);
  // A page of the explorer (an owned tool window that takes activation, not
  // a menu or a shadow) is placed among the manager's windows by the
  // program. A manager that keeps every override-redirect window over its
  // own windows would keep it over the dialogs opened over it, and over
  // other programs' windows: there the manager keeps it, transient for its
  // owner, as it keeps the file pages.
  if (overrideRedirect && owner != nullptr && owner != h &&
      (exStyle & (WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED)) == 0 && ManagerRuns(b) &&
      ManagerKeepsOverrideRedirectOnTop(b))
    overrideRedirect = false;
  // A page of its owner lies inside the owner's X window under XWayland
  // (MarkPageOfOwner): the compositor neither places it nor paints it over
  // other windows.
  Window parent = b.root;
  if (b.xwayland && owner != nullptr && owner != h && IsWindow(owner) && IsTopLevel(owner) &&
      GetProp(h, kPageOfOwnerProp) != nullptr) {
    parent = EnsureWindowLocked(b, owner).xid;
    w.host = owner;
    overrideRedirect = false;
  }
  XSetWindowAttributes attrs{};
  unsigned long mask = CWEventMask | CWOverrideRedirect | CWBackPixel | CWBorderPixel;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                     KeyReleaseMask | FocusChangeMask | StructureNotifyMask | LeaveWindowMask | EnterWindowMask |
                     PropertyChangeMask;
  attrs.override_redirect = overrideRedirect ? True : False;
  w.overrideRedirect = overrideRedirect;
  w.pageOfOwner = !overrideRedirect && w.host == nullptr && owner != nullptr && owner != h &&
                  GetProp(h, kPageOfOwnerProp) != nullptr;
  w.placeInsists = kPlaceInsists;
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  const DeviceRect d = ServerPlace(b, w, rc);
  if (alpha) {
    mask |= CWColormap;
    attrs.colormap = b.argbColormap;
    w.depth = 32;
    w.visual = b.argbVisual;
  } else {
    w.depth = DefaultDepth(b.dpy, b.screen);
    w.visual = DefaultVisual(b.dpy, b.screen);
    // Inside a host of another visual a window names its own colormap.
    if (w.host != nullptr) {
      mask |= CWColormap;
      attrs.colormap = DefaultColormap(b.dpy, b.screen);
    }
  }
  w.xid = XCreateWindow(b.dpy, parent, d.x, d.y, d.width, d.height, 0, w.depth, InputOutput, w.visual, mask, &attrs);
  w.gc = XCreateGC(b.dpy, w.xid, 0, nullptr);
  // No decorations: the program draws its own caption and borders.
  long hints[5] = {2 /* decorations flag */, 0, 0, 0, 0};
  XChangeProperty(b.dpy, w.xid, b.motifHints, b.motifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  if (!overrideRedirect) {
    // Said the way the desktop's toolkit says it: the window draws its frame
    // itself, with no invisible border round it. A manager that takes an
    // undecorated window asking for the screen's size for one that wants the
    // full screen (metacity) leaves such a window maximised, not full screen.
    long extents[4] = {0, 0, 0, 0};
    XChangeProperty(b.dpy, w.xid, b.gtkFrameExtents, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(extents), 4);
  }
  if ((exStyle & WS_EX_TRANSPARENT) != 0 && b.shape) {
    // No input region: presses and motion go to the window below (a shadow
    // takes nothing from its form, whatever the stacking).
    XShapeCombineRectangles(b.dpy, w.xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  XSetWMProtocols(b.dpy, w.xid, &b.wmDelete, 1);
  SetSizeHints(b, w.xid, h, d);
  w.sent = d;
  const bool owned = w.host == nullptr && owner != nullptr && owner != h && IsWindow(owner) && IsTopLevel(owner);
  if (owned) {
    // An owner not yet shown gets its X window now (unmapped), so the
    // window manager keeps this one over it once both are on the screen.
    XSetTransientForHint(b.dpy, w.xid, EnsureWindowLocked(b, owner).xid);
  }
  if (!overrideRedirect && w.host == nullptr) {
    // What the window is: an owned one (a form or a box over the explorer)
    // a dialog of its owner, which a tiling manager floats over it; the
    // others (the explorer, the login form) normal windows.
    Atom type = owned ? b.netWmWindowTypeDialog : b.netWmWindowTypeNormal;
    XChangeProperty(b.dpy, w.xid, b.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
  }
  WantInputContextLocked(b, w);
  SetTitle(b, w.xid, h);
  XClassHint classHint{};
  classHint.res_name = b.resName.data();
  classHint.res_class = b.resName.data();
  XSetClassHint(b.dpy, w.xid, &classHint);
  SetIconLocked(b, w.xid);
  // Every window takes part in XDND; one without a drop target refuses.
  Atom xdndVersion = 5;
  XChangeProperty(b.dpy, w.xid, b.xdndAware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&xdndVersion), 1);
  b.byXid[w.xid] = h;
  // Where the desktop's own dialogs (the folder chooser) find their owner.
  SetProp(h, win32::kNativeWindowProp, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(w.xid)));
  return b.windows.emplace(h, w).first->second;
}

void DestroyLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it == b.windows.end()) return;
  DropInputContextLocked(b, it->second);
  XFreeGC(b.dpy, it->second.gc);
  // Its pages' X windows go with its own; the kernel windows stay until
  // their own end, off the screen.
  for (auto& [page, p] : b.windows)
    if (p.host == h) {
      p.host = nullptr;
      p.mapped = false;
      b.byXid.erase(p.xid);
    }
  XDestroyWindow(b.dpy, it->second.xid);
  if (it->second.frame != 0) XFreePixmap(b.dpy, it->second.frame);
  RemoveProp(h, win32::kNativeWindowProp);
  b.byXid.erase(it->second.xid);
  b.windows.erase(it);
  if (b.track.hwnd == h) b.track.hwnd = nullptr;
  if (b.pointerWnd == h) b.pointerWnd = nullptr;
  if (b.lastClickWnd == h) b.lastClickWnd = nullptr;
  if (b.pressWnd == h) b.pressWnd = nullptr;
}

void OnWindowEvent(HWND h, int ev) {
  bool repaint = false;
  bool paintFirst = false;
  std::vector<HWND> repaintOwned;
  WINDOW_EVENT_HOOK previousHook = nullptr;
  BackendUse use;
  Backend* bp = use.b;
  if (bp != nullptr) {
    previousHook = bp->previousHook;
    Backend& b = *bp;
    std::lock_guard<std::mutex> lk(b.mu);
    switch (ev) {
      case WE_SHOWN:
      case WE_STATE:
        repaint = ShowStateLocked(b, h, ev, paintFirst, repaintOwned);
        break;
      case WE_HIDDEN:
        if (UnmapLocked(b, h)) XFlush(b.dpy);
        break;
      case WE_MOVED: {
        auto it = b.windows.find(h);
        if (it == b.windows.end()) break;
        RECT rc{};
        if (!GetWindowRect(h, &rc) || EqualRect(&rc, &it->second.rect)) break;
        // A maximise or restore of the program's reaches the manager before
        // the new place: it keeps the place it finds at a maximise for its
        // restore, and a restore after the move would put its own back.
        SyncManagerMaximisedLocked(b, it->second, h);
        PlaceLocked(b, it->second, rc);
        XFlush(b.dpy);
        break;
      }
      case WE_ZORDER:
        Restack(b);
        XFlush(b.dpy);
        break;
      case WE_FOREGROUND:
        RequestForegroundLocked(b, h);
        XFlush(b.dpy);
        break;
      case WE_CARET:
        FollowCaretLocked(b, h);
        break;
      case WE_TEXT: {
        auto it = b.windows.find(h);
        if (it != b.windows.end()) {
          SetTitle(b, it->second.xid, h);
          XFlush(b.dpy);
        }
        break;
      }
      case WE_DESTROYED:
        DestroyLocked(b, h);
        XFlush(b.dpy);
        break;
      default:
        break;
    }
  }
  use.Release();
  // Outside the locks: invalidating calls this hook again.
  if (repaint) InvalidateRect(h, nullptr, FALSE);
  for (HWND o : repaintOwned) InvalidateRect(o, nullptr, FALSE);
  if (paintFirst) {
    UpdateWindow(h);
    MapAfterFirstPaint(h);
  }
  if (previousHook != nullptr) previousHook(h, ev);
}

// The work area a window manager publishes (the first desktop's), where a
// maximised window goes; without one, the whole screen.
void ReadWorkArea(Backend& b) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  RECT work{0, 0, 0, 0};
  if (XGetWindowProperty(b.dpy, b.root, b.netWorkArea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const long* v = reinterpret_cast<const long*>(data);
    if (type == XA_CARDINAL && format == 32 && count == 4 && v[2] > 0 && v[3] > 0)
      work =
          ProgramArea(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
  }
  if (data != nullptr) XFree(data);
  SetWorkArea(work);
}

// A window manager iconified one of the program's own windows (its task
// bar, a key of its own) or brought it back: the kernel follows, so the
// windows it owns go and come with it. Owned windows follow their owner
// and are left alone. Either state says the manager has taken the window in.
void FollowManagerState(Backend& b, Window xid) {
  HWND h = WindowOf(b, xid);
  if (h == nullptr) return;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(b.dpy, xid, b.wmState, 0, 2, False, b.wmState, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == b.wmState && format == 32 && count >= 1) state = reinterpret_cast<const long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  // A window handed over iconic may be given the normal state first, on its
  // way to the iconic one (metacity does so): no restore by the manager.
  bool iconicOnItsWay = false;
  if (state == NormalState || state == IconicState) {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it != b.windows.end()) {
      iconicOnItsWay = it->second.iconicAsked && state == NormalState;
      if (!iconicOnItsWay) it->second.iconicAsked = false;
      if (!it->second.managed) {
        // Taken in without a frame (metacity keeps an undecorated window
        // on the root), or before its frame's ReparentNotify came.
        it->second.managed = true;
        TakenInLocked(b, it->second, h);
      }
      // A window the program maximised before the manager took it in.
      SyncManagerMaximisedLocked(b, it->second, h);
      XFlush(b.dpy);
    }
  } else {
    // Withdrawn: the manager let the window go (the program took it off the
    // screen). One in a frame says so with its ReparentNotify; one without
    // only here. It is the manager's again once it gives it a state anew,
    // and knows nothing of its maximised state until told.
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it != b.windows.end() && it->second.managed && !it->second.framed) {
      it->second.managed = false;
      it->second.managerMaximised = false;
      it->second.maximisedAsked = false;
    }
  }
  if (GetWindow(h, GW_OWNER) != nullptr) return;
  if (state == NormalState && IsIconic(h) && !iconicOnItsWay) {
    AskRestore(b, h);
  } else if (state == IconicState && IsWindowVisible(h) && !IsIconic(h)) {
    {
      std::lock_guard<std::mutex> lk(b.mu);
      auto it = b.windows.find(h);
      if (it != b.windows.end()) it->second.mapped = false;
    }
    PostMessage(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  }
}

void OnMapNotify(Backend& b, const XMapEvent& e) {
  // Mapped again by someone else while the program has it minimised: a
  // task bar on a bare server restores it that way. A window manager maps
  // a window it keeps (into its frame, or on the root) even while it keeps
  // it iconic; its restore comes as WM_STATE.
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  if (b.xwayland) {
    // Shown anew by the compositor: where, it may tell only when asked.
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it != b.windows.end() && it->second.frameWindow != None) {
      it->second.placeAsks = kPlaceAsks;
      it->second.nextPlaceAsk = std::chrono::steady_clock::now();
      it->second.seenPlace = false;
    }
  }
  if (!IsIconic(h)) return;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it == b.windows.end() || it->second.managed) return;
  }
  AskRestore(b, h);
}

namespace {

// The window takes the place it has on the root now, when the program has
// it elsewhere, and the windows that follow it (its pages) come along.
void FollowServerPlace(Backend& b, HWND h, Window xid) {
  if (!IsTopLevel(h) || IsIconic(h)) return;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(b.dpy, xid, b.root, 0, 0, &x, &y, &child)) return;
  const RECT reported = FromDeviceRect(x, y, 1, 1);
  RECT place{};
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it == b.windows.end()) return;
    place = it->second.rect;
    if (reported.left == place.left && reported.top == place.top) return;
    // The server has this place already: nothing to ask of it.
    OffsetRect(&place, reported.left - place.left, reported.top - place.top);
    it->second.rect = place;
  }
  SetWindowPos(h, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void AskPlaceAgainLocked(Backend& b, XWin& w) {
  if (!b.xwayland || w.frameWindow == None || !w.mapped) return;
  w.placeAsks = kPlaceAsks;
  w.nextPlaceAsk = std::chrono::steady_clock::now();
  w.seenPlace = false;
  WakeEventThread(b);
}

int AskPlacesDue(Backend& b) {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::milliseconds next{-1};
  std::vector<std::pair<HWND, Window>> moved;
  std::unique_lock<std::mutex> lk(b.mu);
  for (auto& [h, w] : b.windows) {
    if (w.placeAsks <= 0) continue;
    if (!w.mapped || w.frameWindow == None) {
      w.placeAsks = 0;
      continue;
    }
    if (now >= w.nextPlaceAsk) {
      // A configure that changes nothing: the compositor answers it with
      // the frame's place once the window is on its screen.
      XWindowChanges none{};
      XConfigureWindow(b.dpy, w.xid, 0, &none);
      // A compositor that keeps the window where it is tells nothing (the
      // frame did not move): where the server has the window, seen at two
      // asks in a row, is where it is.
      int x = 0, y = 0;
      Window child = None;
      const DeviceRect asked = ToDeviceRect(w.rect);
      if (XTranslateCoordinates(b.dpy, w.xid, b.root, 0, 0, &x, &y, &child) && (x != asked.x || y != asked.y)) {
        if (w.seenPlace && w.seenX == x && w.seenY == y) moved.emplace_back(h, w.xid);
        w.seenPlace = true;
        w.seenX = x;
        w.seenY = y;
      } else {
        w.seenPlace = false;
      }
      --w.placeAsks;
      // Quick at first, while the compositor is showing the window; then
      // slower, for one that is slow to.
      const int k = kPlaceAsks - w.placeAsks;
      w.nextPlaceAsk = now + std::chrono::milliseconds(std::min(50 << std::min(k, 5), 1000));
      if (w.placeAsks == 0) continue;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(w.nextPlaceAsk - now);
    if (next.count() < 0 || wait < next) next = std::max(wait, std::chrono::milliseconds(0));
  }
  XFlush(b.dpy);
  lk.unlock();
  for (const auto& [h, xid] : moved) FollowServerPlace(b, h, xid);
  return static_cast<int>(next.count());
}

int ReadPlacesDue(Backend& b) {
  const auto now = std::chrono::steady_clock::now();
  std::chrono::milliseconds next{-1};
  std::vector<std::pair<HWND, RECT>> moved;
  std::unique_lock<std::mutex> lk(b.mu);
  for (auto& [h, w] : b.windows) {
    if (w.placeReads <= 0) continue;
    if (!w.mapped || w.framed || !w.managed) {
      w.placeReads = 0;
      continue;
    }
    if (now >= w.nextPlaceRead) {
      int x = 0, y = 0;
      Window child = None, root = None;
      int gx = 0, gy = 0;
      unsigned width = 0, height = 0, border = 0, depth = 0;
      const DeviceRect asked = ToDeviceRect(w.rect);
      const bool read = XTranslateCoordinates(b.dpy, w.xid, b.root, 0, 0, &x, &y, &child) &&
                        XGetGeometry(b.dpy, w.xid, &root, &gx, &gy, &width, &height, &border, &depth);
      if (read && (x != asked.x || y != asked.y || width != asked.width || height != asked.height)) {
        // Seen at two reads in a row: the compositor has settled there (a
        // place it is still making comes in its configure).
        const bool same = w.readSeen && w.readX == x && w.readY == y && w.readWidth == static_cast<int>(width) &&
                          w.readHeight == static_cast<int>(height);
        // A maximise or restore of the manager's is on its way to the
        // window's thread: the place it brings is read after it.
        const bool settled = w.managerMaximised == (IsZoomed(h) != FALSE);
        if (same && settled)
          moved.emplace_back(h, FromDeviceRect(x, y, static_cast<int>(width), static_cast<int>(height)));
        w.readSeen = true;
        w.readX = x;
        w.readY = y;
        w.readWidth = static_cast<int>(width);
        w.readHeight = static_cast<int>(height);
      } else {
        w.readSeen = false;
      }
      --w.placeReads;
      const int k = kPlaceReads - w.placeReads;
      w.nextPlaceRead = now + std::chrono::milliseconds(50 << std::min(k, 6));
      if (w.placeReads == 0) continue;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(w.nextPlaceRead - now);
    if (next.count() < 0 || wait < next) next = std::max(wait, std::chrono::milliseconds(0));
  }
  // The server has these places already: nothing to ask of it.
  for (const auto& [h, place] : moved)
    if (auto it = b.windows.find(h); it != b.windows.end()) it->second.rect = place;
  lk.unlock();
  for (const auto& [h, place] : moved)
    SetWindowPos(h, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  return static_cast<int>(next.count());
}

namespace {

// Whether the manager's _NET_WM_STATE of the window says maximised (both
// ways: a window maximised one way only keeps its own layout).
bool ReadManagerMaximised(Backend& b, Window xid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool vert = false, horz = false;
  if (XGetWindowProperty(b.dpy, xid, b.netWmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const unsigned long* atoms = reinterpret_cast<const unsigned long*>(data);
    if (type == XA_ATOM && format == 32) {
      for (unsigned long i = 0; i < count; ++i) {
        vert = vert || atoms[i] == b.netWmStateMaxVert;
        horz = horz || atoms[i] == b.netWmStateMaxHorz;
      }
    }
  }
  if (data != nullptr) XFree(data);
  return vert && horz;
}

// Reads the manager's maximised state of a window it keeps and, when the
// manager changed it (its task bar, a key of its own, a tiling key), has
// the window's thread maximise or restore the window as its own buttons
// do. True when a change was asked of the thread.
bool FollowManagerMaximisedState(Backend& b, Window xid, HWND h) {
  {
    // Only a window a manager keeps has a manager's state to read.
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it == b.windows.end() || !it->second.managed) return false;
  }
  const bool maximised = ReadManagerMaximised(b, xid);
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it == b.windows.end() || !it->second.managed) return false;
    XWin& w = it->second;
    if (w.maximisedAsked) {
      // The program's own change, not yet shown by the manager: what it
      // says until then is from before.
      if (maximised != w.managerMaximised) return false;
      w.maximisedAsked = false;
      return false;
    }
    if (maximised == w.managerMaximised) return false;
    w.managerMaximised = maximised;
  }
  // A minimised window keeps what it was; its restore brings that back.
  if (IsIconic(h) || maximised == (IsZoomed(h) != FALSE)) return false;
  PostMessage(h, WM_SYSCOMMAND, maximised ? SC_MAXIMIZE : SC_RESTORE, 0);
  return true;
}

}  // namespace

void SyncManagerMaximisedLocked(Backend& b, XWin& w, HWND h) {
  // Only a manager that keeps the window hears of it; a minimised window is
  // neither (IsZoomed says no), and keeps what it was for its restore.
  if (!w.managed || IsIconic(h)) return;
  const bool zoomed = IsZoomed(h) != FALSE;
  if (zoomed == w.managerMaximised) return;
  w.managerMaximised = zoomed;
  w.maximisedAsked = true;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = b.dpy;
  e.xclient.window = w.xid;
  e.xclient.message_type = b.netWmState;
  e.xclient.format = 32;
  e.xclient.data.l[0] = zoomed ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  e.xclient.data.l[1] = static_cast<long>(b.netWmStateMaxVert);
  e.xclient.data.l[2] = static_cast<long>(b.netWmStateMaxHorz);
  e.xclient.data.l[3] = 1;  // source indication: an application
  XSendEvent(b.dpy, b.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void FollowManagerMaximised(Backend& b, Window xid) {
  HWND h = WindowOf(b, xid);
  if (h != nullptr) FollowManagerMaximisedState(b, xid, h);
}

namespace {

// The compositor moved the frame that holds one of the program's windows
// without a word to the window (weston places a window itself once it
// shows it): the window takes the place the frame gives it, and the windows
// that follow it (the pages over it) come along.
void FollowFrame(Backend& b, const XConfigureEvent& e) {
  HWND h = nullptr;
  Window xid = None;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    for (auto& [hwnd, w] : b.windows)
      if (w.frameWindow == e.window) {
        h = hwnd;
        xid = w.xid;
        // The place came: nothing more to ask.
        if (e.x != 0 || e.y != 0) w.placeAsks = 0;
        break;
      }
  }
  if (h != nullptr) FollowServerPlace(b, h, xid);
}

}  // namespace

// The place and size the server reports for a window of ours. A window
// manager's move comes as its synthetic report (root co-ordinates), or, of
// a window it keeps on the root unframed, as the server's own; for a
// window the manager keeps, a size comes in any report newer than the
// program's last request: the manager maximised, restored, tiled or sized
// the window, and the window's thread lays it out anew at that size
// (WM_SIZE), its pages with it. Nobody else sizes the program's windows:
// the reports of the others (pages, popups, any window on a bare server)
// carry the program's own sizes, and of a window that has no size yet the
// 1 x 1 the server holds instead, which is no size to give the window.
void OnConfigureNotify(Backend& b, const XConfigureEvent& e) {
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) {
    if (b.xwayland) FollowFrame(b, e);
    return;
  }
  if (!IsTopLevel(h) || IsIconic(h)) return;
  // A maximise or restore by the manager: the window takes the kernel's
  // maximised place (and keeps its place from before for the restore)
  // rather than the size alone.
  if (FollowManagerMaximisedState(b, e.window, h)) return;
  RECT rc{};
  GetWindowRect(h, &rc);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE;
  RECT place{};
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it == b.windows.end() || e.serial < it->second.configureSerial) return;
    XWin& w = it->second;
    // The manager's maximise or restore is on its way to the window's
    // thread: the kernel's own place for it follows (and the place from
    // before a maximise is kept for its restore, not this size).
    if (w.managed && !w.maximisedAsked && w.managerMaximised != (IsZoomed(h) != FALSE)) return;
    place = w.rect;
    const RECT reported = FromDeviceRect(e.x, e.y, e.width, e.height);
    // The place is the root's in a manager's report, and in the server's own
    // report of a window that lies on the root (not in a frame, not inside
    // a host): a manager that keeps windows unframed (sway, and every
    // wlroots compositor, under XWayland) moves them with no word of its
    // own, and its place is where the window is, whatever the program asked.
    const bool onRoot = !w.framed && w.host == nullptr && !w.overrideRedirect;
    if ((e.send_event != False || onRoot) && (reported.left != rc.left || reported.top != rc.top)) {
      if (w.pageOfOwner && w.managed && e.send_event != False && w.placeInsists > 0) {
        // A page lies on its owner where the program has it: the manager's
        // move is answered by asking for that place again rather than
        // followed. Only the manager's own word is: the server's report of a
        // page kept unframed on the root (metacity) may still carry a place
        // the program asked for earlier.
        --w.placeInsists;
        const DeviceRect d = ServerPlace(b, w, w.rect);
        XLockDisplay(b.dpy);
        w.configureSerial = NextRequest(b.dpy);
        XMoveWindow(b.dpy, w.xid, d.x, d.y);
        XUnlockDisplay(b.dpy);
        XFlush(b.dpy);
      } else {
        OffsetRect(&place, reported.left - place.left, reported.top - place.top);
        flags &= ~static_cast<UINT>(SWP_NOMOVE);
      }
    }
    const DeviceRect asked = ToDeviceRect(w.rect);
    if (w.managed &&
        (static_cast<unsigned>(e.width) != asked.width || static_cast<unsigned>(e.height) != asked.height)) {
      place.right = place.left + (reported.right - reported.left);
      place.bottom = place.top + (reported.bottom - reported.top);
      flags &= ~static_cast<UINT>(SWP_NOSIZE);
    }
    // The server has this place already: nothing to ask of it.
    w.rect = place;
  }
  if ((flags & SWP_NOMOVE) && (flags & SWP_NOSIZE)) return;
  SetWindowPos(h, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top, flags);
}

}  // namespace display::x11
