#include "PrivateWayland.h"

#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

std::string FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last lines of a log, for a failure's message.
std::string Tail(const std::string& path) {
  const std::string text = ReadFile(path);
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// The display and authority file of the Xwayland a compositor (`parent`)
// started, read from its command line; false while there is none.
bool FindXwayland(pid_t parent, std::string& display, std::string& authority) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    // pid (comm) state ppid ...
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(Xwayland)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const std::string cmdline = ReadFile("/proc/" + pid + "/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    for (size_t i = 1; i < args.size(); ++i) {
      if (!args[i].empty() && args[i][0] == ':') display = args[i];
      if (args[i] == "-auth" && i + 1 < args.size()) authority = args[i + 1];
    }
    found = !display.empty();
    if (found) break;
  }
  closedir(proc);
  return found;
}

constexpr const char* kWaylandName = "wl-corvanta";

// The X server answers and a window manager names itself on it (EWMH).
bool ManagerNamedOn(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool named = false;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    named = type == XA_WINDOW && format == 32 && count == 1;
    XFree(data);
  }
  XCloseDisplay(dpy);
  return named;
}

GDBusConnection* ConnectTo(const std::string& address, std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) why = std::string("no connection to the session bus: ") + (error ? error->message : "");
  g_clear_error(&error);
  return bus;
}

void Disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// GNOME Shell's overview: shown or not (nullopt while the shell does not
// answer).
std::optional<bool> OverviewShown(GDBusConnection* bus) {
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  std::optional<bool> shown;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) shown = g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(answer);
  return shown;
}

// GNOME Shell opens its session in the overview, where windows show as
// small pictures: it is left for the desktop, as the user's first Escape
// does (that key would reach the shell, not XWayland).
bool LeaveOverview(const std::string& address, std::string& why) {
  GDBusConnection* bus = ConnectTo(address, why);
  if (bus == nullptr) return false;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (OverviewShown(bus) != std::optional<bool>(true) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  bool left = false;
  while (!left && std::chrono::steady_clock::now() < until) {
    GVariant* set = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.gnome.Shell", "OverviewActive", g_variant_new_boolean(FALSE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (set != nullptr) g_variant_unref(set);
    std::this_thread::sleep_for(200ms);
    left = OverviewShown(bus) == std::optional<bool>(false);
  }
  Disconnect(bus);
  if (!left) why = "GNOME Shell stayed in its overview";
  return left;
}

}  // namespace

// Asked in a child with a deadline: an XWayland whose compositor is stuck
// accepts the connection and never answers, and XOpenDisplay would wait for
// it for ever.
bool ManagerAnswersOn(const std::string& display) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    alarm(5);
    _exit(ManagerNamedOn(display) ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* PrivateWayland::Name(Compositor compositor) {
  return compositor == Compositor::kGnomeShell ? "gnome-shell" : "weston";
}

bool PrivateWayland::Installed(Compositor compositor) {
  if (FindProgram("Xwayland").empty() || FindProgram("dbus-daemon").empty()) return false;
  if (compositor == Compositor::kGnomeShell) return !FindProgram("gnome-shell").empty();
  return !FindProgram("weston").empty() && !FindProgram("weston-screenshooter").empty() && !PrivateXvfb::Find().empty();
}

bool PrivateWayland::Fail(const std::string& why) {
  why_ = why;
  return false;
}

std::string PrivateWayland::Start(Compositor compositor, int width, int height) {
  Stop();
  compositor_ = compositor;
  width_ = width;
  height_ = height;
  why_.clear();
  auto failed = [&](const std::string& why) {
    why_ = why;
    return std::string();
  };
  char dir[] = "/tmp/corvanta-wayland-XXXXXX";
  if (mkdtemp(dir) == nullptr) return failed("no temporary folder");
  dir_ = dir;
  const std::string runtime = dir_ + "/runtime", home = dir_ + "/home";
  mkdir(runtime.c_str(), 0700);
  mkdir(home.c_str(), 0700);
  // XWayland's sockets go where every X server's do; a machine that never
  // ran one with its sockets in the file system may lack the folder.
  if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);

  // A bus that starts no service of the desktop: the compositor runs on what
  // it finds and goes without the rest.
  std::ofstream(dir_ + "/bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:dir="
      << runtime
      << "</listen><auth>EXTERNAL</auth>\n"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      FindProgram("dbus-daemon"), "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address=1"});
  if (!bus_->running() || !bus_->ReadLine(busAddress_, 10s) || busAddress_.empty())
    return failed("dbus-daemon did not start");

  // weston's own X server: its screen is weston's output, its input
  // weston's seat.
  if (compositor == Compositor::kWeston) {
    host_ = std::make_unique<PrivateXvfb>();
    seatDisplay_ = host_->Start(std::to_string(width) + "x" + std::to_string(height) + "x24");
    if (seatDisplay_.empty()) return failed("the X server weston runs on did not start");
  }
  const std::string log = dir_ + "/compositor.log";
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log, "/usr/bin/env", "-u", "DISPLAY", "-u",
                                "WAYLAND_DISPLAY", "-u", "XAUTHORITY", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + home,
                                "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                                "XDG_CACHE_HOME=" + home + "/.cache", "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                // No login manager here: the shell asks the private bus.
                                "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_, "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
  if (compositor == Compositor::kGnomeShell) {
    argv.insert(argv.end(), {FindProgram("gnome-shell"), "--wayland", "--headless", "--virtual-monitor",
                             std::to_string(width) + "x" + std::to_string(height),
                             std::string("--wayland-display=") + kWaylandName});
  } else {
    // The X11 back-end, in a window that covers its own X server's screen:
    // that server's pointer and keyboard are weston's seat. The pixman
    // renderer, as no GPU is at hand.
    argv.insert(argv.end(),
                {"DISPLAY=" + seatDisplay_, FindProgram("weston"), "--backend=x11-backend.so", "--use-pixman",
                 "--xwayland", "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                 std::string("--socket=") + kWaylandName, "--idle-time=0", "--debug", "--log=" + dir_ + "/weston.log"});
  }
  server_ = std::make_unique<ChildProcess>(argv);
  if (!server_->running()) return failed(std::string(Name(compositor)) + " did not start");

  // Its X display: weston names it in its log (and starts XWayland at the
  // first X client); GNOME Shell starts it at once.
  std::string display, authority;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (display.empty() && std::chrono::steady_clock::now() < until) {
    server_->Wait(0ms);
    if (!server_->running())
      return failed(std::string(Name(compositor)) + " ended:\n" + Tail(log) + Tail(dir_ + "/weston.log"));
    if (compositor == Compositor::kGnomeShell) {
      FindXwayland(server_->pid(), display, authority);
    } else {
      const std::string text = ReadFile(dir_ + "/weston.log");
      const std::string said = "xserver listening on display ";
      const size_t at = text.find(said);
      if (at != std::string::npos) display = text.substr(at + said.size(), text.find('\n', at) - at - said.size());
    }
    if (display.empty()) std::this_thread::sleep_for(50ms);
  }
  if (display.empty())
    return failed(std::string(Name(compositor)) + " started no XWayland:\n" + Tail(log) + Tail(dir_ + "/weston.log"));
  if (!authority.empty()) setenv("XAUTHORITY", authority.c_str(), 1);
  while (!ManagerAnswersOn(display) && std::chrono::steady_clock::now() < until + 30s)
    std::this_thread::sleep_for(100ms);
  if (!ManagerAnswersOn(display)) return failed("no window manager came up on XWayland " + display + ":\n" + Tail(log));
  if (compositor == Compositor::kGnomeShell && !LeaveOverview(busAddress_, why_)) return std::string();
  waylandName_ = kWaylandName;
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("CORVANTA_HEADLESS");
  return display;
}

bool PrivateWayland::Screenshot(const std::string& path) {
  if (server_ == nullptr || !server_->running()) return Fail("no compositor runs");
  std::filesystem::remove(path);
  if (compositor_ == Compositor::kWeston) {
    // weston-screenshooter writes its PNG into the folder it runs in.
    const std::string shots = dir_ + "/shots";
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    ChildProcess shooter({"/usr/bin/env", "-C", shots, "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                          "WAYLAND_DISPLAY=" + waylandName_, FindProgram("weston-screenshooter")});
    if (shooter.Wait(20s) != 0) return Fail("weston-screenshooter failed");
    for (const auto& entry : std::filesystem::directory_iterator(shots)) {
      if (entry.path().extension() != ".png") continue;
      std::error_code failed;
      std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing, failed);
      if (failed) return Fail("the screenshot could not be copied: " + failed.message());
      return true;
    }
    return Fail("weston-screenshooter saved no PNG");
  }
  // GNOME Shell takes screenshots only for the desktop's own screenshot
  // tools: this connection owns the name of one while it asks.
  GDBusConnection* bus = ConnectTo(busAddress_, why_);
  if (bus == nullptr) return false;
  GError* error = nullptr;
  bool ok = false;
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (owned != nullptr) {
    g_variant_unref(owned);
    // A loaded GNOME Shell now and then answers a screenshot with a
    // failure, and takes the next: asked again a few times.
    for (int attempt = 0; attempt < 3 && !ok && error == nullptr; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(300ms);
      GVariant* answer = g_dbus_connection_call_sync(
          bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", "Screenshot",
          g_variant_new("(bbs)", FALSE, FALSE, path.c_str()), G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 20000,
          nullptr, &error);
      if (answer != nullptr) {
        gboolean success = FALSE;
        const gchar* used = nullptr;
        g_variant_get(answer, "(b&s)", &success, &used);
        ok = success != FALSE && std::filesystem::exists(path);
        if (!ok) why_ = "GNOME Shell took no screenshot";
        g_variant_unref(answer);
      }
    }
  }
  if (error != nullptr) why_ = std::string("the screenshot was refused: ") + error->message;
  g_clear_error(&error);
  Disconnect(bus);
  return ok;
}

bool PrivateWayland::SeatMoveTo(int x, int y) {
  if (server_ == nullptr || !server_->running()) return Fail("no compositor runs");
  if (compositor_ == Compositor::kWeston) {
    if (seatDpy_ == nullptr) seatDpy_ = XOpenDisplay(seatDisplay_.c_str());
    if (seatDpy_ == nullptr) return Fail("no connection to weston's X server " + seatDisplay_);
    XTestFakeMotionEvent(static_cast<Display*>(seatDpy_), -1, x, y, CurrentTime);
    XFlush(static_cast<Display*>(seatDpy_));
    return true;
  }
  return RemotePointer(x, y, -1);
}

bool PrivateWayland::SeatButton(bool press) {
  if (server_ == nullptr || !server_->running()) return Fail("no compositor runs");
  if (compositor_ == Compositor::kWeston) {
    if (seatDpy_ == nullptr) return Fail("the seat's pointer was never moved");
    XTestFakeButtonEvent(static_cast<Display*>(seatDpy_), 1, press ? True : False, CurrentTime);
    XFlush(static_cast<Display*>(seatDpy_));
    return true;
  }
  return RemotePointer(pointerX_, pointerY_, press ? 1 : 0);
}

// GNOME Shell's remote desktop session: a pointer of the compositor's own
// seat, moved by its motions (relative: an absolute one needs a screen cast
// stream), from the corner it is first pushed into.
bool PrivateWayland::RemotePointer(int x, int y, int button) {
  auto call = [&](const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        static_cast<GDBusConnection*>(remoteBus_), "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (answer == nullptr) why_ = std::string("the remote desktop session refused ") + method + ": " + error->message;
    g_clear_error(&error);
    if (answer != nullptr) g_variant_unref(answer);
    return answer != nullptr;
  };
  if (remoteBus_ == nullptr) {
    // The session lives as long as this connection.
    GDBusConnection* bus = ConnectTo(busAddress_, why_);
    if (bus == nullptr) return false;
    GError* error = nullptr;
    GVariant* made = g_dbus_connection_call_sync(
        bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
        "CreateSession", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (made == nullptr) {
      why_ = std::string("GNOME Shell made no remote desktop session: ") + error->message;
      g_clear_error(&error);
      Disconnect(bus);
      return false;
    }
    const gchar* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    remoteSession_ = path;
    g_variant_unref(made);
    remoteBus_ = bus;
    // Into the bottom right corner (the top left one is GNOME's hot corner,
    // which opens the overview), by twice the screen: mutter keeps the
    // pointer on its screen (a push of far more than that leaves it lost).
    if (!call("Start", nullptr) ||
        !call("NotifyPointerMotionRelative", g_variant_new("(dd)", 2.0 * width_, 2.0 * height_)))
      return false;
    pointerX_ = width_ - 1;
    pointerY_ = height_ - 1;
  }
  if (x != pointerX_ || y != pointerY_) {
    if (!call("NotifyPointerMotionRelative",
              g_variant_new("(dd)", static_cast<double>(x - pointerX_), static_cast<double>(y - pointerY_))))
      return false;
    pointerX_ = x;
    pointerY_ = y;
  }
  return button < 0 || call("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, button > 0 ? TRUE : FALSE));
}

std::string PrivateWayland::StartBareXwayland() {
  if (server_ == nullptr || !server_->running() || waylandName_.empty()) {
    why_ = "no compositor runs";
    return std::string();
  }
  bareXwayland_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/env", "XDG_RUNTIME_DIR=" + dir_ + "/runtime", "WAYLAND_DISPLAY=" + waylandName_,
      FindProgram("Xwayland"), "-rootless", "-noreset", "-displayfd", "1"});
  std::string number;
  if (!bareXwayland_->running() || !bareXwayland_->ReadLine(number, 20s) || number.empty()) {
    why_ = "the second XWayland did not start";
    return std::string();
  }
  return ":" + number;
}

void PrivateWayland::Stop() {
  // Asked to end, so that it takes its socket and lock file along.
  if (bareXwayland_ != nullptr && bareXwayland_->running()) {
    kill(bareXwayland_->pid(), SIGTERM);
    bareXwayland_->Wait(5s);
  }
  bareXwayland_.reset();
  if (remoteBus_ != nullptr) Disconnect(static_cast<GDBusConnection*>(remoteBus_));
  remoteBus_ = nullptr;
  remoteSession_.clear();
  if (seatDpy_ != nullptr) XCloseDisplay(static_cast<Display*>(seatDpy_));
  seatDpy_ = nullptr;
  for (auto* child : {&server_, &bus_}) {
    if (*child != nullptr && (*child)->running()) {
      kill((*child)->pid(), SIGTERM);
      if ((*child)->Wait(5s) == -1) (*child)->Kill();
    }
    child->reset();
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
  busAddress_.clear();
  waylandName_.clear();
  host_.reset();
  seatDisplay_.clear();
}

}  // namespace testsupport
