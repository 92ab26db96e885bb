#pragma once
// A private Wayland compositor for the display tests, headless, with its
// XWayland: the program runs as an X client of it, as in a Wayland session.
// Each one has its own runtime folder, home and session bus (a dbus-daemon of
// its own, standing in for the system bus too), so tests running side by
// side never share one. Its own screenshot shows what the compositor paints,
// which the X server of a Wayland session cannot tell.
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace testsupport {

// The X server `display` answers within 5 s and a window manager names
// itself on it (EWMH): a compositor's XWayland is up with its manager.
bool ManagerAnswersOn(const std::string& display);

class PrivateWayland {
 public:
  // GNOME Shell (mutter) as GNOME's default session runs it, and weston.
  enum class Compositor { kGnomeShell, kWeston };
  static const char* Name(Compositor compositor);
  // The compositor, Xwayland and dbus-daemon are installed.
  static bool Installed(Compositor compositor);

  // Starts the compositor on one screen of `width` x `height`, waits until
  // its XWayland answers with its window manager on it, and points this
  // process's DISPLAY (and XAUTHORITY) at it, off the headless mode. The
  // display name (":N"), or empty with why() saying what failed.
  std::string Start(Compositor compositor, int width, int height);
  const std::string& why() const { return why_; }
  // The compositor's own screenshot of the whole screen, saved as a PNG at
  // `path`. False (why() says why) when it could not be had.
  bool Screenshot(const std::string& path);
  // Ends the compositor (its XWayland goes with it) and the bus.
  void Stop();
  ~PrivateWayland() { Stop(); }

 private:
  bool Fail(const std::string& why);

  Compositor compositor_ = Compositor::kWeston;
  std::string dir_;  // runtime folder, home and logs live here
  std::string busAddress_;
  std::string waylandName_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> server_;
  std::string why_;
};

}  // namespace testsupport
