/*
 * Drives and observes an X display for tests: it lists windows, fakes mouse and key input through
 * XTest, owns or reads the clipboard, drops files by XDND and saves pixels as PNG. Windows are
 * looked up over dpy_, while faked input goes over input_, which is the same connection until
 * InputThrough opens another. As the two may lead to different servers, clicks first wait until
 * dpy_ reports the pointer at its place. The clipboard and drag calls run event loops of their own
 * on dpy_ and may discard events they do not want, so they must not overlap.
 */
#include "XDriver.h"

#include <cairo.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

std::string Utf8Property(Display* dpy, Window w, const char* name) {
  Atom prop = XInternAtom(dpy, name, False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so at most 4096 bytes are returned and a longer text is cut
  // there. For a property of another type the server reports that type without data, and the
  // result stays empty.
  if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == utf8 && format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// The position of a channel in a pixel: the shift of its mask's low bit and
// the width of the mask.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    // A zero mask has no set bit for the search below to stop at. bits stays 0 then, and Eight
    // answers 0.
    if (mask == 0) return;
    while (((mask >> shift) & 1) == 0) ++shift;
    while (((mask >> (shift + bits)) & 1) != 0) ++bits;
  }
  uint32_t Eight(unsigned long pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel >> shift) & ((1u << bits) - 1);
    // Wide channels lose their low bits, narrow ones are scaled so that full stays full: in 5
    // bits, 31 gives 31 * 255 / 31 = 255 and 16 gives 4080 / 31 = 131.
    return bits >= 8 ? v >> (bits - 8) : (v * 255) / ((1u << bits) - 1);
  }
};

// Windows come and go while they are looked at: a request about one that is
// gone fails, and that is no reason to end the process (Xlib's own handler
// exits).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XDriver::XDriver(const std::string& display) {
  // Xlib keeps one error handler for the whole process, so this one also covers the connection
  // that InputThrough opens.
  XSetErrorHandler(&IgnoreXError);
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (dpy == nullptr) return;
  dpy_ = dpy;
  input_ = dpy;
  int ev = 0, err = 0, major = 0, minor = 0;
  // Only faked input and focus depend on ok_. Without XTest the window lists, the clipboard, file
  // drops and screenshots still work over dpy_.
  ok_ = XTestQueryExtension(dpy, &ev, &err, &major, &minor);
}

XDriver::~XDriver() {
  // Both pointers may hold the same connection, which must be closed just once.
  if (input_ != nullptr && input_ != dpy_) XCloseDisplay(D(input_));
  if (dpy_ != nullptr) XCloseDisplay(D(dpy_));
}

bool XDriver::InputThrough(const std::string& display) {
  Display* input = XOpenDisplay(display.c_str());
  if (input == nullptr) return false;
  int ev = 0, err = 0, major = 0, minor = 0;
  // The new connection is tested before the old one is given up, so a failed call leaves the input
  // going where it went before.
  if (!XTestQueryExtension(input, &ev, &err, &major, &minor)) {
    XCloseDisplay(input);
    return false;
  }
  if (input_ != nullptr && input_ != dpy_) XCloseDisplay(D(input_));
  input_ = input;
  return true;
}

namespace {

// A window a window manager keeps as a client (ICCCM: it gave it a
// WM_STATE), inside `frame` (up to three levels down); 0 when there is none.
Window ManagedInside(Display* dpy, Window frame, int depth = 0) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (depth < 3 && XQueryTree(dpy, frame, &root, &parent, &children, &n)) {
    const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
    // XQueryTree lists children from bottom to top, so counting down tries the topmost first. The
    // decrement sits in the condition: with n 3 the loop visits 2, 1, 0, and with n 0 it does
    // nothing.
    for (unsigned int i = n; i-- > 0 && found == 0;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // The read succeeds for a missing property too and then leaves type at None, so type is what
      // tells whether WM_STATE is there.
      if (XGetWindowProperty(dpy, children[i], wmState, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success &&
          type != None)
        found = children[i];
      if (data != nullptr) XFree(data);
      if (found == 0) found = ManagedInside(dpy, children[i], depth + 1);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

// The program's window in a child of the root: the child itself, or, under a
// window manager that frames the windows it manages, the window inside the
// frame that carries WM_CLASS (and, under a manager whose frames carry a
// class of their own, i3's, the client it keeps inside); 0 when there is
// none.
Window ClientWindowOf(Display* dpy, Window top, int depth = 0) {
  XClassHint hint{};
  if (XGetClassHint(dpy, top, &hint)) {
    XFree(hint.res_name);
    XFree(hint.res_class);
    // A class found at depth 0 may belong to a manager's frame, so the managed window inside is
    // preferred. Further down, the classed window is taken as it is, since the frame above it had
    // no class.
    const Window client = depth == 0 ? ManagedInside(dpy, top) : 0;
    return client != 0 ? client : top;
  }
  // A window at depth 3 still has its own class read above, but its children are not listed.
  if (depth >= 3) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy, top, &root, &parent, &children, &n)) {
    for (unsigned int i = n; i-- > 0 && found == 0;) found = ClientWindowOf(dpy, children[i], depth + 1);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// What the driver tells of a shown window with a class (`a`: its
// attributes); none when the window went meanwhile (a menu closing): its
// place could not be read, and a size at 0,0 would be taken for it.
std::optional<XWindowInfo> InfoOf(Display* dpy, Window client, const XWindowAttributes& a) {
  XWindowInfo info;
  info.id = client;
  info.viewable = true;
  XClassHint hint{};
  if (XGetClassHint(dpy, client, &hint)) {
    if (hint.res_class != nullptr) info.res_class = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  info.title = Utf8Property(dpy, client, "_NET_WM_NAME");
  // Clients that set no _NET_WM_NAME are asked for the older WM_NAME.
  if (info.title.empty()) {
    char* name = nullptr;
    if (XFetchName(dpy, client, &name) && name != nullptr) {
      info.title = name;
      XFree(name);
    }
  }
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a frame. Translating the
  // window's origin gives its place on the screen instead.
  if (!XTranslateCoordinates(dpy, client, DefaultRootWindow(dpy), 0, 0, &info.x, &info.y, &child)) return std::nullopt;
  info.width = a.width;
  info.height = a.height;
  return info;
}

}  // namespace

// Takes the CLIPBOARD selection with an unmapped window and answers requests until another client
// takes the selection or the limit is reached. Both endings return true; false means that there
// was no display or that the ownership was not obtained. The call blocks its thread for all that
// time, and the clipboard content goes away with its window at the end.
bool XDriver::ServeClipboard(const std::vector<std::pair<std::string, std::string>>& formats,
                             std::chrono::milliseconds limit, const std::function<void()>& taken) const {
  if (dpy_ == nullptr) return false;
  Display* dpy = D(dpy_);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), targets = XInternAtom(dpy, "TARGETS", False);
  std::vector<std::pair<Atom, std::string>> offered;
  for (const auto& [name, bytes] : formats) offered.emplace_back(XInternAtom(dpy, name.c_str(), False), bytes);
  const Window self = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  // A server timestamp for the ownership, as the ICCCM asks of an owner.
  XSelectInput(dpy, self, PropertyChangeMask);
  // Appending zero items leaves the property's content alone but still makes the server send a
  // PropertyNotify, which carries its time. The event mask has to be selected before this, or
  // XWindowEvent would wait for an event that is not sent.
  XChangeProperty(dpy, self, targets, XA_ATOM, 32, PropModeAppend, nullptr, 0);
  XEvent ev;
  XWindowEvent(dpy, self, PropertyChangeMask, &ev);
  XSetSelectionOwner(dpy, clipboard, self, ev.xproperty.time);
  if (XGetSelectionOwner(dpy, clipboard) != self) {
    XDestroyWindow(dpy, self);
    return false;
  }
  XFlush(dpy);
  // Requests are answered only in the loop below, so the callback must not wait on this thread for
  // a paste to complete.
  if (taken) taken();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // XNextEvent would block on an empty queue and the limit would go unnoticed, hence the short
    // sleeps.
    if (XPending(dpy) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionClear && ev.xselectionclear.window == self) break;
    if (ev.type != SelectionRequest) continue;
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // None tells the requestor that the conversion was refused. It stays in place unless a branch
    // below has stored the data.
    reply.property = None;
    // Old clients may leave the property out; the ICCCM then has the owner use the target's atom
    // as the property's name.
    const Atom property = r.property != None ? r.property : r.target;
    if (r.target == targets) {
      std::vector<Atom> list{targets};
      for (const auto& f : offered) list.push_back(f.first);
      // Xlib expects format 32 data as an array of longs, even where a long has 64 bits. Atom is
      // an unsigned long, so the vector can be passed directly.
      XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = property;
    } else {
      for (const auto& f : offered) {
        if (f.first != r.target) continue;
        XChangeProperty(dpy, r.requestor, property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(f.second.data()), static_cast<int>(f.second.size()));
        reply.property = property;
        break;
      }
    }
    // The notification follows the property change, because the requestor reads the property as
    // soon as it is notified.
    XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }
  XDestroyWindow(dpy, self);
  XFlush(dpy);
  return true;
}

// Asks the clipboard's owner for one target and waits for the SelectionNotify that answers. 8-bit
// data is copied as it is, and a list of atoms, such as the answer to TARGETS, becomes one name
// per line. A refusal ends the wait early. bytes is emptied first, so it holds nothing after a
// failure.
bool XDriver::ReadClipboard(const std::string& target, std::string& bytes, std::chrono::milliseconds timeout) const {
  bytes.clear();
  if (dpy_ == nullptr) return false;
  Display* dpy = D(dpy_);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), prop = XInternAtom(dpy, "XDRIVER_CLIP", False);
  const Window self = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(dpy, clipboard, XInternAtom(dpy, target.c_str(), False), prop, self, CurrentTime);
  XFlush(dpy);
  bool ok = false;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    XEvent ev;
    // Takes just this window's SelectionNotify and leaves other events in the queue.
    if (!XCheckTypedWindowEvent(dpy, self, SelectionNotify, &ev)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ev.xselection.property == None) break;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // 1 << 22 counts 32-bit units, so up to 16 MiB are read in one go. True has the server delete
    // the property once it was read to its end.
    if (XGetWindowProperty(dpy, self, prop, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 8) {
        bytes.assign(reinterpret_cast<char*>(data), count);
        ok = true;
      } else if (format == 32 && type == XA_ATOM) {
        const long* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
          if (char* name = XGetAtomName(dpy, static_cast<Atom>(atoms[i]))) {
            bytes += std::string(name) + "\n";
            XFree(name);
          }
        ok = true;
      }
      XFree(data);
    }
    break;
  }
  XDestroyWindow(dpy, self);
  XFlush(dpy);
  return ok;
}

// Goes through the viewable children of the root from bottom to top, so the last entry is the
// topmost window. What is reported is the client inside a frame, not the frame, and the class is
// compared with the client's. An empty res_class lets every class through.
std::vector<XWindowInfo> XDriver::Windows(const std::string& res_class) const {
  std::vector<XWindowInfo> found;
  if (dpy_ == nullptr) return found;
  Display* dpy = D(dpy_);
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    const Window client = ClientWindowOf(dpy, children[i]);
    if (client == 0) continue;
    // A shown frame can hold a client that is not mapped. The second read also replaces the
    // frame's size in a by the client's, which InfoOf copies.
    if (client != children[i] && (!XGetWindowAttributes(dpy, client, &a) || a.map_state != IsViewable)) continue;
    const auto info = InfoOf(dpy, client, a);
    if (!info || (!res_class.empty() && info->res_class != res_class)) continue;
    found.push_back(*info);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Looks at the direct children of outer only, without searching frames. Children that are not
// viewable or have no WM_CLASS are passed over. The positions returned are those on the screen,
// not inside outer.
std::vector<XWindowInfo> XDriver::Inside(unsigned long outer, const std::string& res_class) const {
  std::vector<XWindowInfo> found;
  if (dpy_ == nullptr || outer == 0) return found;
  Display* dpy = D(dpy_);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, outer, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    XFree(hint.res_name);
    XFree(hint.res_class);
    const auto info = InfoOf(dpy, children[i], a);
    if (!info || (!res_class.empty() && info->res_class != res_class)) continue;
    found.push_back(*info);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Looks at least once, even with a timeout of 0, and then about every 100 ms. Windows come from
// bottom to top, so of several matches the lowest in the stack is returned.
std::optional<XWindowInfo> XDriver::WaitForWindow(const std::string& res_class,
                                                  const std::function<bool(const XWindowInfo&)>& pred,
                                                  std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& w : Windows(res_class))
      if (pred(w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

void XDriver::MoveTo(int x, int y) const {
  if (!ok_) return;
  // A screen of -1 stands for the one the pointer is on.
  XTestFakeMotionEvent(D(input_), -1, x, y, CurrentTime);
  // Xlib buffers requests, and no reply is awaited here that would push them out.
  XFlush(D(input_));
}

// Press and release are separate calls, so a caller can drag by calling MoveTo between them.
void XDriver::Button(bool press) const {
  if (!ok_) return;
  XTestFakeButtonEvent(D(input_), 1, press ? True : False, CurrentTime);
  XFlush(D(input_));
}

// Goes over dpy_, because the window ids the driver hands out belong to that display. A window
// that is not viewable makes the server refuse, and IgnoreXError swallows that error. XSync
// returns only after the server has handled the request, so keys sent to the same server
// afterwards meet the new focus.
void XDriver::Focus(unsigned long window) const {
  if (!ok_) return;
  XSetInputFocus(D(dpy_), window, RevertToParent, CurrentTime);
  XSync(D(dpy_), False);
}

bool XDriver::PointerCameTo(int x, int y) const {
  // On a single connection the server handles requests in order, so the motion is done before a
  // button press that follows it and there is nothing to wait for.
  if (!ok_ || input_ == dpy_) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto resend = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (true) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(D(dpy_), DefaultRootWindow(D(dpy_)), &root, &child, &rx, &ry, &wx, &wy, &mask) && rx == x &&
        ry == y)
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (now >= resend) {
      // A busy compositor now and then misses a motion of its seat's
      // server: the pointer goes there again, by way of the next pixel.
      XTestFakeMotionEvent(D(input_), -1, x + 1, y, CurrentTime);
      XTestFakeMotionEvent(D(input_), -1, x, y, CurrentTime);
      XFlush(D(input_));
      resend = now + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Moves the pointer and waits up to five seconds until window is among the windows under it, at
// any of the levels searched. Unlike PointerCameTo it polls on a single connection too, as the
// window itself may appear at that place only later.
bool XDriver::PointerCameInto(unsigned long window, int x, int y) const {
  if (!ok_) return false;
  MoveTo(x, y);
  Display* dpy = D(dpy_);
  // The windows from the root down to the one the pointer is in.
  auto inside = [&] {
    ::Window at = DefaultRootWindow(dpy);
    // XQueryPointer names just the direct child that holds the pointer, so each pass goes one
    // level down. Eight passes reach windows up to eight levels below the root.
    for (int depth = 0; depth < 8; ++depth) {
      ::Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(dpy, at, &root, &child, &rx, &ry, &wx, &wy, &mask) || rx != x || ry != y || child == 0)
        return false;
      if (child == window) return true;
      at = child;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto resend = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (true) {
    if (inside()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (now >= resend) {
      // The detour over x + 1 makes this a real movement even when the pointer already rests at x,
      // y.
      XTestFakeMotionEvent(D(input_), -1, x + 1, y, CurrentTime);
      XTestFakeMotionEvent(D(input_), -1, x, y, CurrentTime);
      XFlush(D(input_));
      resend = now + std::chrono::milliseconds(500);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool XDriver::Click(int x, int y) const {
  MoveTo(x, y);
  const bool came = PointerCameTo(x, y);
  // The button is pressed even when the wait ran out; the return value lets the caller tell a
  // click that may have gone elsewhere.
  Button(true);
  Button(false);
  return came;
}

void XDriver::RightClick(int x, int y) const {
  if (!ok_) return;
  MoveTo(x, y);
  PointerCameTo(x, y);
  // Button 3 is the right one in X.
  XTestFakeButtonEvent(D(input_), 3, True, CurrentTime);
  XTestFakeButtonEvent(D(input_), 3, False, CurrentTime);
  XFlush(D(input_));
}

void XDriver::Wheel(int x, int y, int notches) const {
  if (!ok_) return;
  MoveTo(x, y);
  PointerCameTo(x, y);
  // The core protocol has no wheel event: a notch is a click of button 4 for up or 5 for down. So
  // -3 clicks button 5 three times, and 0 clicks nothing.
  const unsigned button = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(D(input_), button, True, CurrentTime);
    XTestFakeButtonEvent(D(input_), button, False, CurrentTime);
  }
  XFlush(D(input_));
}

// Types printable ASCII only. Line ends, tabs and other bytes are skipped, so a Return has to be
// sent with Key.
void XDriver::Type(const std::string& text) const {
  if (!ok_) return;
  Display* dpy = D(input_);
  const KeyCode shift = XKeysymToKeycode(dpy, XStringToKeysym("Shift_L"));
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) continue;  // Latin-1 keysyms equal printable ASCII
    const KeySym sym = c;
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    // No key of the current layout gives this character, so it is left out and typing goes on.
    if (code == 0) continue;
    // Compares with what the key gives unshifted in the first layout. For "A" that is "a", so
    // Shift is held; for "a" both agree and it is not.
    const bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
  }
  XFlush(dpy);
}

void XDriver::Key(const std::string& keysym, bool control, bool shift) const {
  if (!ok_) return;
  Display* dpy = D(input_);
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym.c_str()));
  if (code == 0) return;
  const KeyCode ctrl = XKeysymToKeycode(dpy, XStringToKeysym("Control_L"));
  const KeyCode shiftKey = XKeysymToKeycode(dpy, XStringToKeysym("Shift_L"));
  // Modifiers go down before the key and come up after it in reverse order, so none stays held for
  // later input.
  if (control) XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shiftKey, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shiftKey, False, CurrentTime);
  if (control) XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
  XFlush(dpy);
}

namespace {

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

// The top-level window that takes part in XDND under a point of the screen.
// The window a drag source talks to at a point: the top-level window there,
// or under a window manager the window in its frame that says it takes
// drags (XdndAware), as the toolkits' sources look for it.
Window DropTargetAt(Display* dpy, int x, int y) {
  const Window root = DefaultRootWindow(dpy);
  const Atom aware = XInternAtom(dpy, "XdndAware", False);
  Window top = 0;
  int cx = 0, cy = 0;
  // From root to root the coordinates stay the same; the call is made for top, the root's child at
  // that point.
  if (!XTranslateCoordinates(dpy, root, root, x, y, &cx, &cy, &top) || top == 0) return 0;
  for (Window w = top; w != 0;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool says = XGetWindowProperty(dpy, w, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                                         &data) == Success &&
                      type != None;
    if (data != nullptr) XFree(data);
    if (says) return w;
    Window child = 0;
    // Reports the child of w under the point, so each pass goes one level down. At the innermost
    // window child is 0 and the loop ends.
    if (!XTranslateCoordinates(dpy, root, w, x, y, &cx, &cy, &child)) break;
    w = child;
  }
  // Nothing on the way down was XdndAware, so the top-level window is tried all the same.
  return top;
}

}  // namespace

bool XDriver::DropFiles(int x, int y, const std::vector<std::string>& paths, std::chrono::milliseconds timeout) const {
  if (dpy_ == nullptr) return false;
  std::string list;
  // Each line of a text/uri-list ends with CR LF, the last one too.
  for (const auto& p : paths) list += FileUri(p) + "\r\n";
  // A window still showing the page it was switched to may refuse the drag
  // or not answer yet: nothing was dropped then, and the drag is made again
  // until the window takes it or the time is over.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const Window target = DropTargetAt(D(dpy_), x, y);
    if (target != 0) {
      const DragOutcome outcome = DragUris(target, x, y, list, left);
      // Once the target has accepted, the data has been offered for the drop, and a second try
      // could drop the files twice. The outcome is therefore final, good or bad.
      if (outcome.accepted) return outcome.finished && outcome.finishedAccepted;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Plays the drag source for one attempt: it takes XdndSelection, sends enter and position, waits
// for the status, then sends the drop and waits for XdndFinished, or sends leave. One deadline
// covers both waits. The real pointer is not moved; the target learns the place from the messages
// alone.
XDriver::DragOutcome XDriver::DragUris(unsigned long target, int x, int y, const std::string& list,
                                       std::chrono::milliseconds timeout) const {
  DragOutcome outcome;
  if (dpy_ == nullptr || target == 0) return outcome;
  Display* dpy = D(dpy_);
  const Window root = DefaultRootWindow(dpy);
  const Window source = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(dpy, "XdndSelection", False);
  const Atom uriList = XInternAtom(dpy, "text/uri-list", False);
  const Atom enter = XInternAtom(dpy, "XdndEnter", False), position = XInternAtom(dpy, "XdndPosition", False),
             status = XInternAtom(dpy, "XdndStatus", False), drop = XInternAtom(dpy, "XdndDrop", False),
             leave = XInternAtom(dpy, "XdndLeave", False), finished = XInternAtom(dpy, "XdndFinished", False),
             copy = XInternAtom(dpy, "XdndActionCopy", False);
  // Owned before the first message goes out, because the target may ask for the data as soon as it
  // knows of the drag.
  XSetSelectionOwner(dpy, selection, source, CurrentTime);
  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.display = dpy;
    m.window = target;
    m.message_type = type;
    m.format = 32;
    m.data.l[0] = static_cast<long>(source);
    m.data.l[1] = l1;
    m.data.l[2] = l2;
    m.data.l[3] = l3;
    m.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
    XFlush(dpy);
  };
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Events of the source window until `done` says so or the time is over;
  // selection requests are answered on the way.
  auto pump = [&](const std::function<bool(const XEvent&)>& done) {
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        // The target fetches the list by converting the selection, often before it sends
        // XdndFinished. Waiting without answering would leave both sides waiting for each other.
        // Targets other than text/uri-list are refused with a property of None.
        if (ev.type == SelectionRequest) {
          const XSelectionRequestEvent& r = ev.xselectionrequest;
          XSelectionEvent n{};
          n.type = SelectionNotify;
          n.display = dpy;
          n.requestor = r.requestor;
          n.selection = r.selection;
          n.target = r.target;
          n.time = r.time;
          n.property = None;
          if (r.target == uriList && r.property != None) {
            XChangeProperty(dpy, r.requestor, r.property, uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            n.property = r.property;
          }
          XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
          XFlush(dpy);
          continue;
        }
        if (done(ev)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto clientMessage = [&](Atom type) {
    return [type, source](const XEvent& ev) {
      return ev.type == ClientMessage && ev.xclient.window == source && ev.xclient.message_type == type;
    };
  };

  // The top byte holds the protocol version, 5. Bit 0 is clear, which says that the types offered
  // fit into the three slots of this message; one is used.
  send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
  // Both coordinates share one value, x in the upper 16 bits: 300, 200 gives 300 * 65536 + 200 =
  // 19661000.
  send(position, 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(copy));
  XEvent answer{};
  outcome.statusSeen = pump([&](const XEvent& ev) {
    if (!clientMessage(status)(ev)) return false;
    answer = ev;
    return true;
  });
  // Bit 0 of the status says whether the target would take a drop here. Without a status answer is
  // still zeroed and statusSeen decides.
  outcome.accepted = outcome.statusSeen && (answer.xclient.data.l[1] & 1) != 0;
  if (outcome.accepted) {
    send(drop, 0, CurrentTime, 0, 0);
    XEvent done{};
    outcome.finished = pump([&](const XEvent& ev) {
      if (!clientMessage(finished)(ev)) return false;
      done = ev;
      return true;
    });
    // Since version 5 of the protocol, bit 0 of XdndFinished tells whether the drop was carried
    // out, not just ended.
    outcome.finishedAccepted = outcome.finished && (done.xclient.data.l[1] & 1) != 0;
  } else {
    // Also sent when no status came in time, so that a target that saw the enter can end its side
    // of the drag.
    send(leave, 0, 0, 0, 0);
  }
  XSetSelectionOwner(dpy, selection, None, CurrentTime);
  XDestroyWindow(dpy, source);
  XFlush(dpy);
  return outcome;
}

bool XDriver::SaveScreen(const std::string& png_path) const {
  if (dpy_ == nullptr) return false;
  Display* dpy = D(dpy_);
  const int screen = DefaultScreen(dpy);
  return SaveArea(0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), png_path);
}

// Copies the screen at the place noted in window. Whatever lies over the window is in the picture,
// and a window moved since then is not followed.
bool XDriver::SaveWindow(const XWindowInfo& window, const std::string& png_path) const {
  return SaveArea(window.x, window.y, window.width, window.height, png_path);
}

bool XDriver::SaveArea(int x, int y, int width, int height, const std::string& png_path) const {
  if (dpy_ == nullptr || width <= 0 || height <= 0) return false;
  Display* dpy = D(dpy_);
  XSync(dpy, False);
  // An area reaching beyond the screen makes the request fail; the installed handler keeps the
  // process alive and the null image is turned into false.
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // The masks come from the image, so 16-bit and 24-bit screens go through the same conversion.
  const Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  cairo_surface_flush(surface);
  for (int row = 0; row < height; ++row) {
    // The stride is in bytes and may be larger than width * 4, so the row is found from the byte
    // pointer before the cast.
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      // An RGB24 pixel is one 32-bit word in the machine's byte order, with red in bits 16 to 23
      // and the top byte unused.
      out[col] = (r.Eight(p) << 16) | (g.Eight(p) << 8) | b.Eight(p);
    }
  }
  // cairo has to be told that the pixels were changed without its drawing calls before it uses the
  // surface again.
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  const bool written = cairo_surface_write_to_png(surface, png_path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace testsupport
