// The window library on a private X server whose desktop asks for 150% and
// 200% (Xft.dpi in the X resources, read when the display starts): a window
// is placed and sized at that scale while its rectangle stays in the
// program's pixels, the screen shows its paint at that scale, a click in the
// screen's pixels presses the control drawn under it to the last pixel of
// its edge and no further, and a drag of its caption moves it by the
// program's pixels. At 175% under a window manager, a window the manager
// sizes is painted to its last column and row, and keeps that size when the
// user drags it. Under metacity, a window shown and hidden at once stays
// off the screen.
#include <gtest/gtest.h>

// X11 after gtest: its macros (None, Bool) would break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "PrivateXvfb.h"
#include "UiSkinWindow.h"
#include "kernel/Display.h"
#include "kernel/Scale.h"
#include "ui/UIlib.h"

using namespace DuiLib;
using uitest::kSkins;

namespace {

using uitest::PumpIdle;
using uitest::PumpUntil;

// What xrdb does: the resources are the text of RESOURCE_MANAGER on the
// first screen's root window. The test's connection keeps the server from
// resetting and dropping them.
void SetXftDpi(Display* x, int dpi) {
  const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(x, False);
}

// The paint skin; its caption bar drags the window.
class SkinWindow : public uitest::NoteWindow {
 public:
  explicit SkinWindow(CResourceUI* res) : NoteWindow(res, L"paint.xml") {}
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_PAINT) ++paints;
    if (uMsg == WM_NCHITTEST) {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(m_hWnd, &pt);
      return pt.y < 32 && pt.x < 400 ? HTCAPTION : HTCLIENT;
    }
    return NoteWindow::HandleMessage(uMsg, wParam, lParam);
  }
  int paints = 0;
};

template <int Dpi>
struct AtDpi {
  static constexpr int kDpi = Dpi;
};

// The window manager a suite's server runs, if any.
enum class Wm { kNone, kOpenbox, kMetacity };

// One X server per suite at `Dpi`, its resources set before the display
// starts; under the window manager `Manager`.
template <int Dpi, Wm Manager>
class OnAScaledServer : public ::testing::Test {
 protected:
  static constexpr double kScale = Dpi / 96.0;
  static constexpr bool kManaged = Manager != Wm::kNone;

  static void SetUpTestSuite() {
    using testsupport::PrivateXvfb;
    if (PrivateXvfb::Find().empty()) {
      skip_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    const PrivateXvfb::Manager manager =
        Manager == Wm::kMetacity ? PrivateXvfb::Manager::kMetacity : PrivateXvfb::Manager::kOpenbox;
    if (kManaged && !PrivateXvfb::HasWindowManager(manager)) {
      skip_ = std::string(PrivateXvfb::ManagerName(manager)) + " is not installed (scripts/install-deps.sh)";
      return;
    }
    if (server_.Start("1600x1200x24").empty()) return;
    probe_ = XOpenDisplay(nullptr);
    if (probe_ == nullptr) return;
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(probe_, &ev, &err, &major, &minor)) return;
    SetXftDpi(probe_, Dpi);
    if (kManaged && !server_.StartWindowManager(manager)) return;
    started_ = display::Start();
  }
  static void TearDownTestSuite() {
    display::Stop();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    server_.Stop();
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(started_) << "no display on a private X server";
    ASSERT_DOUBLE_EQ(display::Scale(), kScale) << "the desktop's scale was not read from its resources";
    res_.SetResourcePath(kSkins);
  }
  void TearDown() override {
    if (win_ && win_->GetHWND() != nullptr) DestroyWindow(win_->GetHWND());
    win_.reset();
    PumpIdle(50);
  }

  static inline testsupport::PrivateXvfb server_;
  static inline Display* probe_ = nullptr;
  static inline bool started_ = false;
  static inline std::string skip_;
  CResourceUI res_;
  std::unique_ptr<SkinWindow> win_;
};

template <class T>
class ScaledDisplay : public OnAScaledServer<T::kDpi, Wm::kNone> {
 protected:
  using Base = OnAScaledServer<T::kDpi, Wm::kNone>;
  using Base::kScale;
  using Base::probe_;
  using Base::res_;
  using Base::win_;

  static int Px(int v) { return static_cast<int>(std::lround(v * kScale)); }

  // The paint window at (x, y) of the program's pixels, shown and painted.
  HWND Show(int x, int y) {
    win_ = std::make_unique<SkinWindow>(&res_);
    HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_VISIBLE, 0, x, y, 480, 380);
    EXPECT_NE(hwnd, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
    PumpIdle(100);
    return hwnd;
  }
  XWindowAttributes Attributes(HWND hwnd) {
    XWindowAttributes a{};
    XSync(probe_, False);
    XGetWindowAttributes(probe_, display::NativeWindow(hwnd), &a);
    return a;
  }
  uint32_t ScreenPixel(int x, int y) {
    XSync(probe_, False);
    XImage* shot = XGetImage(probe_, DefaultRootWindow(probe_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (shot == nullptr) return 0;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(shot, 0, 0)) & 0xFFFFFF;
    XDestroyImage(shot);
    return p;
  }
  void Click(int x, int y) {
    XTestFakeMotionEvent(probe_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
    XFlush(probe_);
  }
};

struct DpiNames {
  template <class T>
  static std::string GetName(int) {
    return "Dpi" + std::to_string(T::kDpi);
  }
};
using Dpis = ::testing::Types<AtDpi<144>, AtDpi<192>>;
TYPED_TEST_SUITE(ScaledDisplay, Dpis, DpiNames);

TYPED_TEST(ScaledDisplay, AWindowIsShownAtTheScaleAndTheScreenShowsItsPaintAtIt) {
  HWND hwnd = this->Show(40, 30);
  // Its rectangle stays in the program's pixels, the server's is scaled.
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  EXPECT_EQ(rc.left, 40);
  EXPECT_EQ(rc.right - rc.left, 480);
  const XWindowAttributes a = this->Attributes(hwnd);
  EXPECT_EQ(a.x, this->Px(40));
  EXPECT_EQ(a.y, this->Px(30));
  EXPECT_EQ(a.width, this->Px(480));
  EXPECT_EQ(a.height, this->Px(380));

  // The screen: the window's paint at the scale, pixel for pixel.
  XTestFakeMotionEvent(this->probe_, -1, 1599, 1199, CurrentTime);
  XFlush(this->probe_);
  PumpIdle(200);
  const std::unique_ptr<CSurfaceUI> own = RenderWindow(this->win_->pm, SIZE{480, 380}, this->kScale);
  ASSERT_EQ(own->GetWidth(), a.width);
  XSync(this->probe_, False);
  XImage* shot = XGetImage(this->probe_, DefaultRootWindow(this->probe_), a.x, a.y, static_cast<unsigned>(a.width),
                           static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int differ = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const uint32_t drawn = own->GetPixel(x, y);
      if ((drawn >> 24) != 0xFF) continue;  // the round corners show what lies below
      if ((static_cast<uint32_t>(XGetPixel(shot, x, y)) & 0xFFFFFF) != (drawn & 0xFFFFFF)) ++differ;
    }
  XDestroyImage(shot);
  EXPECT_LT(differ, a.width * a.height / 1000) << differ << " pixels differ";
}

TYPED_TEST(ScaledDisplay, AClickInTheScreensPixelsPressesTheControlDrawnUnderIt) {
  HWND hwnd = this->Show(40, 30);
  const XWindowAttributes a = this->Attributes(hwnd);
  const RECT ok = this->win_->pm.FindControl(L"btnOk")->GetPos();
  // The last screen column of the button (where its right edge falls at
  // the scale), and the first one past it: the click lands on what is
  // drawn there.
  const int inside = a.x + static_cast<int>(std::ceil(ok.right * this->kScale)) - 1;
  const int past = inside + 1;
  const int row = a.y + this->Px((ok.top + ok.bottom) / 2);
  const uint32_t gap = this->ScreenPixel(past, row), edge = this->ScreenPixel(inside, row);
  EXPECT_NE(edge, gap) << "the button's edge is not drawn where a click presses it";
  EXPECT_EQ(gap, 0xF4F6FAu) << "the gap beside the button";
  this->Click(past, row);
  PumpIdle(200);
  EXPECT_FALSE(this->win_->Saw(L"click:btnOk")) << "a click beside the button pressed it";
  this->Click(inside, row);
  // Stops here when it missed: a click that lands elsewhere may open the
  // skin's drop list, whose own loop waits for the next click.
  ASSERT_TRUE(PumpUntil([&] { return this->win_->Saw(L"click:btnOk"); }, 5000))
      << "a click on the button's last screen column did not press it";
  // And the middle of another control.
  const RECT opt = this->win_->pm.FindControl(L"optIcon")->GetPos();
  this->Click(a.x + this->Px((opt.left + opt.right) / 2), a.y + this->Px((opt.top + opt.bottom) / 2));
  EXPECT_TRUE(PumpUntil([&] { return this->win_->Saw(L"selectchanged:optIcon"); }, 5000));
}

TYPED_TEST(ScaledDisplay, ADragOfTheCaptionMovesTheWindowByTheProgramsPixels) {
  HWND hwnd = this->Show(40, 30);
  const XWindowAttributes a = this->Attributes(hwnd);
  const int x0 = a.x + this->Px(100), y0 = a.y + this->Px(10);
  XTestFakeMotionEvent(this->probe_, -1, x0, y0, CurrentTime);
  XTestFakeButtonEvent(this->probe_, 1, True, CurrentTime);
  XFlush(this->probe_);
  PumpIdle(150);
  XTestFakeMotionEvent(this->probe_, -1, x0 + this->Px(60), y0 + this->Px(40), CurrentTime);
  XTestFakeButtonEvent(this->probe_, 1, False, CurrentTime);
  XFlush(this->probe_);
  RECT moved{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &moved);
        return moved.left == 100 && moved.top == 70;
      },
      5000))
      << "at " << moved.left << "," << moved.top;
  EXPECT_EQ(moved.right - moved.left, 480);
  // The server's window follows (the display layer places it after the
  // kernel moved it).
  XWindowAttributes b{};
  EXPECT_TRUE(PumpUntil(
      [&] {
        b = this->Attributes(hwnd);
        return b.x == this->Px(100) && b.y == this->Px(70);
      },
      5000))
      << "at " << b.x << "," << b.y;
  EXPECT_EQ(b.width, this->Px(480));
}

// At 175% under a window manager. A manager sizes a window in the screen's
// pixels, and some of its sizes are no size of the program's pixels at this
// scale: 846 x 671 lies between 483 x 383 (845 x 670 on the screen) and
// 484 x 384. The window is painted to its last column and row all the same.
using ManagedAtAFractionalScale = OnAScaledServer<168, Wm::kOpenbox>;

TEST_F(ManagedAtAFractionalScale, AWindowTheManagerSizesIsPaintedToItsLastColumnAndRow) {
  win_ = std::make_unique<SkinWindow>(&res_);
  HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_THICKFRAME | WS_VISIBLE, 0, 40, 30, 480, 380);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
  PumpIdle(100);
  const Window xid = display::NativeWindow(hwnd);
  // What a manager does when it tiles or maximises the window.
  XResizeWindow(probe_, xid, 846, 671);
  XSync(probe_, False);
  RECT rc{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &rc);
        return rc.right - rc.left != 480 && rc.bottom - rc.top != 380;
      },
      5000))
      << "the program did not take the manager's size";
  XTestFakeMotionEvent(probe_, -1, 1599, 1199, CurrentTime);
  XFlush(probe_);
  PumpIdle(200);
  XWindowAttributes a{};
  XSync(probe_, False);
  XGetWindowAttributes(probe_, xid, &a);
  ASSERT_EQ(a.width, 846);
  ASSERT_EQ(a.height, 671);

  const SIZE size{rc.right - rc.left, rc.bottom - rc.top};
  const std::unique_ptr<CSurfaceUI> own = RenderWindow(win_->pm, size, kScale);
  EXPECT_GE(own->GetWidth(), a.width) << "the paint of " << size.cx << " x " << size.cy
                                      << " of the program's pixels leaves the window's last column bare";
  EXPECT_GE(own->GetHeight(), a.height) << "the paint leaves the window's last row bare";
  // The screen's last column and row: the window's border as painted
  // (its round corners show what lies below).
  XImage* shot =
      XGetImage(probe_, xid, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int looked = 0, differ = 0;
  auto check = [&](int x, int y) {
    const uint32_t drawn = own->GetPixel(x, y);
    if ((drawn >> 24) != 0xFF) return;
    ++looked;
    if ((static_cast<uint32_t>(XGetPixel(shot, x, y)) & 0xFFFFFF) != (drawn & 0xFFFFFF)) ++differ;
  };
  for (int y = 0; y < a.height; ++y) check(a.width - 1, y);
  for (int x = 0; x < a.width; ++x) check(x, a.height - 1);
  XDestroyImage(shot);
  EXPECT_GT(looked, a.width) << "the border is not drawn at the window's last column and row";
  EXPECT_EQ(differ, 0) << differ << " of " << looked << " pixels of the last column and row are not the paint's";
}

// The manager gives the window a size that is one of the program's at this
// scale, where the program's length falls between two screen pixels and is
// rounded up (485 x 381 is 848.75 x 666.75, shown as 849 x 667). The user
// then drags the window by its caption, which the program moves itself: the
// window keeps the manager's size on the screen, drag after drag, rather
// than growing by the pixels the program's rounding adds.
TEST_F(ManagedAtAFractionalScale, AWindowTheManagerSizesKeepsThatSizeWhenTheUserDragsIt) {
  win_ = std::make_unique<SkinWindow>(&res_);
  HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP | WS_THICKFRAME | WS_VISIBLE, 0, 40, 30, 480, 380);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return display::IsShown(hwnd) && win_->paints > 0; }, 5000));
  PumpIdle(100);
  const Window xid = display::NativeWindow(hwnd);
  constexpr int kWidth = 849, kHeight = 667;
  XResizeWindow(probe_, xid, kWidth, kHeight);
  XSync(probe_, False);
  RECT rc{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        GetWindowRect(hwnd, &rc);
        return rc.right - rc.left != 480 && rc.bottom - rc.top != 380;
      },
      5000))
      << "the program did not take the manager's size";
  PumpIdle(100);
  auto onScreen = [&] {
    XWindowAttributes a{};
    XSync(probe_, False);
    XGetWindowAttributes(probe_, xid, &a);
    return a;
  };
  for (int drag = 1; drag <= 2; ++drag) {
    RECT before{};
    GetWindowRect(hwnd, &before);
    const int x0 = static_cast<int>(std::lround((before.left + 100) * kScale));
    const int y0 = static_cast<int>(std::lround((before.top + 10) * kScale));
    XTestFakeMotionEvent(probe_, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
    XFlush(probe_);
    PumpIdle(150);
    XTestFakeMotionEvent(probe_, -1, x0 + 70, y0 + 35, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
    XFlush(probe_);
    RECT moved{};
    ASSERT_TRUE(PumpUntil(
        [&] {
          GetWindowRect(hwnd, &moved);
          return moved.left == before.left + 40 && moved.top == before.top + 20;
        },
        5000))
        << "drag " << drag << ": the window is at " << moved.left << "," << moved.top;
    PumpIdle(200);
    const XWindowAttributes a = onScreen();
    EXPECT_EQ(a.width, kWidth) << "drag " << drag << ": the window grew from the manager's " << kWidth << " x "
                               << kHeight << " to " << a.width << " x " << a.height;
    EXPECT_EQ(a.height, kHeight) << "drag " << drag;
  }
}

// Under metacity (GNOME's manager, which keeps undecorated windows on the
// root), here at 150%. A window the manager keeps, shown and hidden at once
// (a page or a box the program opens and closes again before the manager
// has taken in the show): it stays off the screen, and the manager keeps
// no entry for it, as it would for a window it shows.
using UnderMetacity = OnAScaledServer<144, Wm::kMetacity>;

TEST_F(UnderMetacity, AWindowShownAndHiddenAtOnceStaysOffTheScreen) {
  win_ = std::make_unique<SkinWindow>(&res_);
  HWND hwnd = win_->Create(nullptr, L"Corvanta", WS_POPUP, 0, 40, 30, 480, 380);
  ASSERT_NE(hwnd, nullptr);
  ::ShowWindow(hwnd, SW_SHOW);
  ASSERT_TRUE(display::IsShown(hwnd)) << "the show did not reach the server at once";
  ::ShowWindow(hwnd, SW_HIDE);
  const Window xid = display::NativeWindow(hwnd);
  ASSERT_NE(xid, 0u);
  // Another client's window, mapped after: once the manager has shown it, it
  // has handled everything asked of it before.
  XSetWindowAttributes attrs{};
  attrs.background_pixel = 0x00C000;
  const Window later = XCreateWindow(probe_, DefaultRootWindow(probe_), 900, 700, 100, 100, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel, &attrs);
  XMapWindow(probe_, later);
  XSync(probe_, False);
  XWindowAttributes a{};
  ASSERT_TRUE(PumpUntil(
      [&] {
        XSync(probe_, False);
        return XGetWindowAttributes(probe_, later, &a) != 0 && a.map_state == IsViewable;
      },
      10000))
      << "metacity did not show another window";
  PumpIdle(300);
  XSync(probe_, False);
  ASSERT_NE(XGetWindowAttributes(probe_, xid, &a), 0);
  EXPECT_NE(a.map_state, IsViewable) << "the window hidden at once is on the screen";
  const Atom clients = XInternAtom(probe_, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool listed = false;
  if (XGetWindowProperty(probe_, DefaultRootWindow(probe_), clients, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) listed = listed || ids[i] == xid;
  }
  if (data != nullptr) XFree(data);
  EXPECT_FALSE(listed) << "metacity keeps the hidden window (a task bar lists it)";
  XDestroyWindow(probe_, later);
  XSync(probe_, False);
  // Shown again for good, it comes on the screen.
  ::ShowWindow(hwnd, SW_SHOW);
  EXPECT_TRUE(PumpUntil(
      [&] {
        XSync(probe_, False);
        return XGetWindowAttributes(probe_, xid, &a) != 0 && a.map_state == IsViewable;
      },
      10000))
      << "the window shown again is not on the screen";
}

}  // namespace
