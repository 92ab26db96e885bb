// The window library in a Wayland session, as an X client of weston's
// XWayland: weston runs on an X server of its own, whose input is weston's
// seat, so the clicks here are the compositor's own. weston keeps a window
// where it placed it whatever the program asks, and says nothing of it: a
// window the program moved itself learns where it really is, and the
// user's click lands on the control drawn there.
#include <gtest/gtest.h>

// X11 after gtest: its macros (None, Bool) would break gtest's headers.
#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "PrivateWayland.h"
#include "UiSkinWindow.h"
#include "kernel/Display.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;
using uitest::PumpIdle;
using uitest::PumpUntil;

namespace {

// The paint skin with a frame of its own, as the program's forms have: its
// edges size it, the rest takes clicks.
class FramedWindow : public uitest::NoteWindow {
 public:
  explicit FramedWindow(CResourceUI* res) : NoteWindow(res, L"paint.xml") {}
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_PAINT) ++paints;
    if (uMsg == WM_NCHITTEST) {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(m_hWnd, &pt);
      RECT client{};
      GetClientRect(m_hWnd, &client);
      if (pt.y < 4) return HTTOP;
      if (pt.x < 4) return HTLEFT;
      if (pt.x >= client.right - 4) return HTRIGHT;
      if (pt.y >= client.bottom - 4) return HTBOTTOM;
      return HTCLIENT;
    }
    return NoteWindow::HandleMessage(uMsg, wParam, lParam);
  }
  int paints = 0;
};

class UnderWeston : public ::testing::Test {
 protected:
  void SetUp() override {
    using testsupport::PrivateWayland;
    if (!PrivateWayland::Installed(PrivateWayland::Compositor::kWeston))
      GTEST_SKIP() << "weston with Xwayland, Xvfb and dbus-daemon is not installed (scripts/install-deps.sh)";
    display_ = wayland_.Start(PrivateWayland::Compositor::kWeston, 1280, 800);
    if (display_.empty()) GTEST_SKIP() << "weston did not start here: " << wayland_.why();
    probe_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(probe_, nullptr) << "no connection to XWayland " << display_;
    ASSERT_TRUE(display::Start()) << "the display did not start on XWayland " << display_;
    res_.SetResourcePath(kSkins);
  }
  void TearDown() override {
    if (win_ && win_->GetHWND() != nullptr) DestroyWindow(win_->GetHWND());
    win_.reset();
    PumpIdle(50);
    display::Stop();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    wayland_.Stop();
  }
  // Where the server has the window's top left corner on the root.
  POINT ServerPlace(HWND hwnd) {
    int x = 0, y = 0;
    Window child = 0;
    XSync(probe_, False);
    XTranslateCoordinates(probe_, display::NativeWindow(hwnd), DefaultRootWindow(probe_), 0, 0, &x, &y, &child);
    return POINT{x, y};
  }
  // A click of the seat's left button at a point of the screen.
  void SeatClick(int x, int y) {
    ASSERT_TRUE(wayland_.SeatMoveTo(x, y)) << wayland_.why();
    PumpIdle(100);
    ASSERT_TRUE(wayland_.SeatButton(true)) << wayland_.why();
    ASSERT_TRUE(wayland_.SeatButton(false)) << wayland_.why();
  }

  testsupport::PrivateWayland wayland_;
  std::string display_;
  Display* probe_ = nullptr;
  CResourceUI res_;
  std::unique_ptr<FramedWindow> win_;
};

// The program moves its window itself (where no manager took the user's
// drag, or to a place of its own choosing); weston keeps it where it is.
// The window learns that place, and a click on its OK button there presses
// it, rather than being taken for a press on its frame's edge where the
// program had thought the window was.
TEST_F(UnderWeston, AWindowTheProgramMovedKnowsWhereWestonKeepsItAndTakesClicksThere) {
  win_ = std::make_unique<FramedWindow>(&res_);
  HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, 300, 200, 480, 380);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 10000));
  // weston shows it where it was made.
  POINT at{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        at = ServerPlace(hwnd);
        return at.x == 300 && at.y == 200;
      },
      10000))
      << "weston shows the window at " << at.x << "," << at.y;
  PumpIdle(300);

  ASSERT_TRUE(MoveWindow(hwnd, 400, 260, 480, 380, TRUE));
  RECT rc{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &rc);
        return rc.left == 300 && rc.top == 200;
      },
      10000))
      << "the program has its window at " << rc.left << "," << rc.top << ", weston at " << ServerPlace(hwnd).x << ","
      << ServerPlace(hwnd).y;
  const RECT ok = win_->pm.FindControl(L"btnOk")->GetPos();
  const POINT server = ServerPlace(hwnd);
  ASSERT_NO_FATAL_FAILURE(SeatClick(server.x + (ok.left + ok.right) / 2, server.y + (ok.top + ok.bottom) / 2));
  EXPECT_TRUE(PumpUntil([&] { return win_->Saw(L"click:btnOk"); }, 5000))
      << "the click on the OK button where weston shows the window did not press it";
}

}  // namespace
