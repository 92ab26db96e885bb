#pragma once
// A private Wayland compositor for the display tests, with its XWayland: the
// program runs as an X client of it, as in a Wayland session. Each one has
// its own runtime folder, home and session bus (a dbus-daemon of its own,
// standing in for the system bus too), so tests running side by side never
// share one. Its own screenshot shows what the compositor paints, which the
// X server of a Wayland session cannot tell.
//
// Its seat: input given to XWayland through XTest reaches XWayland alone,
// and the compositor, which never sees it, refuses what needs a button the
// user holds (a window's move). GNOME Shell runs headless and takes a remote
// desktop session's pointer as its own; weston runs on a private X server
// through its X11 back-end, and takes that server's input (XTest there) as
// its seat's.
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "PrivateXvfb.h"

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
  // The X server whose input is the compositor's seat (weston's); empty
  // for GNOME Shell. Its screen is the compositor's, point for point.
  const std::string& seatDisplay() const { return seatDisplay_; }
  // The seat's pointer moved to a point of the compositor's screen, and
  // its left button pressed or released. False (why() says why) when the
  // seat could not be driven.
  bool SeatMoveTo(int x, int y);
  bool SeatButton(bool press);
  // Another XWayland of the running compositor, with no window manager on
  // it: a test that is the manager there decides where the windows lie and
  // what the server says of them. Its display name (":N"), or empty with
  // why() saying what failed. It ends with the compositor.
  std::string StartBareXwayland();
  // Ends the compositor (its XWayland goes with it) and the bus.
  void Stop();
  ~PrivateWayland() { Stop(); }

 private:
  bool Fail(const std::string& why);
  // GNOME Shell's pointer moved to x, y, then its left button pressed (1),
  // released (0) or left (-1).
  bool RemotePointer(int x, int y, int button);

  Compositor compositor_ = Compositor::kWeston;
  std::string dir_;  // runtime folder, home and logs live here
  std::string busAddress_;
  std::string waylandName_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> bareXwayland_;
  std::string why_;
  // weston's X server, and this process's connection for its XTest input.
  std::unique_ptr<PrivateXvfb> host_;
  std::string seatDisplay_;
  void* seatDpy_ = nullptr;
  // GNOME Shell's remote desktop session (a GDBusConnection and the
  // session's object), and where its pointer is.
  void* remoteBus_ = nullptr;
  std::string remoteSession_;
  int pointerX_ = 0, pointerY_ = 0;
  int width_ = 0, height_ = 0;  // of the screen
};

}  // namespace testsupport
