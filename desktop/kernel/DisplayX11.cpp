// The display layer over Xlib (see Display.h): the connection. One per
// process, opened with thread support: window threads put their pixels while
// the event thread reads the server's events and hands each to the concern
// it belongs to (DisplayX11Internal.h names the files).
#include "DisplayX11Internal.h"

#include "kernel/Monitor.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace display {
namespace x11 {

std::atomic<Backend*> g_backend{nullptr};
std::shared_mutex g_lifeMu;
thread_local bool t_eventThread = false;

void WakeForQueuedEvents(Backend* b) {
  if (b == nullptr || t_eventThread || b->wake[1] < 0) return;
  // Not only Xlib's own queue: a request that waited to be written (a big
  // image to a busy server) or for its answer has the connection read what
  // came meanwhile (a click) into a queue beneath Xlib's, and the socket
  // then has nothing more to wake the event thread with.
  if (XEventsQueued(b->dpy, QueuedAfterReading) > 0) {
    ssize_t ignored = write(b->wake[1], "q", 1);
    (void)ignored;
  }
}

bool IsTopLevel(HWND h) { return (static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)) & WS_CHILD) == 0; }

HWND WindowOf(Backend& b, Window xid) {
  std::lock_guard<std::mutex> lk(b.mu);
  auto it = b.byXid.find(xid);
  return it == b.byXid.end() ? nullptr : it->second;
}

Window XidOf(Backend& b, HWND h, bool mappedOnly) {
  std::lock_guard<std::mutex> lk(b.mu);
  auto it = b.windows.find(h);
  return it == b.windows.end() || (mappedOnly && !it->second.mapped) ? 0 : it->second.xid;
}

bool QueryPointer(Backend& b, Window over, int& rootX, int& rootY, unsigned& mask, Window* child) {
  Window rootRet = 0, childRet = 0;
  int wx = 0, wy = 0;
  const bool here = XQueryPointer(b.dpy, over, &rootRet, &childRet, &rootX, &rootY, &wx, &wy, &mask) != 0;
  if (child != nullptr) *child = childRet;
  return here;
}

namespace {

// The window a window manager names on the root as its check window (EWMH),
// when that window names itself too; None without one.
Window ManagerCheckWindow(Backend& b) {
  auto named = [&](Window on) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = None;
    if (XGetWindowProperty(b.dpy, on, b.netSupportingWmCheck, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      // Xlib hands 32-bit items over as longs.
      if (type == XA_WINDOW && format == 32 && count == 1) w = *reinterpret_cast<const unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    return w;
  };
  const Window check = named(b.root);
  return check != None && named(check) == check ? check : None;
}

}  // namespace

std::string ManagerName(Backend& b) {
  const Window check = ManagerCheckWindow(b);
  if (check == None) return std::string();
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(b.dpy, check, b.netWmName, 0, 64, False, b.utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == b.utf8 && format == 8) name.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return name;
}

bool ManagerSupports(Backend& b, Atom hint) {
  // A manager that went leaves its list on the root: only a live one's counts.
  if (ManagerCheckWindow(b) == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool listed = false;
  if (XGetWindowProperty(b.dpy, b.root, b.netSupported, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const unsigned long* atoms = reinterpret_cast<const unsigned long*>(data);
    if (type == XA_ATOM && format == 32)
      for (unsigned long i = 0; i < count && !listed; ++i) listed = atoms[i] == hint;
  }
  if (data != nullptr) XFree(data);
  return listed;
}

void WakeEventThread(Backend& b) {
  if (t_eventThread || b.wake[1] < 0) return;
  ssize_t ignored = write(b.wake[1], "w", 1);
  (void)ignored;
}

bool IsXwayland(Display* dpy, Window root) {
  // XWayland names the outputs it shows the compositor's screens through
  // "XWAYLAND<n>"; no other server does.
  int event = 0, error = 0;
  if (!XRRQueryExtension(dpy, &event, &error)) return false;
  XRRScreenResources* screens = XRRGetScreenResourcesCurrent(dpy, root);
  if (screens == nullptr) return false;
  bool xwayland = false;
  for (int i = 0; i < screens->noutput && !xwayland; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(dpy, screens, screens->outputs[i]);
    if (output == nullptr) continue;
    xwayland = output->name != nullptr && std::strncmp(output->name, "XWAYLAND", 8) == 0;
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(screens);
  return xwayland;
}

bool ManagerKeepsOverrideRedirectOnTop(Backend& b) {
  // Metacity restacks every override-redirect window over its own windows
  // whenever the program puts it lower; KWin, compositing, paints them over
  // its own windows whatever the stacking.
  const std::string manager = ManagerName(b);
  return manager == "Metacity" || manager == "KWin";
}

}  // namespace x11

namespace {

using namespace x11;

// The window's shape for its round corners, for its frame of `width` x
// `height` screen pixels: the pixels whose centres lie inside the rounded
// rectangle the paint clips to (its corner ellipses at the scale the frame
// was painted at, its right and bottom edges where the painted size ends),
// as a region of the window's own makes them. Rows without a corner span
// the whole frame.
void ShapeCornersLocked(Backend& b, XWin& w, int width, int height) {
  if (!b.shape || w.xid == 0 || width <= 0 || height <= 0) return;
  const bool round = w.corners.cx > 0 && w.corners.cy > 0 && w.cornersClient.cx > 0 && w.cornersClient.cy > 0;
  const ShapeKey key{w.corners, w.cornersClient, width, height};
  // Square corners: the window's own rectangle, as it has until shaped.
  if (!round && !w.shaped) return;
  if (round && w.shaped && w.shapedFor == key) return;
  w.shaped = round;
  w.shapedFor = key;
  if (!round) {
    XShapeCombineMask(b.dpy, w.xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const double scale = Scale();
  const double right = w.cornersClient.cx * scale, bottom = w.cornersClient.cy * scale;
  const double rx = std::min(w.corners.cx / 2.0, w.cornersClient.cx / 2.0) * scale;
  const double ry = std::min(w.corners.cy / 2.0, w.cornersClient.cy / 2.0) * scale;
  std::vector<XRectangle> spans;
  int spanFrom = 0, spanLeft = 0, spanRight = width;
  auto flush = [&](int y) {
    if (y > spanFrom && spanRight > spanLeft)
      spans.push_back(XRectangle{static_cast<short>(spanLeft), static_cast<short>(spanFrom),
                                 static_cast<unsigned short>(spanRight - spanLeft),
                                 static_cast<unsigned short>(y - spanFrom)});
    spanFrom = y;
  };
  for (int y = 0; y < height; ++y) {
    const double centre = y + 0.5;
    // How far into a corner's height the row's centre lies, from its
    // ellipse's centre row.
    const double into = std::max(ry - centre, centre - (bottom - ry));
    int left = 0, end = width;
    if (into > 0) {
      const double q = into / ry;
      const double inset = rx - rx * std::sqrt(std::max(0.0, 1 - q * q));
      left = static_cast<int>(std::ceil(inset - 0.5));
      end = std::min(width, static_cast<int>(std::floor(right - inset - 0.5)) + 1);
    }
    if (left != spanLeft || end != spanRight) {
      flush(y);
      spanLeft = left;
      spanRight = end;
    }
  }
  flush(height);
  XShapeCombineRectangles(b.dpy, w.xid, ShapeBounding, 0, 0, spans.data(), static_cast<int>(spans.size()), ShapeSet,
                          YXBanded);
}

std::mutex g_startMu;
bool g_started = false;
// _NET_WM_ICON's value (width, height, pixels … per picture); kept apart from
// the backend so that an icon set before Start is used.
std::mutex g_iconMu;
std::vector<unsigned long> g_icon;

void OnPropertyNotify(Backend& b, const XPropertyEvent& e) {
  if (e.window == b.root && e.atom == b.netWorkArea) ReadWorkArea(b);
  if (e.window == b.root && e.atom == b.netClientListStacking) OnManagerStacking(b);
  if (e.window == b.timeWindow && e.atom == b.timeProbe) OnServerTime(b, e.time);
  if (e.window != b.root && e.atom == b.wmState) FollowManagerState(b, e.window);
  if (e.window != b.root && e.atom == b.netWmState) FollowManagerMaximised(b, e.window);
}

void OnClientMessage(Backend& b, const XClientMessageEvent& e) {
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  if (IsXdndMessage(b, e.message_type)) {
    HandleXdnd(b, e, h);
    return;
  }
  // The close request of the server.
  if (e.message_type == b.wmProtocols && static_cast<Atom>(e.data.l[0]) == b.wmDelete && IsWindowEnabled(h))
    PostMessage(h, WM_CLOSE, 0, 0);
}

void HandleEvent(Backend& b, XEvent& ev) {
  if (XFilterEvent(&ev, None)) return;
  switch (ev.type) {
    case PropertyNotify:
      OnPropertyNotify(b, ev.xproperty);
      break;
    case MapNotify:
      OnMapNotify(b, ev.xmap);
      break;
    case ReparentNotify:
      OnReparentNotify(b, ev.xreparent);
      break;
    case ConfigureNotify:
      OnConfigureNotify(b, ev.xconfigure);
      break;
    case Expose: {
      HWND h = WindowOf(b, ev.xexpose.window);
      if (h == nullptr) break;
      RECT rc = ClientArea(h, ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
      InvalidateRect(h, &rc, FALSE);
      break;
    }
    case ButtonPress:
    case ButtonRelease:
      OnButton(b, ev.xbutton, ev.type == ButtonPress);
      break;
    case MotionNotify:
      OnMotion(b, ev);
      break;
    case EnterNotify:
    case LeaveNotify:
      OnCrossing(b, ev.xcrossing);
      break;
    case KeyPress:
    case KeyRelease:
      FilterOrphanKey(b, ev);
      OnKey(b, ev.xkey, ev.type == KeyPress);
      break;
    case FocusIn:
    case FocusOut:
      OnFocusChange(b, ev.xfocus);
      break;
    case ClientMessage:
      OnClientMessage(b, ev.xclient);
      break;
    case SelectionRequest:
      AnswerSelectionRequest(b, ev.xselectionrequest);
      break;
    case SelectionNotify:
      if (ev.xselection.selection == b.xdndSelection)
        ReadDroppedData(b, ev.xselection);
      else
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
    do {
      while (XPending(b->dpy) > 0) {
        XEvent ev;
        XNextEvent(b->dpy, &ev);
        HandleEvent(*b, ev);
      }
      // A call to the input method waits for its answer and reads what
      // comes before it (keys typed meanwhile, keys and text the input
      // method hands back) into Xlib's queue, where a sleep on the
      // connection would leave them: drained first.
    } while (ServeInputMethod(*b));
    pollfd fds[2] = {{fd, POLLIN, 0}, {b->wake[0], POLLIN, 0}};
    // Without a wake pipe, Stop is seen within a tenth of a second.
    int timeout = b->wake[0] >= 0 ? -1 : 100;
    if (b->xwayland) {
      const int ask = AskPlacesDue(*b);
      if (ask >= 0 && (timeout < 0 || ask < timeout)) timeout = ask;
      const int read = ReadPlacesDue(*b);
      if (read >= 0 && (timeout < 0 || read < timeout)) timeout = read;
    }
    int r = poll(fds, 2, timeout);
    if (r > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (read(b->wake[0], buf, sizeof(buf)) > 0) {
      }
    }
    if (r > 0 && (fds[0].revents & (POLLERR | POLLHUP))) break;
  }
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

void InternAtoms(Backend& b) {
  Display* dpy = b.dpy;
  b.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  b.wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  b.motifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  b.clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  b.utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  b.targets = XInternAtom(dpy, "TARGETS", False);
  b.selData = XInternAtom(dpy, "CORVANTA_SELECTION", False);
  b.netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
  b.netWmIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
  b.compositorSelection = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(b.screen)).c_str(), False);
  b.netSupportingWmCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  b.gtkFrameExtents = XInternAtom(dpy, "_GTK_FRAME_EXTENTS", False);
  b.xdndAware = XInternAtom(dpy, "XdndAware", False);
  b.xdndEnter = XInternAtom(dpy, "XdndEnter", False);
  b.xdndPosition = XInternAtom(dpy, "XdndPosition", False);
  b.xdndStatus = XInternAtom(dpy, "XdndStatus", False);
  b.xdndLeave = XInternAtom(dpy, "XdndLeave", False);
  b.xdndDrop = XInternAtom(dpy, "XdndDrop", False);
  b.xdndFinished = XInternAtom(dpy, "XdndFinished", False);
  b.xdndSelection = XInternAtom(dpy, "XdndSelection", False);
  b.xdndTypeList = XInternAtom(dpy, "XdndTypeList", False);
  b.xdndActionCopy = XInternAtom(dpy, "XdndActionCopy", False);
  b.xdndActionMove = XInternAtom(dpy, "XdndActionMove", False);
  b.uriList = XInternAtom(dpy, "text/uri-list", False);
  b.xdndData = XInternAtom(dpy, "CORVANTA_XDND", False);
  b.netWorkArea = XInternAtom(dpy, "_NET_WORKAREA", False);
  b.netClientListStacking = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
  b.netActiveWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  b.netWmUserTime = XInternAtom(dpy, "_NET_WM_USER_TIME", False);
  b.netSupported = XInternAtom(dpy, "_NET_SUPPORTED", False);
  b.netWmMoveResize = XInternAtom(dpy, "_NET_WM_MOVERESIZE", False);
  b.timeProbe = XInternAtom(dpy, "CORVANTA_TIME", False);
  b.wmState = XInternAtom(dpy, "WM_STATE", False);
  b.netWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
  b.netWmStateSkipTaskbar = XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
  b.netWmStateSkipPager = XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False);
  b.netWmStateMaxVert = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  b.netWmStateMaxHorz = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  b.netWmWindowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  b.netWmWindowTypeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  b.netWmWindowTypeDialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
}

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
  b->xwayland = IsXwayland(dpy, b->root);
  XVisualInfo vi{};
  if (XMatchVisualInfo(dpy, b->screen, 32, TrueColor, &vi)) {
    b->argbVisual = vi.visual;
    b->argbColormap = XCreateColormap(dpy, b->root, vi.visual, AllocNone);
  }
  InternAtoms(*b);
  int shapeEvent = 0, shapeError = 0;
  b->shape = XShapeQueryExtension(dpy, &shapeEvent, &shapeError) != False;
  b->resName = program_invocation_short_name;
  if (b->resName.empty()) b->resName = "corvanta";
  b->selectionWindow = XCreateSimpleWindow(dpy, b->root, -10, -10, 1, 1, 0, 0, 0);
  b->timeWindow = XCreateSimpleWindow(dpy, b->root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, b->timeWindow, PropertyChangeMask);
  if (std::setlocale(LC_CTYPE, "") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  OpenInputMethod(*b);
  // The desktop's scale before any size is handed on: the kernel's screen
  // is in the program's pixels.
  const char* resources = XResourceManagerString(dpy);
  SetDesktopScale(
      DesktopScale(resources != nullptr ? resources : "", std::getenv("GDK_SCALE"), std::getenv("GDK_DPI_SCALE")));
  const RECT screen = ProgramArea(0, 0, DisplayWidth(dpy, b->screen), DisplayHeight(dpy, b->screen));
  SetScreenSize(screen.right, screen.bottom);
  XSelectInput(dpy, b->root, PropertyChangeMask);
  ReadWorkArea(*b);
  // Non-blocking both ways: a burst of wake-ups never stalls a window thread.
  if (pipe2(b->wake, O_NONBLOCK | O_CLOEXEC) != 0) b->wake[0] = b->wake[1] = -1;
  g_backend.store(b);
  b->previousHook = SetWindowEventHook(&OnWindowEvent);
  b->previousPressHandler = SetDisplayPressHandler(&PlaceDeferredPress);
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
  SetDisplayPressHandler(b->previousPressHandler);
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
  CloseInputMethod(*b);
  XCloseDisplay(b->dpy);
  if (b->wake[0] >= 0) close(b->wake[0]);
  if (b->wake[1] >= 0) close(b->wake[1]);
  delete b;
  SetDesktopScale(1);
  // A later Start connects again (to the server DISPLAY names then).
  g_started = false;
}

bool IsShown(HWND hwnd) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  std::lock_guard<std::mutex> lk(b->mu);
  auto it = b->windows.find(hwnd);
  return it != b->windows.end() && (it->second.mapped || it->second.firstPaint);
}

bool TakesInputMethod(HWND hwnd) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return false;
  std::lock_guard<std::mutex> lk(b->mu);
  auto it = b->windows.find(hwnd);
  return it != b->windows.end() && it->second.xic != nullptr;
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
  ShapeCornersLocked(*b, w, width, height);
  img->data = nullptr;  // the caller owns the pixels
  XDestroyImage(img);
  XCopyArea(b->dpy, w.frame, w.xid, w.gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
  XFlush(b->dpy);
}

void SetRoundCorners(HWND hwnd, SIZE corner, SIZE painted) {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr) return;
  // For the visual its X window is made with (EnsureWindowLocked).
  const bool round = corner.cx > 0 && corner.cy > 0;
  if (round != (GetProp(hwnd, kRoundCornersProp) != nullptr)) {
    if (round)
      SetProp(hwnd, kRoundCornersProp, reinterpret_cast<HANDLE>(1));
    else
      RemoveProp(hwnd, kRoundCornersProp);
  }
  std::lock_guard<std::mutex> lk(b->mu);
  auto it = b->windows.find(hwnd);
  if (it == b->windows.end()) return;
  XWin& w = it->second;
  w.corners = SIZE{std::max<LONG>(0, corner.cx), std::max<LONG>(0, corner.cy)};
  w.cornersClient = painted;
  // Made again for the frame there is (and at each new frame size).
  ShapeCornersLocked(*b, w, w.frameWidth, w.frameHeight);
  XFlush(b->dpy);
}

bool CompositorActive() {
  BackendUse use;
  Backend* b = use.b;
  return b != nullptr && XGetSelectionOwner(b->dpy, b->compositorSelection) != None;
}

bool ShadowsLieBeneath() {
  BackendUse use;
  Backend* b = use.b;
  if (b == nullptr || XGetSelectionOwner(b->dpy, b->compositorSelection) == None) return false;
  // A Wayland compositor paints XWayland's override-redirect windows over
  // every window it keeps, whatever their X stacking: a shadow would lie
  // over its form.
  if (b->xwayland) return false;
  // A shadow put under its form would lie (or be painted) over it again.
  return !ManagerKeepsOverrideRedirectOnTop(*b);
}

namespace x11 {

void SetIconLocked(Backend& b, Window xid) {
  std::lock_guard<std::mutex> lk(g_iconMu);
  if (g_icon.empty()) {
    XDeleteProperty(b.dpy, xid, b.netWmIcon);
    return;
  }
  XChangeProperty(b.dpy, xid, b.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(g_icon.data()), static_cast<int>(g_icon.size()));
}

}  // namespace x11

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
  return use.b == nullptr ? 0 : XidOf(*use.b, hwnd);
}

}  // namespace display
