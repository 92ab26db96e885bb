// The display layer over Xlib: stacking and focus. The program's windows
// keep the kernel's order on the server (owned windows over their owner),
// whether they sit on the root of a bare server or in a window manager's
// frames; a window the program brings to the front (SetForegroundWindow)
// comes over every other program's windows and gets the keyboard; focus
// changes become WM_ACTIVATE and WM_NCACTIVATE.
#include "DisplayX11Internal.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <map>

namespace display::x11 {

namespace {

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

// True when `w` is the window `outer` or lies inside it (a web view's
// embedded window inside the program's window).
bool IsWithin(Backend& b, Window w, Window outer) {
  for (int depth = 0; w != None && w != b.root && depth < 8; ++depth) {
    if (w == outer) return true;
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(b.dpy, w, &rootRet, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    w = parent;
  }
  return false;
}

// The window on the root that holds `xid`: its frame under a window
// manager, itself on the root; None when the server no longer knows it.
Window FrameOf(Backend& b, Window xid) {
  for (int depth = 0; xid != None && depth < 8; ++depth) {
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(b.dpy, xid, &rootRet, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    if (parent == b.root) return xid;
    xid = parent;
  }
  return None;
}

// True when the keys typed now reach `xid`: the focus is in it, or the focus
// follows the pointer (PointerRoot, or the root) and the pointer is over it.
bool KeysReach(Backend& b, Window xid) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(b.dpy, &focus, &revert);
  if (focus != PointerRoot && focus != b.root) return focus != None && IsWithin(b, focus, xid);
  Window child = None;
  int rx = 0, ry = 0;
  unsigned mask = 0;
  return QueryPointer(b, b.root, rx, ry, mask, &child) && child == xid;
}

bool OwnedBy(HWND o, HWND owner) {
  int depth = 0;
  for (HWND p = GetWindow(o, GW_OWNER); p != nullptr && p != o && depth < 16; p = GetWindow(p, GW_OWNER), ++depth)
    if (p == owner) return true;
  return false;
}

// On a bare server the program stacks its windows itself: its mapped
// windows go over every other client's, in the kernel's order, and
// `keyboard` gets the focus unless the keys reach it already (so a window
// the pointer is over keeps the focus it has, and nothing changes for it).
void FrontOnBareServerLocked(Backend& b, Window keyboard) {
  std::vector<Window> ours;  // top first
  for (HWND h : EnumTopLevelWindows()) {
    auto it = b.windows.find(h);
    if (it != b.windows.end() && it->second.mapped && !it->second.framed && it->second.host == nullptr)
      ours.push_back(it->second.xid);
  }
  if (!ours.empty()) XRaiseWindow(b.dpy, ours.front());
  if (ours.size() > 1) XRestackWindows(b.dpy, ours.data(), static_cast<int>(ours.size()));
  if (!KeysReach(b, keyboard)) XSetInputFocus(b.dpy, keyboard, RevertToPointerRoot, CurrentTime);
}

// True when a window manager has `xid` active already, the keys reach it
// and no window of another client lies over it: nothing to ask of the
// manager. The keys are looked at too: the manager's active window is
// written after it moved the focus (a click on the owner of a modal dialog),
// so it may still name the window the focus just left.
bool ManagerHasInFront(Backend& b, Window xid) {
  if (!KeysReach(b, xid)) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(b.dpy, b.root, b.netActiveWindow, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    if (type == XA_WINDOW && format == 32 && count == 1) active = *reinterpret_cast<const unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  if (active != xid) return false;
  const std::vector<Window> order = ManagerStacking(b);  // bottom first
  auto at = std::find(order.begin(), order.end(), xid);
  if (at == order.end()) return false;
  return std::all_of(at + 1, order.end(), [&](Window over) { return b.byXid.count(over) != 0; });
}

// Asks the window manager to activate `xid` (raise it, with the windows it
// keeps over it, and focus it) on the user's behalf, as a task bar does: the
// program is brought to the front because the user asked for it (a second
// start, the tray) or opened the window. `time` is the server's time now,
// also given as the window's last user time.
void AskManagerToActivate(Backend& b, Window xid, Time time) {
  if (ManagerHasInFront(b, xid)) return;
  long userTime = static_cast<long>(time);
  XChangeProperty(b.dpy, xid, b.netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&userTime), 1);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = b.dpy;
  e.xclient.window = xid;
  e.xclient.message_type = b.netActiveWindow;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // source indication: on the user's behalf
  e.xclient.data.l[1] = userTime;
  e.xclient.data.l[2] = 0;  // the program has no active window to hand over
  XSendEvent(b.dpy, b.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

// A window manager holds the root's substructure redirection (only one
// client can).
bool ManagerRuns(Backend& b) {
  XWindowAttributes a{};
  return XGetWindowAttributes(b.dpy, b.root, &a) != 0 && (a.all_event_masks & SubstructureRedirectMask) != 0;
}

// The X window that takes the keyboard when `h` comes to the front: its own,
// or while it is disabled (a modal dialog of it is open) that of the topmost
// shown, enabled window it owns (the caller holds b.mu).
Window KeyboardWindowLocked(Backend& b, HWND h, const XWin& w) {
  if (IsWindowEnabled(h)) return w.xid;
  for (HWND o : EnumTopLevelWindows()) {
    if (o == h || !IsWindowEnabled(o) || !OwnedBy(o, h)) continue;
    if ((static_cast<DWORD>(GetWindowLongPtr(o, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) != 0) continue;
    auto it = b.windows.find(o);
    if (it != b.windows.end() && it->second.mapped) return it->second.xid;
  }
  return w.xid;
}

bool KeptByManager(const XWin& w, bool managerRuns) {
  return !w.overrideRedirect && w.host == nullptr && (w.framed || managerRuns);
}

// Puts the mapped X windows in the kernel's order (the caller holds b.mu).
// Those the program places itself (every window on a bare server, the
// override-redirect ones) are restacked directly. Those a window manager
// keeps, framed or not, only the manager can move, and it takes no order
// among them, only raises: from the lowest one out of place up, each is
// asked to be raised (the manager brings the windows it owns up with it,
// over it). A request to put one under an override-redirect window would
// reach the manager as one to stack its window there, a shadow over its
// form. The override-redirect ones are then put among the manager's
// windows (PlaceOverrideRedirectLocked).
void Restack(Backend& b) {
  const bool manager = ManagerRuns(b);
  std::vector<Window> onRoot, kept;           // top first
  std::map<HWND, std::vector<Window>> pages;  // in each host, top first
  for (HWND h : EnumTopLevelWindows()) {
    auto it = b.windows.find(h);
    if (it == b.windows.end() || !it->second.mapped) continue;
    if (it->second.host != nullptr)
      pages[it->second.host].push_back(it->second.xid);
    else
      (KeptByManager(it->second, manager) ? kept : onRoot).push_back(it->second.xid);
  }
  for (auto& [host, inside] : pages)
    if (inside.size() > 1) XRestackWindows(b.dpy, inside.data(), static_cast<int>(inside.size()));
  if (kept.empty()) {
    if (onRoot.size() > 1) XRestackWindows(b.dpy, onRoot.data(), static_cast<int>(onRoot.size()));
    return;
  }
  const std::vector<Window> wanted(kept.rbegin(), kept.rend());  // bottom first
  std::vector<Window> now;
  for (Window w : ManagerStacking(b))
    if (std::find(wanted.begin(), wanted.end(), w) != wanted.end()) now.push_back(w);
  size_t same = 0;
  while (same < wanted.size() && same < now.size() && wanted[same] == now[same]) ++same;
  for (size_t i = same; i < wanted.size(); ++i) XRaiseWindow(b.dpy, wanted[i]);
  PlaceOverrideRedirectLocked(b);
}

// Under a window manager the override-redirect windows (the pages the
// explorer keeps over itself, popups, shadows) are not the manager's: it
// leaves them where they are, over every window it stacks, so a dialog it
// keeps would open under a page. Each goes right under the frame (or, where
// the manager gives none, the window itself) of the nearest window above it
// in the kernel's order that the manager keeps: a shadow right under its
// form. Those with none above stay over the program's windows, in the
// kernel's order, and are put on top only once one of those came over them.
// Nothing is asked of the server while all are in place: a manager that
// rewrites its stacking list on any change then sees no change of ours (the
// caller holds b.mu).
void PlaceOverrideRedirectLocked(Backend& b) {
  struct Place {
    Window xid;
    Window under;  // the window it goes right under; None: on top
  };
  const bool manager = ManagerRuns(b);
  std::vector<Place> places;  // top first
  Window above = None, topFrame = None;
  for (HWND h : EnumTopLevelWindows()) {
    auto it = b.windows.find(h);
    if (it == b.windows.end() || !it->second.mapped) continue;
    const XWin& w = it->second;
    if (KeptByManager(w, manager)) {
      above = FrameOf(b, w.xid);
      if (topFrame == None) topFrame = above;
    } else if (w.overrideRedirect) {
      places.push_back(Place{w.xid, above});
      above = w.xid;
    }
  }
  if (places.empty() || topFrame == None) return;
  // The root's children, bottom first.
  std::map<Window, size_t> level;
  {
    Window rootRet = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(b.dpy, b.root, &rootRet, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) level[children[i]] = i;
    if (children != nullptr) XFree(children);
  }
  auto at = [&](Window w) { return level.count(w) != 0 ? static_cast<long>(level[w]) : -1L; };
  const bool inPlace = std::all_of(places.begin(), places.end(), [&](const Place& p) {
    if (p.under == None) return at(p.xid) > at(topFrame);
    return at(p.xid) >= 0 && at(p.xid) + 1 == at(p.under);
  });
  if (inPlace) return;
  for (const Place& p : places) {
    if (p.under == None) {
      XRaiseWindow(b.dpy, p.xid);
      continue;
    }
    XWindowChanges below{};
    below.sibling = p.under;
    below.stack_mode = Below;
    XConfigureWindow(b.dpy, p.xid, CWSibling | CWStackMode, &below);
  }
}

void OnManagerStacking(Backend& b) {
  std::lock_guard<std::mutex> lk(b.mu);
  PlaceOverrideRedirectLocked(b);
  XFlush(b.dpy);
}

void RequestForegroundLocked(Backend& b, HWND h) {
  if (!IsWindow(h) || !IsTopLevel(h)) return;
  // Popups (menus, shadows) are override-redirect: no manager's, no focus.
  if ((static_cast<DWORD>(GetWindowLongPtr(h, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) != 0) return;
  auto it = b.windows.find(h);
  if (it == b.windows.end()) return;  // never shown: nothing to bring
  if (it->second.host != nullptr) {
    // A page: its host comes to the front, and the keys go on to the page.
    auto host = b.windows.find(it->second.host);
    if (host == b.windows.end()) return;
    host->second.keysToPage = it->second.xid;
    if (it->second.mapped && KeysReach(b, host->second.xid)) {
      XSetInputFocus(b.dpy, it->second.xid, RevertToParent, CurrentTime);
      return;
    }
    host->second.activateWanted = true;
    ActivateWantedLocked(b, host->second, it->second.host);
    return;
  }
  it->second.activateWanted = true;
  ActivateWantedLocked(b, it->second, h);
}

void FocusPressedLocked(Backend& b, HWND h) {
  auto it = b.windows.find(h);
  if (it == b.windows.end()) return;
  const HWND hostWnd = it->second.host != nullptr ? it->second.host : h;
  auto host = b.windows.find(hostWnd);
  if (host == b.windows.end()) return;
  if (it->second.host == nullptr &&
      std::none_of(b.windows.begin(), b.windows.end(), [&](const auto& p) { return p.second.host == h; }))
    return;  // holds no pages: the manager alone moves its focus
  host->second.keysToPage = it->second.host != nullptr ? it->second.xid : None;
  // While the keys are elsewhere, the compositor gives them to the host
  // for this press, and the host hands them on (OnFocusChange).
  if (!KeysReach(b, host->second.xid)) return;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(b.dpy, &focus, &revert);
  // Asked for now, not at the press's time: the compositor gives the host
  // the keys for the same press, and when the server took that after the
  // press (with its own time, later), a focus asked at the press's time
  // would be ignored, and no event would tell. The keys are in the host
  // now, so this takes them from no other window.
  if (focus != it->second.xid) XSetInputFocus(b.dpy, it->second.xid, RevertToParent, CurrentTime);
}

HWND PageAt(Backend& b, HWND h, POINT pt) {
  std::lock_guard<std::mutex> lk(b.mu);
  for (HWND o : EnumTopLevelWindows()) {  // top first
    auto it = b.windows.find(o);
    if (it == b.windows.end() || it->second.host != h || !it->second.mapped) continue;
    RECT rc{};
    if (GetWindowRect(o, &rc) && PtInRect(&rc, pt)) return o;
  }
  return h;
}

void ActivateWantedLocked(Backend& b, XWin& w, HWND h) {
  if (!w.activateWanted || !w.mapped) return;
  if (!ManagerRuns(b)) {
    w.activateWanted = false;
    FrontOnBareServerLocked(b, KeyboardWindowLocked(b, h, w));
    return;
  }
  // Only the manager can raise and focus the windows it keeps, once it has
  // taken this one in (OnReparentNotify, FollowManagerState call again). It
  // is asked with the server's time, which a change on the time window
  // brings to the event thread (OnServerTime).
  if (!w.managed) return;
  XChangeProperty(b.dpy, b.timeWindow, b.timeProbe, XA_INTEGER, 8, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(""), 0);
}

void OnServerTime(Backend& b, Time time) {
  std::lock_guard<std::mutex> lk(b.mu);
  for (auto& [h, w] : b.windows) {
    if (!w.activateWanted || !w.mapped || !w.managed) continue;
    w.activateWanted = false;
    AskManagerToActivate(b, KeyboardWindowLocked(b, h, w), time);
  }
  XFlush(b.dpy);
}

void OnReparentNotify(Backend& b, const XReparentEvent& e) {
  // A window manager took a window into its frame (or gave it back).
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  std::lock_guard<std::mutex> lk(b.mu);
  auto it = b.windows.find(h);
  if (it == b.windows.end()) return;
  it->second.framed = e.parent != b.root;
  it->second.managed = it->second.framed;
  it->second.frameWindow = None;
  if (!it->second.framed) return;
  if (b.xwayland) {
    it->second.frameWindow = FrameOf(b, e.window);
    if (it->second.frameWindow != None) XSelectInput(b.dpy, it->second.frameWindow, StructureNotifyMask);
  }
  TakenInLocked(b, it->second, h);
  XFlush(b.dpy);
}

void TakenInLocked(Backend& b, XWin& w, HWND h) {
  // A manager keeps a window over the one it is transient for only once
  // that one is its own: the windows this one owns that came up before
  // it (a page shown while its main window was being made) are told
  // again, then put in order. Only those on the screen: one mapped later
  // is read then, and a hint changed on one off the screen would have
  // metacity bring back its minimised owner.
  for (const auto& [owned, o] : b.windows)
    if (owned != h && o.mapped && o.host == nullptr && GetWindow(owned, GW_OWNER) == h)
      XSetTransientForHint(b.dpy, o.xid, w.xid);
  Restack(b);
  ActivateWantedLocked(b, w, h);
}

void OnFocusChange(Backend& b, const XFocusChangeEvent& e) {
  // A grab (a menu's) moves no focus: the window keeps it.
  if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  bool in = e.type == FocusIn;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    auto it = b.windows.find(h);
    if (it != b.windows.end()) FocusInputContextLocked(it->second, in);
    // A window disabled by a modal dialog of its own takes no keys: when
    // the focus is given to it (a click on it under a window manager, a
    // task bar) the dialog is brought with the keyboard, as it would be
    // asked to the front, so the keys typed next are the dialog's. The
    // pointer passing over it while the focus follows the pointer moves
    // nothing: the keys it gets then are posted to the dialog (OnKey).
    if (in && e.detail != NotifyPointer && it != b.windows.end() && !IsWindowEnabled(h) &&
        KeyboardWindowLocked(b, h, it->second) != it->second.xid) {
      it->second.activateWanted = true;
      ActivateWantedLocked(b, it->second, h);
      XFlush(b.dpy);
    } else if (in && (e.detail == NotifyAncestor || e.detail == NotifyNonlinear || e.detail == NotifyInferior) &&
               it != b.windows.end() && it->second.keysToPage != None) {
      // The compositor gave the keys to a window that holds pages: they go
      // on to the page that had them last. Also when they come from a page
      // of its own (NotifyInferior): the compositor focuses the window for
      // a press on its page, and the server may take that after the page
      // took the keys for the same press. (A page leaving the screen gives
      // its keys to the window too; a page off the screen takes none.)
      auto page = b.byXid.find(it->second.keysToPage);
      if (page != b.byXid.end() && IsWindowEnabled(page->second)) {
        auto p = b.windows.find(page->second);
        if (p != b.windows.end() && p->second.mapped && p->second.host == h) {
          XSetInputFocus(b.dpy, it->second.keysToPage, RevertToParent, CurrentTime);
          XFlush(b.dpy);
        }
      }
    }
  }
  PostMessage(h, WM_NCACTIVATE, in ? TRUE : FALSE, 0);
  PostMessage(h, WM_ACTIVATE, in ? WA_ACTIVE : WA_INACTIVE, 0);
}

}  // namespace display::x11
