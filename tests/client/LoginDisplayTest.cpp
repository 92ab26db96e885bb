// The login form on a real X server (a private Xvfb): the demo user's
// account, password and company are typed through the server, and the form
// logs in.
#include <signal.h>
#include <unistd.h>

#include "LoginFormTestSupport.h"
#include "PrivateXvfb.h"
#include "kernel/Display.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "XTestDisplay.h"

using namespace logintest;

namespace {

class LoginOnX : public LoginFormTest {
 protected:
  static void SetUpTestSuite() { x_.Start("1024x768x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started()) << "no X server to show the form on";
    LoginFormTest::SetUp();
  }

  void ClickOn(DuiLib::CControlUI* control) { x_.ClickOn(control); }
  // Key presses of plain lower-case letters and digits.
  void TypeKeys(const std::string& text) {
    for (char c : text) {
      const char name[2] = {c, 0};
      KeyCode code = XKeysymToKeycode(x_.probe(), XStringToKeysym(name));
      XTestFakeKeyEvent(x_.probe(), code, True, CurrentTime);
      XTestFakeKeyEvent(x_.probe(), code, False, CurrentTime);
    }
    XFlush(x_.probe());
  }
  void PressReturn() {
    KeyCode code = XKeysymToKeycode(x_.probe(), XStringToKeysym("Return"));
    XTestFakeKeyEvent(x_.probe(), code, True, CurrentTime);
    XTestFakeKeyEvent(x_.probe(), code, False, CurrentTime);
    XFlush(x_.probe());
  }

  static inline apptest::XTestDisplay x_;
};

TEST_F(LoginOnX, TextTypedThroughTheServerLogsTheDemoUserIn) {
  auto* f = new CLoginDlgEx();
  auto typed = [f](const wchar_t* name, const wchar_t* text) { return TextOf(f, name) == text; };
  When(
      f, [f] { return f->GetHWND() != nullptr && display::IsShown(f->GetHWND()); },
      [&] {
        f->GetPaintManager().UpdateLayout();
        ClickOn(Find(f, L"edituser"));
        TypeKeys("demo");
      });
  When(
      f, [&] { return typed(L"edituser", L"demo"); },
      [&] {
        ClickOn(Find(f, L"editpwd"));
        TypeKeys("demo123");
      });
  When(
      f, [&] { return typed(L"editpwd", L"demo123"); },
      [&] {
        ClickOn(Find(f, L"editdomain"));
        TypeKeys("demo");
      });
  When(
      f, [&] { return typed(L"editdomain", L"demo"); }, [&] { PressReturn(); });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  EXPECT_EQ(GetLastUser(), L"demo");
  EXPECT_FALSE(CUserContext::GetInstance().getToken().empty());
}

}  // namespace
