// The display layer over Xlib: stacking and focus. The program's windows
// keep the kernel's order on the server (owned windows over their owner),
// whether they sit on the root of a bare server or in a window manager's
// frames; focus changes become WM_ACTIVATE and WM_NCACTIVATE.
#include "DisplayX11Internal.h"

#include <X11/Xatom.h>

#include <algorithm>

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

}  // namespace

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

void OnReparentNotify(Backend& b, const XReparentEvent& e) {
  // A window manager took a window into its frame (or gave it back).
  HWND h = WindowOf(b, e.window);
  if (h == nullptr) return;
  std::lock_guard<std::mutex> lk(b.mu);
  auto it = b.windows.find(h);
  if (it == b.windows.end()) return;
  it->second.framed = e.parent != b.root;
  if (!it->second.framed) return;
  // A manager keeps a window over the one it is transient for only once
  // that one is its own: the windows this one owns that came up before
  // it (a page shown while its main window was being made) are told
  // again, then put in order.
  for (const auto& [owned, w] : b.windows)
    if (owned != h && GetWindow(owned, GW_OWNER) == h) XSetTransientForHint(b.dpy, w.xid, it->second.xid);
  Restack(b);
  XFlush(b.dpy);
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
    if (it != b.windows.end() && it->second.xic != nullptr) {
      if (in)
        XSetICFocus(it->second.xic);
      else
        XUnsetICFocus(it->second.xic);
    }
  }
  PostMessage(h, WM_NCACTIVATE, in ? TRUE : FALSE, 0);
  PostMessage(h, WM_ACTIVATE, in ? WA_ACTIVE : WA_INACTIVE, 0);
}

}  // namespace display::x11
