// The settings form on a real X server (a private Xvfb) with the desktop's
// folder chooser: a click made through the X server opens the chooser
// program, keys typed into it cancel it or pick the folder it starts in, and
// the form's edit follows. The second browse starts where the first one did.
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "AppTestSupport.h"
#include "PrivateXvfb.h"
#include "FormTestSupport.h"
#include "LoginTestSupport.h"
#include "SettingDlg.h"
#include "win32/Display.h"
// X11 last: its macros clash with names in the headers above.
#include "XTestDisplay.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

class SettingsOnX : public apptest::AppHomeTest {
 protected:
  static void SetUpTestSuite() { x_.Start("1024x768x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started()) << "no X server to show the form on";
    logintest::LoadStrings();
    ASSERT_TRUE(DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    setenv("CORVANTA_FOLDER_CHOOSER", testsupport::BinPath("corvanta-folder-chooser").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here
    driver_ = std::make_unique<formtest::Driver>();
  }
  void TearDown() override {
    formtest::Pump(nullptr, 20);
    driver_.reset();
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    unsetenv("CORVANTA_FOLDER_CHOOSER");
    CSettingDlg::ResetBrowseStartFolder();
  }

  void ClickOn(DuiLib::CControlUI* control) { x_.ClickOn(control); }
  // The chooser program's mapped top-level window (WM_CLASS name
  // "corvanta-folder-chooser"), or 0.
  static Window Chooser() {
    Window root = DefaultRootWindow(x_.probe()), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x_.probe(), root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XClassHint hint{};
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(x_.probe(), children[i], &attrs) && attrs.map_state == IsViewable &&
          XGetClassHint(x_.probe(), children[i], &hint)) {
        if (hint.res_name != nullptr && std::string(hint.res_name) == "corvanta-folder-chooser") found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // Moves the pointer into the chooser (the keyboard follows the pointer
  // without a window manager) and presses the key.
  static void KeyToChooser(KeySym key) {
    Window w = Chooser();
    XWindowAttributes attrs{};
    if (w == 0 || !XGetWindowAttributes(x_.probe(), w, &attrs)) return;
    XSetInputFocus(x_.probe(), w, RevertToPointerRoot, CurrentTime);
    XTestFakeMotionEvent(x_.probe(), -1, attrs.x + attrs.width / 2, attrs.y + 12, CurrentTime);
    KeyCode code = XKeysymToKeycode(x_.probe(), key);
    XTestFakeKeyEvent(x_.probe(), code, True, CurrentTime);
    XTestFakeKeyEvent(x_.probe(), code, False, CurrentTime);
    XFlush(x_.probe());
  }

  std::unique_ptr<formtest::Driver> driver_;
  static inline apptest::XTestDisplay x_;
};

TEST_F(SettingsOnX, TheFolderChooserCancelsOrPicksTheFolderItStartsIn) {
  const std::string start = home.file("start");
  std::filesystem::create_directories(start);
  auto* f = new CSettingDlg();
  auto edit = [f] { return f->GetPaintManager().FindControl(L"bindpath"); };
  auto text = [edit] { return WideToUtf8(std::wstring(edit()->GetText())); };
  // Key presses go to the chooser again until it is gone: the first may
  // reach it before its file list is ready.
  // (At most one press per half second, so none is left over for the form.)
  auto pressUntilGone = [&](KeySym key) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    driver_->PostWhen([key, last] {
      if (Chooser() == 0) return true;
      auto now = std::chrono::steady_clock::now();
      if (now - *last >= std::chrono::milliseconds(500)) {
        *last = now;
        KeyToChooser(key);
      }
      return false;
    }, [] {}, 20000, [f] { f->EndModal(-99); });
  };
  driver_->PostWhen([&] { return ::IsWindowVisible(f->GetHWND()) != FALSE; }, [&] {
    edit()->SetText(Utf8ToWide(start));
    ClickOn(f->GetPaintManager().FindControl(L"btnbrowse"));
  });
  driver_->PostWhen([] { return Chooser() != 0; }, [] {}, 20000, [f] { f->EndModal(-99); });
  pressUntilGone(XK_Escape);
  // The form is enabled again once the browse has returned.
  driver_->PostWhen([f] { return ::IsWindowEnabled(f->GetHWND()) != FALSE; }, [&] {
    EXPECT_EQ(text(), start) << "cancelled: the edit keeps its text";
    edit()->SetText(L"/elsewhere");
    ClickOn(f->GetPaintManager().FindControl(L"btnbrowse"));
  });
  driver_->PostWhen([] { return Chooser() != 0; }, [] {}, 20000, [f] { f->EndModal(-99); });
  pressUntilGone(XK_Return);
  driver_->PostWhen([&] { return text() != "/elsewhere"; }, [&] {
    EXPECT_EQ(text(), start) << "the second browse starts where the first did";
    f->EndModal(2);
  }, 10000, [f] { f->EndModal(-99); });
  EXPECT_EQ(f->DoModal(nullptr, L"settings"), 2);
}

}  // namespace
