/*
 * Runs an X server as a child process, with a window manager and a compositing manager beside it,
 * each program looked up in three fixed folders rather than through PATH. Start puts the new
 * display into DISPLAY and the later starts read it back from there, so Start comes first and
 * DISPLAY must stay unchanged in between. A launched manager is not yet a ready one: both manager
 * starts poll the display over short-lived X connections until it shows the manager at work.
 * Teardown goes the other way round: compositor, window manager, server.
 */
#include "PrivateXvfb.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace testsupport {

std::string PrivateXvfb::Find() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = std::string(dir) + "Xvfb";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

std::string PrivateXvfb::Start(const std::string& screen) {
  std::string xvfb = Find();
  if (xvfb.empty()) return std::string();
  // "-displayfd 1" has the server write its display number to its stdout, where ReadLine picks it
  // up: "99" becomes ":99". Without -noreset the server would reset itself once its last client
  // left, and the checks below open and close connections of their own.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  std::string number;
  if (!server_->running() || !server_->ReadLine(number, std::chrono::seconds(30))) return std::string();
  std::string name = ":" + number;
  // Reached only once the server has reported its number, so a failed start leaves DISPLAY as it
  // was.
  setenv("DISPLAY", name.c_str(), 1);
  unsetenv("CORVANTA_HEADLESS");
  return name;
}

namespace {

std::string FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

// Whether a window manager runs on `display`: the root names a window that
// names itself as the manager's check window (EWMH).
bool ManagerRuns(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  // Reads one window id from the property, or 0 when it is absent or of another type. Xlib hands
  // out format 32 items as unsigned longs, also where those have 64 bits, so the cast to Window*
  // fits.
  auto windowOf = [&](Window w) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(dpy, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_WINDOW && format == 32 && count == 1) found = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return found;
  };
  // Xlib's default handler ends the process on an error, and the named window may be gone by the
  // second read (BadWindow). The handler counts for the whole process, so the previous one is put
  // back after both reads.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window named = windowOf(DefaultRootWindow(dpy));
  // A manager that died can leave its property on the root. If the root names 0x400001, that
  // window must exist and name 0x400001 too, or nothing counts as running.
  const bool runs = named != 0 && windowOf(named) == named;
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return runs;
}

// Whether a compositing manager owns the screen's _NET_WM_CM_S0.
bool CompositorRuns(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  const bool runs = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
  XCloseDisplay(dpy);
  return runs;
}

}  // namespace

const char* PrivateXvfb::ManagerName(Manager manager) {
  switch (manager) {
    case Manager::kMetacity:
      return "metacity";
    case Manager::kI3:
      return "i3";
    default:
      return "openbox";
  }
}

bool PrivateXvfb::HasWindowManager(Manager manager) { return !FindProgram(ManagerName(manager)).empty(); }

bool PrivateXvfb::StartWindowManager(Manager manager) {
  const std::string program = FindProgram(ManagerName(manager));
  const char* display = getenv("DISPLAY");
  // Refuses when no server was started here, since DISPLAY could then still name the user's own
  // screen.
  if (program.empty() || server_ == nullptr || display == nullptr) return false;
  if (manager == Manager::kMetacity) {
    // Its settings' defaults, whatever the user's desktop keeps, and its
    // compositor on, as GNOME's flashback session runs it.
    manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "GSETTINGS_BACKEND=memory", program, "--sm-disable", "--compositor=xrender"});
  } else if (manager == Manager::kI3) {
    // A configuration of its own with i3's defaults (no bar), and its IPC
    // socket beside it rather than in the user's runtime folder.
    char dir[] = "/tmp/corvanta-i3-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    // Kept before the launch, so that StopWindowManager removes the folder even when the manager
    // does not come up.
    managerConfig_ = dir;
    // Set for i3 alone: TiledWindowOf takes an empty socket path to mean that another manager, or
    // none, is running.
    managerSocket_ = managerConfig_ + "/ipc.sock";
    std::ofstream(managerConfig_ + "/config")
        << "# i3 config file (v4)\nfont pango:monospace 8\nipc-socket " << managerSocket_ << "\n";
    manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "-c", managerConfig_ + "/config", "--shmlog-size", "0"});
  } else {
    // A configuration of its own, so the user's does not count: one desktop,
    // and windows that ask for no decorations get no border either.
    char dir[] = "/tmp/corvanta-openbox-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    managerConfig_ = dir;
    std::ofstream(managerConfig_ + "/rc.xml")
        << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "  <theme><keepBorder>no</keepBorder></theme>\n  <desktops><number>1</number></desktops>\n"
           "</openbox_config>\n";
    manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "--sm-disable", "--config-file", managerConfig_ + "/rc.xml"});
  }
  if (!manager_->running()) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    // Metacity must also own the compositing selection, as it may manage windows before it
    // composites.
    if (ManagerRuns(display) && (manager != Manager::kMetacity || CompositorRuns(display))) return true;
    // The zero wait lets running() notice a manager that has exited, so a crash ends the loop at
    // the next round instead of after 30 s.
    manager_->Wait(std::chrono::milliseconds(0));
    if (!manager_->running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool PrivateXvfb::HasCompositor() { return !FindProgram("xcompmgr").empty(); }

bool PrivateXvfb::StartCompositor() {
  const std::string program = FindProgram("xcompmgr");
  const char* display = getenv("DISPLAY");
  if (program.empty() || server_ == nullptr || display == nullptr) return false;
  // Plain compositing: no shadows or fades of its own.
  compositor_ = std::make_unique<ChildProcess>(std::vector<std::string>{program, "-n"});
  if (!compositor_->running()) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    // Owning the selection is the sign of readiness, as a process that merely runs may not have
    // claimed it yet.
    if (CompositorRuns(display)) return true;
    compositor_->Wait(std::chrono::milliseconds(0));
    if (!compositor_->running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void PrivateXvfb::StopCompositor() {
  if (compositor_ != nullptr && compositor_->running()) {
    kill(compositor_->pid(), SIGTERM);
    // A result of -1 is taken as not ended within the 5 s, and only then is the process killed.
    if (compositor_->Wait(std::chrono::seconds(5)) == -1) compositor_->Kill();
  }
  compositor_.reset();
}

// The managers end while their server still answers. Each pointer is reset, so the destructor's
// call after an explicit Stop finds nothing left to do.
void PrivateXvfb::Stop() {
  StopWindowManager();
  if (server_ != nullptr && server_->running()) {
    kill(server_->pid(), SIGTERM);
    if (server_->Wait(std::chrono::seconds(5)) == -1) server_->Kill();
  }
  server_.reset();
}

std::optional<TiledWindow> PrivateXvfb::TiledWindowOf(unsigned long xid) const {
  if (managerSocket_.empty()) return std::nullopt;
  return FindTiledWindow(ReadTilingTree("i3-msg", managerSocket_), xid);
}

void PrivateXvfb::StopWindowManager() {
  StopCompositor();
  if (manager_ != nullptr && manager_->running()) {
    kill(manager_->pid(), SIGTERM);
    if (manager_->Wait(std::chrono::seconds(5)) == -1) manager_->Kill();
  }
  manager_.reset();
  if (!managerConfig_.empty()) {
    // With an error code remove_all reports a failed removal instead of throwing, which matters
    // because the destructor comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(managerConfig_, ignored);
    managerConfig_.clear();
    managerSocket_.clear();
  }
}

}  // namespace testsupport
