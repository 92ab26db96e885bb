// The window kit on a real X server (a private Xvfb): a message box and a
// popup menu open as real windows and take a click made through the server;
// the menu closes when its owner loses the focus to another window.
#include <signal.h>
#include <unistd.h>

#include "PrivateXvfb.h"
#include "DuiMenu.h"
#include "FormTestSupport.h"
#include "MessageBox.h"
#include "win32/Display.h"
// X11 last: its macros clash with names in the headers above.
#include "XTestDisplay.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace DuiLib;
using namespace formtest;

namespace {

// One X server for the suite: the display layer connects once per process.
class FormOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_.Start("800x600x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the X display test is skipped";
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
      10000, [&] {
        if (seen != nullptr) seen->EndModal(-5);
      });
  EXPECT_EQ(ShowMessageBox(L"确定要删除吗？", nullptr, L"云盘 Corvanta", 4), 6);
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
      [&] {
        return menu.GetMainMenu() != nullptr && display::IsShown(menu.GetMainMenu()->GetMenuWnd()->GetHWND());
      },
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
  driver_->PostWhen(shown, [&] {
    XSetInputFocus(d, other, RevertToPointerRoot, CurrentTime);
    XFlush(d);
  }, 10000, closeAnyway);
  driver_->PostWhen([&] { return !shown(); }, [] {}, 5000, closeAnyway);
  EXPECT_EQ(menu.Popup(owner->GetHWND(), 200, 150), L"null");
  Pump(nullptr, 50);
  XDestroyWindow(d, other);
  XSync(d, False);
}

}  // namespace
