// The window library in a Wayland session, as an X client of weston's
// XWayland: weston runs on an X server of its own, whose input is weston's
// seat, so the clicks here are the compositor's own. weston keeps a window
// where it placed it whatever the program asks, and says nothing of it: a
// window the program moved itself learns where it really is, and the
// user's click lands on the control drawn there. On a second XWayland of
// weston's whose manager is the test itself, the place a window reads is
// the one the test gives: a stray reading among good ones moves nothing,
// and a press on a page leaves it the keys however the test's focus for the
// press comes.
#include <gtest/gtest.h>

// X11 after gtest: its macros (None, Bool) would break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
    if (uMsg == WM_MOVE) moves.push_back(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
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
  std::vector<POINT> moves;  // where each WM_MOVE put it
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
    // The click lands once weston has passed the pointer on to XWayland. A
    // busy weston now and then misses the move (the pointer stays where it
    // was): it is moved again, by way of a point beside it, as a hand would.
    int atX = 0, atY = 0;
    auto resend = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    EXPECT_TRUE(PumpUntil(
        [&] {
          ::Window root = 0, child = 0;
          int wx = 0, wy = 0;
          unsigned mask = 0;
          XQueryPointer(probe_, DefaultRootWindow(probe_), &root, &child, &atX, &atY, &wx, &wy, &mask);
          if (atX == x && atY == y) return true;
          if (std::chrono::steady_clock::now() >= resend) {
            wayland_.SeatMoveTo(x + 1, y);
            wayland_.SeatMoveTo(x, y);
            resend = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
          }
          return false;
        },
        5000))
        << "weston's pointer did not come to " << x << "," << y << ": XWayland has it at " << atX << "," << atY;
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

// The program on an XWayland whose window manager is this test: it frames
// the program's window as a compositor's manager does, and says nothing
// when it moves it, so the place the window reads at its asks is the one
// the test gives.
class UnderATestManager : public ::testing::Test {
 protected:
  void SetUp() override {
    using testsupport::PrivateWayland;
    if (!PrivateWayland::Installed(PrivateWayland::Compositor::kWeston))
      GTEST_SKIP() << "weston with Xwayland, Xvfb and dbus-daemon is not installed (scripts/install-deps.sh)";
    if (wayland_.Start(PrivateWayland::Compositor::kWeston, 1280, 800).empty())
      GTEST_SKIP() << "weston did not start here: " << wayland_.why();
    const std::string display = wayland_.StartBareXwayland();
    if (display.empty()) GTEST_SKIP() << "no second XWayland under weston: " << wayland_.why();
    wm_ = XOpenDisplay(display.c_str());
    ASSERT_NE(wm_, nullptr) << "no connection to XWayland " << display;
    XSelectInput(wm_, DefaultRootWindow(wm_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(wm_, False);
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(display::Start()) << "the display did not start on XWayland " << display;
    res_.SetResourcePath(kSkins);
  }
  void TearDown() override {
    if (win_ && win_->GetHWND() != nullptr) DestroyWindow(win_->GetHWND());
    win_.reset();
    PumpIdle(50);
    display::Stop();
    if (wm_ != nullptr) XCloseDisplay(wm_);
    wm_ = nullptr;
    wayland_.Stop();
  }
  // Handles what reached the manager: a window mapped is framed where it
  // asked to be, a size asked for is given, a place asked for is not (the
  // compositor places windows), and an ask that changes nothing is counted
  // in `asks` with the serial it came at.
  void Manage() {
    while (XPending(wm_) > 0) {
      XEvent ev{};
      XNextEvent(wm_, &ev);
      if (ev.type == MapRequest) {
        XWindowAttributes a{};
        XGetWindowAttributes(wm_, ev.xmaprequest.window, &a);
        client_ = ev.xmaprequest.window;
        frame_ = XCreateSimpleWindow(wm_, DefaultRootWindow(wm_), a.x, a.y, a.width, a.height, 0, 0, 0);
        XSelectInput(wm_, frame_, SubstructureRedirectMask | SubstructureNotifyMask);
        XAddToSaveSet(wm_, client_);
        XReparentWindow(wm_, client_, frame_, 0, 0);
        XMapWindow(wm_, client_);
        XMapWindow(wm_, frame_);
      } else if (ev.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = ev.xconfigurerequest;
        if (r.window == client_ && (r.value_mask & (CWWidth | CWHeight)) != 0) {
          XResizeWindow(wm_, frame_, r.width, r.height);
          XResizeWindow(wm_, client_, r.width, r.height);
        } else if (r.window == client_ && (r.value_mask & (CWX | CWY | CWWidth | CWHeight)) == 0) {
          asks.push_back(r.serial);
        }
      }
      XFlush(wm_);
    }
  }
  // The serial of the manager's next request: an event that carries at
  // least this came after the server made that request.
  unsigned long NextSerial() { return NextRequest(wm_); }
  // The server's time now, as a property change on a window of the
  // manager's tells it.
  Time ServerTime() {
    if (clock_ == 0) {
      clock_ = XCreateSimpleWindow(wm_, DefaultRootWindow(wm_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(wm_, clock_, PropertyChangeMask);
    }
    const Atom tick = XInternAtom(wm_, "CORVANTA_TEST_TICK", False);
    XChangeProperty(wm_, clock_, tick, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent ev{};
    XWindowEvent(wm_, clock_, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  }
  // The window that has the keys.
  Window Focus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(wm_, &focus, &revert);
    return focus;
  }
  // A press and release of the left button on `xid`, as the server gives
  // them to the program, at the server's time `time`.
  void Click(Window xid, Time time) {
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent ev{};
      ev.xbutton.type = type;
      ev.xbutton.window = xid;
      ev.xbutton.root = DefaultRootWindow(wm_);
      ev.xbutton.time = time;
      ev.xbutton.x = ev.xbutton.y = 20;
      ev.xbutton.button = Button1;
      ev.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
      ev.xbutton.same_screen = True;
      XSendEvent(wm_, xid, False, NoEventMask, &ev);
    }
    XFlush(wm_);
  }

  testsupport::PrivateWayland wayland_;
  Display* wm_ = nullptr;
  Window client_ = 0, frame_ = 0, clock_ = 0;
  std::vector<unsigned long> asks;
  CResourceUI res_;
  std::unique_ptr<FramedWindow> win_;
};

// The place a window reads at one of its asks, between two that find it
// where the program has it, is a stray one (a compositor's move under way):
// the window stays where it is, and is not moved there and back.
TEST_F(UnderATestManager, OneStrayPlaceReadAtAnAskMovesNothing) {
  win_ = std::make_unique<FramedWindow>(&res_);
  HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, 300, 200, 480, 380);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PumpUntil(
      [&] {
        Manage();
        return frame_ != 0 && display::IsShown(hwnd) && win_->paints > 0 && asks.size() >= 5;
      },
      15000))
      << "the window was not shown in the test's frame, or asked less than five times";
  win_->moves.clear();

  // The window asks quickly at first, then a second apart: from the fifth
  // ask on, one stray reading is all a test that answers at once lets it
  // make, however busy the machine. Once an ask came, the window lies 40,30
  // further in its frame; at the first ask made after that (which read it
  // there), back where it was.
  const unsigned long strayFrom = NextSerial();
  XMoveWindow(wm_, client_, 40, 30);
  XFlush(wm_);
  auto askSince = [&](unsigned long serial) {
    for (unsigned long at : asks)
      if (at >= serial) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        Manage();
        return askSince(strayFrom);
      },
      10000))
      << "no ask came while the window lay elsewhere";
  const unsigned long backFrom = NextSerial();
  XMoveWindow(wm_, client_, 0, 0);
  XFlush(wm_);
  // Two asks that find it back where the program has it.
  ASSERT_TRUE(PumpUntil(
      [&] {
        Manage();
        int back = 0;
        for (unsigned long at : asks) back += at >= backFrom ? 1 : 0;
        return back >= 2;
      },
      15000))
      << "the window made no two asks after it was back";
  PumpIdle(100);
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.left, 300);
  EXPECT_EQ(rc.top, 200);
  for (const POINT& p : win_->moves) ADD_FAILURE() << "the window was moved to " << p.x << "," << p.y;
}

// A window that holds a page (the explorer and its file page) under a
// compositor's manager: a press on the page gives it the keys, and the
// manager focuses the window for the same press. Whichever the server takes
// first, the keys end on the page: the manager's focus taken before the
// press reached the program (with a later time than the press's), and taken
// after the page had the keys.
TEST_F(UnderATestManager, APressOnAPageLeavesItTheKeysWhicheverWayTheManagersFocusComes) {
  win_ = std::make_unique<FramedWindow>(&res_);
  HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, 300, 200, 480, 380);
  ASSERT_NE(hwnd, nullptr);
  FramedWindow page(&res_);
  HWND pageWnd = page.Create(hwnd, L"", WS_POPUP, WS_EX_TOOLWINDOW, 300, 260, 480, 300);
  ASSERT_NE(pageWnd, nullptr);
  display::MarkPageOfOwner(pageWnd);
  ::ShowWindow(pageWnd, SW_SHOWNOACTIVATE);
  ASSERT_TRUE(PumpUntil(
      [&] {
        Manage();
        return frame_ != 0 && display::IsShown(hwnd) && display::IsShown(pageWnd) && win_->paints > 0 &&
               page.paints > 0;
      },
      15000))
      << "the window and its page were not shown in the test's frame";
  const Window host = display::NativeWindow(hwnd), pageXid = display::NativeWindow(pageWnd);

  // The manager focuses the window for the press after the press (a
  // millisecond later), and the server takes that before the program
  // handles the press: the program's own focus for it comes last.
  const Time pressed = ServerTime() - 1;
  XSetInputFocus(wm_, host, RevertToPointerRoot, CurrentTime);
  XSync(wm_, False);
  Click(pageXid, pressed);
  EXPECT_TRUE(PumpUntil(
      [&] {
        Manage();
        return Focus() == pageXid;
      },
      5000))
      << "the keys are at 0x" << std::hex << Focus() << ", not on the pressed page 0x" << pageXid << " (its window 0x"
      << host << ")";

  // The manager's focus for a press comes after the page took the keys.
  XSetInputFocus(wm_, host, RevertToPointerRoot, CurrentTime);
  XSync(wm_, False);
  Click(pageXid, ServerTime());
  ASSERT_TRUE(PumpUntil(
      [&] {
        Manage();
        return Focus() == pageXid;
      },
      5000))
      << "a press on the page gave it no keys: they are at 0x" << std::hex << Focus();
  XSetInputFocus(wm_, host, RevertToPointerRoot, CurrentTime);
  XFlush(wm_);
  EXPECT_TRUE(PumpUntil(
      [&] {
        Manage();
        return Focus() == pageXid;
      },
      5000))
      << "the keys stayed at 0x" << std::hex << Focus() << " after the manager focused the window 0x" << host
      << ", not back on the pressed page 0x" << pageXid;
  DestroyWindow(pageWnd);
}

}  // namespace
