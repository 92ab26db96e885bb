#include "TestSystemTray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool TestSystemTray::Start(const std::string& display) {
  Stop();
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  // An icon may go while it is being docked; that is no reason to end the test.
  XSetErrorHandler(IgnoreErrors);
  const int screen = DefaultScreen(dpy);
  const ::Window root = RootWindow(dpy, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = kColour;
  attrs.event_mask = SubstructureNotifyMask;
  const ::Window strip = XCreateWindow(dpy, root, kX, kY, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XMapRaised(dpy, strip);
  // As the panels' trays do, the selection belongs to a window of its own,
  // never shown, not to the strip the icons go into.
  const ::Window owner = XCreateSimpleWindow(dpy, root, -1, -1, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  if (XGetSelectionOwner(dpy, selection) != owner) {
    XCloseDisplay(dpy);
    return false;
  }
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = root;
  e.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = static_cast<long>(selection);
  e.xclient.data.l[2] = static_cast<long>(owner);
  XSendEvent(dpy, root, False, StructureNotifyMask, &e);
  XSync(dpy, False);
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    XCloseDisplay(dpy);
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(lock_);
    dpy_ = dpy;
    window_ = strip;
    owner_ = owner;
    opcode_ = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    icons_.clear();
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void TestSystemTray::Stop() {
  if (thread_.joinable()) {
    const char c = 0;
    (void)!write(stop_[1], &c, 1);
    thread_.join();
  }
  for (int& fd : stop_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  std::lock_guard<std::mutex> lk(lock_);
  // As a panel that quits: the server destroys the strip and gives the
  // icons it saved back to the root.
  if (dpy_ != nullptr) XCloseDisplay(static_cast<Display*>(dpy_));
  dpy_ = nullptr;
  window_ = 0;
  owner_ = 0;
  icons_.clear();
}

unsigned long TestSystemTray::Window() const {
  std::lock_guard<std::mutex> lk(lock_);
  return window_;
}

std::vector<unsigned long> TestSystemTray::Icons() const {
  std::lock_guard<std::mutex> lk(lock_);
  return icons_;
}

void TestSystemTray::Dock(unsigned long icon) {
  auto* dpy = static_cast<Display*>(dpy_);
  size_t at = 0;
  {
    std::lock_guard<std::mutex> lk(lock_);
    for (unsigned long known : icons_)
      if (known == icon) return;
    at = icons_.size();
  }
  XSelectInput(dpy, icon, StructureNotifyMask);
  // Saved: when the tray ends, the server gives the icon back to the root
  // rather than destroying it with the strip.
  XAddToSaveSet(dpy, icon);
  const int x = 4 + static_cast<int>(at) * (kCell + 4), y = (kHeight - kCell) / 2;
  XReparentWindow(dpy, icon, window_, x, y);
  XResizeWindow(dpy, icon, kCell, kCell);
  const Atom xembed = XInternAtom(dpy, "_XEMBED", False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = icon;
  e.xclient.message_type = xembed;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
  e.xclient.data.l[3] = static_cast<long>(window_);
  e.xclient.data.l[4] = 0;  // the protocol's version
  XSendEvent(dpy, icon, False, NoEventMask, &e);
  // Mapped when the icon asks for it (XEMBED_MAPPED in _XEMBED_INFO).
  const Atom info = XInternAtom(dpy, "_XEMBED_INFO", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long flags = 0;
  if (XGetWindowProperty(dpy, icon, info, 0, 2, False, info, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 2) flags = reinterpret_cast<const long*>(data)[1];
  }
  if (data != nullptr) XFree(data);
  if (flags & 1) XMapRaised(dpy, icon);
  XSync(dpy, False);
  std::lock_guard<std::mutex> lk(lock_);
  icons_.push_back(icon);
}

void TestSystemTray::Loop() {
  auto* dpy = static_cast<Display*>(dpy_);
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == ClientMessage && ev.xclient.window == owner_ && ev.xclient.message_type == opcode_ &&
          ev.xclient.data.l[1] == 0) {
        Dock(static_cast<unsigned long>(ev.xclient.data.l[2]));
      } else if ((ev.type == DestroyNotify && ev.xdestroywindow.event == window_) ||
                 (ev.type == ReparentNotify && ev.xreparent.parent != window_)) {
        // An icon that went, or left the strip.
        const unsigned long gone = ev.type == DestroyNotify ? ev.xdestroywindow.window : ev.xreparent.window;
        std::lock_guard<std::mutex> lk(lock_);
        for (auto it = icons_.begin(); it != icons_.end(); ++it)
          if (*it == gone) {
            icons_.erase(it);
            break;
          }
      }
    }
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
  }
}

}  // namespace testsupport
