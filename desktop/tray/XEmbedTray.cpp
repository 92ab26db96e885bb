// The tray icon in the freedesktop system tray of an X desktop (the XEmbed
// kind of icewm's and fluxbox's task bars, trayer and xfce's panel): a small
// window of the program's own that the tray, the owner of
// _NET_SYSTEM_TRAY_S<screen>, takes into its area after a
// SYSTEM_TRAY_REQUEST_DOCK, as a rule into a socket window of its own, not
// the one that owns the selection. The icon asks for a size (its normal
// hints) and draws its pixels at whatever size the tray gives it; a left
// press, a left
// double click and a right release on it reach the owner window as the
// callback message, the same mouse messages the StatusNotifierItem's
// activate and context menu bring.
//
// Trays come and go with the desktop's panel: a tray that starts later
// announces itself (MANAGER on the root window) and the icon is asked for
// again ("TaskbarCreated" on the helper window); a tray that goes takes the
// icon with it, and the helper window hears TrayIconGoneMessage.
//
// One X connection of its own and one thread that makes every call on it:
// what the window thread asks (Add, Delete, the pictures) runs there and is
// waited for.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LogTools.h"
#include "StringHelper.h"
#include "kernel/Scale.h"
#include "tray/Tray.h"

namespace tray {

namespace {

constexpr long kRequestDock = 0;   // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXEmbedMapped = 1;  // _XEMBED_INFO flag: the embedder maps the window
constexpr int kDefaultSize = 22;   // asked of the tray, which may give another
constexpr Time kDoubleClickMs = 500;

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

class XEmbedTrayHost : public ITrayHost {
 public:
  ~XEmbedTrayHost() override {
    if (m_thread.joinable()) {
      Run([this] { DestroyIcon(); });
      {
        std::lock_guard<std::mutex> lk(m_jobsLock);
        m_stop = true;
      }
      Wake();
      m_thread.join();
    }
    if (m_dpy != nullptr && !m_broken) XCloseDisplay(m_dpy);
    for (int fd : m_wake)
      if (fd >= 0) close(fd);
  }

  // Connects; false leaves nothing running. A desktop without a tray now is
  // no failure: one may start later.
  bool Start(const char* display) {
    m_dpy = XOpenDisplay(display);
    if (m_dpy == nullptr) return false;
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    // A tray that goes while a request is on its way answers with an error;
    // such an error is no reason to end the program.
    XSetErrorHandler(IgnoreXErrors);
    const int screen = DefaultScreen(m_dpy);
    m_root = RootWindow(m_dpy, screen);
    m_selection = XInternAtom(m_dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    m_opcode = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_managerAtom = XInternAtom(m_dpy, "MANAGER", False);
    m_xembedInfo = XInternAtom(m_dpy, "_XEMBED_INFO", False);
    m_trayVisual = XInternAtom(m_dpy, "_NET_SYSTEM_TRAY_VISUAL", False);
    m_netWmName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    // A tray that starts announces itself to the root's structure listeners.
    XSelectInput(m_dpy, m_root, StructureNotifyMask);
    FindTray();
    XFlush(m_dpy);
    m_thread = std::thread([this] { Loop(); });
    return true;
  }

  void SetHelperWindow(HWND helper) override {
    std::lock_guard<std::mutex> lk(m_lock);
    m_helper = helper;
  }

  bool Add(HWND owner, UINT callbackMessage, UINT id, const std::wstring& tip, const std::string&) override {
    {
      std::lock_guard<std::mutex> lk(m_lock);
      m_owner = owner;
      m_callback = callbackMessage;
      m_id = id;
      m_tip = WideToUtf8Lossy(tip);
    }
    bool ok = false;
    Run([&] {
      m_wanted = true;
      ok = Dock();
    });
    return ok;
  }

  // This tray has no balloons of its own: they are the notification
  // server's (WithDesktopNotifications).
  bool ShowBalloon(const Balloon&) override { return false; }

  bool Delete() override {
    bool was = false;
    Run([&] {
      was = m_icon != 0;
      m_wanted = false;
      // The tray sees its window go and drops the icon.
      DestroyIcon();
    });
    return was;
  }

  bool IconShown() const override { return m_docked.load(); }

  void SetIconImages(const std::vector<IconImage>& images) override {
    // The largest picture: the icon is drawn scaled to the tray's size.
    const IconImage* best = nullptr;
    for (const IconImage& image : images) {
      if (image.width <= 0 || image.height <= 0 ||
          image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        continue;
      if (best == nullptr || image.width * image.height > best->width * best->height) best = &image;
    }
    std::shared_ptr<cairo_surface_t> pixels = MakeSurface(best);
    Run([&] {
      m_pixels = pixels;
      if (m_icon != 0) Draw();
    });
  }

 private:
  // The picture as a premultiplied surface cairo can scale.
  static std::shared_ptr<cairo_surface_t> MakeSurface(const IconImage* image) {
    if (image == nullptr) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image->width, image->height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image->height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
      for (int x = 0; x < image->width; ++x) {
        const uint32_t px = image->argb[static_cast<size_t>(y) * static_cast<size_t>(image->width) + x];
        const uint32_t a = px >> 24;
        auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
        row[x] = (a << 24) | (pre((px >> 16) & 0xFF) << 16) | (pre((px >> 8) & 0xFF) << 8) | pre(px & 0xFF);
      }
    }
    cairo_surface_mark_dirty(s);
    return std::shared_ptr<cairo_surface_t>(s, cairo_surface_destroy);
  }

  // Runs `fn` on the host's thread and waits for it; nothing runs once the
  // connection is lost.
  void Run(const std::function<void()>& fn) {
    if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id()) {
      if (!m_broken) fn();
      return;
    }
    bool done = false;
    {
      std::lock_guard<std::mutex> lk(m_jobsLock);
      m_jobs.push_back(Job{&fn, &done});
    }
    Wake();
    std::unique_lock<std::mutex> lk(m_jobsLock);
    m_jobsDone.wait(lk, [&] { return done; });
  }

  void Wake() {
    const char c = 0;
    (void)!write(m_wake[1], &c, 1);
  }

  void Loop() {
    const int fd = ConnectionNumber(m_dpy);
    for (;;) {
      std::deque<Job> jobs;
      bool stop = false;
      {
        std::lock_guard<std::mutex> lk(m_jobsLock);
        jobs.swap(m_jobs);
        stop = m_stop;
      }
      for (Job& job : jobs) {
        if (!m_broken) (*job.fn)();
        std::lock_guard<std::mutex> lk(m_jobsLock);
        *job.done = true;
        m_jobsDone.notify_all();
      }
      if (stop) return;
      if (!m_broken) {
        while (XPending(m_dpy) > 0) {
          XEvent ev;
          XNextEvent(m_dpy, &ev);
          HandleEvent(ev);
        }
        XFlush(m_dpy);
      }
      // A lost connection is not polled again: only the wake-ups are.
      pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_broken ? -1 : fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        while (read(m_wake[0], buf, sizeof(buf)) > 0) {
        }
      }
      if (fds[1].revents & (POLLERR | POLLHUP)) {
        m_broken = true;
        m_docked = false;
      }
    }
  }

  // The tray that owns the selection now (0 when none), watched for its end.
  void FindTray() {
    XGrabServer(m_dpy);
    m_tray = XGetSelectionOwner(m_dpy, m_selection);
    if (m_tray != 0) XSelectInput(m_dpy, m_tray, StructureNotifyMask);
    XUngrabServer(m_dpy);
  }

  // The visual the tray asks its icons to use (a 32-bit one lets the icon's
  // edges blend with the panel); null when it names none.
  Visual* TrayVisual(int& depth) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    VisualID id = 0;
    if (XGetWindowProperty(m_dpy, m_tray, m_trayVisual, 0, 1, False, XA_VISUALID, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      // Xlib hands 32-bit items over as longs.
      if (type == XA_VISUALID && format == 32 && count == 1) id = *reinterpret_cast<const unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    if (id == 0) return nullptr;
    XVisualInfo wanted{};
    wanted.visualid = id;
    int n = 0;
    XVisualInfo* found = XGetVisualInfo(m_dpy, VisualIDMask, &wanted, &n);
    Visual* visual = nullptr;
    if (found != nullptr && n > 0) {
      visual = found[0].visual;
      depth = found[0].depth;
    }
    if (found != nullptr) XFree(found);
    return visual;
  }

  // Makes the icon's window (once) and asks the tray to dock it. False when
  // the desktop has no tray now.
  bool Dock() {
    if (m_tray == 0) {
      LogTools::LogPrintf("托盘: 桌面没有系统托盘(%s)，不显示托盘图标", "_NET_SYSTEM_TRAY_S");
      return false;
    }
    if (m_icon == 0) CreateIcon();
    if (m_icon == 0) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_tray;
    e.xclient.message_type = m_opcode;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = kRequestDock;
    e.xclient.data.l[2] = static_cast<long>(m_icon);
    XSendEvent(m_dpy, m_tray, False, NoEventMask, &e);
    XFlush(m_dpy);
    LogTools::LogPrintf("托盘: 图标交给桌面的系统托盘(XEmbed)");
    return true;
  }

  void CreateIcon() {
    int depth = DefaultDepth(m_dpy, DefaultScreen(m_dpy));
    Visual* visual = TrayVisual(depth);
    XSetWindowAttributes attrs{};
    unsigned long mask = CWEventMask | CWBorderPixel;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    attrs.border_pixel = 0;
    if (visual != nullptr && depth == 32) {
      m_colormap = XCreateColormap(m_dpy, m_root, visual, AllocNone);
      attrs.colormap = m_colormap;
      attrs.background_pixel = 0;  // transparent until drawn
      mask |= CWColormap | CWBackPixel;
      m_argb = true;
    } else {
      visual = DefaultVisual(m_dpy, DefaultScreen(m_dpy));
      depth = DefaultDepth(m_dpy, DefaultScreen(m_dpy));
      // No background of its own until the tray takes it in: a window whose
      // background is its parent's cannot be moved into a parent of another
      // depth, and the tray's socket may be one (Embedded).
      attrs.background_pixmap = None;
      mask |= CWBackPixmap;
      m_argb = false;
    }
    m_depth = depth;
    m_visual = visual;
    // The program's size at the desktop's scale: the tray sees what it is
    // asked for before it gives the icon its own size.
    m_width = m_height = display::ToDevice(kDefaultSize);
    m_icon = XCreateWindow(m_dpy, m_root, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), 0,
                           depth, InputOutput, visual, mask, &attrs);
    if (m_icon == 0) return;
    // The size the icon asks for: trays whose sockets take the size their
    // icons ask (trayer's) give one that names none a single pixel's width.
    XSizeHints size{};
    size.flags = PMinSize | PBaseSize;
    size.min_width = size.base_width = m_width;
    size.min_height = size.base_height = m_height;
    XSetWMNormalHints(m_dpy, m_icon, &size);
    const long info[2] = {0 /* XEmbed version */, kXEmbedMapped};
    XChangeProperty(m_dpy, m_icon, m_xembedInfo, m_xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    std::string tip;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      tip = m_tip;
    }
    // Trays show the name as the icon's tip.
    XChangeProperty(m_dpy, m_icon, m_netWmName, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(tip.data()), static_cast<int>(tip.size()));
    std::string name = program_invocation_short_name;
    if (name.empty()) name = "corvanta";
    XClassHint hint{};
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(m_dpy, m_icon, &hint);
  }

  // `lost`: the tray took the icon away (the owner hears of it), rather
  // than the program removing it.
  void DestroyIcon(bool lost = false) {
    if (m_icon != 0) XDestroyWindow(m_dpy, m_icon);
    if (m_colormap != 0) XFreeColormap(m_dpy, m_colormap);
    m_icon = 0;
    m_colormap = 0;
    if (lost)
      Undocked();
    else
      m_docked = false;
    XFlush(m_dpy);
  }

  // The tray took the icon into `parent`. An icon without a visual of the
  // tray's own (no alpha) shows the panel through its clear parts: its
  // background becomes its parent's where the depths allow it.
  void Embedded(Window parent) {
    if (m_argb) return;
    XWindowAttributes a{};
    if (XGetWindowAttributes(m_dpy, parent, &a) == 0 || a.depth != m_depth) return;
    XSetWindowBackgroundPixmap(m_dpy, m_icon, ParentRelative);
    Draw();
  }

  // The icon's pixels, scaled to the window and centred in it. They are
  // scaled on an image surface and copied to the window as they are: cairo's
  // X backend, left to scale them with the filter itself, loses 32 bytes on
  // each paint (never freed, not even with the display).
  void Draw() {
    if (m_icon == 0 || m_width <= 0 || m_height <= 0) return;
    if (!m_argb) XClearWindow(m_dpy, m_icon);
    cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    if (m_pixels != nullptr && cairo_surface_status(scaled) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cs = cairo_create(scaled);
      const int w = cairo_image_surface_get_width(m_pixels.get());
      const int h = cairo_image_surface_get_height(m_pixels.get());
      const double scale = std::min(static_cast<double>(m_width) / w, static_cast<double>(m_height) / h);
      cairo_translate(cs, (m_width - w * scale) / 2, (m_height - h * scale) / 2);
      cairo_scale(cs, scale, scale);
      cairo_set_source_surface(cs, m_pixels.get(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cs), CAIRO_FILTER_GOOD);
      cairo_paint(cs);
      cairo_destroy(cs);
    }
    cairo_surface_t* target = cairo_xlib_surface_create(m_dpy, m_icon, m_visual, m_width, m_height);
    cairo_t* cr = cairo_create(target);
    // With alpha the window takes the picture whole, its clear parts too;
    // without, the picture goes over the parent's background.
    cairo_set_operator(cr, m_argb ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, scaled, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(scaled);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XFlush(m_dpy);
  }

  void Post(LPARAM mouseMessage) {
    HWND owner;
    UINT callback, id;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      owner = m_owner;
      callback = m_callback;
      id = m_id;
    }
    if (owner != nullptr) PostMessage(owner, callback, id, mouseMessage);
  }

  void PostToHelper(UINT message) {
    HWND helper;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      helper = m_helper;
    }
    if (helper != nullptr) PostMessage(helper, message, 0, 0);
  }

  // The icon left the desktop's tray (the tray went, or gave it back).
  void Undocked() {
    if (!m_docked.exchange(false)) return;
    LogTools::LogPrintf("托盘: 系统托盘已不在，托盘图标不再显示");
    PostToHelper(TrayIconGoneMessage());
  }

  void HandleEvent(XEvent& ev) {
    switch (ev.type) {
      case ClientMessage:
        // A tray started (or another took over the selection).
        if (ev.xclient.window == m_root && ev.xclient.message_type == m_managerAtom &&
            static_cast<Atom>(ev.xclient.data.l[1]) == m_selection) {
          FindTray();
          if (m_tray != 0 && m_wanted) {
            static const UINT taskbarCreated = RegisterWindowMessage(L"TaskbarCreated");
            PostToHelper(taskbarCreated);
          }
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == m_tray && m_tray != 0) {
          m_tray = 0;
          // Its window goes with it; a new tray gets a new one.
          DestroyIcon(true);
        } else if (ev.xdestroywindow.window == m_icon && m_icon != 0) {
          // A tray that went took the icon's window with it.
          m_icon = 0;
          Undocked();
        }
        break;
      case ReparentNotify:
        if (ev.xreparent.window != m_icon || m_icon == 0) break;
        if (ev.xreparent.parent == m_root) {
          // Given back (the tray ended and the server saved the window): not
          // a window of its own on the screen, for a window manager to frame.
          DestroyIcon(true);
        } else {
          // Taken in. A tray seldom embeds the icon in the window that owns
          // its selection: the panels' trays put each icon in a socket of
          // its own elsewhere in their window tree, so any parent but the
          // root is the tray's.
          Embedded(ev.xreparent.parent);
          if (!m_docked.exchange(true)) LogTools::LogPrintf("托盘: 托盘图标已在系统托盘中");
        }
        break;
      case ConfigureNotify:
        if (ev.xconfigure.window == m_icon && (ev.xconfigure.width != m_width || ev.xconfigure.height != m_height)) {
          m_width = ev.xconfigure.width;
          m_height = ev.xconfigure.height;
          Draw();
        }
        break;
      case Expose:
        if (ev.xexpose.window == m_icon && ev.xexpose.count == 0) Draw();
        break;
      case ButtonPress:
        if (ev.xbutton.window != m_icon || ev.xbutton.button != Button1) break;
        if (m_lastPress != 0 && ev.xbutton.time - m_lastPress <= kDoubleClickMs) {
          m_lastPress = 0;
          Post(WM_LBUTTONDBLCLK);
        } else {
          m_lastPress = ev.xbutton.time;
          Post(WM_LBUTTONDOWN);
        }
        break;
      case ButtonRelease:
        // The menu opens once the button is up, with no grab of the tray's
        // left in its way.
        if (ev.xbutton.window == m_icon && ev.xbutton.button == Button3) Post(WM_RBUTTONUP);
        break;
      default:
        break;
    }
  }

  Display* m_dpy = nullptr;
  Window m_root = 0;
  Atom m_selection = 0, m_opcode = 0, m_managerAtom = 0, m_xembedInfo = 0, m_trayVisual = 0, m_netWmName = 0,
       m_utf8 = 0;
  int m_wake[2] = {-1, -1};
  std::thread m_thread;

  // The host's thread only.
  Window m_tray = 0;  // the tray's window, 0 while there is none
  Window m_icon = 0;
  Colormap m_colormap = 0;
  Visual* m_visual = nullptr;
  bool m_argb = false;
  int m_depth = 0;
  int m_width = 0, m_height = 0;
  bool m_wanted = false;  // added and not deleted
  Time m_lastPress = 0;
  std::shared_ptr<cairo_surface_t> m_pixels;

  std::atomic<bool> m_docked{false};

  struct Job {
    const std::function<void()>* fn;
    bool* done;
  };
  std::mutex m_jobsLock;
  std::condition_variable m_jobsDone;
  std::deque<Job> m_jobs;
  bool m_stop = false;
  std::atomic<bool> m_broken{false};  // the connection to the server is lost

  std::mutex m_lock;  // what the host's thread reads and the window thread sets
  HWND m_helper = nullptr;
  HWND m_owner = nullptr;
  UINT m_callback = 0;
  UINT m_id = 0;
  std::string m_tip;
};

}  // namespace

std::unique_ptr<ITrayHost> CreateXEmbedHost(const std::string& display) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (name == nullptr || *name == '\0') return nullptr;
  auto host = std::make_unique<XEmbedTrayHost>();
  if (!host->Start(name)) return nullptr;
  return host;
}

}  // namespace tray
