#pragma once
// Drives the programs' windows on an X server from outside, as a user would:
// finds their top-level windows, clicks and types through the XTest
// extension, and saves the screen as a PNG. The end-to-end tests use it in
// process; the x-drive tool gives the same to scripts. No X11 header leaks
// out of here, so it mixes with the window kit's headers.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct XWindowInfo {
  unsigned long id = 0;
  std::string title;                        // _NET_WM_NAME (UTF-8), else WM_NAME
  std::string res_class;                    // WM_CLASS class part
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
  bool viewable = false;
};

class XDriver {
 public:
  // Connects to `display` (":N"), or to $DISPLAY when empty.
  explicit XDriver(const std::string& display = "");
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  // Connected, and the server offers XTest.
  bool ok() const { return ok_; }
  // Input (the pointer, the buttons and the keys) given from now on through
  // XTest of another X server (":N"), whose input is the seat of the
  // compositor this server is the XWayland of (weston on its X11 back-end;
  // the screens match point for point); windows are still found here.
  // False when that server is not reached or has no XTest.
  bool InputThrough(const std::string& display);
  // Where input goes through another server: waits (up to 5 s) until the
  // compositor has passed the pointer on to this server at x, y (a point
  // over one of its windows), as a click there lands only then. True at
  // once otherwise. Click, RightClick and Wheel wait so themselves.
  bool PointerCameTo(int x, int y) const;
  // The pointer moved to x, y, then waited for (up to 5 s) until the X
  // server has it there inside `window` (a window the server shows but the
  // compositor has not yet put under the pointer takes no click there);
  // moved again now and then, as a busy compositor may miss a motion.
  bool PointerCameInto(unsigned long window, int x, int y) const;

  // The top-level windows that are shown, bottom to top; only those of the
  // class `res_class` when it is not empty. Under a window manager that
  // frames windows, the windows inside the frames, in the frames' order.
  std::vector<XWindowInfo> Windows(const std::string& res_class = "") const;
  // The shown windows of `res_class` (any when empty) that lie inside the
  // window `outer` as X windows of its own, with a class of their own (a
  // page a program draws inside its window), bottom to top.
  std::vector<XWindowInfo> Inside(unsigned long outer, const std::string& res_class = "") const;
  // The first shown window of `res_class` that `pred` accepts, waited for.
  std::optional<XWindowInfo> WaitForWindow(const std::string& res_class,
                                           const std::function<bool(const XWindowInfo&)>& pred,
                                           std::chrono::milliseconds timeout) const;

  // A click of the left button at a point of the root window; false when
  // the pointer did not come there first (see PointerCameTo), clicked all
  // the same.
  bool Click(int x, int y) const;
  // A click of the right button (the one that opens context menus).
  void RightClick(int x, int y) const;
  // The pointer moved to a point, with or without the left button held.
  void MoveTo(int x, int y) const;
  void Button(bool press) const;
  // The keyboard focus given to a window, as a window manager or a
  // compositor gives it (another client's XSetInputFocus).
  void Focus(unsigned long window) const;
  // Notches of the mouse wheel with the pointer at a point: away from the
  // user (X button 4) when `notches` is positive, towards (button 5) when
  // negative.
  void Wheel(int x, int y, int notches) const;
  // Key presses of printable ASCII text (Shift where the character needs it).
  void Type(const std::string& text) const;
  // One key by its keysym name ("Return", "Tab", "Escape"), with Control or
  // Shift held when asked.
  void Key(const std::string& keysym, bool control = false, bool shift = false) const;

  // Local files and folders dragged from a file manager and dropped at a
  // point of the screen, over the XDND protocol (text/uri-list): the window
  // under the point is the target. Dragged again while the target refuses
  // it (nothing is dropped then), until `timeout`. True when the target took
  // the drop and said it finished.
  bool DropFiles(int x, int y, const std::vector<std::string>& paths,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // What one drag met: the target's status (and whether it accepted), then,
  // after the drop, its finish (and whether it took the data).
  struct DragOutcome {
    bool statusSeen = false, accepted = false, finished = false, finishedAccepted = false;
  };
  // `uri_list` ("text/uri-list" text, as it stands) dragged to the X window
  // `target` at a point of the screen: dropped when the target accepts,
  // left otherwise.
  DragOutcome DragUris(unsigned long target, int x, int y, const std::string& uri_list,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The CLIPBOARD selection as another program that copied something holds
  // it: taken with exactly these targets (a name and its bytes each, plus
  // TARGETS) and served from this connection until another client takes
  // it or `limit` passes. `taken` runs once the selection is held. False
  // when it could not be taken.
  bool ServeClipboard(const std::vector<std::pair<std::string, std::string>>& formats, std::chrono::milliseconds limit,
                      const std::function<void()>& taken = nullptr) const;
  // The bytes of one target of the CLIPBOARD as its owner hands them out
  // (TARGETS: the names, one a line); false when refused or no answer came.
  bool ReadClipboard(const std::string& target, std::string& bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The whole screen (or one window's rectangle of it) as a PNG; false when
  // it could not be written.
  bool SaveScreen(const std::string& png_path) const;
  bool SaveWindow(const XWindowInfo& window, const std::string& png_path) const;

  // The Xlib Display* of this connection, for callers that need more.
  void* display() const { return dpy_; }

 private:
  bool SaveArea(int x, int y, int width, int height, const std::string& png_path) const;

  void* dpy_ = nullptr;
  void* input_ = nullptr;  // the connection input goes through (dpy_ unless told)
  bool ok_ = false;
};

}  // namespace testsupport
