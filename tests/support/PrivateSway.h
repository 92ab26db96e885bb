#pragma once
// A private sway (the tiling Wayland compositor) for the display tests:
// headless, with its XWayland, each in a runtime folder and configuration
// of its own, so tests running side by side never share one. sway refuses
// to run as root: a root test runs it in a user namespace of its own, as
// user 1000 there (still root outside).
//
// Input reaches the program as a user's does, through the compositor's own
// seat, never XTest: a virtual pointer and a virtual keyboard (the wlroots
// protocols), devices on sway's seat like a mouse and a keyboard. Where sway
// keeps a window, and whether it floats, is read from its tree over its
// IPC; what it shows, from its own screenshot (grim).
#include <memory>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "TilingTree.h"

namespace testsupport {

class PrivateSway {
 public:
  PrivateSway();
  ~PrivateSway();
  PrivateSway(const PrivateSway&) = delete;
  PrivateSway& operator=(const PrivateSway&) = delete;

  // sway and Xwayland are installed (and unshare, for root).
  static bool Installed();

  // Starts sway on one headless output of `width` x `height` with its
  // defaults (windows tiled, with title bars) and XWayland on, waits until
  // XWayland answers with sway's window manager on it, and points this
  // process's DISPLAY at it, off the headless mode. The display name
  // (":N"), or empty with why() saying what failed.
  std::string Start(int width, int height);
  const std::string& why() const { return why_; }

  // The pointer on the seat: moved to a point of the screen (in small steps
  // from where it was, as a mouse moves: XWayland, given one jump across
  // windows, may hand the next press to a window at another place), its
  // buttons pressed and released there. False (why() says why) when sway
  // did not take it.
  bool MoveTo(int x, int y);
  bool Button(bool press, bool right = false);
  bool Click(int x, int y);
  bool RightClick(int x, int y);
  // Keys on the seat: text typed, one key by its keysym name ("Return",
  // "Tab", "Escape"), with Control held when asked. They go to the window
  // sway gives the keyboard (the one the pointer last clicked).
  bool Type(const std::string& text);
  bool Key(const std::string& keysym, bool control = false);

  // Where sway keeps the X window `xid` and whether it floats; none when
  // its tree does not hold it.
  std::optional<TiledWindow> TiledWindowOf(unsigned long xid) const;
  // Runs one sway command over its IPC ("seat - cursor press button1",
  // "[id=...] floating enable"); false (why() says why) when sway refused.
  bool Command(const std::string& command);
  // The IPC socket, for swaymsg -s.
  const std::string& ipcSocket() const { return ipc_; }
  // The compositor's screenshot of the whole screen as a PNG at `path`.
  bool Screenshot(const std::string& path);
  // Ends sway (its XWayland goes with it).
  void Stop();

 private:
  bool Fail(const std::string& why);
  bool RunTool(const std::vector<std::string>& argv);
  struct Seat;

  std::string dir_;  // runtime folder, configuration and logs live here
  std::string waylandName_;
  std::string ipc_;
  int width_ = 0, height_ = 0;
  int pointerX_ = 0, pointerY_ = 0;  // where the pointer was moved last
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<Seat> seat_;
  std::string why_;
};

}  // namespace testsupport
