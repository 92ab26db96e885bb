#pragma once
// A small freedesktop system tray (the XEmbed kind a desktop's panel hosts)
// for the display tests: it owns _NET_SYSTEM_TRAY_S<screen> with a window of
// its own that is never shown, as the panels' trays do, announces itself
// (MANAGER), and docks the icon windows that ask it to
// (SYSTEM_TRAY_REQUEST_DOCK) into a strip, another window, at a fixed place
// of the screen, as a panel would: reparented into it, sized to one cell,
// told they are embedded (XEMBED_EMBEDDED_NOTIFY), mapped when their
// _XEMBED_INFO asks for it. It runs on a connection and a thread of its own;
// Stop (or the destructor) ends it the way a panel that quits does: its
// connection closes, and the server hands the icons it saved back to the
// root.
// No X11 header leaks out of here.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TestSystemTray {
 public:
  // The strip's place on the screen, its cell size and its colour.
  static constexpr int kX = 0, kY = 0, kWidth = 200, kHeight = 32, kCell = 24;
  static constexpr unsigned long kColour = 0x203040;

  TestSystemTray() = default;
  ~TestSystemTray() { Stop(); }
  TestSystemTray(const TestSystemTray&) = delete;
  TestSystemTray& operator=(const TestSystemTray&) = delete;

  // Starts the tray on `display` (":N"); false when the selection could not
  // be taken.
  bool Start(const std::string& display);
  void Stop();

  // The strip's X window (0 while stopped) and the icon windows docked in
  // it, first docked first.
  unsigned long Window() const;
  std::vector<unsigned long> Icons() const;

 private:
  void Loop();
  void Dock(unsigned long icon);

  void* dpy_ = nullptr;  // Display*
  unsigned long window_ = 0;
  unsigned long owner_ = 0;  // the selection's owner
  unsigned long opcode_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<unsigned long> icons_;
};

}  // namespace testsupport
