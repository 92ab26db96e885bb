#pragma once
// The program's top-level windows on a private X server, found by their size
// as the screen shows them, its icon in a desktop's tray, and real input sent
// to them through XTest. For tests that run the whole program on a server of
// their own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace topwindows {

using namespace std::chrono_literals;

struct TopWindow {
  Window id = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// Every mapped top-level window, bottom first.
inline std::vector<TopWindow> AllMapped(Display* x) {
  std::vector<TopWindow> found;
  Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
    found.push_back({children[i], a.x, a.y, a.width, a.height});
  }
  if (children) XFree(children);
  return found;
}

// The mapped top-level windows of that size.
inline std::vector<TopWindow> Mapped(Display* x, int w, int h) {
  std::vector<TopWindow> found;
  for (const TopWindow& t : AllMapped(x))
    if (t.w == w && t.h == h) found.push_back(t);
  return found;
}

inline bool WaitMapped(Display* x, int w, int h, TopWindow& out, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto found = Mapped(x, w, h);
    if (!found.empty()) {
      out = found.front();
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Drawn: most of the window is no longer the black of an unpainted window
// and it shows more than a few colours. Read from the screen, as the user
// sees it: parts of the window lie under windows it owns (the file view
// over the explorer), and a window's own image leaves those parts undefined.
inline bool Drawn(Display* x, const TopWindow& w) {
  const int sw = DisplayWidth(x, DefaultScreen(x)), sh = DisplayHeight(x, DefaultScreen(x));
  if (w.x < 0 || w.y < 0 || w.x + w.w > sw || w.y + w.h > sh) return false;
  XImage* image = XGetImage(x, DefaultRootWindow(x), w.x, w.y, w.w, w.h, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  size_t painted = 0;
  std::set<unsigned long> colours;
  for (int row = 0; row < w.h; row += 2)
    for (int col = 0; col < w.w; col += 2) {
      const unsigned long px = XGetPixel(image, col, row) & 0xFFFFFF;
      if (px != 0) ++painted;
      if (colours.size() < 64) colours.insert(px);
    }
  XDestroyImage(image);
  const size_t looked = static_cast<size_t>((w.h + 1) / 2) * static_cast<size_t>((w.w + 1) / 2);
  return painted * 2 > looked && colours.size() >= 8;
}

// A window takes input once the program has drawn it where it stays: it is
// mapped before its first paint, and until then its controls have no place
// a click could land on. Settled: at the same place on two looks in a row.
// `w` is updated to that place.
inline bool WaitDrawn(Display* x, int width, int height, TopWindow& w, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  TopWindow last{};
  while (std::chrono::steady_clock::now() < end) {
    auto found = Mapped(x, width, height);
    if (!found.empty()) {
      const TopWindow now = found.front();
      if (now.id == last.id && now.x == last.x && now.y == last.y && Drawn(x, now)) {
        w = now;
        return true;
      }
      last = now;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

inline bool WaitGone(Display* x, int w, int h, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Mapped(x, w, h).empty()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The server hands input on in the order it came, so a click and the keys
// after it reach a drawn window in that order without a pause.
inline void Click(Display* x, const TopWindow& w, int rx, int ry) {
  XTestFakeMotionEvent(x, -1, w.x + rx, w.y + ry, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
}

inline void Type(Display* x, const std::string& text) {
  for (char c : text) {
    const char name[2] = {c, 0};
    const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(name));
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
  }
  XFlush(x);
}

// A program's icon as a real XEmbed tray has it: a window of the program
// (its _XEMBED_INFO and its class name `resName`) anywhere in the window
// tree, the place it has on the screen and its size, and the class of the
// top-level window that holds it (the tray's). None when no such window is
// on the screen.
struct DockedIcon {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string holder;
};
inline std::optional<DockedIcon> FindDockedIcon(Display* dpy, const std::string& resName) {
  XSync(dpy, False);
  const Atom info = XInternAtom(dpy, "_XEMBED_INFO", False);
  const Window root = DefaultRootWindow(dpy);
  std::optional<DockedIcon> found;
  std::function<void(Window, Window, int)> walk = [&](Window w, Window top, int depth) {
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (found || depth > 10 || !XQueryTree(dpy, w, &rootRet, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count && !found; ++i) {
      const Window c = children[i];
      const Window holder = w == root ? c : top;
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      const bool embeddable = XGetWindowProperty(dpy, c, info, 0, 2, False, AnyPropertyType, &type, &format, &n, &after,
                                                 &data) == Success &&
                              type != None;
      if (data != nullptr) XFree(data);
      XClassHint hint{};
      bool ours = false;
      if (embeddable && XGetClassHint(dpy, c, &hint)) {
        ours = hint.res_name != nullptr && std::string(hint.res_name) == resName;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      XWindowAttributes a{};
      if (ours && w != root && XGetWindowAttributes(dpy, c, &a) && a.map_state == IsViewable) {
        DockedIcon icon;
        icon.id = c;
        icon.width = a.width;
        icon.height = a.height;
        Window child = 0;
        XTranslateCoordinates(dpy, c, root, 0, 0, &icon.x, &icon.y, &child);
        XClassHint trayHint{};
        if (XGetClassHint(dpy, holder, &trayHint)) {
          icon.holder = trayHint.res_class != nullptr ? trayHint.res_class : "";
          if (trayHint.res_name) XFree(trayHint.res_name);
          if (trayHint.res_class) XFree(trayHint.res_class);
        }
        found = icon;
      }
      walk(c, holder, depth + 1);
    }
    if (children != nullptr) XFree(children);
  };
  walk(root, 0, 0);
  return found;
}

}  // namespace topwindows
