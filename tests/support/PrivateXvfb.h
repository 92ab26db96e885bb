#pragma once
// A private X server for the display tests: Xvfb picks a free display number
// itself and reports it, so tests running side by side never share one.
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TilingTree.h"

namespace testsupport {

class PrivateXvfb {
 public:
  // Path of the installed Xvfb; empty when it is not installed.
  static std::string Find();
  // Starts Xvfb with one screen of `screen` ("1024x768x24") and points this
  // process's DISPLAY at it (and off the headless mode). The display name
  // (":N"), or empty when the server did not start.
  std::string Start(const std::string& screen);
  // The window managers the tests run under: openbox (a small one that
  // frames every window), GNOME's metacity with its compositor (it
  // leaves undecorated windows unframed on the root, composites, and takes
  // an undecorated window asking for the screen's size for one that wants
  // the full screen), and i3 (a tiling one: it tiles every window over the
  // screen unless the window says it is a dialog or cannot be resized).
  enum class Manager { kOpenbox, kMetacity, kI3 };
  static const char* ManagerName(Manager manager);
  // Starts the window manager (openbox with a configuration of its own,
  // metacity with its settings' defaults) on the server and waits until it
  // manages the screen. False when it is not installed or did not come up.
  // StopWindowManager ends it (the windows it managed stay, on the bare
  // server); Stop ends it first.
  static bool HasWindowManager(Manager manager = Manager::kOpenbox);
  bool StartWindowManager(Manager manager = Manager::kOpenbox);
  void StopWindowManager();
  // Where i3 keeps the X window `xid` and whether it floats; none when its
  // tree does not hold it, or under another manager. Its IPC socket (for
  // i3-msg -s), empty under the others.
  std::optional<TiledWindow> TiledWindowOf(unsigned long xid) const;
  const std::string& managerSocket() const { return managerSocket_; }
  // A compositing manager of its own beside the window manager (xcompmgr,
  // as a small desktop adds one), waited for until it owns the screen's
  // _NET_WM_CM_S0. False when it is not installed or did not come up.
  // StopWindowManager and Stop end it too.
  static bool HasCompositor();
  bool StartCompositor();
  void StopCompositor();
  // SIGTERM, then SIGKILL after 5 s.
  void Stop();
  ~PrivateXvfb() { Stop(); }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
  std::unique_ptr<ChildProcess> compositor_;
  std::string managerConfig_;
  std::string managerSocket_;
};

}  // namespace testsupport
