// The display layer over Xlib (see Display.h). One connection per process,
// opened with thread support: window threads put their pixels while the
// event thread reads the server's events and posts them as window messages.
#include "kernel/Display.h"

#include "StringHelper.h"
#include "kernel/DragDrop.h"
#include "kernel/FolderBrowser.h"
#include "kernel/Monitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace display {
namespace {

struct XWin {
  Window xid = 0;
  GC gc = nullptr;
  XIC xic = nullptr;
  int depth = 24;
  Visual* visual = nullptr;
  bool mapped = false;
  bool framed = false;  // a window manager put it into a frame of its own
  // A restore asked of the window's thread (a task bar or a second start
  // mapped the minimised window again) and not yet seen through.
  bool restoreAsked = false;
  bool firstPaint = false;  // shown, and mapped once its first frame is there
  // The last frame presented, kept by the server as the window's
  // background: what the window uncovers (a menu that closed over it, a
  // window moved away) is filled from it at once, even while the window's
  // thread is busy, never with a blank area.
  Pixmap frame = 0;
  int frameWidth = 0, frameHeight = 0;
  RECT rect{};
};

struct Tracking {
  HWND hwnd = nullptr;
  LRESULT hit = HTNOWHERE;
  int startX = 0;
  int startY = 0;
  RECT startRect{};
};

struct Backend {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  Visual* argbVisual = nullptr;
  Colormap argbColormap = 0;
  XIM xim = nullptr;
  Window selectionWindow = 0;
  Atom wmProtocols = 0, wmDelete = 0, motifHints = 0, clipboard = 0, utf8 = 0, targets = 0, selData = 0, netWmName = 0,
       netWmIcon = 0;
  Atom compositorSelection = 0;    // _NET_WM_CM_S<screen>
  Atom netWorkArea = 0;            // a window manager's work area (panels left out)
  Atom netClientListStacking = 0;  // the order a window manager keeps its windows in
  Atom wmState = 0;                // ICCCM: the state a window manager gives a window
  // XDND: the drop side only.
  Atom xdndAware = 0, xdndEnter = 0, xdndPosition = 0, xdndStatus = 0, xdndLeave = 0, xdndDrop = 0, xdndFinished = 0,
       xdndSelection = 0, xdndTypeList = 0, xdndActionCopy = 0, xdndActionMove = 0, uriList = 0, xdndData = 0;
  std::string resName;  // WM_CLASS: the program's file name

  std::mutex mu;  // guards the maps, tracking and clipboard state below
  std::map<HWND, XWin> windows;
  std::map<Window, HWND> byXid;
  Tracking track;
  // What we offer while we own CLIPBOARD: each target and its bytes.
  std::vector<std::pair<Atom, std::string>> clipFormats;
  bool clipOwned = false;
  std::condition_variable clipCv;
  bool clipWaiting = false;
  bool clipDone = false;
  bool clipOk = false;
  std::string clipResult;       // a format-8 answer
  std::vector<Atom> clipAtoms;  // a TARGETS answer

  // Double clicks.
  HWND lastClickWnd = nullptr;
  Time lastClickTime = 0;
  int lastClickX = 0, lastClickY = 0;
  HWND pointerWnd = nullptr;
  Window popupGrab = 0;  // the popup holding the grab

  // The drag passing over one of our windows (event thread only).
  struct Drag {
    Window source = 0;
    Window target = 0;
    HWND hwnd = nullptr;
    DragData data;
    POINT point{-1, -1};
    DWORD effect = DROPEFFECT_NONE;
    bool dropping = false;
  } drag;

  std::thread events;
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};
  WINDOW_EVENT_HOOK previousHook = nullptr;
};

std::mutex g_startMu;
bool g_started = false;
std::atomic<Backend*> g_backend{nullptr};
// Callers on window threads hold this shared while they use the backend;
// Stop takes it exclusively before it frees the backend.
std::shared_mutex g_lifeMu;

// True on the event thread.
thread_local bool t_eventThread = false;

// A call on another thread that waits for the server's answer (or for room
// to write) reads whatever events came before it off the connection into
// Xlib's queue, where the event thread, asleep until the connection has
// something to read, would not see them: such a call wakes it.
void WakeForQueuedEvents(Backend* b) {
  if (b == nullptr || t_eventThread || b->wake[1] < 0) return;
  if (XEventsQueued(b->dpy, QueuedAlready) > 0) {
    ssize_t ignored = write(b->wake[1], "q", 1);
    (void)ignored;
  }
}

// The backend for the length of one call on a window thread (null headless
// or after Stop). The lock is taken before the pointer is read. At its end
// the event thread is woken for events the call may have queued.
struct BackendUse {
  std::shared_lock<std::shared_mutex> life{g_lifeMu};
  Backend* b = g_backend.load();
  ~BackendUse() {
    if (life.owns_lock()) WakeForQueuedEvents(b);
  }
  // Done with the backend before the end of the scope.
  void Release() {
    WakeForQueuedEvents(b);
    life.unlock();
  }
};
std::mutex g_localClipMu;
ClipboardFormats g_localClip;
// One conversion of another owner's clipboard at a time (the answer has one slot).
std::mutex g_clipGetMu;
// _NET_WM_ICON's value (width, height, pixels … per picture); kept apart from
// the backend so that an icon set before Start is used.
std::mutex g_iconMu;
std::vector<unsigned long> g_icon;

bool IsTopLevel(HWND h) { return (static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & WS_CHILD) == 0; }

// ---------------------------------------------------------------- keys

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

// ---------------------------------------------------------------- windows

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

void SetIconLocked(Backend& b, Window xid) {
  std::lock_guard<std::mutex> lk(g_iconMu);
  if (g_icon.empty()) {
    XDeleteProperty(b.dpy, xid, b.netWmIcon);
    return;
  }
  XChangeProperty(b.dpy, xid, b.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(g_icon.data()), static_cast<int>(g_icon.size()));
}

// Creates the X window of a top-level window (caller holds b.mu).
XWin& EnsureWindowLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it != b.windows.end()) return it->second;
  XWin w;
  RECT rc{};
  GetWindowRect(h, &rc);
  w.rect = rc;
  DWORD exStyle = static_cast<DWORD>(GetWindowLongPtr(h, GWL_EXSTYLE));
  bool layered = (exStyle & WS_EX_LAYERED) != 0 && b.argbVisual != nullptr;
  bool overrideRedirect = (exStyle & WS_EX_TOOLWINDOW) != 0;
  XSetWindowAttributes attrs{};
  unsigned long mask = CWEventMask | CWOverrideRedirect | CWBackPixel | CWBorderPixel;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                     KeyReleaseMask | FocusChangeMask | StructureNotifyMask | LeaveWindowMask | EnterWindowMask |
                     PropertyChangeMask;
  attrs.override_redirect = overrideRedirect ? True : False;
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  int width = std::max<int>(1, rc.right - rc.left), height = std::max<int>(1, rc.bottom - rc.top);
  if (layered) {
    mask |= CWColormap;
    attrs.colormap = b.argbColormap;
    w.depth = 32;
    w.visual = b.argbVisual;
  } else {
    w.depth = DefaultDepth(b.dpy, b.screen);
    w.visual = DefaultVisual(b.dpy, b.screen);
  }
  w.xid = XCreateWindow(b.dpy, b.root, rc.left, rc.top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                        w.depth, InputOutput, w.visual, mask, &attrs);
  w.gc = XCreateGC(b.dpy, w.xid, 0, nullptr);
  // No decorations: the program draws its own caption and borders.
  long hints[5] = {2 /* decorations flag */, 0, 0, 0, 0};
  XChangeProperty(b.dpy, w.xid, b.motifHints, b.motifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  XSetWMProtocols(b.dpy, w.xid, &b.wmDelete, 1);
  XSizeHints size{};
  size.flags = PPosition | PSize | USPosition;
  size.x = rc.left;
  size.y = rc.top;
  size.width = width;
  size.height = height;
  XSetWMNormalHints(b.dpy, w.xid, &size);
  HWND owner = GetWindow(h, GW_OWNER);
  if (owner != nullptr && owner != h && IsWindow(owner) && IsTopLevel(owner)) {
    // An owner not yet shown gets its X window now (unmapped), so the
    // window manager keeps this one over it once both are on the screen.
    XSetTransientForHint(b.dpy, w.xid, EnsureWindowLocked(b, owner).xid);
  }
  if (b.xim != nullptr) {
    w.xic = XCreateIC(b.xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w.xid, XNFocusWindow,
                      w.xid, nullptr);
  }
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
  if (it->second.xic != nullptr) XDestroyIC(it->second.xic);
  XFreeGC(b.dpy, it->second.gc);
  XDestroyWindow(b.dpy, it->second.xid);
  if (it->second.frame != 0) XFreePixmap(b.dpy, it->second.frame);
  RemoveProp(h, win32::kNativeWindowProp);
  b.byXid.erase(it->second.xid);
  b.windows.erase(it);
  if (b.track.hwnd == h) b.track.hwnd = nullptr;
  if (b.pointerWnd == h) b.pointerWnd = nullptr;
  if (b.lastClickWnd == h) b.lastClickWnd = nullptr;
}

// The windows a window manager keeps, bottom first (EWMH); empty when it
// names none.
std::vector<Window> ManagerStacking(Backend& b) {
  std::vector<Window> order;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(b.dpy, b.root, b.netClientListStacking, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    if (type == XA_WINDOW && format == 32) order.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return order;
}

// Puts the mapped X windows in the kernel's order (the caller holds b.mu).
// Those on the root (a bare server, override-redirect popups) are restacked
// directly. Those a window manager has put into frames only the manager can
// move, and it takes no order among them, only raises: from the lowest one
// out of place up, each is asked to be raised (the manager brings the
// windows it owns up with it, over it).
void Restack(Backend& b) {
  std::vector<Window> onRoot, framed;  // top first
  for (HWND h : EnumTopLevelWindows()) {
    auto it = b.windows.find(h);
    if (it == b.windows.end() || !it->second.mapped) continue;
    (it->second.framed ? framed : onRoot).push_back(it->second.xid);
  }
  if (onRoot.size() > 1) XRestackWindows(b.dpy, onRoot.data(), static_cast<int>(onRoot.size()));
  if (framed.empty()) return;
  const std::vector<Window> wanted(framed.rbegin(), framed.rend());  // bottom first
  std::vector<Window> now;
  for (Window w : ManagerStacking(b))
    if (std::find(wanted.begin(), wanted.end(), w) != wanted.end()) now.push_back(w);
  size_t same = 0;
  while (same < wanted.size() && same < now.size() && wanted[same] == now[same]) ++same;
  for (size_t i = same; i < wanted.size(); ++i) XRaiseWindow(b.dpy, wanted[i]);
}

// Moves and sizes the X window to the kernel window's rectangle (at least 1 x 1).
void PlaceLocked(Backend& b, XWin& w, const RECT& rc) {
  w.rect = rc;
  XMoveResizeWindow(b.dpy, w.xid, rc.left, rc.top, static_cast<unsigned>(std::max<int>(1, rc.right - rc.left)),
                    static_cast<unsigned>(std::max<int>(1, rc.bottom - rc.top)));
}

// Unmaps the window's X window when it is mapped; true when it was.
bool UnmapLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it == b.windows.end() || !it->second.mapped) return false;
  XUnmapWindow(b.dpy, it->second.xid);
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

// Takes a minimised window off the screen. One a window manager keeps is
// iconified through it, so its task bar keeps the entry and can bring it
// back; on a bare server it is unmapped.
void MinimiseLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it == b.windows.end() || !it->second.mapped) return;
  it->second.mapped = false;
  if (it->second.framed) {
    XIconifyWindow(b.dpy, it->second.xid, b.screen);
  } else {
    XUnmapWindow(b.dpy, it->second.xid);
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
        XMapWindow(b.dpy, w.xid);
        w.mapped = true;
        repaint.push_back(o);
      }
    } else {
      UnmapLocked(b, o);
    }
    SyncOwnedLocked(b, o, repaint, depth + 1);
  }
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
      case WE_STATE: {
        if (!IsWindow(h) || !IsTopLevel(h)) break;
        if (auto it = b.windows.find(h); it != b.windows.end() && ev == WE_STATE) it->second.restoreAsked = false;
        if (ShouldShow(h)) {
          XWin& w = EnsureWindowLocked(b, h);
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
            XMapRaised(b.dpy, w.xid);
            w.mapped = true;
          }
          SyncOwnedLocked(b, h, repaintOwned);
          if (mapNow || !repaintOwned.empty()) Restack(b);
          repaint = true;
        } else {
          // The windows it owns go first: a window manager that sees them
          // go while their owner is still there lets them go for good
          // rather than iconifying them with it.
          SyncOwnedLocked(b, h, repaintOwned);
          if (IsWindowVisible(h) && IsIconic(h))
            MinimiseLocked(b, h);
          else
            UnmapLocked(b, h);
        }
        XFlush(b.dpy);
        break;
      }
      case WE_HIDDEN:
        if (UnmapLocked(b, h)) XFlush(b.dpy);
        break;
      case WE_MOVED: {
        auto it = b.windows.find(h);
        if (it == b.windows.end()) break;
        RECT rc{};
        if (!GetWindowRect(h, &rc) || EqualRect(&rc, &it->second.rect)) break;
        PlaceLocked(b, it->second, rc);
        XFlush(b.dpy);
        break;
      }
      case WE_ZORDER:
        Restack(b);
        XFlush(b.dpy);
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
    BackendUse again;
    if (again.b != nullptr) {
      Backend& b = *again.b;
      std::lock_guard<std::mutex> lk(b.mu);
      auto it = b.windows.find(h);
      if (it != b.windows.end() && it->second.firstPaint) {
        it->second.firstPaint = false;
        if (!it->second.mapped && ShouldShow(h)) {
          XMapRaised(b.dpy, it->second.xid);
          it->second.mapped = true;
          Restack(b);
          XFlush(b.dpy);
        }
      }
    }
  }
  if (previousHook != nullptr) previousHook(h, ev);
}

// ---------------------------------------------------------------- events

HWND WindowOf(Backend& b, Window xid) {
  std::lock_guard<std::mutex> lk(b.mu);
  auto it = b.byXid.find(xid);
  return it == b.byXid.end() ? nullptr : it->second;
}

void UpdateTracking(Backend& b, int rootX, int rootY) {
  Tracking t;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    t = b.track;
  }
  if (t.hwnd == nullptr) return;
  int dx = rootX - t.startX, dy = rootY - t.startY;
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

bool StartTracking(Backend& b, HWND h, LRESULT hit, int rootX, int rootY, Window xid) {
  if (hit != HTCAPTION && (hit < HTLEFT || hit > HTBOTTOMRIGHT)) return false;
  if (IsZoomed(h)) return false;
  RECT rc{};
  if (!GetWindowRect(h, &rc)) return false;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    b.track = Tracking{h, hit, rootX, rootY, rc};
  }
  XGrabPointer(b.dpy, xid, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None, None,
               CurrentTime);
  return true;
}

void HandleButton(Backend& b, const XButtonEvent& e, bool press) {
  HWND h = WindowOf(b, e.window);
  {
    std::lock_guard<std::mutex> lk(b.mu);
    if (!press && b.track.hwnd != nullptr && e.button == Button1) {
      b.track.hwnd = nullptr;
      XUngrabPointer(b.dpy, CurrentTime);
      return;
    }
  }
  if (h == nullptr || !IsWindowEnabled(h)) return;
  LPARAM pt = MAKELPARAM(static_cast<unsigned>(e.x), static_cast<unsigned>(e.y));
  WPARAM keys = MouseKeys(e.state);
  if (e.button == Button4 || e.button == Button5) {
    if (!press) return;
    int delta = e.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
    PostMessage(h, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<unsigned>(keys), static_cast<unsigned>(delta)),
                MAKELPARAM(static_cast<unsigned>(e.x_root), static_cast<unsigned>(e.y_root)));
    return;
  }
  if (e.button == Button1) {
    if (press) {
      ULONG_PTR hit = HTCLIENT;
      if (SendMessageTimeout(h, WM_NCHITTEST, 0,
                             MAKELPARAM(static_cast<unsigned>(e.x_root), static_cast<unsigned>(e.y_root)), SMTO_NORMAL,
                             200, &hit) == 0) {
        hit = HTCLIENT;
      }
      if (StartTracking(b, h, static_cast<LRESULT>(hit), e.x_root, e.y_root, e.window)) return;
      bool dbl = false;
      {
        std::lock_guard<std::mutex> lk(b.mu);
        dbl = b.lastClickWnd == h && e.time - b.lastClickTime <= 500 && std::abs(e.x - b.lastClickX) <= 4 &&
              std::abs(e.y - b.lastClickY) <= 4;
        if (dbl) {
          b.lastClickWnd = nullptr;
        } else {
          b.lastClickWnd = h;
          b.lastClickTime = e.time;
          b.lastClickX = e.x;
          b.lastClickY = e.y;
        }
      }
      PostMessage(h, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys | MK_LBUTTON, pt);
    } else {
      PostMessage(h, WM_LBUTTONUP, keys & ~static_cast<WPARAM>(MK_LBUTTON), pt);
    }
  } else if (e.button == Button3) {
    PostMessage(h, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, keys, pt);
  } else if (e.button == Button2) {
    PostMessage(h, press ? WM_MBUTTONDOWN : WM_MBUTTONUP, keys, pt);
  }
}

void HandleKey(Backend& b, XKeyEvent& e, bool press) {
  HWND h = WindowOf(b, e.window);
  if (h == nullptr || !IsWindowEnabled(h)) return;
  XIC xic = nullptr;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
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

void AnswerSelectionRequest(Backend& b, const XSelectionRequestEvent& r) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = r.display;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  Atom property = r.property != None ? r.property : r.target;
  std::vector<std::pair<Atom, std::string>> formats;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    if (b.clipOwned && r.selection == b.clipboard) formats = b.clipFormats;
  }
  if (r.target == b.targets && !formats.empty()) {
    std::vector<Atom> list{b.targets};
    for (auto& f : formats) list.push_back(f.first);
    XChangeProperty(b.dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    reply.property = property;
  } else {
    for (auto& f : formats) {
      if (f.first != r.target) continue;
      XChangeProperty(b.dpy, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(f.second.data()), static_cast<int>(f.second.size()));
      reply.property = property;
      break;
    }
  }
  XSendEvent(b.dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(b.dpy);
}

void ReadSelection(Backend& b, const XSelectionEvent& e) {
  bool ok = false;
  std::string result;
  std::vector<Atom> atoms;
  if (e.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Lengths are in 32-bit units; the incremental protocol (type INCR) is
    // not read, so such a large answer counts as none.
    if (XGetWindowProperty(b.dpy, b.selectionWindow, e.property, 0, static_cast<long>(kMaxClipboardData / 4), True,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success) {
      if (data != nullptr && format == 8 && after == 0) {
        result.assign(reinterpret_cast<char*>(data), count);
        ok = true;
      } else if (data != nullptr && format == 32 && type == XA_ATOM) {
        // Xlib hands 32-bit items over as longs.
        const long* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) atoms.push_back(static_cast<Atom>(items[i]));
        ok = true;
      }
      if (data != nullptr) XFree(data);
    }
  }
  std::lock_guard<std::mutex> lk(b.mu);
  if (!b.clipWaiting) return;
  b.clipDone = true;
  b.clipOk = ok;
  b.clipResult = std::move(result);
  b.clipAtoms = std::move(atoms);
  b.clipCv.notify_all();
}

// ---- XDND, the drop side. Our answers go to the source window.
void SendXdnd(Backend& b, Window to, Atom type, long l1, long l2, long l3, long l4, Window self) {
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.display = b.dpy;
  m.window = to;
  m.message_type = type;
  m.format = 32;
  m.data.l[0] = static_cast<long>(self);
  m.data.l[1] = l1;
  m.data.l[2] = l2;
  m.data.l[3] = l3;
  m.data.l[4] = l4;
  XSendEvent(b.dpy, to, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
  XFlush(b.dpy);
}

Atom ActionOf(Backend& b, DWORD effect) {
  if (effect == DROPEFFECT_MOVE) return b.xdndActionMove;
  if (effect == DROPEFFECT_COPY) return b.xdndActionCopy;
  return None;
}

std::string AtomName(Backend& b, Atom a) {
  std::string out;
  if (a == None) return out;
  if (char* n = XGetAtomName(b.dpy, a)) {
    out = n;
    XFree(n);
  }
  return out;
}

void FinishDrag(Backend& b, DWORD effect) {
  if (b.drag.source != 0)
    SendXdnd(b, b.drag.source, b.xdndFinished, effect != DROPEFFECT_NONE ? 1 : 0,
             static_cast<long>(ActionOf(b, effect)), 0, 0, b.drag.target);
  b.drag = Backend::Drag();
}

void HandleXdnd(Backend& b, const XClientMessageEvent& e, HWND h) {
  const Window source = static_cast<Window>(e.data.l[0]);
  if (e.message_type == b.xdndEnter) {
    b.drag = Backend::Drag();
    b.drag.source = source;
    b.drag.target = e.window;
    b.drag.hwnd = h;
    if (e.data.l[1] & 1) {  // more than three types: the source's list
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(b.dpy, source, b.xdndTypeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                             &data) == Success &&
          data != nullptr) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) b.drag.data.types.push_back(AtomName(b, atoms[i]));
      }
      if (data != nullptr) XFree(data);
    } else {
      for (int i = 2; i <= 4; ++i)
        if (e.data.l[i] != 0) b.drag.data.types.push_back(AtomName(b, static_cast<Atom>(e.data.l[i])));
    }
    if (auto target = DropTargetOf(h)) b.drag.effect = target->DragEnter(h, b.drag.data, b.drag.point);
    return;
  }
  if (b.drag.source != source || b.drag.hwnd != h) return;  // not the drag we know
  if (e.message_type == b.xdndPosition) {
    b.drag.point = POINT{static_cast<int>((e.data.l[2] >> 16) & 0xFFFF), static_cast<int>(e.data.l[2] & 0xFFFF)};
    auto target = DropTargetOf(h);
    b.drag.effect = target ? target->DragOver(h, b.drag.point) : DROPEFFECT_NONE;
    SendXdnd(b, source, b.xdndStatus, (b.drag.effect != DROPEFFECT_NONE ? 1 : 0) | 2, 0, 0,
             static_cast<long>(ActionOf(b, b.drag.effect)), e.window);
  } else if (e.message_type == b.xdndLeave) {
    if (auto target = DropTargetOf(h)) target->DragLeave(h);
    b.drag = Backend::Drag();
  } else if (e.message_type == b.xdndDrop) {
    if (b.drag.effect == DROPEFFECT_NONE || !DropTargetOf(h)) {
      if (auto target = DropTargetOf(h)) target->DragLeave(h);
      FinishDrag(b, DROPEFFECT_NONE);
      return;
    }
    b.drag.dropping = true;
    XConvertSelection(b.dpy, b.xdndSelection, b.uriList, b.xdndData, e.window, static_cast<Time>(e.data.l[2]));
    XFlush(b.dpy);
  }
}

// The dropped data arrived (or the source could not give it).
void ReadDroppedData(Backend& b, const XSelectionEvent& e) {
  if (!b.drag.dropping || e.requestor != b.drag.target) return;
  std::string text;
  if (e.property != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(b.dpy, e.requestor, e.property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 8)
      text.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
  }
  DWORD effect = DROPEFFECT_NONE;
  if (auto target = DropTargetOf(b.drag.hwnd))
    effect = target->Drop(b.drag.hwnd, b.drag.data, LocalPathsFromUriList(text), b.drag.point);
  FinishDrag(b, effect);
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
      work = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                  static_cast<LONG>(v[1] + v[3])};
  }
  if (data != nullptr) XFree(data);
  SetWorkArea(work);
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

// A window manager iconified one of the program's own windows (its task
// bar, a key of its own) or brought it back: the kernel follows, so the
// windows it owns go and come with it. Owned windows follow their owner
// and are left alone.
void FollowManagerState(Backend& b, Window xid) {
  HWND h = WindowOf(b, xid);
  if (h == nullptr || GetWindow(h, GW_OWNER) != nullptr) return;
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
  if (state == NormalState && IsIconic(h)) {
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

void HandleEvent(Backend& b, XEvent& ev) {
  if (XFilterEvent(&ev, None)) return;
  switch (ev.type) {
    case PropertyNotify:
      if (ev.xproperty.window == b.root && ev.xproperty.atom == b.netWorkArea) ReadWorkArea(b);
      if (ev.xproperty.window != b.root && ev.xproperty.atom == b.wmState) FollowManagerState(b, ev.xproperty.window);
      break;
    case MapNotify: {
      // Mapped again by someone else while the program has it minimised: a
      // task bar on a bare server restores it that way.
      HWND h = WindowOf(b, ev.xmap.window);
      if (h != nullptr && IsIconic(h)) AskRestore(b, h);
      break;
    }
    case ReparentNotify: {
      // A window manager took a window into its frame (or gave it back).
      HWND h = WindowOf(b, ev.xreparent.window);
      if (h == nullptr) break;
      std::lock_guard<std::mutex> lk(b.mu);
      auto it = b.windows.find(h);
      if (it == b.windows.end()) break;
      it->second.framed = ev.xreparent.parent != b.root;
      if (!it->second.framed) break;
      // A manager keeps a window over the one it is transient for only once
      // that one is its own: the windows this one owns that came up before
      // it (a page shown while its main window was being made) are told
      // again, then put in order.
      for (const auto& [owned, w] : b.windows)
        if (owned != h && GetWindow(owned, GW_OWNER) == h) XSetTransientForHint(b.dpy, w.xid, it->second.xid);
      Restack(b);
      XFlush(b.dpy);
      break;
    }
    case Expose: {
      HWND h = WindowOf(b, ev.xexpose.window);
      if (h == nullptr) break;
      RECT rc{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height};
      InvalidateRect(h, &rc, FALSE);
      break;
    }
    case ButtonPress:
      HandleButton(b, ev.xbutton, true);
      break;
    case ButtonRelease:
      HandleButton(b, ev.xbutton, false);
      break;
    case MotionNotify: {
      // Skip motions that directly follow, never past a button or key event.
      XEvent next;
      while (XEventsQueued(b.dpy, QueuedAlready) > 0) {
        XPeekEvent(b.dpy, &next);
        if (next.type != MotionNotify || next.xmotion.window != ev.xmotion.window) break;
        XNextEvent(b.dpy, &ev);
      }
      bool tracking;
      {
        std::lock_guard<std::mutex> lk(b.mu);
        tracking = b.track.hwnd != nullptr;
      }
      if (tracking) {
        UpdateTracking(b, ev.xmotion.x_root, ev.xmotion.y_root);
        break;
      }
      HWND h = WindowOf(b, ev.xmotion.window);
      if (h == nullptr || !IsWindowEnabled(h)) break;
      {
        std::lock_guard<std::mutex> lk(b.mu);
        b.pointerWnd = h;
      }
      PostMessage(h, WM_MOUSEMOVE, MouseKeys(ev.xmotion.state),
                  MAKELPARAM(static_cast<unsigned>(ev.xmotion.x), static_cast<unsigned>(ev.xmotion.y)));
      break;
    }
    case LeaveNotify: {
      HWND h = WindowOf(b, ev.xcrossing.window);
      if (h != nullptr && ev.xcrossing.mode == NotifyNormal) PostMessage(h, WM_MOUSELEAVE, 0, 0);
      break;
    }
    case KeyPress:
      HandleKey(b, ev.xkey, true);
      break;
    case KeyRelease:
      HandleKey(b, ev.xkey, false);
      break;
    case FocusIn:
    case FocusOut: {
      // A grab (a menu's) moves no focus: the window keeps it.
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) break;
      HWND h = WindowOf(b, ev.xfocus.window);
      if (h == nullptr) break;
      bool in = ev.type == FocusIn;
      {
        std::lock_guard<std::mutex> lk(b.mu);
        auto it = b.windows.find(h);
        if (it != b.windows.end() && it->second.xic != nullptr) {
          if (in)
            XSetICFocus(it->second.xic);
          else
            XUnsetICFocus(it->second.xic);
        }
      }
      PostMessage(h, WM_NCACTIVATE, in ? TRUE : FALSE, 0);
      PostMessage(h, WM_ACTIVATE, in ? WA_ACTIVE : WA_INACTIVE, 0);
      break;
    }
    case ConfigureNotify: {
      HWND h = WindowOf(b, ev.xconfigure.window);
      if (h == nullptr || ev.xconfigure.send_event == False) break;
      // A window manager moved the window: tell the kernel.
      RECT rc{};
      GetWindowRect(h, &rc);
      if (rc.left != ev.xconfigure.x || rc.top != ev.xconfigure.y) {
        {
          std::lock_guard<std::mutex> lk(b.mu);
          auto it = b.windows.find(h);
          if (it != b.windows.end()) OffsetRect(&it->second.rect, ev.xconfigure.x - rc.left, ev.xconfigure.y - rc.top);
        }
        SetWindowPos(h, nullptr, ev.xconfigure.x, ev.xconfigure.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    }
    case ClientMessage: {
      HWND h = WindowOf(b, ev.xclient.window);
      const Atom type = ev.xclient.message_type;
      if (h != nullptr &&
          (type == b.xdndEnter || type == b.xdndPosition || type == b.xdndLeave || type == b.xdndDrop)) {
        HandleXdnd(b, ev.xclient, h);
        break;
      }
      if (h != nullptr && ev.xclient.message_type == b.wmProtocols &&
          static_cast<Atom>(ev.xclient.data.l[0]) == b.wmDelete && IsWindowEnabled(h)) {
        PostMessage(h, WM_CLOSE, 0, 0);
      }
      break;
    }
    case SelectionRequest:
      AnswerSelectionRequest(b, ev.xselectionrequest);
      break;
    case SelectionNotify:
      if (ev.xselection.selection == b.xdndSelection) {
        ReadDroppedData(b, ev.xselection);
        break;
      }
      ReadSelection(b, ev.xselection);
      break;
    case SelectionClear: {
      std::lock_guard<std::mutex> lk(b.mu);
      b.clipOwned = false;
      break;
    }
    case MappingNotify:
      XRefreshKeyboardMapping(&ev.xmapping);
      break;
    default:
      break;
  }
}

// Sleeps until the server sends something or another thread wakes it (Stop,
// or events that thread's calls queued: WakeForQueuedEvents).
void EventLoop(Backend* b) {
  t_eventThread = true;
  int fd = ConnectionNumber(b->dpy);
  while (!b->stop.load()) {
    while (XPending(b->dpy) > 0) {
      XEvent ev;
      XNextEvent(b->dpy, &ev);
      HandleEvent(*b, ev);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {b->wake[0], POLLIN, 0}};
    // Without a wake pipe, Stop is seen within a tenth of a second.
    int r = poll(fds, 2, b->wake[0] >= 0 ? -1 : 100);
    if (r > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (read(b->wake[0], buf, sizeof(buf)) > 0) {
      }
    }
    if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP))) break;
  }
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool Start() {
  std::lock_guard<std::mutex> lk(g_startMu);
  if (g_started) return g_backend.load() != nullptr;
  g_started = true;
  const char* name = std::getenv("DISPLAY");
  const char* headless = std::getenv("CORVANTA_HEADLESS");
  if (name == nullptr || *name == '\0' || (headless != nullptr && std::strcmp(headless, "1") == 0)) return false;
  XInitThreads();
  Display* dpy = XOpenDisplay(name);
  if (dpy == nullptr) return false;
  XSetErrorHandler(IgnoreXErrors);
  auto* b = new Backend;
  b->dpy = dpy;
  b->screen = DefaultScreen(dpy);
  b->root = RootWindow(dpy, b->screen);
  XVisualInfo vi{};
  if (XMatchVisualInfo(dpy, b->screen, 32, TrueColor, &vi)) {
    b->argbVisual = vi.visual;
    b->argbColormap = XCreateColormap(dpy, b->root, vi.visual, AllocNone);
  }
  b->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  b->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  b->motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  b->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  b->utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  b->targets = XInternAtom(dpy, "TARGETS", False);
  b->selData = XInternAtom(dpy, "CORVANTA_SELECTION", False);
  b->netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
  b->netWmIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
  b->compositorSelection = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(b->screen)).c_str(), False);
  b->xdndAware = XInternAtom(dpy, "XdndAware", False);
  b->xdndEnter = XInternAtom(dpy, "XdndEnter", False);
  b->xdndPosition = XInternAtom(dpy, "XdndPosition", False);
  b->xdndStatus = XInternAtom(dpy, "XdndStatus", False);
  b->xdndLeave = XInternAtom(dpy, "XdndLeave", False);
  b->xdndDrop = XInternAtom(dpy, "XdndDrop", False);
  b->xdndFinished = XInternAtom(dpy, "XdndFinished", False);
  b->xdndSelection = XInternAtom(dpy, "XdndSelection", False);
  b->xdndTypeList = XInternAtom(dpy, "XdndTypeList", False);
  b->xdndActionCopy = XInternAtom(dpy, "XdndActionCopy", False);
  b->xdndActionMove = XInternAtom(dpy, "XdndActionMove", False);
  b->uriList = XInternAtom(dpy, "text/uri-list", False);
  b->xdndData = XInternAtom(dpy, "CORVANTA_XDND", False);
  b->resName = program_invocation_short_name;
  if (b->resName.empty()) b->resName = "corvanta";
  b->selectionWindow = XCreateSimpleWindow(dpy, b->root, -10, -10, 1, 1, 0, 0, 0);
  if (std::setlocale(LC_CTYPE, "") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  if (XSupportsLocale()) {
    XSetLocaleModifiers("");
    b->xim = XOpenIM(dpy, nullptr, nullptr, nullptr);
  }
  SetScreenSize(DisplayWidth(dpy, b->screen), DisplayHeight(dpy, b->screen));
  b->netWorkArea = XInternAtom(dpy, "_NET_WORKAREA", False);
  b->netClientListStacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
  b->wmState = XInternAtom(dpy, "WM_STATE", False);
  XSelectInput(dpy, b->root, PropertyChangeMask);
  ReadWorkArea(*b);
  // Non-blocking both ways: a burst of wake-ups never stalls a window thread.
  if (pipe2(b->wake, O_NONBLOCK | O_CLOEXEC) != 0) b->wake[0] = b->wake[1] = -1;
  g_backend.store(b);
  b->previousHook = SetWindowEventHook(&OnWindowEvent);
  b->events = std::thread(EventLoop, b);
  // The event thread is stopped and joined at the process end too.
  std::atexit([] { Stop(); });
  // Windows that were already visible appear now.
  for (HWND h : EnumTopLevelWindows()) {
    if (IsWindowVisible(h)) OnWindowEvent(h, WE_SHOWN);
  }
  return true;
}

bool IsActive() { return g_backend.load() != nullptr; }

void Stop() {
  std::lock_guard<std::mutex> lk(g_startMu);
  Backend* b = g_backend.exchange(nullptr);
  if (b == nullptr) return;
  SetWindowEventHook(b->previousHook);
  b->stop.store(true);
  if (b->wake[1] >= 0) {
    ssize_t ignored = write(b->wake[1], "x", 1);
    (void)ignored;
  }
  if (b->events.joinable()) b->events.join();
  // Window threads that found the backend before it was withdrawn finish
  // their call first (the event thread, which they may wait for, is gone,
  // so a clipboard wait ends by its time-out).
  std::unique_lock<std::shared_mutex> life(g_lifeMu);
  {
    std::lock_guard<std::mutex> wl(b->mu);
    while (!b->windows.empty()) DestroyLocked(*b, b->windows.begin()->first);
  }
  if (b->xim != nullptr) XCloseIM(b->xim);
  XCloseDisplay(b->dpy);
  if (b->wake[0] >= 0) close(b->wake[0]);
  if (b->wake[1] >= 0) close(b->wake[1]);
  delete b;
}

bool IsShown(HWND hwnd) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  std::lock_guard<std::mutex> lk(b->mu);
  auto it = b->windows.find(hwnd);
  return it != b->windows.end() && (it->second.mapped || it->second.firstPaint);
}

void Present(HWND hwnd, const uint32_t* pixels, int width, int height, int stride) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> lk(b->mu);
  auto it = b->windows.find(hwnd);
  if (it == b->windows.end()) return;
  XWin& w = it->second;
  XImage* img = XCreateImage(b->dpy, w.visual, static_cast<unsigned>(w.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 32, stride);
  if (img == nullptr) return;
  img->byte_order = LSBFirst;  // the pixels are in the CPU's order
  if (w.frame == 0 || w.frameWidth != width || w.frameHeight != height) {
    if (w.frame != 0) XFreePixmap(b->dpy, w.frame);
    w.frame = XCreatePixmap(b->dpy, w.xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            static_cast<unsigned>(w.depth));
    w.frameWidth = width;
    w.frameHeight = height;
    XSetWindowBackgroundPixmap(b->dpy, w.xid, w.frame);
  }
  XPutImage(b->dpy, w.frame, w.gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  img->data = nullptr;  // the caller owns the pixels
  XDestroyImage(img);
  XCopyArea(b->dpy, w.frame, w.xid, w.gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
  XFlush(b->dpy);
}

bool BeginMoveSize(HWND hwnd, LRESULT hit) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  Window xid = 0;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    auto it = b->windows.find(hwnd);
    if (it == b->windows.end()) return false;
    xid = it->second.xid;
  }
  Window rootRet = 0, childRet = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(b->dpy, xid, &rootRet, &childRet, &rx, &ry, &wx, &wy, &mask)) return false;
  if ((mask & Button1Mask) == 0) return false;  // the button is already up
  return StartTracking(*b, hwnd, hit, rx, ry, xid);
}

bool GetPointerPosition(POINT& pt) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  Window rootRet = 0, childRet = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(b->dpy, b->root, &rootRet, &childRet, &rx, &ry, &wx, &wy, &mask)) return false;
  pt.x = rx;
  pt.y = ry;
  return true;
}

bool CompositorActive() {
  BackendUse use;
  Backend* b = use.b;
  return b != nullptr && XGetSelectionOwner(b->dpy, b->compositorSelection) != None;
}

bool GrabForPopup(HWND popup) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  Window xid = 0;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    auto it = b->windows.find(popup);
    if (it == b->windows.end() || !it->second.mapped) return false;
    xid = it->second.xid;
  }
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

void SetProgramIcon(const std::vector<IconImage>& images) {
  std::vector<unsigned long> value;
  for (const IconImage& image : images) {
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
      continue;
    value.push_back(static_cast<unsigned long>(image.width));
    value.push_back(static_cast<unsigned long>(image.height));
    value.insert(value.end(), image.argb.begin(), image.argb.end());
  }
  {
    std::lock_guard<std::mutex> lk(g_iconMu);
    g_icon = std::move(value);
  }
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return;
  std::lock_guard<std::mutex> lk(b->mu);
  for (const auto& [hwnd, w] : b->windows) SetIconLocked(*b, w.xid);
  XFlush(b->dpy);
}

unsigned long NativeWindow(HWND hwnd) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return 0;
  std::lock_guard<std::mutex> lk(b->mu);
  auto it = b->windows.find(hwnd);
  return it == b->windows.end() ? 0 : it->second.xid;
}

namespace {

// Converts CLIPBOARD to `target` from its current (other) owner; the answer
// is in b.clipResult / b.clipAtoms. `answered` tells whether the owner
// answered at all (a refusal included) before the time-out. The caller holds
// g_clipGetMu.
bool Convert(Backend* b, Atom target, int timeoutMillis, bool* answered = nullptr) {
  std::unique_lock<std::mutex> lk(b->mu);
  b->clipWaiting = true;
  b->clipDone = false;
  lk.unlock();
  XConvertSelection(b->dpy, b->clipboard, target, b->selData, b->selectionWindow, CurrentTime);
  XFlush(b->dpy);
  WakeForQueuedEvents(b);
  lk.lock();
  bool done =
      b->clipCv.wait_for(lk, std::chrono::milliseconds(std::max(0, timeoutMillis)), [b] { return b->clipDone; });
  b->clipWaiting = false;
  if (answered != nullptr) *answered = done;
  return done && b->clipOk;
}

const std::string* FindLocal(const std::string& target) {
  for (auto& f : g_localClip)
    if (f.first == target) return &f.second;
  return nullptr;
}

// What the clipboard holds, asked of its owner; the backend is held by the
// caller for the whole question.
enum class Offer { kListed, kRefused, kNone };

Offer TargetsOf(Backend* b, std::vector<std::string>& names, int timeoutMillis) {
  names.clear();
  std::vector<Atom> atoms;
  bool own = false;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    if (b->clipOwned) {
      own = true;
      for (auto& f : b->clipFormats) atoms.push_back(f.first);
    }
  }
  if (!own) {
    if (XGetSelectionOwner(b->dpy, b->clipboard) == None) return Offer::kNone;
    std::lock_guard<std::mutex> one(g_clipGetMu);
    bool answered = false;
    if (!Convert(b, b->targets, timeoutMillis, &answered)) return answered ? Offer::kRefused : Offer::kNone;
    std::lock_guard<std::mutex> lk(b->mu);
    atoms = b->clipAtoms;
  }
  for (Atom a : atoms) {
    if (a == b->targets || a == None) continue;
    char* name = XGetAtomName(b->dpy, a);
    if (name == nullptr) continue;
    names.emplace_back(name);
    XFree(name);
  }
  return Offer::kListed;
}

bool DataOf(Backend* b, const std::string& target, std::string& bytes, int timeoutMillis) {
  const Atom atom = XInternAtom(b->dpy, target.c_str(), False);
  {
    std::lock_guard<std::mutex> lk(b->mu);
    if (b->clipOwned) {
      for (auto& f : b->clipFormats) {
        if (f.first != atom) continue;
        bytes = f.second;
        return true;
      }
      return false;
    }
  }
  if (XGetSelectionOwner(b->dpy, b->clipboard) == None) return false;
  std::lock_guard<std::mutex> one(g_clipGetMu);
  if (!Convert(b, atom, timeoutMillis)) return false;
  std::lock_guard<std::mutex> lk(b->mu);
  bytes = std::move(b->clipResult);
  return true;
}

}  // namespace

bool SetClipboardText(const std::string& utf8) { return SetClipboardFormats(ClipboardTextFormats(utf8)); }

bool GetClipboardText(std::string& utf8, int timeoutMillis) {
  utf8.clear();
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) {
    // Headless: the process's own text (an empty clipboard reads as "").
    std::lock_guard<std::mutex> lk(g_localClipMu);
    for (const std::string& target : ClipboardTextTargets())
      if (const std::string* text = FindLocal(target)) {
        utf8 = ClipboardTextFromTarget(target, *text);
        break;
      }
    return true;
  }
  // The owner names its forms and the first text form among them is read.
  // One that refuses to name them (not every program does) is asked for
  // each text form in turn; one that does not answer at all is not asked
  // again.
  std::vector<std::string> offered;
  const Offer offer = TargetsOf(b, offered, timeoutMillis);
  if (offer == Offer::kNone) return false;
  for (const std::string& target : ClipboardTextTargets()) {
    if (offer == Offer::kListed && std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
    std::string bytes;
    if (!DataOf(b, target, bytes, timeoutMillis)) continue;
    utf8 = ClipboardTextFromTarget(target, bytes);
    return true;
  }
  return false;
}

bool SetClipboardFormats(const ClipboardFormats& formats) {
  {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    g_localClip = formats;
  }
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return true;
  size_t total = 0;
  for (auto& f : formats) total += f.second.size();
  // One property change per answer: larger content would need the
  // incremental protocol.
  if (total > static_cast<size_t>(XExtendedMaxRequestSize(b->dpy) != 0 ? XExtendedMaxRequestSize(b->dpy)
                                                                       : XMaxRequestSize(b->dpy)) *
                      4 -
                  1024)
    return false;
  std::vector<std::pair<Atom, std::string>> atoms;
  for (auto& f : formats) atoms.emplace_back(XInternAtom(b->dpy, f.first.c_str(), False), f.second);
  {
    std::lock_guard<std::mutex> lk(b->mu);
    b->clipFormats = std::move(atoms);
    b->clipOwned = true;
  }
  XSetSelectionOwner(b->dpy, b->clipboard, b->selectionWindow, CurrentTime);
  XFlush(b->dpy);
  return XGetSelectionOwner(b->dpy, b->clipboard) == b->selectionWindow;
}

bool GetClipboardTargets(std::vector<std::string>& names, int timeoutMillis) {
  names.clear();
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    for (auto& f : g_localClip) names.push_back(f.first);
    return !g_localClip.empty();
  }
  return TargetsOf(b, names, timeoutMillis) == Offer::kListed;
}

bool GetClipboardData(const std::string& target, std::string& bytes, int timeoutMillis) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    const std::string* data = FindLocal(target);
    if (data == nullptr) return false;
    bytes = *data;
    return true;
  }
  return DataOf(b, target, bytes, timeoutMillis);
}

void ClearClipboard() {
  {
    std::lock_guard<std::mutex> lk(g_localClipMu);
    g_localClip.clear();
  }
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    b->clipFormats.clear();
    b->clipOwned = false;
  }
  XSetSelectionOwner(b->dpy, b->clipboard, None, CurrentTime);
  XFlush(b->dpy);
}

}  // namespace display
