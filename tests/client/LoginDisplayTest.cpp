// The login form on a real X server (a private Xvfb): the demo user's
// account, password and company are typed through the server, and the form
// logs in.
#include <signal.h>
#include <unistd.h>

#include "PrivateXvfb.h"
#include "LoginFormTestSupport.h"
#include "win32/Display.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace logintest;

namespace {

class LoginOnX : public LoginFormTest {
 protected:
  static void SetUpTestSuite() {
    std::string name = server_.Start("1024x768x24");
    if (name.empty()) return;
    probe_ = XOpenDisplay(name.c_str());
    int ev = 0, err = 0, major = 0, minor = 0;
    if (probe_ != nullptr && XTestQueryExtension(probe_, &ev, &err, &major, &minor)) started_ = display::Start();
  }
  static void TearDownTestSuite() {
    display::Stop();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    server_.Stop();
  }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(started_) << "no X server to show the form on";
    LoginFormTest::SetUp();
  }

  void ClickOn(DuiLib::CControlUI* control) {
    HWND wnd = control->GetManager()->GetPaintWindow();
    RECT w{};
    GetWindowRect(wnd, &w);
    RECT rc = control->GetPos();
    int x = w.left + (rc.left + rc.right) / 2, y = w.top + (rc.top + rc.bottom) / 2;
    XTestFakeMotionEvent(probe_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
    XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
    XFlush(probe_);
  }
  // Key presses of plain lower-case letters and digits.
  void TypeKeys(const std::string& text) {
    for (char c : text) {
      const char name[2] = {c, 0};
      KeyCode code = XKeysymToKeycode(probe_, XStringToKeysym(name));
      XTestFakeKeyEvent(probe_, code, True, CurrentTime);
      XTestFakeKeyEvent(probe_, code, False, CurrentTime);
    }
    XFlush(probe_);
  }
  void PressReturn() {
    KeyCode code = XKeysymToKeycode(probe_, XStringToKeysym("Return"));
    XTestFakeKeyEvent(probe_, code, True, CurrentTime);
    XTestFakeKeyEvent(probe_, code, False, CurrentTime);
    XFlush(probe_);
  }

  static inline testsupport::PrivateXvfb server_;
  static inline Display* probe_ = nullptr;
  static inline bool started_ = false;
};

TEST_F(LoginOnX, TextTypedThroughTheServerLogsTheDemoUserIn) {
  auto* f = new CLoginDlgEx();
  auto typed = [f](const wchar_t* name, const wchar_t* text) { return TextOf(f, name) == text; };
  When(f, [f] { return f->GetHWND() != nullptr && display::IsShown(f->GetHWND()); },
       [&] {
         f->GetPaintManager().UpdateLayout();
         ClickOn(Find(f, L"edituser"));
         TypeKeys("demo");
       });
  When(f, [&] { return typed(L"edituser", L"demo"); },
       [&] {
         ClickOn(Find(f, L"editpwd"));
         TypeKeys("demo123");
       });
  When(f, [&] { return typed(L"editpwd", L"demo123"); },
       [&] {
         ClickOn(Find(f, L"editdomain"));
         TypeKeys("demo");
       });
  When(f, [&] { return typed(L"editdomain", L"demo"); }, [&] { PressReturn(); });
  EXPECT_EQ(f->DoModal(nullptr, L"login"), 1);
  EXPECT_EQ(GetLastUser(), L"demo");
  EXPECT_FALSE(CUserContext::GetInstance().getToken().empty());
}

}  // namespace
