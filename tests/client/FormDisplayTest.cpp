// The window kit on a real X server (a private Xvfb): a message box and a
// popup menu open as real windows and take a click made through the server;
// the menu closes when its owner loses the focus to another window.
#include <cairo.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "DuiMenu.h"
#include "FormTestSupport.h"
#include "MessageBox.h"
#include "PrivateXvfb.h"
#include "kernel/Display.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include "XTestDisplay.h"

using namespace DuiLib;
using namespace formtest;

namespace {

// One X server for the suite: the display layer connects once per process.
class FormOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_.Start("800x600x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X display test is skipped";
    ASSERT_TRUE(x_.started()) << "no X server to show the windows on";
    CResourceUI::Default().SetResourcePath(kSkins);
    driver_ = std::make_unique<Driver>();
  }
  void TearDown() override {
    driver_.reset();
    formtest::CloseAllForms();
    Pump(nullptr, 20);
  }
  void ClickOn(DuiLib::CControlUI* control) { x_.ClickOn(control); }
  static inline apptest::XTestDisplay x_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(FormOnX, MessageBoxIsARealWindowAndTakesAClick) {
  CMessageBox* seen = nullptr;
  driver_->PostWhen(
      [&] {
        seen = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
        return seen != nullptr && display::IsShown(seen->GetHWND());
      },
      [&] {
        EXPECT_NE(display::NativeWindow(seen->GetHWND()), 0u);
        XWindowAttributes attrs{};
        ASSERT_TRUE(XGetWindowAttributes(x_.probe(), display::NativeWindow(seen->GetHWND()), &attrs));
        EXPECT_EQ(attrs.map_state, IsViewable);
        EXPECT_EQ(attrs.width, 360);
        seen->GetPaintManager().UpdateLayout();
        ClickOn(seen->GetPaintManager().FindControl(L"btnyes"));
      },
      10000,
      [&] {
        if (seen != nullptr) seen->EndModal(-5);
      });
  EXPECT_EQ(ShowMessageBox(L"确定要删除吗？", nullptr, L"云盘 Corvanta", 4), 6);
}

// A dialog's drop shadow is translucent: without a compositing manager the
// server draws its pixels as they are, a black frame around the dialog. It
// shows only while a compositor owns the screen's _NET_WM_CM_S0 (the test
// takes the selection itself, then a real one, xcompmgr, runs); without one
// the window behind shows right up to the dialog. Nor where the compositing
// manager is KWin, which paints the shadow over the dialog whatever the
// stacking (here the test names itself so, as KWin's check window does).
// Where it shows, its pixels lie beside the dialog: under the real
// compositor, the window behind darkened, not hidden.
TEST_F(FormOnX, TheShadowShowsOnlyWhileACompositorOwnsTheScreen) {
  Display* d = x_.probe();
  const Window root = DefaultRootWindow(d);
  const Window behind = XCreateSimpleWindow(d, root, 0, 0, 800, 600, 0, 0, WhitePixel(d, DefaultScreen(d)));
  XMapWindow(d, behind);
  XSync(d, False);
  const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  struct Case {
    bool compositor;
    const char* manager;  // the name of the window manager's check window
    bool real;            // xcompmgr, rather than the test's own selection
  } cases[] = {{false, nullptr, false}, {true, nullptr, false}, {true, "KWin", false}, {true, nullptr, true}};
  for (const Case& c : cases) {
    const bool compositor = c.compositor;
    const bool shown = compositor && c.manager == nullptr;
    const bool real = c.real;
    Window cm = 0;
    if (real) {
      if (!testsupport::PrivateXvfb::HasCompositor()) {
        std::printf("xcompmgr is not installed (scripts/install-deps.sh): no case under a real compositor\n");
        continue;
      }
      ASSERT_TRUE(x_.server().StartCompositor()) << "xcompmgr did not come up";
    } else if (compositor) {
      cm = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
      XSetSelectionOwner(d, selection, cm, CurrentTime);
      if (c.manager != nullptr) {
        XChangeProperty(d, cm, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&cm), 1);
        XChangeProperty(d, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&cm), 1);
        XChangeProperty(d, cm, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(c.manager),
                        static_cast<int>(std::strlen(c.manager)));
      }
      XSync(d, False);
      ASSERT_EQ(XGetSelectionOwner(d, selection), cm);
    }
    CMessageBox* seen = nullptr;
    driver_->PostWhen(
        [&] {
          seen = static_cast<CMessageBox*>(CFormUI::FindFormByName(L"MessageBox"));
          return seen != nullptr && display::IsShown(seen->GetHWND());
        },
        [&] {
          Pump(nullptr, 300);  // the box and its shadow paint
          HWND shadow = seen->GetShadow() != nullptr ? seen->GetShadow()->GetHWND() : nullptr;
          ASSERT_NE(shadow, nullptr);
          EXPECT_EQ(display::IsShown(shadow), shown)
              << (compositor ? "with" : "without") << " a compositor, under " << (c.manager ? c.manager : "no manager");
          RECT rc{};
          GetWindowRect(seen->GetHWND(), &rc);
          XSync(d, False);
          // Just outside the box's left and top edges, where the shadow lies.
          const POINT outside[] = {{rc.left - 2, (rc.top + rc.bottom) / 2}, {(rc.left + rc.right) / 2, rc.top - 2}};
          for (const POINT pt : outside) {
            XImage* px = XGetImage(d, root, pt.x, pt.y, 1, 1, AllPlanes, ZPixmap);
            ASSERT_NE(px, nullptr);
            const unsigned long c = XGetPixel(px, 0, 0) & 0xFFFFFF;
            XDestroyImage(px);
            if (!compositor) {
              EXPECT_EQ(c, 0xFFFFFFu) << "a frame around the box at " << pt.x << "," << pt.y;
            } else if (shown) {
              EXPECT_NE(c, 0xFFFFFFu) << "no shadow beside the box at " << pt.x << "," << pt.y;
              // Composited: the window behind shows through it, darkened.
              if (real) {
                EXPECT_NE(c, 0u) << "the shadow is not translucent at " << pt.x << "," << pt.y;
              }
            }
          }
          const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
          std::filesystem::create_directories(shots);
          if (!compositor) {
            XImage* area = XGetImage(d, root, rc.left - 20, rc.top - 20, rc.right - rc.left + 40,
                                     rc.bottom - rc.top + 40, AllPlanes, ZPixmap);
            ASSERT_NE(area, nullptr);
            CSurfaceUI shot(area->width, area->height);
            for (int y = 0; y < area->height; ++y)
              for (int x = 0; x < area->width; ++x)
                shot.GetBits()[y * shot.GetStride() / 4 + x] = 0xFF000000u | (XGetPixel(area, x, y) & 0xFFFFFF);
            XDestroyImage(area);
            cairo_surface_mark_dirty(shot.Get());
            EXPECT_TRUE(shot.SavePng(shots + "/box-without-compositor.png"));
          }
          ClickOn(seen->GetPaintManager().FindControl(L"btnok"));
        },
        10000,
        [&] {
          if (seen != nullptr) seen->EndModal(-5);
        });
    EXPECT_EQ(ShowMessageBox(L"设置共享成功", nullptr, L"云盘 Corvanta", 0), 1);
    Pump(nullptr, 50);
    if (real) x_.server().StopCompositor();
    if (cm != 0) XDestroyWindow(d, cm);  // the compositor goes: the selection has no owner
    XDeleteProperty(d, root, check);
    XSync(d, False);
  }
  XDestroyWindow(d, behind);
  XSync(d, False);
}

// The share of black pixels in a screen area, in percent: an area of a
// window that the server has no pixels for is all black; the form's own
// black is a little text.
size_t BlackPercent(Display* d, const RECT& rc) {
  XSync(d, False);
  XImage* image = XGetImage(d, DefaultRootWindow(d), rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                            static_cast<unsigned>(rc.bottom - rc.top), AllPlanes, ZPixmap);
  if (image == nullptr) return SIZE_MAX;
  size_t black = 0;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0) ++black;
  const size_t all = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  XDestroyImage(image);
  return black * 100 / all;
}

// A window comes on the screen with its pixels: it is painted before it is
// mapped, so nothing black shows until its thread gets round to painting
// (an overlay that flashed half black over the explorer). Nothing is
// dispatched after the show: what the server shows is all it had.
TEST_F(FormOnX, AWindowComesOnTheScreenPaintedNotBlank) {
  auto* form = new TestForm(L"Fresh");
  ASSERT_NE(form->Create(nullptr, L"fresh", WS_POPUP, 0, 60, 60, 360, 220), nullptr);
  ::ShowWindow(form->GetHWND(), SW_SHOW);
  Display* d = x_.probe();
  const Window xid = display::NativeWindow(form->GetHWND());
  ASSERT_NE(xid, 0u);
  bool viewable = false;
  for (int i = 0; i < 500 && !viewable; ++i) {
    XWindowAttributes attrs{};
    viewable = XGetWindowAttributes(d, xid, &attrs) && attrs.map_state == IsViewable;
    if (!viewable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(viewable) << "the window never came on the screen";
  // Inside its rounded corners.
  EXPECT_LT(BlackPercent(d, RECT{70, 70, 410, 270}), 5u) << "the window came on the screen unpainted";
  form->Close();
  Pump(nullptr, 50);
}

// What a window had under another one is there again the moment that one
// goes, even while the window's thread is busy and paints nothing (a menu
// closed by Quit left a black box over the explorer for the seconds the
// program took to end).
TEST_F(FormOnX, AnAreaUncoveredWhileTheWindowsThreadIsBusyShowsTheWindow) {
  auto* form = new TestForm(L"Covered");
  ASSERT_NE(form->Create(nullptr, L"covered", WS_POPUP | WS_VISIBLE, 0, 60, 60, 360, 220), nullptr);
  ASSERT_TRUE(Pump([&] { return display::IsShown(form->GetHWND()); }, 5000));
  Pump(nullptr, 300);  // painted
  Display* d = x_.probe();
  const RECT area{100, 120, 300, 240};
  ASSERT_LT(BlackPercent(d, area), 5u) << "the window did not paint";
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x00C000;
  const Window cover = XCreateWindow(d, DefaultRootWindow(d), area.left, area.top, 200, 120, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, cover);
  XSync(d, False);
  XDestroyWindow(d, cover);
  // The form's thread dispatches nothing from here on.
  EXPECT_LT(BlackPercent(d, area), 5u) << "the uncovered area waits for the window's thread";
  form->Close();
  Pump(nullptr, 50);
}

TEST_F(FormOnX, MenuOpensAsARealWindowAndTakesAClick) {
  auto* owner = new TestForm(L"Owner");
  ASSERT_NE(owner->Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 40, 40, 360, 220), nullptr);
  ASSERT_TRUE(Pump([&] { return display::IsShown(owner->GetHWND()); }, 5000));
  SetForegroundWindow(owner->GetHWND());
  CorvantaMenu menu(L"test_menu.xml");
  int opened = 0;
  menu.AddItemHandler(L"menu_open", [&] { ++opened; });
  driver_->PostWhen(
      [&] { return menu.GetMainMenu() != nullptr && display::IsShown(menu.GetMainMenu()->GetMenuWnd()->GetHWND()); },
      [&] {
        CControlUI* item = menu.FindItemByName(L"menu_open");
        item->GetManager()->UpdateLayout();
        ClickOn(item);
      },
      10000, [&] { PostMessage(owner->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200)); });
  EXPECT_EQ(menu.Popup(owner->GetHWND(), 200, 150), L"open");
  EXPECT_EQ(opened, 1);
}

TEST_F(FormOnX, MenuClosesWhenItsOwnerLosesTheFocus) {
  auto* owner = new TestForm(L"Owner");
  ASSERT_NE(owner->Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 40, 40, 360, 220), nullptr);
  ASSERT_TRUE(Pump([&] { return display::IsShown(owner->GetHWND()); }, 5000));
  Display* d = x_.probe();
  XSetInputFocus(d, display::NativeWindow(owner->GetHWND()), RevertToPointerRoot, CurrentTime);
  // Another program's window takes the focus while the menu is open.
  const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 400, 80, 80, 0, 0, 0);
  XMapWindow(d, other);
  XSync(d, False);
  Pump(nullptr, 100);
  SetForegroundWindow(owner->GetHWND());
  CorvantaMenu menu(L"test_menu.xml");
  auto shown = [&] {
    return menu.GetMainMenu() != nullptr && display::IsShown(menu.GetMainMenu()->GetMenuWnd()->GetHWND());
  };
  auto closeAnyway = [&] { PostMessage(owner->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200)); };
  driver_->PostWhen(
      shown,
      [&] {
        XSetInputFocus(d, other, RevertToPointerRoot, CurrentTime);
        XFlush(d);
      },
      10000, closeAnyway);
  driver_->PostWhen([&] { return !shown(); }, [] {}, 5000, closeAnyway);
  EXPECT_EQ(menu.Popup(owner->GetHWND(), 200, 150), L"null");
  Pump(nullptr, 50);
  XDestroyWindow(d, other);
  XSync(d, False);
}

}  // namespace
