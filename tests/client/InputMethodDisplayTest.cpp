// The desktop's input method (fcitx5 over XIM, as a user of Chinese runs it)
// on a real X server, with the login form's account box: the input method's
// window (its candidate list) opens at the box's caret, not at a corner of
// the form, and follows the caret as the text grows.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LoginFormTestSupport.h"
#include "TempHome.h"
#include "kernel/Display.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include "XTestDisplay.h"

using namespace logintest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFcitx = "/usr/bin/fcitx5";

// Whether an XIM server named `name` has registered on the display (the
// root's XIM_SERVERS names its selection "@server=<name>").
bool XimServerUp(Display* dpy, const std::string& name) {
  const Atom servers = XInternAtom(dpy, "XIM_SERVERS", False);
  const Atom wanted = XInternAtom(dpy, ("@server=" + name).c_str(), False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool up = false;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), servers, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i)
      if (atoms[i] == wanted) up = XGetSelectionOwner(dpy, wanted) != None;
  }
  if (data != nullptr) XFree(data);
  return up;
}

struct Place {
  int x = 0, y = 0;
};

// The input method's own window, where it shows what is being typed and
// the candidates, when it is on the screen.
std::optional<Place> InputMethodWindow(Display* dpy) {
  XSync(dpy, False);
  ::Window rootRet = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<Place> found;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    const bool fcitx = hint.res_class != nullptr && std::string(hint.res_class) == "fcitx";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes a{};
    if (fcitx && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) found = Place{a.x, a.y};
  }
  if (children != nullptr) XFree(children);
  return found;
}

class InputMethodOnX : public LoginFormTest {
 protected:
  static void SetUpTestSuite() {
    if (access(kFcitx, X_OK) != 0) return;
    x_.Start("1024x768x24", [](const std::string& display) {
      // A profile of its own: the default group (the keyboard), nothing of
      // the machine's user.
      std::string dir = testsupport::TempRoot() + "/corvanta-fcitx-XXXXXX";
      if (mkdtemp(dir.data()) == nullptr) return false;
      fcitxHome_ = dir;
      fcitx_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
          "/usr/bin/env", "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_DATA_HOME=" + dir + "/data",
          "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=", kFcitx,
          "--disable=dbus,wayland,waylandim,notificationitem"});
      Display* probe = XOpenDisplay(display.c_str());
      if (probe == nullptr) return false;
      const auto until = std::chrono::steady_clock::now() + 30s * testsupport::kStartSlowdown;
      bool up = false;
      while (!(up = XimServerUp(probe, "fcitx")) && std::chrono::steady_clock::now() < until && fcitx_->running())
        std::this_thread::sleep_for(50ms);
      XCloseDisplay(probe);
      // The display layer opens the input method the locale's modifiers name.
      setenv("XMODIFIERS", "@im=fcitx", 1);
      return up;
    });
  }
  static void TearDownTestSuite() {
    x_.Stop();
    fcitx_.reset();
    std::error_code ec;
    if (!fcitxHome_.empty()) std::filesystem::remove_all(fcitxHome_, ec);
    unsetenv("XMODIFIERS");
  }
  void SetUp() override {
    if (access(kFcitx, X_OK) != 0) GTEST_SKIP() << "fcitx5 is not installed (scripts/install-deps.sh)";
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started()) << "no X server with fcitx5 to show the form on";
    LoginFormTest::SetUp();
  }

  void Keys(const std::vector<const char*>& chord) {
    Display* d = x_.probe();
    for (const char* key : chord) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(key)), True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(*it)), False, CurrentTime);
    XFlush(d);
  }
  void TypeKeys(const std::string& text) {
    for (char c : text) {
      const char name[2] = {c, 0};
      Keys({name});
    }
  }
  // fcitx5's Unicode input (Ctrl+Alt+Shift+U) opens its window with a
  // candidate list at once; Escape closes it.
  void OpenUnicodeInput() { Keys({"Control_L", "Alt_L", "Shift_L", "u"}); }

  static inline apptest::XTestDisplay x_;
  static inline std::string fcitxHome_;
  static inline std::unique_ptr<testsupport::ChildProcess> fcitx_;
};

TEST_F(InputMethodOnX, TheCandidateWindowOpensAtTheCaretAndFollowsIt) {
  auto* f = new CLoginDlgEx();
  DuiLib::CControlUI* box = nullptr;  // the account box, once the form is made
  RECT form{}, edit{};
  std::optional<Place> first, second;
  std::wstring typed;   // what the box held when last looked at
  bool imOpen = false;  // and whether the input method's window was open
  When(
      f, [f] { return f->GetHWND() != nullptr && display::IsShown(f->GetHWND()); },
      [&] {
        f->GetPaintManager().UpdateLayout();
        box = Find(f, L"edituser");
        x_.ClickOn(box);
        TypeKeys("ab");
      },
      formtest::kDriverHangMs);
  When(
      f, [&] { return box->GetText() == L"ab"; },
      [&] {
        GetWindowRect(f->GetHWND(), &form);
        edit = box->GetPos();
        OffsetRect(&edit, form.left, form.top);
        OpenUnicodeInput();
      },
      formtest::kDriverHangMs);
  When(
      f, [&] { return (first = InputMethodWindow(x_.probe())).has_value(); },
      [&] {
        Keys({"Escape"});
        TypeKeys("cdefghijkl");
      },
      formtest::kDriverHangMs);
  When(
      f,
      [&] {
        typed = box->GetText();
        imOpen = InputMethodWindow(x_.probe()).has_value();
        return typed == L"abcdefghijkl" && !imOpen;
      },
      [&] { OpenUnicodeInput(); }, formtest::kDriverHangMs);
  When(
      f, [&] { return (second = InputMethodWindow(x_.probe())).has_value() && second->x != first->x; },
      [&] {
        Keys({"Escape"});
        f->EndModal(0);
      },
      formtest::kDriverHangMs);
  const int result = f->DoModal(nullptr, L"login");
  ASSERT_TRUE(first.has_value()) << "fcitx5 showed no window";
  // Within the box, just below its text, a few letters in from its left.
  EXPECT_GT(first->x, edit.left) << "form " << form.left << "," << form.top << "; box " << edit.left << "," << edit.top;
  EXPECT_LT(first->x, edit.left + (edit.right - edit.left) / 2);
  EXPECT_GE(first->y, edit.top + (edit.bottom - edit.top) / 2);
  EXPECT_LE(first->y, edit.bottom + 24);
  // Ten letters on, it moved right with the caret, on the same line.
  ASSERT_EQ(result, 0) << "the input method's window did not follow the caret (it stayed at " << first->x << ","
                       << first->y << "; the box held \"" << WideToUtf8(typed) << "\", the window "
                       << (imOpen ? "open" : "closed") << ")";
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(second->x, first->x + 30);
  EXPECT_EQ(second->y, first->y);
}

}  // namespace
