#pragma once
// A private Xvfb with the XTest extension for a whole test suite (the display
// layer connects once per process), the program's display layer on it, and
// clicks made through the server. Include it last: X11's macros clash with
// names in the window kit's headers.
#include <functional>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "PrivateXvfb.h"
#include "kernel/Display.h"
#include "ui/UIlib.h"

namespace apptest {

class XTestDisplay {
 public:
  // True once the server runs, offers XTest and the display layer is on it.
  // `beforeDisplay` runs once the server is up and before the display layer
  // connects (a program of the desktop that must be there first); false
  // from it fails the start.
  bool Start(const char* geometry, const std::function<bool(const std::string&)>& beforeDisplay = nullptr) {
    const std::string name = m_server.Start(geometry);
    if (name.empty()) return false;
    m_probe = XOpenDisplay(name.c_str());
    int ev = 0, err = 0, major = 0, minor = 0;
    if (m_probe == nullptr || !XTestQueryExtension(m_probe, &ev, &err, &major, &minor)) return false;
    if (beforeDisplay && !beforeDisplay(name)) return false;
    m_started = display::Start();
    return m_started;
  }
  void Stop() {
    display::Stop();
    if (m_probe != nullptr) XCloseDisplay(m_probe);
    m_probe = nullptr;
    m_started = false;
    m_server.Stop();
  }
  bool started() const { return m_started; }
  // The test's own connection, for input and for looking at windows.
  Display* probe() const { return m_probe; }
  // The server, for the desktop's programs a test starts beside it (a
  // compositing manager).
  testsupport::PrivateXvfb& server() { return m_server; }

  // Clicks the middle of a control, in screen co-ordinates of its window.
  void ClickOn(DuiLib::CControlUI* control) const {
    HWND wnd = control->GetManager()->GetPaintWindow();
    RECT w{};
    GetWindowRect(wnd, &w);
    RECT rc = control->GetPos();
    const int x = w.left + (rc.left + rc.right) / 2, y = w.top + (rc.top + rc.bottom) / 2;
    XTestFakeMotionEvent(m_probe, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(m_probe, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_probe, 1, False, CurrentTime);
    XFlush(m_probe);
  }

 private:
  testsupport::PrivateXvfb m_server;
  Display* m_probe = nullptr;
  bool m_started = false;
};

}  // namespace apptest
